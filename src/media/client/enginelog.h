#pragma once

#include <QLoggingCategory>

// The engine client's log: the engine's life and its words (lcEngine), and each request
// sent to it (lcIpc). The whole engine client writes to these.
Q_DECLARE_LOGGING_CATEGORY(lcEngine)
Q_DECLARE_LOGGING_CATEGORY(lcIpc)
