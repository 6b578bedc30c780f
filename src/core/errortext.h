#pragma once

#include <QString>

// The text the error box shows for an error's message: a "." is appended when the
// message is not empty and its last character's code is above that of ".".
QString errorBoxText(const QString &message);
