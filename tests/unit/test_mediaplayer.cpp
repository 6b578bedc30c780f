// The media player component as the player window uses it: a real widget on the offscreen
// platform over a scripted media layer.

#include "core/errors.h"
#include "media/mediabuttonglyphs.h"
#include "media/tmediaplayer.h"
#include "support/scriptedmedialayer.h"

#include <QApplication>
#include <QFileInfo>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <functional>

using enum TMPBtnType;

// QCOMPARE's message on a mismatch; found by argument lookup, so not in the unnamed namespace.
char *toString(const TMPBtnSet &s)
{
    return qstrdup(qPrintable(s.toString()));
}

namespace {

// Like the program's application object: an error escaping an event handler is caught
// where the event was delivered. Kept here so the tests can look at it.
class CatchingApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject *receiver, QEvent *event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (const Exception &e) {
            m_caught << e.message();
            return true;
        }
    }
    QStringList takeCaught() { return std::exchange(m_caught, {}); }

private:
    QStringList m_caught;
};

CatchingApplication *app()
{
    return static_cast<CatchingApplication *>(qApp);
}

// The message of the EMCIDeviceError the call raises, or a note that it raised none.
QString raised(const std::function<void()> &call)
{
    try {
        call();
    } catch (const EMCIDeviceError &e) {
        return e.message();
    }
    return QStringLiteral("<nothing raised>");
}

TMPBtnSet set(std::initializer_list<TMPBtnType> b)
{
    return TMPBtnSet(b);
}

const QString NoDevice = QStringLiteral("No MCI device open");

int countPixels(const QImage &img, const QRect &area, const std::function<bool(QColor)> &pred)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            n += pred(img.pixelColor(x, y)) ? 1 : 0;
    }
    return n;
}

bool isGreen(QColor c)
{
    return c.green() > 120 && c.red() < 60 && c.blue() < 60;
}

} // namespace

class TestMediaPlayer : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void openTakesTheDeviceAndItsCapabilities();
    void refusedOpenRaisesTheLayersText_data();
    void refusedOpenRaisesTheLayersText();
    void secondOpenClosesTheFirstEvenIfTheCloseIsRefused();
    void everyOperationNeedsAnOpenDevice_data();
    void everyOperationNeedsAnOpenDevice();
    void playRewindsAtTheEndAndRecordsOnlyThePlaysCode();
    void refusedPlayAndStopAreOnlyRecorded();
    void completionNoticeWhileStoppedFreesPlay();
    void pauseResumesAndFallsBackToPlay();
    void stepAndBackOnlyWithVideo_data();
    void stepAndBackOnlyWithVideo();
    void recordAndEject();
    void nextAndPreviousGoByTrackOnTrackDevices_data();
    void nextAndPreviousGoByTrackOnTrackDevices();
    void mouseRunsOnlyUsableButtonsReleasedOver();
    void mouseRuleNeedsSuccess();
    void doubleClickIsASecondPress();
    void keyboardMovesFocusAndSpaceRunsAnyButton();
    void looksOfTheButtons();
    void destructionClosesTheDevice();
    void oneDeadlinePerAction_data();
    void oneDeadlinePerAction();
    void twoActionsTwoDeadlines();
    void changesOfTheLayerReachTheOwner();
    void aLayerMadeAtTheFirstOpenIsWatched();
    void aVolumeSetBeforeTheLayerIsGivenToIt();

private:
    // Opens a device of the given kind through the component, as the window does.
    void openDevice(const ScriptedMediaLayer::Device &device = {});
    void click(TMPBtnType b) { QTest::mouseClick(m_player, Qt::LeftButton, {}, m_player->buttonRect(b).center()); }

    TMediaPlayer *m_player = nullptr;
    ScriptedMediaLayer *m_layer = nullptr; // owned by m_player
};

void TestMediaPlayer::init()
{
    m_player = new TMediaPlayer;
    m_player->resize(262, 30);
    auto layer = std::make_unique<ScriptedMediaLayer>();
    m_layer = layer.get();
    m_player->setMediaLayer(std::move(layer));
    m_player->setFileName(QStringLiteral("/muziek/één.wav"));
    app()->takeCaught();
}

void TestMediaPlayer::cleanup()
{
    delete m_player;
    m_player = nullptr;
    m_layer = nullptr;
    QCOMPARE(app()->takeCaught(), QStringList());
}

void TestMediaPlayer::openDevice(const ScriptedMediaLayer::Device &device)
{
    m_layer->nextDevice = device;
    m_player->open();
    m_layer->clearLog();
}

void TestMediaPlayer::openTakesTheDeviceAndItsCapabilities()
{
    m_layer->nextDevice.length = 12345;
    m_player->open();

    // The path goes over as the file system's bytes; nothing starts playing.
    QCOMPARE(m_layer->commands(), QStringList { QStringLiteral("open /muziek/één.wav") });
    const MediaDeviceState &s = m_player->deviceState();
    QVERIFY(s.isOpen());
    QCOMPARE(s.deviceId(), m_layer->lastOpened());
    QCOMPARE(s.framesPerStep(), 1234);
    QCOMPARE(s.lastError(), media::ErrorCode(0));
    QCOMPARE(m_player->autoEnabledButtons(), set({ btPlay, btNext, btPrev }));
    QVERIFY(m_player->isButtonUsable(btPlay) && !m_player->isButtonUsable(btStop));

    // A device that is already playing when opened offers Pause and Stop at once.
    m_layer->nextDevice.mode = media::Mode::Playing;
    m_layer->nextDevice.canRecord = true;
    m_player->open();
    QCOMPARE(m_player->autoEnabledButtons(), set({ btPause, btStop, btNext, btPrev }));
}

void TestMediaPlayer::refusedOpenRaisesTheLayersText_data()
{
    QTest::addColumn<bool>("hasText");
    QTest::addColumn<QString>("expected");
    // The layer's text, which the player does not know, after the file's name.
    QTest::newRow("layer's text") << true << "“weg.wav” cannot be played: Resource not found";
    QTest::newRow("no text") << false << "Unknown error code";
}

void TestMediaPlayer::refusedOpenRaisesTheLayersText()
{
    QFETCH(bool, hasText);
    QFETCH(QString, expected);

    openDevice();
    m_layer->openError = 42;
    if (hasText)
        m_layer->texts[42] = QStringLiteral("Resource not found");
    m_player->setFileName(QStringLiteral("/weg.wav"));

    QCOMPARE(raised([&] { m_player->open(); }), expected);
    // The earlier device was closed first; nothing is open now.
    QCOMPARE(m_layer->commands(), (QStringList { QStringLiteral("close 1"), QStringLiteral("open /weg.wav") }));
    QVERIFY(!m_player->deviceState().isOpen());
    QCOMPARE(m_player->deviceState().lastError(), media::ErrorCode(42));
    QVERIFY(m_player->autoEnabledButtons().isEmpty());
    QCOMPARE(m_player->fileName(), QStringLiteral("/weg.wav"));
}

void TestMediaPlayer::secondOpenClosesTheFirstEvenIfTheCloseIsRefused()
{
    openDevice();
    m_player->play();
    m_player->setFileName(QStringLiteral("/b.wav"));
    m_player->open();
    QCOMPARE(m_layer->commands(),
             (QStringList { QStringLiteral("play 1"), QStringLiteral("close 1"), QStringLiteral("open /b.wav") }));
    QCOMPARE(m_player->deviceState().deviceId(), media::DeviceId(2));

    // A refused close keeps the device and records the code...
    m_layer->refusals[QStringLiteral("close")] = 7;
    m_layer->clearLog();
    m_player->close();
    QVERIFY(m_player->deviceState().isOpen());
    QCOMPARE(m_player->deviceState().deviceId(), media::DeviceId(2));
    QCOMPARE(m_player->deviceState().lastError(), media::ErrorCode(7));
    QCOMPARE(m_player->autoEnabledButtons(), set({ btPlay, btNext, btPrev }));

    // ...and an open goes on with the new file all the same.
    m_player->setFileName(QStringLiteral("/c.wav"));
    m_player->open();
    QCOMPARE(m_layer->commands(),
             (QStringList { QStringLiteral("close 2"), QStringLiteral("close 2"), QStringLiteral("open /c.wav") }));
    QCOMPARE(m_player->deviceState().deviceId(), media::DeviceId(3));
    QCOMPARE(m_player->deviceState().lastError(), media::ErrorCode(0));

    // A successful close forgets the device; a second close sends nothing.
    m_layer->refusals.clear();
    m_layer->clearLog();
    m_player->close();
    m_player->close();
    QCOMPARE(m_layer->commands(), QStringList { QStringLiteral("close 3") });
    QVERIFY(!m_player->deviceState().isOpen());
    QVERIFY(m_player->autoEnabledButtons().isEmpty());
}

void TestMediaPlayer::everyOperationNeedsAnOpenDevice_data()
{
    QTest::addColumn<std::function<void(TMediaPlayer *)>>("operation");
    QTest::newRow("play") << std::function<void(TMediaPlayer *)>(&TMediaPlayer::play);
    QTest::newRow("stop") << std::function<void(TMediaPlayer *)>(&TMediaPlayer::stop);
    QTest::newRow("pause") << std::function<void(TMediaPlayer *)>(&TMediaPlayer::pause);
    QTest::newRow("next") << std::function<void(TMediaPlayer *)>(&TMediaPlayer::next);
    QTest::newRow("previous") << std::function<void(TMediaPlayer *)>(&TMediaPlayer::previous);
    QTest::newRow("step") << std::function<void(TMediaPlayer *)>(&TMediaPlayer::step);
    QTest::newRow("back") << std::function<void(TMediaPlayer *)>(&TMediaPlayer::back);
    QTest::newRow("record") << std::function<void(TMediaPlayer *)>(&TMediaPlayer::startRecording);
    QTest::newRow("eject") << std::function<void(TMediaPlayer *)>(&TMediaPlayer::eject);
}

void TestMediaPlayer::everyOperationNeedsAnOpenDevice()
{
    QFETCH(std::function<void(TMediaPlayer *)>, operation);

    QCOMPARE(raised([&] { operation(m_player); }), NoDevice);

    // Also after a refused open; and a closed device is as good as none.
    m_layer->openError = 3;
    QCOMPARE(raised([&] { m_player->open(); }), QStringLiteral("Unknown error code"));
    QCOMPARE(raised([&] { operation(m_player); }), NoDevice);
    m_layer->openError = 0;
    m_player->open();
    m_player->close();
    m_layer->clearLog();
    QCOMPARE(raised([&] { operation(m_player); }), NoDevice);
    QCOMPARE(m_layer->log()->size(), 0);
}

void TestMediaPlayer::playRewindsAtTheEndAndRecordsOnlyThePlaysCode()
{
    openDevice();
    m_layer->device(1)->position = 4000;
    m_player->play();
    QCOMPARE(m_layer->commands(), QStringList { QStringLiteral("play 1") });

    // At the end: back to the start first; a refused rewind does not hold the play back.
    m_layer->device(1)->position = m_layer->device(1)->length;
    m_layer->device(1)->mode = media::Mode::Stopped;
    m_layer->refusals[QStringLiteral("seek")] = 9;
    m_layer->clearLog();
    m_player->play();
    QCOMPARE(m_layer->commands(), (QStringList { QStringLiteral("seek 1 start"), QStringLiteral("play 1") }));
    QCOMPARE(m_player->deviceState().lastError(), media::ErrorCode(0));

    // Play from the hot area leaves the bar alone.
    QCOMPARE(m_player->autoEnabledButtons(), set({ btPlay, btNext, btPrev }));
}

void TestMediaPlayer::refusedPlayAndStopAreOnlyRecorded()
{
    openDevice();
    m_layer->refusals[QStringLiteral("play")] = 5;
    m_player->play(); // no error raised
    QCOMPARE(m_player->deviceState().lastError(), media::ErrorCode(5));
    m_layer->refusals[QStringLiteral("stop")] = 6;
    m_player->stop();
    QCOMPARE(m_player->deviceState().lastError(), media::ErrorCode(6));
    m_layer->refusals.clear();
    m_player->stop();
    QCOMPARE(m_player->deviceState().lastError(), media::ErrorCode(0));
    QCOMPARE(m_layer->commands(),
             (QStringList { QStringLiteral("play 1"), QStringLiteral("stop 1"), QStringLiteral("stop 1") }));
    QCOMPARE(m_player->autoEnabledButtons(), set({ btPlay, btNext, btPrev }));

    // But a play that cannot sound for want of a sound output says so, naming the file.
    m_layer->refusals[QStringLiteral("play")] = media::errors::NoSoundOutput;
    const QString words = raised([this] { m_player->play(); });
    QVERIFY2(words.contains(QStringLiteral("no sound output")) && words.contains(QFileInfo(m_player->fileName()).fileName()),
        qPrintable(words));
    QCOMPARE(m_player->deviceState().lastError(), media::errors::NoSoundOutput);
}

void TestMediaPlayer::completionNoticeWhileStoppedFreesPlay()
{
    // The bar is hidden (another skin) the whole time.
    QVERIFY(!m_player->isVisible());
    openDevice();
    m_player->play(); // the hot area's play leaves the bar as it was
    QCOMPARE(m_player->autoEnabledButtons(), set({ btPlay, btNext, btPrev }));

    // Played from the bar: Pause and Stop become usable.
    m_player->stop();
    QTest::keyClick(m_player, Qt::Key_Space); // focused button: Play
    QCOMPARE(m_player->autoEnabledButtons(), set({ btPause, btStop, btNext, btPrev }));

    // A notice that finds the device still playing (superseded, say) changes nothing.
    m_layer->postNotice(media::NotifyResult::Superseded);
    QCoreApplication::processEvents();
    QCOMPARE(m_player->autoEnabledButtons(), set({ btPause, btStop, btNext, btPrev }));

    // The end of the medium: the notice arrives queued and the bar follows.
    m_layer->finishPlayback();
    QTRY_COMPARE(m_player->autoEnabledButtons(), set({ btPlay, btNext, btPrev }));

    // A notice for a device that has since been closed asks nothing of anyone.
    m_player->play();
    m_player->close();
    m_layer->clearLog();
    m_layer->postNotice();
    QCoreApplication::processEvents();
    QVERIFY(m_player->autoEnabledButtons().isEmpty());
    QCOMPARE(m_layer->log()->size(), 0);
}

void TestMediaPlayer::pauseResumesAndFallsBackToPlay()
{
    m_player->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_player));
    openDevice();
    click(btPlay);
    click(btPause);
    QCOMPARE(m_player->autoEnabledButtons(), set({ btPlay, btPause, btStop, btNext, btPrev }));
    click(btPause); // paused: resumes
    QCOMPARE(m_layer->commands(),
             (QStringList { QStringLiteral("play 1"), QStringLiteral("pause 1"), QStringLiteral("resume 1") }));

    // A device that cannot resume is played on instead; the play's success counts.
    click(btPause);
    m_layer->refusals[QStringLiteral("resume")] = 8;
    m_layer->clearLog();
    click(btPause);
    QCOMPARE(m_layer->commands(), (QStringList { QStringLiteral("resume 1"), QStringLiteral("play 1") }));
    QCOMPARE(m_player->deviceState().lastError(), media::ErrorCode(0));
    QCOMPARE(m_layer->device(1)->mode, media::Mode::Playing);

    // Stopped: Pause sends nothing.
    click(btStop);
    m_layer->clearLog();
    m_player->pause();
    QCOMPARE(m_layer->commands(), QStringList());
}

void TestMediaPlayer::stepAndBackOnlyWithVideo_data()
{
    QTest::addColumn<bool>("video");
    QTest::newRow("video") << true;
    QTest::newRow("sound") << false;
}

void TestMediaPlayer::stepAndBackOnlyWithVideo()
{
    QFETCH(bool, video);
    ScriptedMediaLayer::Device d;
    d.hasVideo = video;
    d.type = video ? media::DeviceType::DigitalVideo : media::DeviceType::WaveAudio;
    d.length = 10009;
    d.position = 5000;
    openDevice(d);
    QCOMPARE(m_player->isButtonUsable(btStep), video);
    QCOMPARE(m_player->isButtonUsable(btBack), video);

    m_player->step();
    m_player->back();
    m_layer->device(1)->position = d.length; // at the end, Step starts over
    m_player->step();
    const QStringList expected = video ? QStringList { QStringLiteral("step 1 1000"), QStringLiteral("step 1 1000 reverse"),
                                                       QStringLiteral("seek 1 start"), QStringLiteral("step 1 1000") }
                                       : QStringList();
    QCOMPARE(m_layer->commands(), expected);
}

void TestMediaPlayer::recordAndEject()
{
    ScriptedMediaLayer::Device d;
    openDevice(d);
    m_player->eject(); // cannot eject: nothing sent
    m_player->startRecording();
    QCOMPARE(m_layer->commands(), QStringList { QStringLiteral("record 1") });

    d.canEject = true;
    d.canRecord = true;
    openDevice(d);
    QCOMPARE(m_player->autoEnabledButtons(), set({ btPlay, btRecord, btEject, btNext, btPrev }));
    m_layer->refusals[QStringLiteral("door")] = 2;
    m_player->eject();
    QCOMPARE(m_layer->commands(), QStringList { QStringLiteral("door 2") });
    QCOMPARE(m_player->deviceState().lastError(), media::ErrorCode(2));
}

void TestMediaPlayer::nextAndPreviousGoByTrackOnTrackDevices_data()
{
    QTest::addColumn<bool>("tracks");
    QTest::addColumn<qint64>("position");
    QTest::addColumn<bool>("playing");
    QTest::addColumn<TMPBtnType>("button");
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("countsAsPlay");

    // Tracks start at 0, 3000 and 6000 of 9000.
    QTest::newRow("plain: next") << false << qint64(4000) << false << btNext << "seek 1 end" << false;
    QTest::newRow("plain: prev") << false << qint64(4000) << true << btPrev << "seek 1 start" << false;
    QTest::newRow("next track") << true << qint64(4000) << false << btNext << "seek 1 to 6000" << false;
    QTest::newRow("start of this track") << true << qint64(4000) << false << btPrev << "seek 1 to 3000" << false;
    QTest::newRow("just started: track before") << true << qint64(3200) << false << btPrev << "seek 1 to 0" << false;
    QTest::newRow("first track: its start") << true << qint64(200) << false << btPrev << "seek 1 to 0" << false;
    QTest::newRow("last track: the end") << true << qint64(7000) << false << btNext << "seek 1 end" << false;
    QTest::newRow("playing: plays on from next") << true << qint64(4000) << true << btNext << "play 1 from 6000"
                                                 << true;
    QTest::newRow("playing: plays on from prev") << true << qint64(4000) << true << btPrev << "play 1 from 3000"
                                                 << true;
}

void TestMediaPlayer::nextAndPreviousGoByTrackOnTrackDevices()
{
    QFETCH(bool, tracks);
    QFETCH(qint64, position);
    QFETCH(bool, playing);
    QFETCH(TMPBtnType, button);
    QFETCH(QString, command);
    QFETCH(bool, countsAsPlay);

    m_player->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_player));
    ScriptedMediaLayer::Device d;
    d.length = 9000;
    if (tracks) {
        d.timeFormat = media::TimeFormat::Tmsf;
        d.trackStarts = { 0, 3000, 6000 };
        d.type = media::DeviceType::CdAudio;
    }
    openDevice(d);
    m_layer->device(1)->position = position;
    m_layer->device(1)->mode = playing ? media::Mode::Playing : media::Mode::Stopped;

    click(button);
    QCOMPARE(m_layer->commands(), QStringList { command });
    QCOMPARE(m_player->autoEnabledButtons(),
             countsAsPlay ? set({ btPause, btStop, btNext, btPrev }) : set({ btPlay, btNext, btPrev }));
}

void TestMediaPlayer::mouseRunsOnlyUsableButtonsReleasedOver()
{
    m_player->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_player));

    // Nothing open: every button is unusable and a click does nothing, raises nothing.
    click(btPlay);
    QCOMPARE(m_player->pushedButton(), std::nullopt);
    QCOMPARE(m_layer->log()->size(), 0);

    openDevice();
    QTest::mousePress(m_player, Qt::LeftButton, {}, m_player->buttonRect(btStop).center()); // unusable
    QCOMPARE(m_player->pushedButton(), std::nullopt);
    QTest::mouseRelease(m_player, Qt::LeftButton, {}, m_player->buttonRect(btStop).center());

    // Held down, moved off and back, moved off and let go: nothing runs.
    const QPoint play = m_player->buttonRect(btPlay).center();
    QTest::mousePress(m_player, Qt::LeftButton, {}, play);
    QCOMPARE(m_player->pushedButton(), std::optional(btPlay));
    QTest::mouseMove(m_player, m_player->buttonRect(btNext).center());
    QCOMPARE(m_player->pushedButton(), std::nullopt);
    QTest::mouseMove(m_player, play + QPoint(3, 0));
    QCOMPARE(m_player->pushedButton(), std::optional(btPlay));
    QTest::mouseMove(m_player, QPoint(5, 60)); // below the bar
    QTest::mouseRelease(m_player, Qt::LeftButton, {}, QPoint(5, 60));
    QCOMPARE(m_player->pushedButton(), std::nullopt);
    QCOMPARE(m_layer->commands(), QStringList());

    // Let go over it: it runs, raised again, and its rule applies.
    QTest::mousePress(m_player, Qt::LeftButton, {}, play);
    QTest::mouseRelease(m_player, Qt::LeftButton, {}, play);
    QCOMPARE(m_player->pushedButton(), std::nullopt);
    QCOMPARE(m_layer->commands(), QStringList { QStringLiteral("play 1") });
    QCOMPARE(m_player->autoEnabledButtons(), set({ btPause, btStop, btNext, btPrev }));

    // Only the left button works the bar.
    QTest::mouseClick(m_player, Qt::RightButton, {}, m_player->buttonRect(btStop).center());
    QCOMPARE(m_layer->commands(), QStringList { QStringLiteral("play 1") });
    QCOMPARE(QWidget::mouseGrabber(), nullptr);
}

void TestMediaPlayer::mouseRuleNeedsSuccess()
{
    m_player->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_player));
    openDevice();
    m_layer->refusals[QStringLiteral("play")] = 4;
    click(btPlay);
    QCOMPARE(m_layer->commands(), QStringList { QStringLiteral("play 1") });
    QCOMPARE(m_player->autoEnabledButtons(), set({ btPlay, btNext, btPrev }));

    m_layer->refusals.clear();
    click(btPlay);
    QCOMPARE(m_player->autoEnabledButtons(), set({ btPause, btStop, btNext, btPrev }));
}

void TestMediaPlayer::doubleClickIsASecondPress()
{
    m_player->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_player));
    ScriptedMediaLayer::Device d;
    d.mode = media::Mode::Playing; // playing when opened: Pause is usable
    openDevice(d);

    // As the platform delivers a double click: press, release, double-click, release.
    const QPoint pause = m_player->buttonRect(btPause).center();
    QTest::mousePress(m_player, Qt::LeftButton, {}, pause);
    QTest::mouseRelease(m_player, Qt::LeftButton, {}, pause);
    QTest::mouseDClick(m_player, Qt::LeftButton, {}, pause);
    QCOMPARE(m_player->pushedButton(), std::optional(btPause));
    QTest::mouseRelease(m_player, Qt::LeftButton, {}, pause);
    QCOMPARE(m_layer->commands(), (QStringList { QStringLiteral("pause 1"), QStringLiteral("resume 1") }));
}

void TestMediaPlayer::keyboardMovesFocusAndSpaceRunsAnyButton()
{
    m_player->show();
    QVERIFY(QTest::qWaitForWindowActive(m_player));
    m_player->setFocus();
    QTRY_VERIFY(m_player->hasFocus());

    QCOMPARE(m_player->focusedButton(), btPlay);
    QTest::keyClick(m_player, Qt::Key_Left); // already at the left end
    QCOMPARE(m_player->focusedButton(), btPlay);
    for (int i = 0; i < 12; ++i)
        QTest::keyClick(m_player, Qt::Key_Right);
    QCOMPARE(m_player->focusedButton(), btEject);
    QTest::keyClick(m_player, Qt::Key_Left);
    QCOMPARE(m_player->focusedButton(), btRecord);

    // Nothing open: Space on an unusable button still runs it, and its error leaves the handler.
    QTest::keyClick(m_player, Qt::Key_Space);
    QCOMPARE(app()->takeCaught(), QStringList { NoDevice });
    QVERIFY(m_player->autoEnabledButtons().isEmpty());

    // Open: the rule applies without looking at the outcome.
    openDevice();
    for (int i = 0; i < 8; ++i)
        QTest::keyClick(m_player, Qt::Key_Left);
    QCOMPARE(m_player->focusedButton(), btPlay);
    m_layer->refusals[QStringLiteral("play")] = 4;
    QTest::keyClick(m_player, Qt::Key_Space);
    QCOMPARE(m_layer->commands(), QStringList { QStringLiteral("play 1") });
    QCOMPARE(m_player->autoEnabledButtons(), set({ btPause, btStop, btNext, btPrev }));
}

void TestMediaPlayer::looksOfTheButtons()
{
    // Button i covers x 29 i .. 29 i + 29, neighbours sharing the outline column.
    for (int i = 0; i < MPBtnCount; ++i)
        QCOMPARE(m_player->buttonRect(TMPBtnType(i)), QRect(29 * i, 0, 30, 30));
    QCOMPARE(m_player->buttonAt(QPoint(29, 10)), std::optional(btPlay));
    QCOMPARE(m_player->buttonAt(QPoint(30, 10)), std::optional(btPause));
    QCOMPARE(m_player->buttonAt(QPoint(261, 10)), std::optional(btEject));
    QCOMPARE(m_player->buttonAt(QPoint(262, 10)), std::nullopt);

    m_player->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_player));
    const QRect play = m_player->buttonRect(btPlay);
    const auto grab = [&] { return m_player->grab().toImage(); };
    const auto black = [](QColor c) { return c == Qt::black; };

    const QImage disabled = grab();
    QCOMPARE(countPixels(disabled, disabled.rect(), isGreen), 0);
    for (int i = 0; i < MPBtnCount; ++i) { // outlined, shared column included
        const QRect r = m_player->buttonRect(TMPBtnType(i));
        QVERIFY(black(disabled.pixelColor(r.left(), 15)) && black(disabled.pixelColor(r.right(), 15)));
        QVERIFY(black(disabled.pixelColor(r.center().x(), 0)) && black(disabled.pixelColor(r.center().x(), 29)));
    }
    // The disabled glyph is a grey outline: the middle of the triangle is face colour.
    const QColor face = m_player->palette().button().color();
    QCOMPARE(disabled.pixelColor(14, 15), face);
    QVERIFY(countPixels(disabled, play, [](QColor c) { return c == QColor(128, 128, 128); }) > 10);

    openDevice();
    const QImage usable = grab();
    QVERIFY(countPixels(usable, play, isGreen) > 15);
    QCOMPARE(countPixels(usable, m_player->buttonRect(btStop), isGreen), 0);
    const auto red = [](QColor c) { return c.red() > 150 && c.green() < 60 && c.blue() < 60; };
    const auto blue = [](QColor c) { return c.blue() > 150 && c.red() < 60 && c.green() < 60; };
    QCOMPARE(countPixels(usable, m_player->buttonRect(btStop), red), 0);
    QVERIFY(countPixels(usable, m_player->buttonRect(btNext), blue) > 15);

    // Held down, Play is drawn pushed in; raised again it looks as before.
    QTest::mousePress(m_player, Qt::LeftButton, {}, play.center());
    const QImage pushed = grab();
    QVERIFY(pushed.copy(play) != usable.copy(play));
    QCOMPARE(pushed.copy(m_player->buttonRect(btNext)), usable.copy(m_player->buttonRect(btNext)));
    QTest::mouseMove(m_player, QPoint(150, 15));
    QCOMPARE(grab().copy(play), usable.copy(play));
    QTest::mouseRelease(m_player, Qt::LeftButton, {}, QPoint(150, 15));

    // Stop became usable after a play from the bar: red now.
    click(btPlay);
    QVERIFY(countPixels(grab(), m_player->buttonRect(btStop), red) > 15);

    // The focused button carries the dotted mark only while the bar has the focus.
    m_player->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_player));
    m_player->clearFocus();
    QTRY_VERIFY(!m_player->hasFocus());
    const QImage unfocused = grab();
    m_player->setFocus();
    QTRY_VERIFY(m_player->hasFocus());
    const QImage focused = grab();
    QVERIFY(focused.copy(play) != unfocused.copy(play));
    QCOMPARE(focused.copy(m_player->buttonRect(btPause)), unfocused.copy(m_player->buttonRect(btPause)));
}

void TestMediaPlayer::destructionClosesTheDevice()
{
    openDevice();
    m_player->play();
    const auto log = m_layer->log();
    delete m_player;
    m_player = nullptr;
    QCOMPARE(log->last(), QStringLiteral("close 1"));

    // With nothing open, nothing is sent.
    m_player = new TMediaPlayer;
    auto layer = std::make_unique<ScriptedMediaLayer>();
    const auto emptyLog = layer->log();
    m_player->setMediaLayer(std::move(layer));
    delete m_player;
    m_player = nullptr;
    QCOMPARE(emptyLog->size(), 0);
}

void TestMediaPlayer::oneDeadlinePerAction_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("playing");
    QTest::addColumn<bool>("tracks");
    QTest::addColumn<QStringList>("sent"); // the commands among the action's calls

    // Each action makes several calls, some through an operation it runs.
    QTest::newRow("open") << "open" << false << false << QStringList { "open /muziek/één.wav" };
    QTest::newRow("play at the end: rewinds first") << "play" << false << false
                                                    << QStringList { "seek 1 start", "play 1" };
    QTest::newRow("pause, resume refused: plays from the start")
        << "pause" << false << false << QStringList { "resume 1", "seek 1 start", "play 1" };
    QTest::newRow("click Next by track while playing")
        << "click Next" << true << true << QStringList { "play 1 from 6000" };
    QTest::newRow("Space on Play at the end") << "Space" << false << false
                                              << QStringList { "seek 1 start", "play 1" };
    QTest::newRow("seek to a position while playing")
        << "seek" << true << false << QStringList { "play 1 from 700" };
}

void TestMediaPlayer::oneDeadlinePerAction()
{
    QFETCH(QString, action);
    QFETCH(bool, playing);
    QFETCH(bool, tracks);
    QFETCH(QStringList, sent);

    m_player->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_player));
    ScriptedMediaLayer::Device d;
    d.length = 9000;
    d.position = playing ? 4000 : d.length;
    d.mode = playing ? media::Mode::Playing : media::Mode::Paused;
    if (tracks) {
        d.timeFormat = media::TimeFormat::Tmsf;
        d.trackStarts = { 0, 3000, 6000 };
        d.type = media::DeviceType::CdAudio;
    }
    if (action != QLatin1String("open"))
        openDevice(d);
    else
        m_layer->nextDevice = d;
    m_layer->refusals[QStringLiteral("resume")] = media::errors::NotReady;

    if (action == QLatin1String("open"))
        m_player->open();
    else if (action == QLatin1String("play"))
        m_player->play();
    else if (action == QLatin1String("pause"))
        m_player->pause();
    else if (action == QLatin1String("click Next"))
        click(btNext);
    else if (action == QLatin1String("Space"))
        QTest::keyClick(m_player, Qt::Key_Space); // the focused button: Play
    else if (action == QLatin1String("seek"))
        m_player->seekTo(700);

    QCOMPARE(m_layer->commands(), sent);
    const auto deadlines = m_layer->deadlines();
    QVERIFY(deadlines.size() > std::size_t(sent.size())); // the queries before the commands too
    QVERIFY(deadlines.front().has_value());
    for (std::size_t i = 0; i < deadlines.size(); ++i)
        QVERIFY2(deadlines[i] == deadlines.front(), qPrintable(m_layer->log()->at(int(i))));
    // The action is over: a look at the device now is part of none.
    QVERIFY(!media::ActionBudget::deadline());
    m_player->positionMs();
    QCOMPARE(m_layer->deadlines().back(), std::nullopt);
}

void TestMediaPlayer::twoActionsTwoDeadlines()
{
    m_player->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_player));
    openDevice();
    click(btPlay);
    click(btStop);
    QCOMPARE(m_layer->commands(), (QStringList { QStringLiteral("play 1"), QStringLiteral("stop 1") }));
    const auto deadlines = m_layer->deadlines();
    const QStringList log = *m_layer->log();
    const auto stop = std::size_t(log.indexOf(QStringLiteral("stop 1")));
    QVERIFY(deadlines[0] && deadlines[stop]);
    QVERIFY(deadlines[0] != deadlines[stop]);
}

void TestMediaPlayer::changesOfTheLayerReachTheOwner()
{
    ScriptedMediaLayer::Device d;
    d.hasVideo = true;
    d.type = media::DeviceType::DigitalVideo;
    openDevice(d);
    QSignalSpy jumps(m_player, &TMediaPlayer::positionJumped);
    QSignalSpy changed(m_player, &TMediaPlayer::deviceChanged);

    // A jump, whatever moved it, is told once with where the device then stands.
    m_player->step(); // frames per step: a tenth of 10000
    QTRY_COMPARE(jumps.size(), 1);
    QCOMPARE(jumps.takeFirst().at(0).toLongLong(), 1000LL);
    m_player->next();
    QTRY_COMPARE(jumps.size(), 1);
    QCOMPARE(jumps.takeFirst().at(0).toLongLong(), 10000LL);

    // Other changes only make the watchers look again.
    changed.clear();
    m_layer->reportChange(1, media::changes::Length | media::changes::Title);
    QTRY_COMPARE(changed.size(), 1);
    QVERIFY(jumps.isEmpty());

    // Play at the end starts over: a jump too.
    m_player->play();
    QTRY_COMPARE(jumps.size(), 1);
    QCOMPARE(jumps.takeFirst().at(0).toLongLong(), 0LL);

    // The end of a play changes the bar through the play's notice only, not through the
    // report of the new mode that comes before it.
    QTest::keyClick(m_player, Qt::Key_Space); // the bar's Play: Pause and Stop usable
    const TMPBtnSet playing = m_player->autoEnabledButtons();
    QVERIFY(playing.contains(btStop));
    m_layer->device(1)->mode = media::Mode::Stopped;
    changed.clear();
    m_layer->reportChange(1, media::changes::Mode);
    QTRY_COMPARE(changed.size(), 1);
    QCOMPARE(m_player->autoEnabledButtons(), playing);

    // A report on a device closed since reaches no one.
    m_layer->reportChange(1, media::changes::Jump | media::changes::Mode);
    m_player->close();
    changed.clear();
    QCoreApplication::processEvents();
    QVERIFY(changed.isEmpty());
    QVERIFY(jumps.isEmpty());
}

void TestMediaPlayer::aLayerMadeAtTheFirstOpenIsWatched()
{
    ScriptedMediaLayer *made = nullptr;
    MediaDevice device([&made]() -> std::unique_ptr<media::MediaLayer> {
        auto layer = std::make_unique<ScriptedMediaLayer>();
        made = layer.get();
        return layer;
    });
    QObject context;
    QList<unsigned> reports;
    device.setChangeReceiver(&context, [&reports](unsigned changes) { reports << changes; });
    device.open("/muziek/a.wav");
    QVERIFY(made);
    device.seekTo(500);
    QTRY_COMPARE(reports, QList<unsigned> { media::changes::Jump });
}

void TestMediaPlayer::aVolumeSetBeforeTheLayerIsGivenToIt()
{
    // The layer is made at the first need; a volume set before that (over the bus, by a
    // key) is the one the layer starts with, and its later changes, the mixer's too, reach
    // the owner.
    ScriptedMediaLayer *made = nullptr;
    MediaDevice device([&made]() -> std::unique_ptr<media::MediaLayer> {
        auto layer = std::make_unique<ScriptedMediaLayer>();
        made = layer.get();
        return layer;
    });
    QObject context;
    int told = 0;
    device.setVolumeReceiver(&context, [&told] { ++told; });
    QVERIFY(!device.volume());
    device.setVolume(0.4);
    QVERIFY(!made);
    QCOMPARE(device.volume(), std::optional<double>(0.4));
    QTRY_COMPARE(told, 1);

    device.prepare();
    QVERIFY(made);
    QCOMPARE(made->commands(), QStringList { "volume 0.4" });
    QCOMPARE(device.volume(), std::optional<double>(0.4));
    QCoreApplication::processEvents(); // what the layer told of the volume it was given
    told = 0;
    made->mixerVolume(0.7);
    QTRY_COMPARE(told, 1);
    QCOMPARE(device.volume(), std::optional<double>(0.7));
}

int main(int argc, char **argv)
{
    CatchingApplication a(argc, argv);
    TestMediaPlayer t;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&t, argc, argv);
}

#include "test_mediaplayer.moc"
