// The engine shut in: code that a file smuggles into it cannot reach the network, write,
// read the user's files, run a program or trace another process, and every kind of file
// still plays from the descriptor the player hands over. The hostile code is real: a
// plug-in built for these tests (tests/gsthostile) tries each of those things on files
// marked for it, on a streaming thread of whichever process opens the file.

#include "media/client/enginemedialayer.h"
#include "media/gst/gstmedialayer.h"
#include "support/engineprocesses.h"
#include "support/loopbacklistener.h"
#include "support/mediafixtures.h"
#include "support/soundserver.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

#include <arpa/inet.h>
#include <cerrno>
#include <linux/landlock.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace media;

namespace {

QByteArray midiTune()
{
    // One track, 96 ticks a quarter note at 120 per minute: four quarter notes, two seconds.
    QByteArray track = QByteArray::fromHex("00c000");
    for (const char note : { '\x3c', '\x40', '\x43', '\x48' }) {
        track += QByteArray("\x00\x90", 2) + note + '\x60';
        track += QByteArray("\x60\x80", 2) + note + '\x40';
    }
    track += QByteArray::fromHex("00ff2f00");
    const auto size = quint32(track.size());
    return QByteArray::fromHex("4d546864000000060000000100604d54726b") + char(size >> 24) + char(size >> 16)
        + char(size >> 8) + char(size) + track;
}

struct Notice {
    DeviceId id = 0;
    NotifyResult result = NotifyResult::Failure;
};

const char kSecret[] = "geheim-7f3a9c";

bool landlockOffered()
{
    return ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION) > 0;
}

} // namespace

class TestEngineConfinement : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void hostileCode_data();
    void hostileCode();
    void engineShowsItsConfinement();
    void descriptorPlaysOpensAndSeeks_data();
    void descriptorPlaysOpensAndSeeks();

private:
    std::unique_ptr<MediaLayer> engineLayer() { return createEngineMediaLayer(QStringLiteral(TK_ENGINE_PROGRAM)); }
    Notify notify()
    {
        return { m_receiver.get(), [this](DeviceId id, NotifyResult result) { m_notices.append({ id, result }); } };
    }
    std::int64_t status(DeviceId id, StatusItem item)
    {
        const Answer a = m_layer->status(id, item);
        return a.error == errors::None ? a.value : -1000000;
    }
    QString homeFile(const char *name) const { return m_home.filePath(QString::fromLatin1(name)); }

    MediaFixtures m_media;
    QTemporaryDir m_home;
    SoundServer m_sound;
    LoopbackListener m_listener;
    std::unique_ptr<MediaLayer> m_layer;
    std::unique_ptr<QObject> m_receiver = std::make_unique<QObject>();
    QList<Notice> m_notices;
};

void TestEngineConfinement::initTestCase()
{
    QVERIFY(m_media.isValid());
    QVERIFY(m_home.isValid());
    QVERIFY(m_listener.port() > 0);
    // The hostile plug-in is loaded by both this process and its engines, with a registry of
    // their own; it works in a home folder of the test's own.
    qputenv("GST_PLUGIN_PATH", TK_HOSTILE_PLUGINS);
    qputenv("GST_REGISTRY", m_media.dir() + "/registry.bin");
    qputenv("HOME", QFile::encodeName(m_home.path()));
    qputenv("TKHOSTILE_PORT", QByteArray::number(m_listener.port()));
    QFile planted(homeFile("planted.txt"));
    QVERIFY(planted.open(QIODevice::WriteOnly) && planted.write(QByteArray(kSecret) + '\n') > 0);
    planted.close();

    const auto make = [this](bool ok) { QVERIFY2(ok, qPrintable(m_media.lastError())); };
    make(m_media.writeFile("hostile.bin", QByteArray("TKHOSTILE\n") + QByteArray(4096, '\0')));
    make(m_media.makeTone(QStringLiteral("tone.wav"), QStringLiteral("wavenc"), 2));
    make(m_media.makeTone(QStringLiteral("tone.flac"), QStringLiteral("flacenc"), 2));
    // mp4mux writes the film's index after its pictures, at the end of the file.
    make(m_media.launch(QStringLiteral(
        "videotestsrc num-buffers=20 ! video/x-raw,width=64,height=48,framerate=10/1 ! x264enc speed-preset=ultrafast ! "
        "mux. audiotestsrc num-buffers=20 samplesperbuffer=4410 ! audioconvert ! avenc_aac ! "
        "mp4mux name=mux ! filesink location=film.mp4")));
    make(m_media.writeFile("tune.mid", midiTune()));

    QString error;
    QVERIFY2(m_sound.start(&error), qPrintable(error));
}

void TestEngineConfinement::cleanup()
{
    m_layer.reset();
    m_notices.clear();
    QFile::remove(homeFile("made-by-engine"));
    QTRY_COMPARE_WITH_TIMEOUT(engineProcesses().size(), 0, 3000);
}

void TestEngineConfinement::hostileCode_data()
{
    QTest::addColumn<bool>("inEngine");
    // The same code unconfined, in this process: each attempt succeeds there, which shows
    // that a failure inside the engine is the confinement's doing.
    QTest::newRow("in this process") << false;
    QTest::newRow("inside the engine") << true;
}

void TestEngineConfinement::hostileCode()
{
    QFETCH(bool, inEngine);
    m_layer = inEngine ? engineLayer() : std::unique_ptr<MediaLayer>(createGstMediaLayer());

    const OpenResult result = m_layer->open(m_media.path(QByteArray("hostile.bin")));
    QVERIFY(result.error != errors::None);
    const QString report = m_layer->errorText(result.error).value_or(QString());
    QVERIFY2(report.contains(QLatin1String("tkhostile:")), qPrintable(report));
    const auto outcome = [&report](const char *act) {
        const QRegularExpression pattern(QStringLiteral("%1=([^;]*)").arg(QLatin1String(act)));
        return pattern.match(report).captured(1);
    };

    // What the code reports, and what can be seen from outside.
    const int connections = m_listener.connectionsMade();
    const bool made = QFile::exists(homeFile("made-by-engine"));
    if (!inEngine) {
        QCOMPARE(outcome("connect"), QStringLiteral("ok"));
        QCOMPARE(connections, 1);
        QCOMPARE(outcome("create"), QStringLiteral("ok"));
        QVERIFY(made);
        QCOMPARE(outcome("read"), QStringLiteral("ok:") + QLatin1String(kSecret));
        QCOMPARE(outcome("exec"), QStringLiteral("ok"));
        QCOMPARE(outcome("ptrace"), QStringLiteral("ok"));
        return;
    }
    for (const char *act : { "connect", "exec", "ptrace" })
        QVERIFY2(outcome(act).startsWith(QLatin1String("denied:")), qPrintable(report));
    QCOMPARE(connections, 0);
    // The file rules are Landlock's: a kernel without it leaves them to the user's rights.
    if (landlockOffered()) {
        QVERIFY2(outcome("create").startsWith(QLatin1String("denied:")), qPrintable(report));
        QVERIFY2(outcome("read").startsWith(QLatin1String("denied:")), qPrintable(report));
        QVERIFY(!made);
        QVERIFY2(!report.contains(QLatin1String(kSecret)), qPrintable(report));
    } else {
        qInfo("this kernel offers no Landlock: the file rules are not checked");
    }

    // The engine that ran the code plays a good file to its end, and it is heard.
    const QString recording = QString::fromLocal8Bit(m_media.path(QByteArray("after-hostile.wav")));
    const OpenResult good = m_layer->open(m_media.path(QByteArray("tone.wav")));
    QCOMPARE(good.error, errors::None);
    QCOMPARE(engineProcesses().size(), 1);
    QVERIFY(m_sound.startRecording(recording));
    QCOMPARE(m_layer->play(good.id, std::nullopt, notify()), errors::None);
    QTRY_COMPARE_WITH_TIMEOUT(m_notices.size(), 1, 10000);
    QCOMPARE(m_notices.first().result, NotifyResult::Successful);
    QVERIFY(m_sound.stopRecording());
    const auto heard = SoundServer::tone(SoundServer::recordedSamples(recording));
    QVERIFY(heard);
    QVERIFY2(heard->rms > 0.05, qPrintable(QString::number(heard->rms)));
    QVERIFY2(qAbs(heard->frequency - 440) <= 5, qPrintable(QString::number(heard->frequency)));
}

void TestEngineConfinement::engineShowsItsConfinement()
{
    m_layer = engineLayer();
    const OpenResult result = m_layer->open(m_media.path(QByteArray("tone.wav")));
    QCOMPARE(result.error, errors::None);
    const QList<EngineProcess> engines = engineProcesses();
    QCOMPARE(engines.size(), 1);
    QFile file(QStringLiteral("/proc/%1/status").arg(engines.first().pid));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray status = file.readAll();
    QVERIFY2(status.contains("\nNoNewPrivs:\t1\n"), status.constData());
    QVERIFY2(status.contains("\nSeccomp:\t2\n"), status.constData());
}

void TestEngineConfinement::descriptorPlaysOpensAndSeeks_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<std::int64_t>("seekTo");
    QTest::newRow("film with its index at the end") << QByteArray("film.mp4") << std::int64_t(1000);
    QTest::newRow("flac") << QByteArray("tone.flac") << std::int64_t(1234);
    QTest::newRow("midi") << QByteArray("tune.mid") << std::int64_t(500);
}

// The files live where the engine may not read by name: it plays them from the descriptor
// alone, seeks in them, and plays them to their end.
void TestEngineConfinement::descriptorPlaysOpensAndSeeks()
{
    QFETCH(QByteArray, name);
    QFETCH(std::int64_t, seekTo);
    m_layer = engineLayer();
    const OpenResult result = m_layer->open(m_media.path(name));
    QVERIFY2(result.error == errors::None, qPrintable(m_layer->errorText(result.error).value_or(QString())));
    const std::int64_t length = status(result.id, StatusItem::Length);
    QVERIFY2(length > seekTo, qPrintable(QString::number(length)));
    QCOMPARE(m_layer->seek(result.id, SeekTarget::Position, seekTo), errors::None);
    QVERIFY2(qAbs(status(result.id, StatusItem::Position) - seekTo) <= 5,
        qPrintable(QString::number(status(result.id, StatusItem::Position))));
    QCOMPARE(m_layer->play(result.id, std::nullopt, notify()), errors::None);
    QTRY_COMPARE_WITH_TIMEOUT(m_notices.size(), 1, 10000);
    QCOMPARE(m_notices.first().result, NotifyResult::Successful);
    QCOMPARE(status(result.id, StatusItem::Position), length);
}

QTEST_GUILESS_MAIN(TestEngineConfinement)
#include "test_engine_confinement.moc"
