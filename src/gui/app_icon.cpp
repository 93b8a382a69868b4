/*
 * Draws the program's icon with QPainter at each size rather than loading an image file, so no
 * image plugin is needed. Every size is painted afresh from the same 64-unit grid.
 */
#include "gui/app_icon.h"

#include <QPainter>
#include <QPixmap>
#include <QPolygonF>

namespace qz {

namespace {

// The picture on a 64 x 64 grid, as the SVG draws it.
QPixmap drawn(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // At 16 pixels the scale is 0.25, so an 8 x 4 pin becomes 2 x 1 pixels, with its edges blended
    // by antialiasing.
    p.scale(size / 64.0, size / 64.0);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xb0, 0xb8, 0xc0));
    for (int x : {5, 51})
        for (int y : {19, 27, 35, 43})
            p.drawRoundedRect(QRectF(x, y, 8, 4), 1, 1);
    p.setPen(QPen(QColor(0x1d, 0x3c, 0x5c), 2));
    p.setBrush(QColor(0x2f, 0x5d, 0x8a));
    p.drawRoundedRect(QRectF(11, 12, 42, 44), 5, 5);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x5f, 0xd3, 0x5f));
    p.drawEllipse(QPointF(45, 19), 3, 3);
    p.setBrush(Qt::white);
    p.drawRect(QRectF(29, 18, 6, 15));
    p.drawPolygon(QPolygonF({QPointF(21, 31), QPointF(43, 31), QPointF(32, 43)}));
    p.drawRoundedRect(QRectF(20, 46, 24, 4), 1, 1);
    return pixmap;
}

}  // namespace

QIcon applicationIcon()
{
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(drawn(size));
    return icon;
}

}  // namespace qz
