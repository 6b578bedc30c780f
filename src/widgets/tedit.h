#pragma once

#include <QColor>
#include <QLineEdit>

// A single-line text box whose text and colour are set by the program. Setting either to
// the value it already has does nothing at all: no repaint, and the caret, the selection
// and the scroll position stay where the user left them (QLineEdit::setText would reset them).
class TEdit : public QLineEdit {
    Q_OBJECT
    Q_PROPERTY(QColor color READ color WRITE setColor)
public:
    explicit TEdit(QWidget *parent = nullptr);

    void setText(const QString &text);
    QColor color() const;
    void setColor(const QColor &color);
};
