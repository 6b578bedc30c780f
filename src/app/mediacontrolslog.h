#pragma once

#include <QLoggingCategory>

// What the desktop's media controls ask of the player and how the bus answers. Quiet but
// for warnings; QT_LOGGING_RULES="tonekasteel.mediacontrols.debug=true" shows each command.
Q_DECLARE_LOGGING_CATEGORY(lcMediaControls)
