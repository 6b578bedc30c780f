// The ways in besides the painted buttons, on a scripted media layer: the desktop's media
// controls (MPRIS on a private session bus), the player's keys and files dropped on the
// window. Each must run what the shown look's control runs, with the same rules: the bar's
// auto-enable rules in "Klassiek", the status poll's enabling in the painted looks, and the
// error box for an error.

#include "app/application.h"
#include "app/mprisservice.h"
#include "forms/globals.h"
#include "forms/music.h"
#include "forms/unit3.h"
#include "support/playerfixture.h"
#include "support/scriptedmedialayer.h"
#include "support/sessionbus.h"
#include "widgets/topendialog.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QMimeData>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <limits>

namespace {

constexpr auto Path = "/org/mpris/MediaPlayer2";

// Collects the player interface's PropertiesChanged signals. Qt D-Bus connects to a bus
// signal only by slot name.
class ChangeLog : public QObject {
    Q_OBJECT
public:
    QList<QVariantMap> changes;
public slots:
    void changed(const QString &interface, const QVariantMap &properties, const QStringList &)
    {
        if (interface == QLatin1String(MprisService::PlayerInterface))
            changes << properties;
    }
};

// Collects the player interface's Seeked signals, in microseconds.
class SeekLog : public QObject {
    Q_OBJECT
public:
    QList<qlonglong> positions;
public slots:
    void seeked(qlonglong position) { positions << position; }
};

// The Metadata that PropertiesChanged told, of the changes that tell it, that `wanted` takes.
template <class Wanted>
QList<QVariantMap> toldMetadata(const ChangeLog &log, Wanted wanted)
{
    QList<QVariantMap> told;
    for (const QVariantMap &change : log.changes) {
        if (!change.contains("Metadata"))
            continue;
        const QVariantMap metadata = qdbus_cast<QVariantMap>(change.value("Metadata"));
        if (wanted(metadata))
            told << metadata;
    }
    return told;
}

QStringList opensIn(const ScriptedMediaLayer &layer)
{
    return layer.commands().filter(QRegularExpression(QStringLiteral("^open ")));
}

} // namespace

class TestMediaControls : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // A bus of the test's own: the program's name on it is its own business.
        QString error;
        QVERIFY2(m_bus.start(QProcessEnvironment::systemEnvironment(), &error), qPrintable(error));
        m_address = m_bus.address();
    }
    void cleanupTestCase()
    {
        m_bus.stop();
    }

    void init()
    {
        m_player = std::make_unique<PlayerFixture>();
        auto layer = std::make_unique<ScriptedMediaLayer>();
        m_layer = layer.get();
        Form1->MediaPlayer1->setMediaLayer(std::move(layer));
    }
    void cleanup()
    {
        m_service.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("service"));
        QDBusConnection::disconnectFromBus(QStringLiteral("client"));
        m_player.reset();
    }

    void mediaControlsRunTheLooksControls()
    {
        publish();
        ChangeLog log;
        QVERIFY(listen(log));

        // As if chosen in the dialog: the dialog's file name takes it, the device opens.
        const QString path = QStringLiteral("/music/een liedje.wav");
        QVERIFY(call("OpenUri", { QUrl::fromLocalFile(path).toString() }).isValid());
        QCOMPARE(Form1->OpenDialog1->fileName(), path);
        QCOMPARE(opensIn(*m_layer), QStringList { "open " + path });
        const QVariantMap metadata = qdbus_cast<QVariantMap>(property("Metadata"));
        QCOMPARE(metadata.value("xesam:title").toString(), QStringLiteral("een liedje.wav"));
        QCOMPARE(metadata.value("xesam:url").toString(), QStringLiteral("file:///music/een%20liedje.wav"));
        QCOMPARE(metadata.value("mpris:length").toLongLong(), 10000000LL);
        // The program's own object path: the names under /org/mpris belong to MPRIS.
        QCOMPARE(qdbus_cast<QDBusObjectPath>(metadata.value("mpris:trackid")).path(),
            QStringLiteral("/nl/zarvik/tonekasteel/track/1"));
        QTRY_VERIFY(!log.changes.isEmpty() && log.changes.last().contains("Metadata"));

        // OpenUri plays too, through the painted play area, which the status poll, run at
        // once, lets take it before its next tick.
        QCOMPARE(m_layer->commands().filter("play"), QStringList { "play 1" });
        QCOMPARE(property("PlaybackStatus").toString(), QStringLiteral("Playing"));
        QVERIFY(call("Stop").isValid());

        // Painted look: play runs while the poll has the hot area enabled, like a click.
        QCOMPARE(property("CanPlay").toBool(), true);
        m_layer->clearLog();
        QVERIFY(call("PlayPause").isValid());
        QCOMPARE(m_layer->commands().filter("play"), QStringList { "play 1" });
        QCOMPARE(property("PlaybackStatus").toString(), QStringLiteral("Playing"));
        QTRY_VERIFY(log.changes.last().value("PlaybackStatus") == QStringLiteral("Playing"));
        // The hot area's play touches no bar rule.
        QVERIFY(Form1->MediaPlayer1->isButtonUsable(TMPBtnType::btPlay));

        // "Klassiek": the bar's buttons, with their rules, and only while usable.
        Form3->Label3Click();
        QVERIFY(call("Stop").isValid()); // Stop is not usable on the bar: nothing happens
        QCOMPARE(property("PlaybackStatus").toString(), QStringLiteral("Playing"));
        QVERIFY(call("Play").isValid()); // usable: the bar's Play, whose rule enables Pause and Stop
        QVERIFY(Form1->MediaPlayer1->isButtonUsable(TMPBtnType::btStop));
        QVERIFY(!Form1->MediaPlayer1->isButtonUsable(TMPBtnType::btPlay));
        QVERIFY(call("Pause").isValid());
        QCOMPARE(property("PlaybackStatus").toString(), QStringLiteral("Paused"));
        QVERIFY(call("Pause").isValid()); // paused stays paused: the bar's Pause would resume
        QCOMPARE(property("PlaybackStatus").toString(), QStringLiteral("Paused"));
        QTRY_VERIFY(log.changes.last().value("PlaybackStatus") == QStringLiteral("Paused"));

        // Seeking moves the device's position.
        QVERIFY(call("SetPosition", { QVariant::fromValue(qdbus_cast<QDBusObjectPath>(metadata.value("mpris:trackid"))),
                                        qlonglong(4000000) }).isValid());
        QCOMPARE(m_layer->device(1)->position, 4000);
        for (const char *other : { "/old/track", "/org/mpris/MediaPlayer2/tonekasteel/file1",
                 "/nl/zarvik/tonekasteel/track/2" }) {
            QVERIFY(call("SetPosition", { QVariant::fromValue(QDBusObjectPath(other)), qlonglong(1000000) })
                        .isValid());
            QCOMPARE(m_layer->device(1)->position, 4000); // another file's position is ignored
        }

        // A file whose tags give a title is shown by it, as a new track.
        m_layer->nextDevice.title = QStringLiteral("Een liedje");
        QVERIFY(call("OpenUri", { QStringLiteral("file:///music/tagged.mp3") }).isValid());
        const QVariantMap tagged = qdbus_cast<QVariantMap>(property("Metadata"));
        QCOMPARE(tagged.value("xesam:title").toString(), QStringLiteral("Een liedje"));
        QCOMPARE(qdbus_cast<QDBusObjectPath>(tagged.value("mpris:trackid")).path(),
            QStringLiteral("/nl/zarvik/tonekasteel/track/2"));
        // The open closed the other; OpenUri plays the new one.
        QCOMPARE(property("PlaybackStatus").toString(), QStringLiteral("Playing"));
    }

    void everyJumpIsOneSeeked()
    {
        publish();
        SeekLog seeks;
        QVERIFY(client().connect(MprisService::serviceName(), QString::fromLatin1(Path),
            QString::fromLatin1(MprisService::PlayerInterface), QStringLiteral("Seeked"), &seeks,
            SLOT(seeked(qlonglong))));
        Form1->openPath(QStringLiteral("/music/a.wav"));
        Form3->Label3Click(); // "Klassiek": the bar's buttons
        const QVariant track = QVariant::fromValue(QDBusObjectPath("/nl/zarvik/tonekasteel/track/1"));

        // Moved by the player's own controls: the bar's Next, to the end.
        Form1->MediaPlayer1->clickButton(TMPBtnType::btNext);
        QTRY_COMPARE(seeks.positions, QList<qlonglong> { 10000000 });
        property("Position"); // whatever was sent before its answer has arrived with it
        QCOMPARE(seeks.positions, QList<qlonglong> { 10000000 });

        // Moved over the bus: told once, as the player reports the move, not also by the
        // handler that asked for it.
        seeks.positions.clear();
        m_layer->clearLog();
        QVERIFY(call("Seek", { qlonglong(-3000000) }).isValid());
        QTRY_COMPARE(seeks.positions, QList<qlonglong> { 7000000 });
        property("Position");
        QCOMPARE(seeks.positions, QList<qlonglong> { 7000000 });
        // The Seek is one action: its looks at the device and its seek share one deadline.
        const qsizetype sought = m_layer->log()->indexOf(QStringLiteral("seek 1 to 7000"));
        QVERIFY(sought > 0);
        const auto deadline = m_layer->deadlines()[sought];
        QVERIFY(deadline);
        for (qsizetype i = 0; i < sought; ++i)
            QVERIFY2(m_layer->deadlines()[i] == deadline, qPrintable(m_layer->log()->at(i)));

        // While playing a new position is a play from there: a jump like any other.
        QVERIFY(call("Play").isValid());
        QCOMPARE(property("PlaybackStatus").toString(), QStringLiteral("Playing"));
        QVERIFY(seeks.positions.size() == 1);
        seeks.positions.clear();
        QVERIFY(call("SetPosition", { track, qlonglong(2000000) }).isValid());
        QTRY_COMPARE(seeks.positions, QList<qlonglong> { 2000000 });
        QVERIFY(m_layer->commands().contains(QStringLiteral("play 1 from 2000")));

        // Moved by a key: told once, like any jump.
        seeks.positions.clear();
        QVERIFY(QTest::qWaitForWindowActive(Form1));
        QTest::keyClick(Form1->windowHandle(), Qt::Key_Right, Qt::AltModifier);
        QTRY_COMPARE(seeks.positions, QList<qlonglong> { 7000000 });

        // A refused SetPosition moves nothing and tells nothing.
        seeks.positions.clear();
        QVERIFY(call("SetPosition", { QVariant::fromValue(QDBusObjectPath("/org/mpris/MediaPlayer2/tonekasteel/file1")),
                                        qlonglong(1000000) }).isValid());
        property("Position");
        QVERIFY(seeks.positions.isEmpty());
    }

    void positionAndRefreshReadOnlyWhatTheyNeed()
    {
        publish();
        ChangeLog log;
        QVERIFY(listen(log));
        Form1->openPath(QStringLiteral("/music/a.wav"));
        QTRY_VERIFY(!log.changes.isEmpty());

        // Position is asked often, by every applet that shows a progress bar.
        m_layer->device(1)->position = 2500;
        m_layer->clearLog();
        QCOMPARE(property("Position").toLongLong(), 2500000LL);
        QCOMPARE(*m_layer->log(), QStringList { "status 1 Position" });

        // A length learnt late reaches the bus, after one look at each thing it shows.
        m_layer->device(1)->length = 20000;
        log.changes.clear();
        m_layer->clearLog();
        m_layer->reportChange(1, media::changes::Length);
        QTRY_VERIFY(!log.changes.isEmpty());
        QCOMPARE(qdbus_cast<QVariantMap>(log.changes.last().value("Metadata")).value("mpris:length").toLongLong(),
            20000000LL);
        QStringList reads = *m_layer->log();
        reads.sort();
        QCOMPARE(reads, (QStringList { "cover 1", "status 1 Length", "status 1 Mode", "tags 1", "title 1" }));
    }

    // A file's tags and name reach the desktop's applet as one bounded line of valid text:
    // D-Bus takes no NUL and no broken UTF-8, and an applet is no place for a book.
    void titlesReachTheBusBoundedAndValid_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("title"); // from the tags; empty: none
        QTest::addColumn<QString>("told");
        const QChar loneSurrogate(0xd800);
        const QString face = QString::fromUtf8("\xf0\x9f\x98\x80"); // beyond the BMP: two UTF-16 units
        const QString cut = QString(511, u'x') + QChar(0x2026);
        QTest::newRow("markup stays as written") << "/music/a.wav" << "<b>vet</b> &amp; <a href=\"x\">y</a>"
                                                 << "<b>vet</b> &amp; <a href=\"x\">y</a>";
        QTest::newRow("NUL") << "/music/a.wav" << QStringLiteral("voor") + QChar(0) + QStringLiteral("na")
                             << QStringLiteral("voor\uFFFDna");
        QTest::newRow("line end and escape") << "/music/a.wav" << "een\ntwee\x1b[31m" << QStringLiteral("een\uFFFDtwee\uFFFD[31m");
        QTest::newRow("lone surrogate") << "/music/a.wav" << QStringLiteral("a") + loneSurrogate + QStringLiteral("b")
                                        << QStringLiteral("a\uFFFDb");
        QTest::newRow("very long") << "/music/a.wav" << QString(100000, u'x') << cut;
        QTest::newRow("exactly the most") << "/music/a.wav" << QString(512, u'x') << QString(512, u'x');
        QTest::newRow("long, cut between halves") << "/music/a.wav" << QString(510, u'x') + face + face
                                                  << QString(510, u'x') + QChar(0x2026);
        // A name the file system holds in bytes that are not UTF-8 comes as U+FFFD.
        QTest::newRow("name with bad bytes") << QFile::decodeName("/music/\xff\xfe\x80.wav") << QString()
                                             << QStringLiteral("\uFFFD\uFFFD\uFFFD.wav");
        QTest::newRow("long name") << QStringLiteral("/music/") + QString(600, u'n') << QString()
                                   << QString(511, u'n') + QChar(0x2026);
    }
    void titlesReachTheBusBoundedAndValid()
    {
        QFETCH(QString, file);
        QFETCH(QString, title);
        QFETCH(QString, told);
        publish();
        m_layer->nextDevice.title = title;
        Form1->openPath(file);
        const QVariant metadata = property("Metadata");
        QVERIFY(metadata.isValid()); // the answer left the player whole
        QCOMPARE(qdbus_cast<QVariantMap>(metadata).value("xesam:title").toString(), told);
    }

    // The rest of the tags go out as the desktop's applets read them (lists of names, a
    // 32-bit track number), each name one bounded line like the title; what the tags do not
    // tell is left out rather than sent empty.
    void tagsReachTheBusAsTheAppletsReadThem()
    {
        publish();
        ChangeLog log;
        QVERIFY(listen(log));
        m_layer->nextDevice.title = QStringLiteral("Een liedje");
        m_layer->nextDevice.tags.artists = { QStringLiteral("De Zangeres"), QStringLiteral("twee\nregels") + QChar(0x1b),
            QString(600, u'a') };
        m_layer->nextDevice.tags.album = QStringLiteral("Het Album");
        m_layer->nextDevice.tags.albumArtists = { QStringLiteral("Het Orkest") };
        m_layer->nextDevice.tags.trackNumber = 7;
        Form1->openPath(QStringLiteral("/music/a.mp3"));
        const QVariantMap tagged = qdbus_cast<QVariantMap>(property("Metadata"));
        QCOMPARE(tagged.value("xesam:artist").toStringList(),
            (QStringList { "De Zangeres", QStringLiteral("twee\uFFFDregels\uFFFD"), QString(511, u'a') + QChar(0x2026) }));
        QCOMPARE(tagged.value("xesam:album").toString(), QStringLiteral("Het Album"));
        QCOMPARE(tagged.value("xesam:albumArtist").toStringList(), QStringList { "Het Orkest" });
        QCOMPARE(tagged.value("xesam:trackNumber").metaType(), QMetaType::fromType<int>());
        QCOMPARE(tagged.value("xesam:trackNumber").toInt(), 7);

        // Tags learnt late are signalled with the title's change (the open's own signal may
        // still be on its way: the one looked for is the one that tells the new album).
        m_layer->device(1)->tags.album = QStringLiteral("Een Ander Album");
        m_layer->reportChange(1, media::changes::Title);
        QTRY_VERIFY(!toldMetadata(log, [](const QVariantMap &m) {
            return m.value("xesam:album").toString() == QLatin1String("Een Ander Album");
        }).isEmpty());

        // A file whose tags tell nothing of these: none of the keys.
        m_layer->nextDevice = {};
        Form1->openPath(QStringLiteral("/music/b.wav"));
        const QVariantMap bare = qdbus_cast<QVariantMap>(property("Metadata"));
        for (const char *key : { "xesam:artist", "xesam:album", "xesam:albumArtist", "xesam:trackNumber", "mpris:artUrl" })
            QVERIFY2(!bare.contains(QLatin1String(key)), key);
    }

    // A cover reaches the bus as a PNG of the player's own under the runtime folder, with
    // the decoded pixels; it goes when the next file opens and when the player ends, and
    // nothing of it is left.
    void coverIsAPngOfThePlayersOwn()
    {
        QTemporaryDir runtime;
        QVERIFY(runtime.isValid());
        const QByteArray runtimeWas = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        const auto restore = qScopeGuard([&] { qputenv("XDG_RUNTIME_DIR", runtimeWas); });
        publish();
        ChangeLog log;
        QVERIFY(listen(log));

        // Three by two pixels, each its own colour, one half transparent.
        media::Picture picture;
        picture.width = 3;
        picture.height = 2;
        const QList<QRgb> colours { qRgba(255, 0, 0, 255), qRgba(0, 255, 0, 255), qRgba(0, 0, 255, 255),
            qRgba(10, 20, 30, 255), qRgba(200, 100, 50, 128), qRgba(1, 2, 3, 255) };
        for (QRgb c : colours) {
            for (int channel : { qRed(c), qGreen(c), qBlue(c), qAlpha(c) })
                picture.rgba.append(char(channel));
        }
        Form1->openPath(QStringLiteral("/music/a.mp3"));
        QVERIFY(!qdbus_cast<QVariantMap>(property("Metadata")).contains("mpris:artUrl")); // not decoded yet

        // Decoded after the open: signalled.
        m_layer->device(1)->cover = picture;
        m_layer->reportChange(1, media::changes::Cover);
        QTRY_VERIFY(!toldMetadata(log, [](const QVariantMap &m) { return m.contains("mpris:artUrl"); }).isEmpty());
        const QUrl url(toldMetadata(log, [](const QVariantMap &m) { return m.contains("mpris:artUrl"); })
                           .first()
                           .value("mpris:artUrl")
                           .toString());
        QVERIFY2(url.isLocalFile(), qPrintable(url.toString()));
        const QString file = url.toLocalFile();
        const QString folder = QFileInfo(file).absolutePath();
        QCOMPARE(folder, runtime.filePath(QStringLiteral("tonekasteel-%1").arg(QCoreApplication::applicationPid())));
        QCOMPARE(QFileInfo(folder).permissions() & 0x7777, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
        QCOMPARE(QFileInfo(file).permissions() & 0x7777, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
        QImage written;
        QVERIFY(written.load(file, "PNG"));
        QCOMPARE(written.size(), QSize(3, 2));
        written = written.convertToFormat(QImage::Format_ARGB32);
        for (int i = 0; i < colours.size(); ++i)
            QCOMPARE(written.pixel(i % 3, i / 3), colours[i]);
        // Asked again, the same file: it is written once.
        QCOMPARE(qdbus_cast<QVariantMap>(property("Metadata")).value("mpris:artUrl").toString(), url.toString());

        // The next file, with a cover of its own: a new name, and the old file gone.
        m_layer->nextDevice.cover = picture;
        Form1->openPath(QStringLiteral("/music/b.mp3"));
        const QUrl next(qdbus_cast<QVariantMap>(property("Metadata")).value("mpris:artUrl").toString());
        QVERIFY(next.isLocalFile());
        QVERIFY(next != url);
        QVERIFY(!QFileInfo::exists(file));
        QVERIFY(QFileInfo::exists(next.toLocalFile()));
        // Pixels that do not add up to the picture's size make no file.
        m_layer->nextDevice.cover->rgba.chop(1);
        Form1->openPath(QStringLiteral("/music/c.mp3"));
        QVERIFY(!qdbus_cast<QVariantMap>(property("Metadata")).contains("mpris:artUrl"));
        QVERIFY(!QFileInfo::exists(next.toLocalFile()));

        m_layer->nextDevice.cover->rgba.append('\0');
        Form1->openPath(QStringLiteral("/music/d.mp3"));
        const QString last = QUrl(qdbus_cast<QVariantMap>(property("Metadata")).value("mpris:artUrl").toString()).toLocalFile();
        QVERIFY(QFileInfo::exists(last));
        // The player ends: nothing is left.
        m_service.reset();
        QVERIFY(!QFileInfo::exists(last));
        QVERIFY(!QFileInfo::exists(folder));
        QVERIFY(QDir(runtime.path()).isEmpty());
    }

    // Times the bus tells are whole microseconds the desktop can hold: never negative and
    // never past the ceiling, whatever length and position the device reports.
    void timesReachTheBusInRange_data()
    {
        QTest::addColumn<qint64>("length"); // ms
        QTest::addColumn<qint64>("position"); // ms
        QTest::addColumn<qlonglong>("toldLength"); // µs; -1: not told
        QTest::addColumn<qlonglong>("toldPosition"); // µs
        constexpr qlonglong ceiling = qlonglong(1) << 53;
        constexpr qint64 most = std::numeric_limits<qint64>::max();
        QTest::newRow("ordinary") << qint64(10000) << qint64(2500) << qlonglong(10000000) << qlonglong(2500000);
        QTest::newRow("negative") << qint64(-5000) << qint64(-1) << qlonglong(-1) << qlonglong(0);
        QTest::newRow("overflows when multiplied") << most << most << ceiling << ceiling;
        QTest::newRow("just past overflowing") << most / 1000 + 1 << most / 1000 + 1 << ceiling << ceiling;
        QTest::newRow("just past the ceiling") << ceiling / 1000 + 1 << ceiling / 1000 + 1 << ceiling << ceiling;
        QTest::newRow("just below the ceiling") << ceiling / 1000 << ceiling / 1000 - 1
                                                << ceiling / 1000 * 1000 << (ceiling / 1000 - 1) * 1000;
    }
    void timesReachTheBusInRange()
    {
        QFETCH(qint64, length);
        QFETCH(qint64, position);
        QFETCH(qlonglong, toldLength);
        QFETCH(qlonglong, toldPosition);
        publish();
        SeekLog seeks;
        QVERIFY(client().connect(MprisService::serviceName(), QString::fromLatin1(Path),
            QString::fromLatin1(MprisService::PlayerInterface), QStringLiteral("Seeked"), &seeks,
            SLOT(seeked(qlonglong))));
        m_layer->nextDevice.length = length;
        m_layer->nextDevice.position = position;
        Form1->openPath(QStringLiteral("/music/a.wav"));
        const QVariantMap metadata = qdbus_cast<QVariantMap>(property("Metadata"));
        QCOMPARE(metadata.contains("mpris:length"), toldLength >= 0);
        if (toldLength >= 0)
            QCOMPARE(metadata.value("mpris:length").toLongLong(), toldLength);
        QCOMPARE(property("Position").toLongLong(), toldPosition);

        // A jump to the end is told at the length the bus was given.
        Form3->Label3Click(); // "Klassiek": the bar's Next goes to the end
        Form1->MediaPlayer1->clickButton(TMPBtnType::btNext);
        QTRY_COMPARE(seeks.positions.size(), 1);
        QCOMPARE(seeks.positions.first(), std::max(toldLength, qlonglong(0)));
    }

    void aNameTakenIsWarnedOf()
    {
        publish();
        // Another connection asks for the same name, as a second copy with the same pid
        // in another namespace might: refused, and said so in the log.
        const QDBusConnection other = QDBusConnection::connectToBus(m_address, QStringLiteral("other"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("refused the name")));
        QVERIFY(!MprisService::publish(*Form1, other));
        QDBusConnection::disconnectFromBus(QStringLiteral("other"));
        QVERIFY(call("Get", { QString::fromLatin1(MprisService::PlayerInterface), QStringLiteral("PlaybackStatus") },
                    "org.freedesktop.DBus.Properties")
                    .isValid()); // the first copy still answers
    }

    void errorAnswersTheCallerAndShowsTheErrorBox()
    {
        publish();
        ErrorBoxWatcher boxes;
        // Before the first tick the hot areas take clicks, and no device is open.
        const QDBusPendingCall reply = call("Play");
        QVERIFY(reply.isError());
        QCOMPARE(reply.error().message(), QStringLiteral("No MCI device open"));
        QTRY_COMPARE(boxes.texts(), QStringList { "No MCI device open." });
        QCOMPARE(boxes.captions(), QStringList { "ToNeKaStEeL" });
    }

    // The caller hears a refusal as one bounded line of the engine's words.
    void refusalReachesTheCallerBounded()
    {
        publish();
        ErrorBoxWatcher boxes;
        m_layer->openError = media::errors::FileRefused;
        m_layer->texts[media::errors::FileRefused] = QStringLiteral("voor\x1b[2Jna") + QString(5000, u'x');
        const QDBusPendingCall reply = call("OpenUri", { QStringLiteral("file:///music/a.wav") });
        QVERIFY(reply.isError());
        const QString said = QStringLiteral("“a.wav” cannot be played: voor\uFFFD[2Jna");
        QCOMPARE(reply.error().message(), said + QString(2047 - said.size(), u'x') + QChar(0x2026));
        QTRY_COMPARE(boxes.texts().size(), 1);
    }

    // A Play that the shown look's control would not take answers an error, not a success
    // that did nothing; it shows no error box, as a click that is not taken shows nothing.
    void playNotTakenAnswersAnError()
    {
        publish();
        ErrorBoxWatcher boxes;
        Form1->Timer1Timer(); // no file: the painted play area takes no click
        for (const char *method : { "Play", "PlayPause" }) {
            const QDBusPendingCall reply = call(method);
            QVERIFY2(reply.isError(), method);
            QCOMPARE(reply.error().name(), QStringLiteral("org.mpris.MediaPlayer2.tonekasteel.Error"));
        }
        QVERIFY(call("Pause").isValid()); // nothing plays: nothing to pause, as the contract has it
        QTest::qWait(50); // nothing to wait for: no box may come
        QVERIFY(boxes.texts().isEmpty());
        QVERIFY(m_layer->commands().isEmpty());
    }

    void otherSchemesAreRefusedAndReachNothing_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::newRow("http") << "http://example.org/a.mp3";
        QTest::newRow("remote file") << "file://otherhost/music/a.wav";
        QTest::newRow("no scheme") << "/music/a.wav";
        QTest::newRow("smb") << "smb://server/share/a.wav";
    }
    void otherSchemesAreRefusedAndReachNothing()
    {
        QFETCH(QString, uri);
        publish();
        ErrorBoxWatcher boxes;
        const QDBusPendingCall reply = call("OpenUri", { uri });
        QVERIFY(reply.isError());
        QCOMPARE(reply.error().type(), QDBusError::NotSupported);
        QTest::qWait(50); // nothing to wait for: the refusal must leave no trace
        QVERIFY(boxes.texts().isEmpty());
        QVERIFY(opensIn(*m_layer).isEmpty());
        QVERIFY(Form1->OpenDialog1->fileName().isEmpty());
    }

    void keysRunTheLooksControls()
    {
        QVERIFY(QTest::qWaitForWindowActive(Form1));
        QWindow *window = Form1->windowHandle();
        Form1->Timer1Timer(); // no file: the hot areas are disabled
        QTest::keyClick(window, Qt::Key_P, Qt::ControlModifier);
        QTest::keyClick(window, Qt::Key_MediaPlay);
        QVERIFY(m_layer->commands().isEmpty());

        Form1->openPath(QStringLiteral("/music/a.wav"));
        Form1->Timer1Timer();
        m_layer->clearLog();
        QTest::keyClick(window, Qt::Key_P, Qt::ControlModifier);
        QTest::keyClick(window, Qt::Key_Period, Qt::ControlModifier);
        QTest::keyClick(window, Qt::Key_MediaPlay); // plays
        QTest::keyClick(window, Qt::Key_MediaPlay); // and pauses
        QTest::keyClick(window, Qt::Key_MediaStop);
        QCOMPARE(m_layer->commands(), (QStringList { "play 1", "stop 1", "play 1", "pause 1", "stop 1" }));
        // Ctrl+Space plays and pauses; Alt+Right and Alt+Left move 5 s, never before the start,
        // and a move past the end stops.
        m_layer->clearLog();
        QTest::keyClick(window, Qt::Key_Space, Qt::ControlModifier);
        QTest::keyClick(window, Qt::Key_Right, Qt::AltModifier);
        QTest::keyClick(window, Qt::Key_Space, Qt::ControlModifier);
        QTest::keyClick(window, Qt::Key_Left, Qt::AltModifier);
        QTest::keyClick(window, Qt::Key_Left, Qt::AltModifier);
        QCOMPARE(m_layer->commands(),
            (QStringList { "play 1", "play 1 from 5000", "pause 1", "seek 1 to 0" }));

        Form3->Label3Click(); // "Klassiek": the bar has the focus, and its keys stay its own
        Form1->MediaPlayer1->setFocus();
        m_layer->clearLog();
        QTest::keyClick(window, Qt::Key_P, Qt::ControlModifier);
        QVERIFY(Form1->MediaPlayer1->isButtonUsable(TMPBtnType::btPause)); // the bar's Play rule
        QTest::keyClick(window, Qt::Key_Right);
        QCOMPARE(Form1->MediaPlayer1->focusedButton(), TMPBtnType::btPause);
        QTest::keyClick(window, Qt::Key_Right, Qt::AltModifier); // moves in the file, not along the bar
        QTest::keyClick(window, Qt::Key_Space, Qt::ControlModifier); // pauses, through the bar's Pause
        QCOMPARE(Form1->MediaPlayer1->focusedButton(), TMPBtnType::btPause);
        QTest::keyClick(window, Qt::Key_Period, Qt::ControlModifier);
        QCOMPARE(m_layer->commands(), (QStringList { "play 1", "play 1 from 5000", "pause 1", "stop 1" }));
        QVERIFY(!Form1->MediaPlayer1->isButtonUsable(TMPBtnType::btStop));
    }

    void volumeOverTheBusAndByTheKeys()
    {
        publish();
        ChangeLog log;
        QVERIFY(listen(log));
        const auto volumeTold = [&log] {
            return log.changes.isEmpty() ? QVariant() : log.changes.last().value(QStringLiteral("Volume"));
        };
        // Not known yet (nothing has played): as a new stream starts.
        QCOMPARE(property("Volume").toDouble(), 1.0);
        QVERIFY(property("CanControl").toBool());

        // Set over the bus: the layer takes it, brought within 0..1; NaN is refused.
        for (const auto &[asked, taken] : { std::pair { 0.5, 0.5 }, { 1.5, 1.0 }, { -0.25, 0.0 }, { 0.8, 0.8 } }) {
            QVERIFY(setProperty("Volume", asked).isValid());
            QCOMPARE(m_layer->commands().last(), QStringLiteral("volume %1").arg(taken));
            QCOMPARE(property("Volume").toDouble(), taken);
            QTRY_COMPARE(volumeTold(), QVariant(taken));
        }
        m_layer->clearLog();
        setProperty("Volume", std::numeric_limits<double>::quiet_NaN());
        QVERIFY(m_layer->commands().isEmpty());
        QCOMPARE(property("Volume").toDouble(), 0.8);
        // Rate stays 1.
        QCOMPARE(property("Rate").toDouble(), 1.0);
        QCOMPARE(property("MaximumRate").toDouble(), 1.0);

        // Changed in the desktop's mixer: read and told.
        m_layer->mixerVolume(0.3);
        QCOMPARE(property("Volume").toDouble(), 0.3);
        QTRY_COMPARE(volumeTold(), QVariant(0.3));

        // Ctrl+Up and Ctrl+Down move it 5 % at a time, in every look, whatever has the focus:
        // the text box in the painted look, the bar in "Klassiek", whose buttons stay as they were.
        QVERIFY(QTest::qWaitForWindowActive(Form1));
        QWindow *window = Form1->windowHandle();
        Form1->Edit1->setFocus();
        const auto press = [&](Qt::Key key) {
            m_layer->clearLog();
            QTest::keyClick(window, key, Qt::ControlModifier);
            return m_layer->commands();
        };
        QCOMPARE(press(Qt::Key_Up), QStringList { "volume 0.35" });
        QTRY_COMPARE(volumeTold(), QVariant(0.35));
        QCOMPARE(press(Qt::Key_Down), QStringList { "volume 0.3" });
        QTRY_COMPARE(property("Volume").toDouble(), 0.3);

        Form3->Label3Click();
        Form1->MediaPlayer1->setFocus();
        QCOMPARE(press(Qt::Key_Down), QStringList { "volume 0.25" });
        QCOMPARE(press(Qt::Key_Up), QStringList { "volume 0.3" });
        QCOMPARE(Form1->MediaPlayer1->focusedButton(), TMPBtnType::btPlay);
        QTRY_COMPARE(volumeTold(), QVariant(0.3));

        // At the ends: never past 100 % or below 0; a mixer's 150 % is not lowered by a step up.
        m_layer->mixerVolume(0.98);
        QCOMPARE(press(Qt::Key_Up), QStringList { "volume 1" });
        QCOMPARE(press(Qt::Key_Up), QStringList {});
        m_layer->mixerVolume(1.5);
        QCOMPARE(press(Qt::Key_Up), QStringList {});
        QCOMPARE(press(Qt::Key_Down), QStringList { "volume 1" });
        m_layer->mixerVolume(0.02);
        QCOMPARE(press(Qt::Key_Down), QStringList { "volume 0" });
    }

    void droppedItems_data()
    {
        QTest::addColumn<QList<QUrl>>("urls");
        QTest::addColumn<QString>("opened"); // empty: refused
        QTest::addColumn<QString>("error");
        const QString folder = QStringLiteral(TK_SOURCE_DIR "/art");
        const QString file = QStringLiteral(TK_SOURCE_DIR "/README.md");
        QTest::newRow("file") << QList<QUrl> { QUrl::fromLocalFile(file) } << file << QString();
        QTest::newRow("several: the first")
            << QList<QUrl> { QUrl::fromLocalFile(file), QUrl::fromLocalFile(QStringLiteral("/x.wav")) } << file
            << QString();
        QTest::newRow("folder") << QList<QUrl> { QUrl::fromLocalFile(folder) } << QString()
                                << QStringLiteral("“art” is a folder; drop a file to open it.");
        QTest::newRow("remote") << QList<QUrl> { QUrl(QStringLiteral("https://example.org/a.mp3")) } << QString()
                                << "Only a file on this computer can be opened, not https://example.org/a.mp3.";
    }
    void droppedItems()
    {
        QFETCH(QList<QUrl>, urls);
        QFETCH(QString, opened);
        QFETCH(QString, error);
        ErrorBoxWatcher boxes;
        QMimeData data;
        data.setUrls(urls);
        const QPoint at(200, 120);
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(Form1, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(Form1, &drop);
        QVERIFY(drop.isAccepted());
        if (opened.isEmpty()) {
            QTRY_COMPARE(boxes.texts(), QStringList { error });
            QVERIFY(opensIn(*m_layer).isEmpty());
            QVERIFY(Form1->OpenDialog1->fileName().isEmpty());
        } else {
            QTRY_COMPARE(opensIn(*m_layer), QStringList { "open " + opened });
            QCOMPARE(Form1->OpenDialog1->fileName(), opened); // so the status poll shows it
            Form1->Timer1Timer();
            QCOMPARE(Form1->Edit1->text(), opened);
            QVERIFY(boxes.texts().isEmpty());
        }
    }

private:
    void publish()
    {
        const QDBusConnection bus = QDBusConnection::connectToBus(m_address, QStringLiteral("service"));
        QVERIFY(bus.isConnected());
        m_service = MprisService::publish(*Form1, bus);
        QVERIFY(m_service);
        QVERIFY(client().isConnected());
    }
    QDBusConnection client() { return QDBusConnection::connectToBus(m_address, QStringLiteral("client")); }

    // Collects the player interface's PropertiesChanged signals into the log from now on.
    bool listen(ChangeLog &log)
    {
        return client().connect(MprisService::serviceName(), QString::fromLatin1(Path),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"), &log,
            SLOT(changed(QString, QVariantMap, QStringList)));
    }

    // The call goes out on a connection of its own and is answered from this thread's
    // event loop, so the wait runs that loop.
    QDBusPendingCall call(
        const char *method, const QVariantList &args = {}, const char *iface = MprisService::PlayerInterface)
    {
        QDBusMessage message = QDBusMessage::createMethodCall(MprisService::serviceName(),
            QString::fromLatin1(Path), QString::fromLatin1(iface), QString::fromLatin1(method));
        message.setArguments(args);
        QDBusPendingCall pending = client().asyncCall(message);
        if (!QTest::qWaitFor([&] { return pending.isFinished(); }, 10000))
            qWarning() << method << "got no answer";
        if (pending.isError() && pending.error().type() != QDBusError::NotSupported)
            qInfo() << method << "answered" << pending.error().message();
        return pending;
    }
    QDBusPendingCall setProperty(const char *name, const QVariant &value)
    {
        return call("Set",
            { QString::fromLatin1(MprisService::PlayerInterface), QString::fromLatin1(name),
                QVariant::fromValue(QDBusVariant(value)) },
            "org.freedesktop.DBus.Properties");
    }
    QVariant property(const char *name)
    {
        const QDBusPendingReply<QDBusVariant> reply = call("Get",
            { QString::fromLatin1(MprisService::PlayerInterface), QString::fromLatin1(name) },
            "org.freedesktop.DBus.Properties");
        return reply.isValid() ? reply.value().variant() : QVariant();
    }

    PrivateSessionBus m_bus;
    QString m_address;
    std::unique_ptr<PlayerFixture> m_player;
    std::unique_ptr<MprisService> m_service;
    ScriptedMediaLayer *m_layer = nullptr; // owned by the media player
};

TK_APP_TEST_MAIN(TestMediaControls)
#include "test_mediacontrols.moc"
