#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QByteArrayView>

namespace media {

// The engine is started with an environment the player makes, not with its own: the
// session bus's address, the display's, the SSH agent's and the like would show code that
// a file smuggles into the engine where to go next.

// Whether the player's variable `name` goes to the engine as it is: GStreamer's (GST_*),
// the locale's, HOME and XDG_CACHE_HOME (GStreamer's plug-in registry), QT_LOGGING_RULES
// (what the engine logs), the sanitizers' options, and the project's own TK_* (the tests'
// knobs). Nothing else: the engine reaches no server, the sound server included (the
// player plays what it decodes).
bool engineInherits(QByteArrayView name);

// The engine's environment ("NAME=value" each) made from the player's: the variables that
// engineInherits() lets by, and ORC_CODE=backup whatever the player's (ORC may not make code
// in the engine).
QByteArrayList engineEnvironment(const QByteArrayList &player);

} // namespace media
