#include "widgets/windowsapart.h"

#include <algorithm>
#include <limits>
#include <set>

namespace {

bool coversAny(const QRect &r, const QList<QRect> &keepClear)
{
    return std::any_of(keepClear.begin(), keepClear.end(), [&](const QRect &k) { return r.intersects(k); });
}

} // namespace

std::optional<QPoint> placeApart(const QRect &outer, const QList<QRect> &keepClear, const QRect &available)
{
    if (!coversAny(outer, keepClear))
        return outer.topLeft();
    // A free place, slid left and up as far as it goes, touches the area's edge or the far
    // edge of something kept clear on each axis; slid right and down, the near edges. So
    // these columns and rows hold a free place whenever there is one, and the nearest of
    // the free places among them is taken.
    const int w = outer.width();
    const int h = outer.height();
    std::set<int> xs { outer.x(), available.left(), available.right() + 1 - w };
    std::set<int> ys { outer.y(), available.top(), available.bottom() + 1 - h };
    for (const QRect &k : keepClear) {
        xs.insert({ k.right() + 1, k.left() - w });
        ys.insert({ k.bottom() + 1, k.top() - h });
    }
    std::optional<QPoint> best;
    qint64 bestDistance = std::numeric_limits<qint64>::max();
    for (int x : xs) {
        for (int y : ys) {
            const QRect place(QPoint(x, y), outer.size());
            if (!available.contains(place) || coversAny(place, keepClear))
                continue;
            const qint64 dx = x - outer.x();
            const qint64 dy = y - outer.y();
            const qint64 distance = dx * dx + dy * dy;
            if (distance < bestDistance) {
                bestDistance = distance;
                best = place.topLeft();
            }
        }
    }
    return best;
}
