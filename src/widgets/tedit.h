#pragma once

#include <QColor>
#include <QLineEdit>

// A single-line text box whose text and colour are set by the program. Setting either to
// the value it already has does nothing at all: no repaint, and the caret, the selection
// and the scroll position stay where the user left them (QLineEdit::setText would reset them).
// The rule holds for the text property and the slot too (setProperty("text"), connections
// made by name in a layout), which reach this class's setText. A screen reader hears the
// box named by what it shows; an empty box by its description.
class TEdit : public QLineEdit {
    Q_OBJECT
    Q_PROPERTY(QColor color READ color WRITE setColor)
    Q_PROPERTY(QString text READ text WRITE setText USER true)
public:
    explicit TEdit(QWidget *parent = nullptr);

public slots:
    void setText(const QString &text);

public:
    QColor color() const;
    void setColor(const QColor &color);
};
