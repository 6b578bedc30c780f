#pragma once

#include "core/medialayer.h"

#include <QByteArray>
#include <QString>

class QLocale;

// The player's words for a file the media layer refused: which file (by its name, in
// quotes) and what is wrong with it, in the desktop's language where the program carries a
// translation. The layer tells what it could of the cause; its own text (GStreamer's,
// already in the desktop's language) stands for whatever the player has no words of its own
// for. The words are put together here, in the player, because only the player knows both
// the file's name and the language its user reads: the engine reports a kind and a text.
QString openFailureWords(const QByteArray &localPath, media::ErrorCode code,
    const QString &layerText, const media::FailureCause &cause);

// Loads the program's own translations for the locale (Dutch, German; English is the
// source). False when there are none for it, which leaves the English words.
bool installProgramTranslations(const QLocale &locale);
