#pragma once

#include "widgets/graphiccontrol.h"

#include <QPixmap>
#include <QWidget>

// A picture control. It draws its picture at the picture's own size from its top-left
// corner, clipped to its rectangle, and paints nothing where the picture does not reach.
// With transparent set, every pixel of the colour of the picture's bottom-left pixel is
// left undrawn. Without a picture it draws nothing but still takes clicks in its rectangle.
class TImage : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QPixmap picture READ picture WRITE setPicture)
    Q_PROPERTY(bool transparent READ transparent WRITE setTransparent)
public:
    explicit TImage(QWidget *parent = nullptr);

    QPixmap picture() const { return m_picture; }
    void setPicture(const QPixmap &picture);
    bool transparent() const { return m_transparent; }
    void setTransparent(bool transparent);

    // Whether a click here does anything: some handler listens to clicked.
    bool takesClicks() const;

signals:
    void clicked();

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    void updateDrawn();

    QPixmap m_picture;
    QPixmap m_drawn;
    bool m_transparent = false;
    GraphicControl m_control;
};
