// The media bar's auto-enable table and the device state the component keeps, without
// any widget or media layer.

#include "core/mediadevicestate.h"

#include <QTest>

namespace {

// "Play" -> btPlay
TMPBtnType buttonNamed(const QString &name)
{
    // Walks the enum by its integer value, so it relies on the buttons being numbered from 0 to
    // MPBtnCount - 1 without gaps.
    for (int i = 0; i < MPBtnCount; ++i) {
        if (mpBtnName(TMPBtnType(i)) == QLatin1String("bt") + name)
            return TMPBtnType(i);
    }
    // Ends the whole test program, so a misspelt button in a table can't pass as an empty or
    // smaller set. It also doesn't return, which is why no value follows the loop.
    qFatal("unknown button %s", qPrintable(name));
}

// "Play Next Prev" -> {btPlay, btNext, btPrev}
TMPBtnSet buttons(const QString &names)
{
    TMPBtnSet set;
    // Skipping empty parts makes an empty string give an empty set. Without it the split would
    // yield one empty name, and the lookup of plain "bt" would end the run.
    for (const QString &n : names.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        set.insert(buttonNamed(n));
    return set;
}

// "play record eject video step"
MediaCapabilities caps(const QString &words)
{
    // Words are matched whole and in any order. Unlike a button name, an unknown word is ignored,
    // so a typo here just leaves that capability false.
    const QStringList w = words.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    MediaCapabilities c;
    c.canPlay = w.contains(QLatin1String("play"));
    c.canRecord = w.contains(QLatin1String("record"));
    c.canEject = w.contains(QLatin1String("eject"));
    c.hasVideo = w.contains(QLatin1String("video"));
    c.canStep = w.contains(QLatin1String("step"));
    return c;
}

} // namespace

// Qt Test runs each private slot as a test and calls the slot of the same name plus "_data" first
// to fill its table. Renaming one of a pair without the other cuts the test off from its rows.
class TestMediaPlayerRules : public QObject {
    Q_OBJECT
private slots:
    void openSetsTheBarAfresh_data();
    void openSetsTheBarAfresh();
    void pressedButtonsChangeTheSet_data();
    void pressedButtonsChangeTheSet();
    void closeEmptiesTheSetAndForgetsTheDevice();
    void canStepOnlyForDevicesThatShowFrames();
    void framesPerStepIsATenthOfTheLength_data();
    void framesPerStepIsATenthOfTheLength();
};

void TestMediaPlayerRules::openSetsTheBarAfresh_data()
{
    // Column names and types must match the QFETCH lines of the test that reads them; a mismatch
    // only shows at run time.
    QTest::addColumn<QString>("capabilities");
    QTest::addColumn<bool>("playing");
    QTest::addColumn<QString>("expected");

    QTest::newRow("sound file") << "play" << false << "Play Next Prev";
    QTest::newRow("can do nothing") << "" << false << "Next Prev";
    QTest::newRow("video that steps") << "play video step" << false << "Play Next Prev Step Back";
    QTest::newRow("video without step") << "play video" << false << "Play Next Prev";
    QTest::newRow("everything") << "play record eject video step" << false
                                << "Play Record Eject Next Prev Step Back";
    // A device that is already running opens as if Play had been pressed: Play gives way to Pause
    // and Stop. The next row shows that Record is held back too, although the device can record.
    QTest::newRow("already playing") << "play" << true << "Pause Stop Next Prev";
    QTest::newRow("already playing, can record") << "play record" << true << "Pause Stop Next Prev";
}

void TestMediaPlayerRules::openSetsTheBarAfresh()
{
    QFETCH(QString, capabilities);
    QFETCH(bool, playing);
    QFETCH(QString, expected);

    MediaDeviceState s;
    // Whatever an earlier device left behind is replaced, not merged.
    s.deviceOpened(3, 5000, caps(QStringLiteral("play record eject video step")), false);
    // Leaves the first device with Pause and Stop enabled besides Eject, Step and Back, so a merge
    // with the old set would show up in the rows that expect fewer buttons.
    s.applyButtonRule(TMPBtnType::btPlay);

    s.deviceOpened(7, 12345, caps(capabilities), playing);
    // Comparing the text forms makes a failure print the button names. The expected names are
    // turned into a set first, so their order in the table doesn't matter.
    QCOMPARE(s.autoEnabled().toString(), buttons(expected).toString());
    QVERIFY(s.isOpen());
    QCOMPARE(s.deviceId(), media::DeviceId(7));
    // 12345 / 10 with the remainder dropped; a value left over from the first device would be 500.
    QCOMPARE(s.framesPerStep(), 1234);
    QCOMPARE(s.capabilities(), caps(capabilities));
}

void TestMediaPlayerRules::pressedButtonsChangeTheSet_data()
{
    QTest::addColumn<QString>("capabilities");
    QTest::addColumn<QString>("presses");
    QTest::addColumn<QString>("expected");

    // A device that can play but not record, eject or step: the common case.
    QTest::newRow("play") << "play" << "Play" << "Pause Stop Next Prev";
    // Opening gives Play Next Prev, Play swaps itself for Pause and Stop, and Pause then adds Play
    // while keeping both. That is why all five are enabled here, and why a second Pause changes
    // nothing.
    QTest::newRow("play, pause") << "play" << "Play Pause" << "Play Pause Stop Next Prev";
    QTest::newRow("play, pause, pause") << "play" << "Play Pause Pause" << "Play Pause Stop Next Prev";
    QTest::newRow("play, stop") << "play" << "Play Stop" << "Play Next Prev";
    QTest::newRow("play, pause, stop") << "play" << "Play Pause Stop" << "Play Next Prev";
    QTest::newRow("play, next") << "play" << "Play Next" << "Play Next Prev";
    QTest::newRow("play, prev") << "play" << "Play Prev" << "Play Next Prev";
    // The press is applied even though this device can't eject: the rule looks at the button, and
    // the capabilities only limit what is added back.
    QTest::newRow("play, eject") << "play" << "Play Eject" << "Play Next Prev";
    QTest::newRow("stop when stopped") << "play" << "Stop" << "Play Next Prev";

    // Record counts as Play, and the two come back together.
    QTest::newRow("record") << "play record" << "Record" << "Pause Stop Next Prev";
    QTest::newRow("record, stop") << "play record" << "Record Stop" << "Play Record Next Prev";
    QTest::newRow("record, pause") << "play record" << "Record Pause" << "Play Record Pause Stop Next Prev";

    // Only what the device can do is added back.
    QTest::newRow("cannot play: pause") << "" << "Play Pause" << "Pause Stop Next Prev";
    QTest::newRow("cannot play: stop") << "" << "Play Stop" << "Next Prev";
    // Record first brings in Pause and Stop; Step then removes them and restores Record alone,
    // since the device can't play.
    QTest::newRow("record only: step") << "record video step" << "Record Step" << "Record Next Prev Step Back";

    // Step, Back and Eject stay as they were: no rule takes them away.
    QTest::newRow("video: play, back") << "play video step" << "Play Back" << "Play Next Prev Step Back";
    QTest::newRow("eject: play, stop") << "play eject" << "Play Stop" << "Play Eject Next Prev";
}

void TestMediaPlayerRules::pressedButtonsChangeTheSet()
{
    QFETCH(QString, capabilities);
    QFETCH(QString, presses);
    QFETCH(QString, expected);

    MediaDeviceState s;
    // Opened as not playing, so every row starts from the stopped set and its presses are applied
    // in order on top of that.
    s.deviceOpened(1, 1000, caps(capabilities), false);
    for (const QString &p : presses.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        s.applyButtonRule(buttonNamed(p));
    QCOMPARE(s.autoEnabled().toString(), buttons(expected).toString());
}

void TestMediaPlayerRules::closeEmptiesTheSetAndForgetsTheDevice()
{
    MediaDeviceState s;
    QVERIFY(s.autoEnabled().isEmpty());
    s.deviceOpened(4, 1000, caps(QStringLiteral("play record eject")), false);
    // Set before the close so that the check below can tell a kept code from one that was reset.
    s.setLastError(9);
    s.deviceClosed();
    QVERIFY(!s.isOpen());
    QCOMPARE(s.deviceId(), media::DeviceId(0));
    QVERIFY(s.autoEnabled().isEmpty());
    QCOMPARE(s.lastError(), media::ErrorCode(9)); // the close's own code is the caller's to record

    // The stopped-notice rule is Stop's.
    s.deviceOpened(5, 1000, caps(QStringLiteral("play")), true);
    // Opened as playing, the set is Pause Stop Next Prev; the notice must turn it into Play Next
    // Prev without a Stop press.
    s.applyStoppedNotice();
    QCOMPARE(s.autoEnabled(), buttons(QStringLiteral("Play Next Prev")));
}

void TestMediaPlayerRules::canStepOnlyForDevicesThatShowFrames()
{
    using media::DeviceType;
    // The last entry is a number that matches none of the types listed before it, and it must come
    // out as unable to step.
    const std::pair<DeviceType, bool> table[] = {
        { DeviceType::Other, false },       { DeviceType::WaveAudio, false }, { DeviceType::Sequencer, false },
        { DeviceType::CdAudio, false },     { DeviceType::DigitalVideo, true }, { DeviceType::Animation, true },
        { DeviceType::Overlay, true },      { DeviceType::Vcr, true },         { DeviceType(99), false },
    };
    // The message carries the type's number, because a failure inside a loop doesn't otherwise
    // tell which entry it was.
    for (const auto &[type, expected] : table)
        QVERIFY2(MediaDeviceState::canStepWith(type) == expected, qPrintable(QString::number(int(type))));
}

void TestMediaPlayerRules::framesPerStepIsATenthOfTheLength_data()
{
    QTest::addColumn<qint64>("length");
    QTest::addColumn<qint64>("frames");
    QTest::newRow("exact") << qint64(5000) << qint64(500);
    QTest::newRow("remainder dropped") << qint64(5129) << qint64(512);
    QTest::newRow("under ten") << qint64(9) << qint64(0);
    QTest::newRow("empty") << qint64(0) << qint64(0);
    // Integer division truncates toward zero, so -1 / 10 is 0 and an unknown length never gives a
    // negative step.
    QTest::newRow("length unknown") << qint64(-1) << qint64(0);
    // This length doesn't fit in 32 bits, so the row fails if the length is narrowed before the
    // division.
    QTest::newRow("long") << qint64(7200000123) << qint64(720000012);
}

void TestMediaPlayerRules::framesPerStepIsATenthOfTheLength()
{
    QFETCH(qint64, length);
    QFETCH(qint64, frames);
    // Called on the class itself, so the arithmetic is checked without opening a device.
    QCOMPARE(MediaDeviceState::framesPerStepFor(length), frames);
}

// Creates no application object, so tests added here can't rely on widgets or an event loop. The
// moc include below is needed because the Q_OBJECT class is defined in a source file.
QTEST_APPLESS_MAIN(TestMediaPlayerRules)
#include "test_mediaplayer_rules.moc"
