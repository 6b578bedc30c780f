/*
 * Sends text, font and autoSize changes to fitText, which resizes the label only while autoSize is
 * on, and reports clicks through the shared GraphicControl.
 */
#include "widgets/tlabel.h"

#include <QMouseEvent>

TLabel::TLabel(QWidget *parent)
    : QLabel(parent)
{
    // Matches m_transparent starting as false: setTransparent returns early on an equal value and
    // would not set it.
    setAutoFillBackground(true);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void TLabel::setTransparent(bool transparent)
{
    if (m_transparent == transparent)
        return;
    m_transparent = transparent;
    setAutoFillBackground(!transparent);
    update();
}

void TLabel::setAutoSize(bool autoSize)
{
    m_autoSize = autoSize;
    fitText();
}

void TLabel::setText(const QString &text)
{
    QLabel::setText(text);
    fitText();
}

void TLabel::fitText()
{
    // TextShowMnemonic leaves a shortcut's ampersand out of the measured width, so "&Open" gets
    // the width of "Open".
    if (m_autoSize)
        resize(fontMetrics().size(Qt::TextShowMnemonic, text()));
}

void TLabel::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::EnabledChange)
        GraphicControl::followEnabled(this);
    if (event->type() == QEvent::FontChange)
        fitText();
    QLabel::changeEvent(event);
}

void TLabel::mousePressEvent(QMouseEvent *event)
{
    event->setAccepted(m_control.press(event));
}

void TLabel::mouseReleaseEvent(QMouseEvent *event)
{
    bool click = false;
    event->setAccepted(m_control.release(event, this, &click));
    if (click)
        emit clicked();
}

void TLabel::mouseDoubleClickEvent(QMouseEvent *event)
{
    event->setAccepted(m_control.doubleClick(event));
}
