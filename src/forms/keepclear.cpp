#include "forms/keepclear.h"

#include "forms/globals.h"
#include "forms/music.h"
#include "forms/unit2.h"
#include "forms/unit3.h"

namespace {

QRect onScreen(const QWidget *control)
{
    return QRect(control->mapToGlobal(QPoint(0, 0)), control->size());
}

} // namespace

QList<QList<QRect>> keepClearOf(const QWidget *self, bool moved)
{
    // Laid out as designed, the windows lie side by side (frames of any thickness may touch
    // or overlap by a pixel or two at their edges): what the design gives stays.
    const auto asDesigned = [](const QWidget *w) {
        return w->frameGeometry().topLeft() == QPoint(w->property("Left").toInt(), w->property("Top").toInt());
    };
    bool allAsDesigned = !moved;
    QList<QRect> windows;
    QList<QRect> buttons;
    for (const QWidget *w : { static_cast<const QWidget *>(Form1), static_cast<const QWidget *>(Form2),
             static_cast<const QWidget *>(Form3) }) {
        if (!w || w == self || !w->isVisible())
            continue;
        allAsDesigned = allAsDesigned && asDesigned(w);
        windows << w->frameGeometry();
        if (w != Form1)
            buttons << w->frameGeometry();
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
