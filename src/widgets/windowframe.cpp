#include "widgets/windowframe.h"

#include <QWidget>

void applyBorderFlags(QWidget *window, bool framed)
{
    Qt::WindowFlags flags = Qt::Window;
    if (framed)
        flags |= Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint;
    else
        flags |= Qt::FramelessWindowHint;
    window->setWindowFlags(flags);
}

void rebuildWithFrame(QWidget *window, bool framed)
{
    const QRect outer = window->frameGeometry();
    applyBorderFlags(window, framed);
    window->move(outer.topLeft());
    window->show();
    window->activateWindow();
}

void showWindow(QWidget *window)
{
    if (window->isHidden())
        window->show();
    window->raise();
    window->activateWindow();
}

void skipTaskbar(QWidget *)
{
}

void placeAsDesigned(QWidget *window)
{
    window->move(window->property("Left").toInt(), window->property("Top").toInt());
}
