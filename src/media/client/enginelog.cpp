/*
 * Defines both log categories, with debug and info messages off unless logging rules enable them.
 */
#include "media/client/enginelog.h"

Q_LOGGING_CATEGORY(lcEngine, "tonekasteel.engine", QtWarningMsg)
Q_LOGGING_CATEGORY(lcIpc, "tonekasteel.ipc", QtWarningMsg)
