/*
 * Lets a window take the size its contents now need, then centres it over its owner's top-level
 * window or on its screen's available area. Finally it shifts the window so its frame stays inside
 * that area.
 */
#include "windowplace.h"

#include <QCoreApplication>
#include <QEvent>
#include <QRect>
#include <QScreen>
#include <QWidget>

#include <algorithm>

void RecentreGrownWindow(QWidget *window)
{
    // A child's new minimum reaches the window through the layout requests
    // still pending, one level at a time.
    for (int level = 0; level < 6; ++level)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    window->adjustSize();
    const QScreen *sc = window->screen();
    QRect g = window->frameGeometry();
    if (QWidget *owner = window->parentWidget())
        g.moveCenter(owner->window()->frameGeometry().center());
    else if (sc)
        g.moveCenter(sc->availableGeometry().center());
    if (sc) {
        const QRect room = sc->availableGeometry();
        // The upper bound is the last left edge that keeps the frame inside. std::max keeps that
        // bound from falling below room.left(), so a frame wider than the screen is pinned at the
        // left edge and clamp never gets an inverted range.
        g.moveLeft(std::clamp(g.left(), room.left(), std::max(room.left(), room.right() + 1 - g.width())));
        g.moveTop(std::clamp(g.top(), room.top(), std::max(room.top(), room.bottom() + 1 - g.height())));
    }
    // The placement is computed on the frame, but move() positions the widget, so only the frame's
    // offset is applied.
    window->move(window->pos() + (g.topLeft() - window->frameGeometry().topLeft()));
}
