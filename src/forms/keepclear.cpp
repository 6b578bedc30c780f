#include "forms/keepclear.h"

#include "forms/globals.h"
#include "forms/music.h"
#include "forms/unit2.h"
#include "forms/unit3.h"
#include "widgets/windowframe.h"

namespace {

// Where the window manager has the windows, not where Qt last heard they are.
QRect onScreen(const QWidget *control)
{
    const QWidget *window = control->window();
    return placedRect(window, QRect(control->mapTo(window, QPoint(0, 0)), control->size()));
}

} // namespace

QList<QList<QRect>> keepClearOf(const QWidget *self, bool moved)
{
    // Laid out as designed, the windows lie side by side (frames of any thickness may touch
    // or overlap by a pixel or two at their edges): what the design gives stays.
    const auto asDesigned = [](const QWidget *w) {
        return placedFrameGeometry(w).topLeft() == QPoint(w->property("Left").toInt(), w->property("Top").toInt());
    };
    bool allAsDesigned = !moved;
    QList<QRect> windows;
    QList<QRect> buttons;
    for (const QWidget *w : { static_cast<const QWidget *>(Form1), static_cast<const QWidget *>(Form2),
             static_cast<const QWidget *>(Form3) }) {
        if (!w || w == self || !w->isVisible())
            continue;
        allAsDesigned = allAsDesigned && asDesigned(w);
        const QRect outer = placedFrameGeometry(w);
        windows << outer;
        if (w != Form1)
            buttons << outer;
    }
    if (Form1 && Form1->isVisible()) {
        for (const QWidget *control : { static_cast<const QWidget *>(Form1->playomleidingnormaal),
                 static_cast<const QWidget *>(Form1->stopomleidingnormaal),
                 static_cast<const QWidget *>(Form1->MediaPlayer1) }) {
            if (control->isVisible())
                buttons << onScreen(control);
        }
    }
    if (allAsDesigned)
        return {};
    return { windows, buttons };
}
