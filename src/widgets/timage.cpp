/*
 * Draws a pixmap and turns a left press and release inside the widget into clicked. The setters
 * keep the source picture and rebuild a second, possibly masked copy through updateDrawn, so
 * painting only draws that copy. Mouse events go through the shared GraphicControl, whose answer
 * decides whether each is accepted or passed on to the parent.
 */
#include "widgets/timage.h"

#include <QBitmap>
#include <QHelpEvent>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

namespace {
// A hint stays on screen this long after it appears.
constexpr int HintHideMs = 2500;
} // namespace

TImage::TImage(QWidget *parent)
    : QWidget(parent)
{
}

void TImage::setPicture(const QPixmap &picture)
{
    m_picture = picture;
    updateDrawn();
}

void TImage::setTransparent(bool transparent)
{
    if (m_transparent == transparent)
        return;
    m_transparent = transparent;
    updateDrawn();
}

void TImage::updateDrawn()
{
    // Starts again from the unmasked source, so switching transparency off brings the keyed pixels
    // back.
    m_drawn = m_picture;
    if (m_transparent && !m_picture.isNull()) {
        const QImage image = m_picture.toImage();
        // For a picture 32 pixels high this reads (0, 31); the null check keeps the row from being
        // -1.
        const QColor key = image.pixelColor(0, image.height() - 1);
        m_drawn.setMask(m_picture.createMaskFromColor(key, Qt::MaskInColor));
    }
    update();
}

bool TImage::takesClicks() const
{
    return isSignalConnected(QMetaMethod::fromSignal(&TImage::clicked));
}

bool TImage::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        // Without a hint here the base class ignores the event, so the parent's hint can show.
        if (toolTip().isEmpty())
            return QWidget::event(event);
        auto *help = static_cast<QHelpEvent *>(event);
        QToolTip::showText(help->globalPos(), toolTip(), this, rect(), HintHideMs);
        return true;
    }
    return QWidget::event(event);
}

void TImage::paintEvent(QPaintEvent *)
{
    if (m_drawn.isNull())
        return;
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_drawn);
}

void TImage::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::EnabledChange)
        GraphicControl::followEnabled(this);
    QWidget::changeEvent(event);
}

void TImage::mousePressEvent(QMouseEvent *event)
{
    event->setAccepted(m_control.press(event));
}

void TImage::mouseReleaseEvent(QMouseEvent *event)
{
    bool click = false;
    event->setAccepted(m_control.release(event, this, &click));
    if (click)
        emit clicked();
}

void TImage::mouseDoubleClickEvent(QMouseEvent *event)
{
    event->setAccepted(m_control.doubleClick(event));
}
