// The words of a refused open, through the real media engine: each kind of bad file gives
// the player's words with the file's name, in Dutch, German and (with no translation for
// the locale) English. GStreamer's texts for the same files would be "Resource not found",
// "Stream contains no data" and the like, in whatever language the engine runs in. The log
// names the refused file too, escaped.

#include "core/errors.h"
#include "core/errorwords.h"
#include "media/client/enginemedialayer.h"
#include "media/tmediaplayer.h"
#include "support/mediafixtures.h"
#include "support/refusedcalls.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTest>
#include <QTranslator>

#include <sys/stat.h>

class TestErrorWords : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void eachKindInEachLanguage_data();
    void eachKindInEachLanguage();
    void refusalIsLoggedEscaped();

private:
    void useLanguage(const QString &locale);

    MediaFixtures m_media;
    // Locale that was last set up completely. It starts out null, so the first row never matches
    // it and always loads its translations.
    QString m_language;
};

void TestErrorWords::initTestCase()
{
    watchEngineRefusals();
    QVERIFY(m_media.isValid());
    // No sound server at all: a file that plays would play into nothing, which the engine
    // refuses. Refusals of the other kinds come before any sound output is looked for.
    qputenv("PULSE_SERVER", "unix:" + m_media.dir() + "/no-sound-server");
    // FLAC stands for a format whose decoder is not installed: its decoders are retired.
    qputenv("GST_PLUGIN_FEATURE_RANK", "flacdec:NONE,avdec_flac:NONE");
    const auto make = [&](bool made) { QVERIFY2(made, qPrintable(m_media.lastError())); };
    make(m_media.makeTone(QStringLiteral("tone.wav"), QStringLiteral("wavenc"), 0.5));
    make(m_media.makeTone(QStringLiteral("tone.flac"), QStringLiteral("flacenc"), 0.5));
    make(m_media.makeTone(QStringLiteral("tone.m4a"), QStringLiteral("avenc_aac ! mp4mux"), 1));
    make(m_media.truncatedCopy(QStringLiteral("tone.m4a"), "afgebroken.m4a", 3000));
    make(m_media.writeFile("leeg.mp3", {}));
    make(m_media.writeFile("notities.txt", "Boodschappen: brood, kaas, melk.\n"));
    make(m_media.writeFile("ruis.ogg", QByteArray(4096, '\x5a')));
    make(m_media.writeFile("lijst.m3u", "#EXTM3U\n#EXTINF:1,Proef\n" + m_media.path(QByteArray("tone.wav")) + '\n'));
    make(m_media.writeFile("uris.m3u", "file://" + m_media.path(QByteArray("tone.wav")) + '\n'));
    make(m_media.writeFile("radio.pls", "[playlist]\nFile1=" + m_media.path(QByteArray("tone.wav"))
            + "\nNumberOfEntries=1\nVersion=2\n"));
    make(::mkdir(m_media.path(QByteArray("map.wav")).constData(), 0700) == 0);
    make(::mkfifo(m_media.path(QByteArray("pijp.wav")).constData(), 0600) == 0);
}

// Makes 36 rows: 12 kinds in 3 locales. Column names and types must match the QFETCH lines of the
// test function.
void TestErrorWords::eachKindInEachLanguage_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("words");
    struct Kind {
        const char *name;
        const char *file;
        const char *english;
        const char *dutch;
        const char *german;
    };
    // The words are compared in full, down to the quotation marks, which differ in German.
    // "weg.wav" is deliberately absent from the files made in initTestCase().
    const Kind kinds[] = {
        { "gone", "weg.wav", "“weg.wav” is not there: it may have been moved, renamed or deleted",
            "“weg.wav” is er niet: misschien is het verplaatst, hernoemd of verwijderd",
            "„weg.wav“ ist nicht da: vielleicht wurde die Datei verschoben, umbenannt oder gelöscht" },
        { "empty", "leeg.mp3", "“leeg.mp3” is empty: there is nothing in it to play",
            "“leeg.mp3” is leeg: er staat niets in om af te spelen", "„leeg.mp3“ ist leer: darin ist nichts zum Abspielen" },
        { "text", "notities.txt", "“notities.txt” is not a sound or video file",
            "“notities.txt” is geen geluids- of videobestand", "„notities.txt“ ist keine Ton- oder Videodatei" },
        { "random bytes", "ruis.ogg", "“ruis.ogg” is not a sound or video file",
            "“ruis.ogg” is geen geluids- of videobestand", "„ruis.ogg“ ist keine Ton- oder Videodatei" },
        { "extended M3U", "lijst.m3u",
            "“lijst.m3u” is a playlist. The player does not follow playlists: open one of the files it lists instead",
            "“lijst.m3u” is een afspeellijst. De speler volgt geen afspeellijsten: open in plaats daarvan een van de "
            "bestanden die erin staan",
            "„lijst.m3u“ ist eine Wiedergabeliste. Der Player folgt keinen Wiedergabelisten: öffnen Sie stattdessen "
            "eine der darin genannten Dateien" },
        { "list of URIs", "uris.m3u",
            "“uris.m3u” is a playlist. The player does not follow playlists: open one of the files it lists instead",
            "“uris.m3u” is een afspeellijst. De speler volgt geen afspeellijsten: open in plaats daarvan een van de "
            "bestanden die erin staan",
            "„uris.m3u“ ist eine Wiedergabeliste. Der Player folgt keinen Wiedergabelisten: öffnen Sie stattdessen "
            "eine der darin genannten Dateien" },
        { "PLS", "radio.pls",
            "“radio.pls” is a playlist. The player does not follow playlists: open one of the files it lists instead",
            "“radio.pls” is een afspeellijst. De speler volgt geen afspeellijsten: open in plaats daarvan een van de "
            "bestanden die erin staan",
            "„radio.pls“ ist eine Wiedergabeliste. Der Player folgt keinen Wiedergabelisten: öffnen Sie stattdessen "
            "eine der darin genannten Dateien" },
        { "no decoder", "tone.flac",
            "“tone.flac” cannot be played: no decoder for Free Lossless Audio Codec (FLAC) is installed. Install a "
            "GStreamer plug-in that decodes it and try again",
            "“tone.flac” kan niet worden afgespeeld: er is geen decoder voor Free Lossless Audio Codec (FLAC) "
            "geïnstalleerd. Installeer een GStreamer-plug-in die het decodeert en probeer het opnieuw",
            "„tone.flac“ kann nicht abgespielt werden: für Free Lossless Audio Codec (FLAC) ist kein Decoder "
            "installiert. Installieren Sie ein GStreamer-Plug-in, das es decodiert, und versuchen Sie es erneut" },
        { "damaged", "afgebroken.m4a", "“afgebroken.m4a” is damaged or incomplete and cannot be played",
            "“afgebroken.m4a” is beschadigd of onvolledig en kan niet worden afgespeeld",
            "„afgebroken.m4a“ ist beschädigt oder unvollständig und kann nicht abgespielt werden" },
        { "no sound output", "tone.wav",
            "“tone.wav” cannot be played: there is no sound output. Check that the sound server is running and a "
            "sound device is connected",
            "“tone.wav” kan niet worden afgespeeld: er is geen geluidsuitvoer. Controleer of de geluidsserver draait "
            "en er een geluidsapparaat is aangesloten",
            "„tone.wav“ kann nicht abgespielt werden: es gibt keine Tonausgabe. Prüfen Sie, ob der Tonserver läuft "
            "und ein Tongerät angeschlossen ist" },
        { "folder", "map.wav", "“map.wav” is a folder, not a file; only files are played",
            "“map.wav” is een map, geen bestand; alleen bestanden worden afgespeeld",
            "„map.wav“ ist ein Ordner, keine Datei; nur Dateien werden abgespielt" },
        { "named pipe", "pijp.wav", "“pijp.wav” is a named pipe, not a file; only files are played",
            "“pijp.wav” is een named pipe, geen bestand; alleen bestanden worden afgespeeld",
            "„pijp.wav“ ist eine benannte Pipe, keine Datei; nur Dateien werden abgespielt" },
    };
    // Grouped by language, so each language's translations are loaded once.
    for (const char *locale : { "nl_NL", "de_DE", "C" }) {
        for (const Kind &k : kinds) {
            // The first letter decides: "nl_NL" takes the Dutch words, "de_DE" the German, and
            // anything else, here "C", the English. A further language needs its own branch or it
            // is held to the English words.
            const char *words = locale[0] == 'n' ? k.dutch : locale[0] == 'd' ? k.german : k.english;
            QTest::addRow("%s, %s", locale, k.name)
                << QString::fromLatin1(locale) << QByteArray(k.file) << QString::fromUtf8(words);
        }
    }
}

void TestErrorWords::eachKindInEachLanguage()
{
    QFETCH(QString, locale);
    QFETCH(QByteArray, file);
    QFETCH(QString, words);
    // Comes before the player and its engine layer, since an engine already running would keep its
    // old LANG and LC_ALL.
    useLanguage(locale);

    TMediaPlayer player;
    player.setMediaLayer(media::createEngineMediaLayer(QStringLiteral(TK_ENGINE_PROGRAM)));
    player.setFileName(QString::fromLocal8Bit(m_media.path(file)));
    // Stays empty if open() does not throw, so a file that is accepted by mistake fails the
    // comparison below.
    QString message;
    try {
        player.open();
    } catch (const EMCIDeviceError &e) {
        message = e.message();
    }
    QCOMPARE(message, words);
}

namespace {
QStringList *g_logged = nullptr;
void keepLogged(QtMsgType, const QMessageLogContext &, const QString &message)
{
    g_logged->append(message);
}
} // namespace

// The log names the refused file and repeats the engine's words; a name that holds a
// terminal's escapes, a line end (which would forge a log line of its own) and bytes that
// are not UTF-8 is written with each of them as \xNN, and the line stays one line.
void TestErrorWords::refusalIsLoggedEscaped()
{
    useLanguage(QStringLiteral("C"));
    const QByteArray name = "notities\x1b[2J\nengine 1: forged \xff.txt";
    QVERIFY(m_media.writeFile(name, "Boodschappen: brood, kaas, melk.\n"));
    const auto layer = media::createEngineMediaLayer(QStringLiteral(TK_ENGINE_PROGRAM));
    QStringList logged;
    g_logged = &logged;
    const QtMessageHandler before = qInstallMessageHandler(keepLogged);
    const media::OpenResult result = layer->open(m_media.path(name));
    qInstallMessageHandler(before);
    g_logged = nullptr;
    QVERIFY(result.error != media::errors::None);

    const QStringList refusals = logged.filter(QStringLiteral("open of "));
    QCOMPARE(refusals.size(), 1);
    const QString line = refusals.first();
    QVERIFY2(line.contains(QStringLiteral("notities\\x1b[2J\\x0aengine 1: forged \\xff.txt")), qPrintable(line));
    for (const QChar c : line)
        QVERIFY2(c.unicode() >= 0x20 && c != QChar::ReplacementCharacter, qPrintable(line));
}

// As the program does at start: the desktop's language (LANG) chooses the translations, and
// the engine, started afresh for each case, runs in it too.
void TestErrorWords::useLanguage(const QString &locale)
{
    if (locale == m_language)
        return;
    // Translators are looked up as children of the application object. Were they left installed,
    // the "C" rows, which add no translator of their own, would still get the German words of the
    // rows before them.
    for (QTranslator *old : QCoreApplication::instance()->findChildren<QTranslator *>()) {
        QCoreApplication::removeTranslator(old);
        delete old;
    }
    // "nl_NL" becomes "nl_NL.UTF-8", while "C" is passed on bare.
    const QByteArray lang = locale == QLatin1String("C") ? QByteArray("C") : locale.toLatin1() + ".UTF-8";
    qputenv("LANG", lang);
    // LC_ALL overrides LANG and the separate LC_ variables, so a value from the tester's own
    // session cannot win.
    qputenv("LC_ALL", lang);
    // The default-constructed QLocale() on the next line picks up this default.
    QLocale::setDefault(QLocale(locale));
    // Translations must be found for Dutch and German and must not be found for "C". A mismatch
    // returns here, before m_language is updated, so the next row tries the setup again.
    QCOMPARE(installProgramTranslations(QLocale()), locale != QLatin1String("C"));
    m_language = locale;
}

QTEST_MAIN(TestErrorWords)
#include "test_errorwords.moc"
