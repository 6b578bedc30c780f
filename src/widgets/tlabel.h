#pragma once

#include "widgets/graphiccontrol.h"

#include <QLabel>

// A label drawn on its window's surface: it takes clicks like a picture control and lets
// the mouse through while disabled. A transparent label draws no background, so a caption
// of blanks makes it an invisible click area over whatever is painted beneath it. A label
// with autoSize takes the size of its text in the font actually used, keeping its
// top-left corner.
class TLabel : public QLabel {
    Q_OBJECT
    Q_PROPERTY(bool transparent READ transparent WRITE setTransparent)
    Q_PROPERTY(bool autoSize READ autoSize WRITE setAutoSize)
    // Declared again so that setProperty("text") and connections made by name in a layout
    // reach this class's setText, and an auto-sized label follows its caption either way.
    Q_PROPERTY(QString text READ text WRITE setText)
public:
    explicit TLabel(QWidget *parent = nullptr);

    bool transparent() const { return m_transparent; }
    void setTransparent(bool transparent);
    bool autoSize() const { return m_autoSize; }
    void setAutoSize(bool autoSize);

public slots:
    // Hides QLabel::setText so that an auto-sized label follows its caption.
    void setText(const QString &text);

signals:
    void clicked();

protected:
    void changeEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    void fitText();

    bool m_transparent = false;
    bool m_autoSize = false;
    GraphicControl m_control;
};
