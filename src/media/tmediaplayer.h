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

    void open();
    void close();
    void play() { m_device.play(); }
    void stop() { m_device.stop(); }
    // The operations behind the bar's other buttons.
    void pause() { m_device.pause(); }
    void next() { m_device.next(); }
    void previous() { m_device.previous(); }
    void step() { m_device.step(); }
    void back() { m_device.back(); }
    void startRecording() { m_device.startRecording(); }
    void eject() { m_device.eject(); }

    const MediaDeviceState &deviceState() const { return m_device.state(); }
    // The open file's title from its tags; empty when it has none or nothing is open.
    QString title() { return m_device.title(); }
    TMPBtnSet autoEnabledButtons() const { return m_device.state().autoEnabled(); }
    bool isButtonUsable(TMPBtnType button) const { return autoEnabledButtons().contains(button); }
    TMPBtnType focusedButton() const { return m_focused; }
    // The button held down by the mouse while it is drawn pushed in.
    std::optional<TMPBtnType> pushedButton() const;

    QRect buttonRect(TMPBtnType button) const;
    std::optional<TMPBtnType> buttonAt(const QPoint &pos) const;

    QSize sizeHint() const override { return QSize(262, 30); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void paintButton(QPainter &painter, TMPBtnType button) const;

    QString m_fileName;
    MediaDevice m_device;
    TMPBtnType m_focused = TMPBtnType::btPlay;
    std::optional<TMPBtnType> m_held; // pressed on with the mouse, until the release
    bool m_pushed = false; // m_held is drawn pushed in: the mouse is over it
};
