#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QByteArrayView>

namespace media {

// The engine is started with an environment the player makes, not with its own: the
// session bus's address, the display's, the SSH agent's and the like would show code that
// a file smuggles into the engine where to go next.

// Whether the player's variable `name` goes to the engine as it is: GStreamer's (GST_*),
// the locale's, HOME and XDG_CONFIG_HOME (where the sound library finds its cookie) and
// XDG_CACHE_HOME (GStreamer's plug-in registry), PULSE_COOKIE, QT_LOGGING_RULES (what the
// engine logs), the sanitizers' options, and the project's own TK_* (the tests' knobs).
// Nothing else.
bool engineInherits(QByteArrayView name);

// The engine's environment ("NAME=value" each) made from the player's: the variables that
// engineInherits() lets by, and one more, PULSE_SERVER, the sound server's address: the
// player's own if it has one, else the socket in its runtime folder. XDG_RUNTIME_DIR itself
// stays behind: other services' sockets lie in that folder.
QByteArrayList engineEnvironment(const QByteArrayList &player);

} // namespace media
