/*
 * Drops writes of an unchanged text or colour before Qt sees them, and renames the box for screen
 * readers on textChanged.
 */
#include "widgets/tedit.h"

TEdit::TEdit(QWidget *parent)
    : QLineEdit(parent)
{
    // A description set later reaches the name only when a text change leaves the box empty.
    const auto name = [this] { setAccessibleName(text().isEmpty() ? accessibleDescription() : text()); };
    connect(this, &QLineEdit::textChanged, this, name);
}

void TEdit::setText(const QString &text)
{
    if (text == QLineEdit::text())
        return;
    QLineEdit::setText(text);
}

QColor TEdit::color() const
{
    return palette().color(QPalette::Base);
}

void TEdit::setColor(const QColor &color)
{
    if (color == this->color())
        return;
    QPalette p = palette();
    p.setColor(QPalette::Base, color);
    setPalette(p);
}
