// The media player component over the real media engine process, playing generated tones
// into a private sound server whose output is recorded and measured.

#include "core/errors.h"
#include "media/client/enginemedialayer.h"
#include "core/unixhandles.h"
#include "media/tmediaplayer.h"
#include "support/mediafixtures.h"
#include "support/refusedcalls.h"
#include "support/soundserver.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using enum TMPBtnType;

char *toString(const TMPBtnSet &s)
{
    return qstrdup(qPrintable(s.toString()));
}

namespace {

// The streams playing into the test's sound server.
int playingStreams()
{
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), { QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs") });
    if (!pactl.waitForFinished(10000) || pactl.exitCode() != 0)
        return -1;
    return int(pactl.readAllStandardOutput().count('\n'));
}

// The words of what an action raised; empty when it raised nothing.
template<typename Action>
QString raised(Action action)
{
    try {
        action();
    } catch (const EMCIDeviceError &e) {
        return e.message();
    }
    return {};
}

// A sound server that takes every connection and never answers: the kernel queues each one
// on the socket, which nobody reads. Its end resets them all.
class HungServer {
public:
    explicit HungServer(const QByteArray &path) : m_socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        if (!m_socket || std::size_t(path.size()) >= sizeof address.sun_path)
            return;
        std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
        ::unlink(path.constData());
        m_listening = ::bind(m_socket.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0
            && ::listen(m_socket.get(), 64) == 0;
    }
    bool isListening() const { return m_listening; }

private:
    media::UniqueFd m_socket;
    bool m_listening = false;
};

// Points `link` at `target`, in one step, as a server that takes over an address would.
bool pointAt(const QByteArray &link, const QByteArray &target)
{
    const QByteArray made = link + ".new";
    ::unlink(made.constData());
    return ::symlink(target.constData(), made.constData()) == 0 && std::rename(made.constData(), link.constData()) == 0;
}

} // namespace

class TestMediaPlayerEngine : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void barPlaysATuneAndFollowsItsEnd();
    void refusedOpenCarriesTheLayersText();
    void destroyingThePlayerStopsTheSound();
    void errorWhilePlayingEndsThePlay_data();
    void errorWhilePlayingEndsThePlay();
    void playWithoutSoundServerSaysSo();
    void hungSoundServerCostsNoMoreThanTheBudget();

private:
    void click(TMPBtnType b) { QTest::mouseClick(m_player.get(), Qt::LeftButton, {}, m_player->buttonRect(b).center()); }
    // Plays the open file for a second and a half, recorded into `name`: it sounds.
    void playSounds(const char *name);
    QString recording(const char *name) const { return QString::fromLocal8Bit(m_media.path(QByteArray(name))); }

    MediaFixtures m_media;
    SoundServer m_sound;
    std::unique_ptr<TMediaPlayer> m_player;
};

void TestMediaPlayerEngine::initTestCase()
{
    watchEngineRefusals();
    QVERIFY(m_media.isValid());
    // A test plug-in that fails a second into playback, in the engine's own registry.
    qputenv("GST_PLUGIN_PATH", TK_FAULT_PLUGINS);
    qputenv("GST_REGISTRY", m_media.dir() + "/registry.bin");
    for (const char *mode : { "errorlater", "crashlater" })
        QVERIFY(m_media.writeFile(QByteArray(mode) + ".wav", QByteArray("TKFAULT:") + mode + '\n' + QByteArray(4096, '\0')));
    QVERIFY2(m_media.makeTone(QStringLiteral("tone.wav"), QStringLiteral("wavenc"), 2), qPrintable(m_media.lastError()));
    QVERIFY2(m_media.makeTone(QStringLiteral("long.wav"), QStringLiteral("wavenc"), 6), qPrintable(m_media.lastError()));
    QString error;
    QVERIFY2(m_sound.start(&error), qPrintable(error));
}

void TestMediaPlayerEngine::init()
{
    m_player = std::make_unique<TMediaPlayer>();
    m_player->setMediaLayer(media::createEngineMediaLayer(QStringLiteral(TK_ENGINE_PROGRAM)));
    m_player->resize(262, 30);
}

void TestMediaPlayerEngine::cleanup()
{
    m_player.reset();
}

void TestMediaPlayerEngine::barPlaysATuneAndFollowsItsEnd()
{
    m_player->setFileName(QString::fromLocal8Bit(m_media.path(QByteArray("tone.wav"))));
    m_player->open();
    const MediaDeviceState &s = m_player->deviceState();
    QVERIFY(s.isOpen());
    QVERIFY(s.deviceId() != 0);
    QVERIFY2(s.framesPerStep() >= 190 && s.framesPerStep() <= 210, qPrintable(QString::number(s.framesPerStep())));
    QCOMPARE(m_player->autoEnabledButtons(), TMPBtnSet({ btPlay, btNext, btPrev }));

    m_player->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_player.get()));
    QVERIFY(m_sound.startRecording(recording("first.wav")));
    click(btPlay);
    QCOMPARE(s.lastError(), media::ErrorCode(0));
    QCOMPARE(m_player->autoEnabledButtons(), TMPBtnSet({ btPause, btStop, btNext, btPrev }));

    // Another skin hides the bar; the end of the tune still reaches it.
    m_player->hide();
    QTRY_COMPARE_WITH_TIMEOUT(m_player->autoEnabledButtons(), TMPBtnSet({ btPlay, btNext, btPrev }), 15000);
    QVERIFY(m_sound.stopRecording());
    const auto first = SoundServer::tone(SoundServer::recordedSamples(recording("first.wav")));
    QVERIFY(first);
    QVERIFY2(qAbs(first->frequency - 440) <= 5, qPrintable(QString::number(first->frequency)));
    QVERIFY2(first->rms > 0.05, qPrintable(QString::number(first->rms)));

    // Played to its end, the tune starts over from the beginning: there is sound again.
    QVERIFY(m_sound.startRecording(recording("again.wav")));
    QTest::keyClick(m_player.get(), Qt::Key_Space); // the focused button, Play
    QCOMPARE(m_player->autoEnabledButtons(), TMPBtnSet({ btPause, btStop, btNext, btPrev }));
    QTRY_COMPARE_WITH_TIMEOUT(m_player->autoEnabledButtons(), TMPBtnSet({ btPlay, btNext, btPrev }), 15000);
    QVERIFY(m_sound.stopRecording());
    const auto again = SoundServer::measure(recording("again.wav"));
    QVERIFY(again);
    QVERIFY2(again->rms > 0.05, qPrintable(QString::number(again->rms)));
}

void TestMediaPlayerEngine::refusedOpenCarriesTheLayersText()
{
    m_player->setFileName(QString::fromLocal8Bit(m_media.path(QByteArray("weg.wav"))));
    QString message;
    try {
        m_player->open();
    } catch (const EMCIDeviceError &e) {
        message = e.message();
    }
    QVERIFY2(!message.isEmpty() && message != QLatin1String("Unknown error code"), qPrintable(message));
    QVERIFY(!m_player->deviceState().isOpen());
    QVERIFY(m_player->deviceState().lastError() != 0);
    QVERIFY(m_player->autoEnabledButtons().isEmpty());
}

void TestMediaPlayerEngine::destroyingThePlayerStopsTheSound()
{
    // The null sink's monitor yields data only as it comes, so a recording cannot show
    // silence after a moment; the server's list of playing streams can.
    m_player->setFileName(QString::fromLocal8Bit(m_media.path(QByteArray("long.wav"))));
    m_player->open();
    m_player->play();
    QTRY_COMPARE_WITH_TIMEOUT(playingStreams(), 1, 10000);
    m_player.reset();
    QTRY_COMPARE_WITH_TIMEOUT(playingStreams(), 0, 10000);
}

void TestMediaPlayerEngine::errorWhilePlayingEndsThePlay_data()
{
    QTest::addColumn<QByteArray>("name");
    // Played again, a file that crashes its engine crashes the new one too, so only the
    // decoder's error is played twice here (the engine's return is tested on its own).
    QTest::addColumn<bool>("playAgain");
    QTest::newRow("decoder error") << QByteArray("errorlater.wav") << true;
    QTest::newRow("engine crash") << QByteArray("crashlater.wav") << false;
}

void TestMediaPlayerEngine::errorWhilePlayingEndsThePlay()
{
    // The failure ends the play like its end would: the notice finds the device stopped, so
    // the bar takes Stop's rule; the device stays open and nothing is shown.
    QFETCH(QByteArray, name);
    QFETCH(bool, playAgain);
    m_player->setFileName(QString::fromLocal8Bit(m_media.path(name)));
    m_player->open();
    const MediaDeviceState &s = m_player->deviceState();
    QVERIFY(s.isOpen());
    click(btPlay);
    QCOMPARE(s.lastError(), media::ErrorCode(0));
    QCOMPARE(m_player->autoEnabledButtons(), TMPBtnSet({ btPause, btStop, btNext, btPrev }));
    QTRY_COMPARE_WITH_TIMEOUT(m_player->autoEnabledButtons(), TMPBtnSet({ btPlay, btNext, btPrev }), 8000);
    QVERIFY(s.isOpen());
    QCOMPARE(s.lastError(), media::ErrorCode(0));

    if (!playAgain)
        return;
    // Play is usable again and is carried out, on a pipeline built anew.
    click(btPlay);
    QCOMPARE(s.lastError(), media::ErrorCode(0));
    QCOMPARE(m_player->autoEnabledButtons(), TMPBtnSet({ btPause, btStop, btNext, btPrev }));
}

void TestMediaPlayerEngine::playWithoutSoundServerSaysSo()
{
    m_player->setFileName(QString::fromLocal8Bit(m_media.path(QByteArray("long.wav"))));
    m_player->open();
    m_sound.kill();
    // Play while the server is away: the words name the file and the missing sound output.
    QString words = QStringLiteral("<nothing raised>");
    try {
        m_player->play();
    } catch (const EMCIDeviceError &e) {
        words = e.message();
    }
    QVERIFY2(words.contains(QStringLiteral("no sound output")) && words.contains(QStringLiteral("long.wav")),
        qPrintable(QStringLiteral("%1 (code %2)").arg(words).arg(m_player->deviceState().lastError())));

    // Back again: Play sounds.
    QString error;
    QVERIFY2(m_sound.start(&error), qPrintable(error));
    playSounds("server-back.wav");
}

void TestMediaPlayerEngine::playSounds(const char *name)
{
    QVERIFY(m_sound.startRecording(recording(name)));
    m_player->play();
    QCOMPARE(m_player->deviceState().lastError(), media::ErrorCode(0));
    QTest::qWait(1500);
    QVERIFY(m_sound.stopRecording());
    const auto heard = SoundServer::measure(recording(name));
    QVERIFY(heard);
    QVERIFY2(heard->rms > 0.05, qPrintable(QString::number(heard->rms)));
    m_player->stop();
}

void TestMediaPlayerEngine::hungSoundServerCostsNoMoreThanTheBudget()
{
    // The player's sound server address is a link the test points at the real server or at
    // one that takes every connection and never answers.
    const QByteArray realSocket = m_sound.address().mid(int(qstrlen("unix:")));
    const QByteArray link = m_media.dir() + "/sound-server";
    const QByteArray hungSocket = m_media.dir() + "/hung-server";
    QVERIFY(pointAt(link, realSocket));
    qputenv("PULSE_SERVER", "unix:" + link);
    const auto restoreAddress = qScopeGuard([this] { qputenv("PULSE_SERVER", m_sound.address()); });
    auto hung = std::make_unique<HungServer>(hungSocket);
    QVERIFY(hung->isListening());

    m_player->setFileName(QString::fromLocal8Bit(m_media.path(QByteArray("long.wav"))));
    m_player->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_player.get()));
    m_player->open();

    // The window's own clock: the longest it stood still from here on.
    QElapsedTimer sinceTick;
    qint64 longestStill = 0;
    QTimer ticks;
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        longestStill = std::max(longestStill, sinceTick.restart());
    });
    sinceTick.start();
    ticks.start(10);

    // The server hangs: it is lost to the player, whose new connection is to the hung one.
    QVERIFY(pointAt(link, hungSocket));
    m_sound.kill();
    QTest::qWait(200);

    constexpr auto kBudget = std::chrono::milliseconds(500);
    constexpr qint64 kSlackMs = 300; // the engine's own part of the action, on a busy machine
    const auto timed = [&](auto action, qint64 *ms) {
        const media::ActionBudget budget(kBudget);
        QElapsedTimer took;
        took.start();
        const QString words = raised(action);
        *ms = took.elapsed();
        return words;
    };
    qint64 playMs = 0;
    const QString playWords = timed([this] { m_player->play(); }, &playMs);
    QVERIFY2(playWords.contains(QStringLiteral("no sound output")), qPrintable(playWords));
    QVERIFY2(playMs <= kBudget.count() + kSlackMs, qPrintable(QStringLiteral("play held the window %1 ms").arg(playMs)));
    QTest::qWait(100);
    qint64 openMs = 0;
    const QString openWords = timed([this] { m_player->open(); }, &openMs);
    QVERIFY2(openWords.contains(QStringLiteral("no sound output")), qPrintable(openWords));
    QVERIFY2(openMs <= kBudget.count() + kSlackMs, qPrintable(QStringLiteral("open held the window %1 ms").arg(openMs)));
    QTest::qWait(100);
    qInfo("with a hung server: play %lld ms, open %lld ms, the window stood still %lld ms at most", playMs, openMs, longestStill);
    QVERIFY2(longestStill <= kBudget.count() + kSlackMs, qPrintable(QString::number(longestStill)));

    // A real server takes over the address: the next open and play sound.
    QString error;
    QVERIFY2(m_sound.start(&error), qPrintable(error));
    qputenv("PULSE_SERVER", "unix:" + link);
    QVERIFY(pointAt(link, realSocket));
    hung.reset();
    QTest::qWait(200);
    m_player->open();
    playSounds("server-found.wav");
}

QTEST_MAIN(TestMediaPlayerEngine)
#include "test_mediaplayer_engine.moc"
