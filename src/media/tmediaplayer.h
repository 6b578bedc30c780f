#pragma once

#include "core/mediadevice.h"
#include "core/mediadevicestate.h"
#include "core/medialayer.h"

#include <QWidget>

#include <memory>
#include <optional>

// The media player component: holds the open media device, turns the window's requests
// into media-layer commands, and draws and runs the nine-button media bar.
//
// Operations that fail raise EMCIDeviceError; from the bar's mouse and key handlers the
// error leaves the handler and reaches the application object's error report.
class TMediaPlayer : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString FileName READ fileName WRITE setFileName)
public:
    explicit TMediaPlayer(QWidget *parent = nullptr);
    // Closes the device, so that a file that is playing stops with the program.
    ~TMediaPlayer() override;

    QString fileName() const { return m_fileName; }
    // Only stores the name; the next open uses it.
    void setFileName(const QString &name) { m_fileName = name; }

    // The application object makes the layer at the first open (see media/layerprovider.h),
    // unless another one is given here first.
    void setMediaLayer(std::unique_ptr<media::MediaLayer> layer);

    // Gets the media layer ready for the first open without waiting for it (the engine
    // starts in the background): the application calls it once the window is painted.
    void prepare() { m_device.prepare(); }

    void open();
    void close();
    void play();
    void stop();
    // The operations behind the bar's other buttons.
    void pause();
    void next();
    void previous();
    void step();
    void back();
    void startRecording();
    void eject();
    // What a mouse click on the bar's button does: its operation, then, when that
    // succeeded, its auto-enable rule. Runs whether or not the button is usable.
    void clickButton(TMPBtnType button);

    // What the device reports now, for those who watch the player from outside the
    // window (the desktop's media controls). Not open: stopped, position and length 0.
    media::Mode mode();
    std::int64_t positionMs();
    std::int64_t lengthMs();
    // Moves the position; a device that is playing plays on from there.
    void seekTo(std::int64_t ms);
    // The player's volume: its sound's at the desktop's sound server, as the mixer shows it,
    // 1.0 being the mixer's 100 % (see media::MediaLayer::volume()). 1.0 while not known
    // (none was set, and the sound server has not said yet), as a new program's stream starts.
    double volume() const;
    // Sets it, clamped to 0..1, for what plays and whatever plays next in this run. A NaN
    // changes nothing.
    void setVolume(double volume);

    // Counts the successful opens: tells one opened file from the next, also the same file
    // opened again.
    int openCount() const { return m_opens; }

    const MediaDeviceState &deviceState() const { return m_device.state(); }
    // The open file's title from its tags; empty when it has none or nothing is open.
    QString title() { return m_device.title(); }
    // The rest of its tags, and its cover once decoded; none when nothing is open.
    media::TrackTags tags() { return m_device.tags(); }
    std::optional<media::Picture> cover() { return m_device.cover(); }
    TMPBtnSet autoEnabledButtons() const { return m_device.state().autoEnabled(); }
    bool isButtonUsable(TMPBtnType button) const { return autoEnabledButtons().contains(button); }
    TMPBtnType focusedButton() const { return m_focused; }
    // The button held down by the mouse while it is drawn pushed in.
    std::optional<TMPBtnType> pushedButton() const;

    QRect buttonRect(TMPBtnType button) const;
    std::optional<TMPBtnType> buttonAt(const QPoint &pos) const;

    QSize sizeHint() const override { return QSize(262, 30); }

signals:
    // After every operation (whatever it raised), every completion notice, every open or
    // close and every change the layer reports by itself (an end, a late length or title,
    // a jump): whatever reads the device's state should read it again.
    void deviceChanged();
    // The position moved other than by playing on, whatever moved it: a seek, the bar's
    // Next, Prev, Step or Back, a play from a position, a rewind. Reported by the layer
    // after the move, with the position it then stands at. Followed by deviceChanged().
    void positionJumped(qint64 ms);
    // The volume changed: set here, or in the desktop's mixer while a file played.
    void volumeChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void paintButton(QPainter &painter, TMPBtnType button) const;
    // Runs an operation on the device, then redraws and reports the change even when it raised.
    template <class Operation>
    void run(Operation &&operation);

    QString m_fileName;
    MediaDevice m_device;
    int m_opens = 0;
    TMPBtnType m_focused = TMPBtnType::btPlay;
    std::optional<TMPBtnType> m_held; // pressed on with the mouse, until the release
    bool m_pushed = false; // m_held is drawn pushed in: the mouse is over it
};
