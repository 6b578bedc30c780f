#include "media/tmediaplayer.h"

#include "core/volume.h"
#include "media/layerprovider.h"
#include "media/mediabuttonglyphs.h"

#include <QCoreApplication>
#include <QFile>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScopeGuard>

#include <algorithm>

TMediaPlayer::TMediaPlayer(QWidget *parent)
    : QWidget(parent)
    , m_device([]() -> std::unique_ptr<media::MediaLayer> {
        auto *provider = dynamic_cast<MediaLayerProvider *>(QCoreApplication::instance());
        return provider ? provider->createMediaLayer() : nullptr;
    })
{
    // Notices arrive through this object whether or not the bar is shown, so the bar is
    // right when a skin brings it into view.
    m_device.setNoticeReceiver(this, [this] {
        update();
        emit deviceChanged();
    });
    // Changes the layer learns of by itself: an end, a late length or title, a jump.
    m_device.setChangeReceiver(this, [this](unsigned changes) {
        if (changes & media::changes::Jump)
            emit positionJumped(positionMs());
        update();
        emit deviceChanged();
    });
    m_device.setVolumeReceiver(this, [this] { emit volumeChanged(); });
    setFocusPolicy(Qt::TabFocus);
}

TMediaPlayer::~TMediaPlayer() = default;

void TMediaPlayer::setMediaLayer(std::unique_ptr<media::MediaLayer> layer)
{
    run([&] { m_device.setLayer(std::move(layer)); });
}

template <class Operation>
void TMediaPlayer::run(Operation &&operation)
{
    // A refused operation may still have changed the device (a refused open has closed the
    // previous one), so the bar and the watchers look again either way.
    const auto changed = qScopeGuard([this] {
        update();
        emit deviceChanged();
    });
    operation();
}

void TMediaPlayer::open()
{
    run([this] {
        m_device.open(QFile::encodeName(m_fileName));
        ++m_opens;
    });
}

void TMediaPlayer::close()
{
    run([this] { m_device.close(); });
}

void TMediaPlayer::play()
{
    run([this] { m_device.play(); });
}

void TMediaPlayer::stop()
{
    run([this] { m_device.stop(); });
}

void TMediaPlayer::pause()
{
    run([this] { m_device.pause(); });
}

void TMediaPlayer::next()
{
    run([this] { m_device.next(); });
}

void TMediaPlayer::previous()
{
    run([this] { m_device.previous(); });
}

void TMediaPlayer::step()
{
    run([this] { m_device.step(); });
}

void TMediaPlayer::back()
{
    run([this] { m_device.back(); });
}

void TMediaPlayer::startRecording()
{
    run([this] { m_device.startRecording(); });
}

void TMediaPlayer::eject()
{
    run([this] { m_device.eject(); });
}

void TMediaPlayer::clickButton(TMPBtnType button)
{
    run([this, button] { m_device.clickButton(button); });
}

media::Mode TMediaPlayer::mode()
{
    return deviceState().isOpen() ? media::Mode(m_device.status(media::StatusItem::Mode)) : media::Mode::Stopped;
}

std::int64_t TMediaPlayer::positionMs()
{
    return m_device.status(media::StatusItem::Position);
}

std::int64_t TMediaPlayer::lengthMs()
{
    return m_device.status(media::StatusItem::Length);
}

void TMediaPlayer::seekTo(std::int64_t ms)
{
    // One action, the look at the mode included.
    const media::ActionBudget budget;
    run([this, ms] {
        // A play from a position is the device's own way to move while playing; a device
        // that stands still is moved by a seek and stays as it was.
        if (mode() == media::Mode::Playing)
            m_device.play(ms);
        else
            m_device.seekTo(ms); // with no device open, raises what any operation raises
    });
}

double TMediaPlayer::volume() const
{
    return m_device.volume().value_or(1.0);
}

void TMediaPlayer::setVolume(double volume)
{
    if (const std::optional<double> bounded = boundedVolume(volume))
        m_device.setVolume(*bounded);
}

std::optional<TMPBtnType> TMediaPlayer::pushedButton() const
{
    return m_pushed ? m_held : std::nullopt;
}

// All nine buttons are one width, and neighbours share their outline column: at 262 pixels
// button i covers x 29 i to 29 i + 29.
QRect TMediaPlayer::buttonRect(TMPBtnType button) const
{
    const int pitch = std::max(1, (width() - 1) / MPBtnCount);
    return QRect(int(button) * pitch, 0, pitch + 1, height());
}

std::optional<TMPBtnType> TMediaPlayer::buttonAt(const QPoint &pos) const
{
    // On a shared column the left button wins; nothing lies right of the last one.
    for (int i = 0; i < MPBtnCount; ++i) {
        if (buttonRect(TMPBtnType(i)).contains(pos))
            return TMPBtnType(i);
    }
    return std::nullopt;
}

void TMediaPlayer::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    for (int i = 0; i < MPBtnCount; ++i)
        paintButton(painter, TMPBtnType(i));
}

void TMediaPlayer::paintButton(QPainter &painter, TMPBtnType button) const
{
    const QRect r = buttonRect(button);
    const bool pushed = pushedButton() == button;

    painter.fillRect(r, palette().button());
    painter.setPen(Qt::black); // the window-frame colour
    painter.drawRect(r.adjusted(0, 0, -1, -1));

    // A one-pixel bevel inside the outline: lit from the top left when raised, in the
    // shade when pushed in.
    const QRect in = r.adjusted(1, 1, -2, -2);
    painter.setPen(pushed ? palette().dark().color() : palette().light().color());
    painter.drawLine(in.topLeft(), in.topRight());
    painter.drawLine(in.topLeft(), in.bottomLeft());
    if (!pushed) {
        painter.setPen(palette().dark().color());
        painter.drawLine(in.bottomLeft(), in.bottomRight());
        painter.drawLine(in.topRight(), in.bottomRight());
    }

    const QRect face = pushed ? r.translated(1, 1) : r;
    paintMediaButtonGlyph(
        painter, face, button, isButtonUsable(button) ? GlyphLook::Coloured : GlyphLook::Disabled);

    if (hasFocus() && button == m_focused) {
        QPen dotted(Qt::black);
        dotted.setStyle(Qt::DotLine);
        painter.setPen(dotted);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(r.adjusted(3, 3, -4, -4));
    }
}

void TMediaPlayer::mousePressEvent(QMouseEvent *event)
{
    // Accepted either way: a press on the bar is the bar's, usable button or not.
    if (event->button() != Qt::LeftButton)
        return;
    const std::optional<TMPBtnType> button = buttonAt(event->position().toPoint());
    if (!button || !isButtonUsable(*button))
        return;
    // Qt grabs the mouse for this widget until the release, so moves and the release
    // come here even off the bar.
    m_held = button;
    m_pushed = true;
    update();
}

void TMediaPlayer::mouseDoubleClickEvent(QMouseEvent *event)
{
    // The second click of a double click is a press like the first.
    mousePressEvent(event);
}

void TMediaPlayer::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_held)
        return;
    const bool over = buttonRect(*m_held).contains(event->position().toPoint());
    if (over != m_pushed) {
        m_pushed = over;
        update();
    }
}

void TMediaPlayer::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_held)
        return;
    const TMPBtnType button = *m_held;
    const bool released = m_pushed; // released over the button it was pressed on
    // Raised before the operation runs, so that an error leaving this handler leaves a
    // sane bar behind.
    m_held.reset();
    m_pushed = false;
    if (released)
        clickButton(button);
    else
        update();
}

void TMediaPlayer::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Left:
        if (m_focused != TMPBtnType::btPlay)
            m_focused = TMPBtnType(int(m_focused) - 1);
        update();
        break;
    case Qt::Key_Right:
        if (m_focused != TMPBtnType::btEject)
            m_focused = TMPBtnType(int(m_focused) + 1);
        update();
        break;
    case Qt::Key_Space:
        run([this] { m_device.keyButton(m_focused); });
        break;
    default:
        QWidget::keyPressEvent(event);
        break;
    }
}
