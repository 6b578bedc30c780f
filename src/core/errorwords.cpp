/*
 * Builds the one sentence that tells the user why a file was refused, and loads the translations
 * that sentence is looked up in. The public function passes straight to OpenFailure::words, which
 * tries the error code first, then the cause, and last the layer's own text; an empty string from
 * causeWords is what sends it on to the last try. Texts are translated when the sentence is built,
 * so one built before installProgramTranslations has succeeded comes out in English.
 */
#include "core/errorwords.h"

#include "core/mediaerrortexts.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>
#include <QTranslator>

using media::Cause;

namespace {

// The words' translation context.
class OpenFailure {
    // Gives a class that is no QObject its own tr(). The name in brackets is the context in the
    // translation files, so changing it leaves every sentence below in English until those files
    // change too.
    Q_DECLARE_TR_FUNCTIONS(OpenFailure)
public:
    static QString notAFileWords(const QString &refusal, const QString &name);
    static QString causeWords(const media::FailureCause &cause, const QString &name);
    static QString words(const QByteArray &localPath, media::ErrorCode code, const QString &layerText,
        const media::FailureCause &cause);
};

// Which kind of thing the path names when it is not a regular file: the refusal's words
// tell it (the path was looked at once, where it was refused).
QString OpenFailure::notAFileWords(const QString &refusal, const QString &name)
{
    switch (media::notAFileKind(refusal)) {
    case media::NotAFile::Folder:
        return tr("“%1” is a folder, not a file; only files are played").arg(name);
    case media::NotAFile::NamedPipe:
        return tr("“%1” is a named pipe, not a file; only files are played").arg(name);
    case media::NotAFile::Socket:
        return tr("“%1” is a socket, not a file; only files are played").arg(name);
    case media::NotAFile::Device:
        return tr("“%1” is a device, not a file; only files are played").arg(name);
    case media::NotAFile::Other:
        // Leaves the switch for the general sentence below. There is no default, so a compiler
        // that warns of unhandled enumerators points out a kind added later.
        break;
    }
    return tr("“%1” is not a file; only files are played").arg(name);
}

QString OpenFailure::causeWords(const media::FailureCause &cause, const QString &name)
{
    switch (cause.cause) {
    case Cause::FileGone:
        return tr("“%1” is not there: it may have been moved, renamed or deleted").arg(name);
    case Cause::EmptyFile:
        return tr("“%1” is empty: there is nothing in it to play").arg(name);
    case Cause::NotMedia:
        return tr("“%1” is not a sound or video file").arg(name);
    case Cause::Playlist:
        return tr("“%1” is a playlist. The player does not follow playlists: open one of the files it "
                  "lists instead")
            .arg(name);
    case Cause::NoDecoder:
        if (cause.detail.isEmpty())
            return tr("“%1” cannot be played: no decoder for this kind of file is installed").arg(name);
        // Both values go into one arg() call, which fills the places in a single pass. With
        // chained calls a file named "a%2.ogg" would have the decoder's name put inside its own.
        return tr("“%1” cannot be played: no decoder for %2 is installed. Install a GStreamer plug-in "
                  "that decodes it and try again")
            .arg(name, cause.detail);
    case Cause::Damaged:
        return tr("“%1” is damaged or incomplete and cannot be played").arg(name);
    case Cause::NoSound:
        return tr("“%1” has no sound track: it holds moving pictures only, and there is nothing in it to hear")
            .arg(name);
    case Cause::NoPermission:
        return tr("“%1” cannot be played: there is no permission to read it").arg(name);
    case Cause::Unknown:
        break;
    }
    // Empty means there are no words for this cause, and words() then falls back on the layer's
    // text.
    return {};
}

QString OpenFailure::words(const QByteArray &localPath, media::ErrorCode code, const QString &layerText,
    const media::FailureCause &cause)
{
    const QString name = QFileInfo(QString::fromLocal8Bit(localPath)).fileName();
    // This code and the next are settled before the cause is looked at, so whatever cause comes
    // with them has no effect.
    if (code == media::errors::NotRegularFile)
        return notAFileWords(layerText, name);
    if (code == media::errors::NoSoundOutput)
        return tr("“%1” cannot be played: there is no sound output. Check that the sound server is running "
                  "and a sound device is connected")
            .arg(name);
    if (QString words = causeWords(cause, name); !words.isEmpty())
        return words;
    // The layer's standing words are the program's own and translated under their own
    // context; GStreamer's words come in the desktop's language already and pass unchanged.
    QString reason = QCoreApplication::translate("MediaLayer", layerText.toUtf8().constData());
    // The comparison uses the untranslated text, since a translated one would no longer match.
    // Text of any other origin keeps its capital, and the empty check keeps reason[0] within the
    // string.
    if (layerText == media::standardErrorText(code) && !reason.isEmpty())
        reason[0] = reason[0].toLower(); // a sentence of the player's own goes on after the colon
    return tr("“%1” cannot be played: %2").arg(name, reason);
}

} // namespace

QString openFailureWords(const QByteArray &localPath, media::ErrorCode code, const QString &layerText,
    const media::FailureCause &cause)
{
    return OpenFailure::words(localPath, code, layerText, cause);
}

bool installProgramTranslations(const QLocale &locale)
{
    // Owned by the application: it serves until the program ends.
    auto *translator = new QTranslator(QCoreApplication::instance());
    // Qt tries the most specific name first and then shorter ones: for nl_NL, tonekasteel_nl_NL
    // and then tonekasteel_nl.
    if (!translator->load(locale, QStringLiteral("tonekasteel"), QStringLiteral("_"), QStringLiteral(":/i18n"))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}
