#include "app/Icons.h"

#include <QPainter>
#include <QPainterPath>
#include <functional>

namespace icons {

namespace {

const QColor Ink(0x2d, 0x4a, 0x6b);
const QColor Accent(0xb5, 0x5a, 0x1f);

QIcon Draw(const std::function<void(QPainter&)>& paint, const QColor& pen = Ink)
{
    QIcon icon;
    for (int size : {16, 24, 32, 48}) {
        QPixmap pm(size, size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(size / 24.0, size / 24.0);
        QPen line(pen, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(line);
        paint(p);
        icon.addPixmap(pm);
    }
    return icon;
}

} // namespace

QIcon Drawer()
{
    return Draw([](QPainter& p) {
        for (int y : {6, 12, 18})
            p.drawLine(4, y, 20, y);
    });
}

QIcon Play()
{
    return Draw([](QPainter& p) {
        p.setBrush(QColor(0x2e, 0x7d, 0x32));
        p.setPen(Qt::NoPen);
        p.drawPolygon(QPolygonF({QPointF(7, 4), QPointF(20, 12), QPointF(7, 20)}));
    });
}

QIcon Add()
{
    return Draw([](QPainter& p) {
        p.drawEllipse(QRectF(3, 3, 18, 18));
        p.drawLine(12, 7, 12, 17);
        p.drawLine(7, 12, 17, 12);
    }, QColor(0x2e, 0x7d, 0x32));
}

QIcon Remove()
{
    return Draw([](QPainter& p) {
        p.drawEllipse(QRectF(3, 3, 18, 18));
        p.drawLine(7, 12, 17, 12);
    }, QColor(0xc6, 0x28, 0x28));
}

QIcon Save()
{
    return Draw([](QPainter& p) {
        p.drawRoundedRect(QRectF(4, 4, 16, 16), 2, 2);
        p.drawRect(QRectF(8, 4, 8, 5));
        p.drawRect(QRectF(7, 13, 10, 7));
    });
}

QIcon Documents(const QColor& colour)
{
    return Draw([](QPainter& p) {
        p.drawRect(QRectF(7, 3, 12, 15));
        p.drawPolyline(QPolygonF({QPointF(5, 6), QPointF(5, 21), QPointF(16, 21)}));
    }, colour);
}

QIcon Document(const QColor& colour)
{
    return Draw([](QPainter& p) {
        p.drawRect(QRectF(5, 3, 14, 18));
        for (int y : {8, 12, 16})
            p.drawLine(8, y, 16, y);
    }, colour);
}

QIcon News(const QColor& colour)
{
    return Draw([](QPainter& p) {
        p.drawRoundedRect(QRectF(3, 4, 18, 16), 2, 2);
        p.drawRect(QRectF(6, 7, 6, 5));
        p.drawLine(14, 8, 18, 8);
        p.drawLine(14, 11, 18, 11);
        p.drawLine(6, 15, 18, 15);
    }, colour);
}

QIcon About(const QColor& colour)
{
    return Draw([](QPainter& p) {
        p.drawEllipse(QRectF(3, 3, 18, 18));
        p.drawLine(12, 11, 12, 17);
        p.drawPoint(12, 7);
    }, colour);
}

QIcon Logout(const QColor& colour)
{
    return Draw([](QPainter& p) {
        p.drawPolyline(QPolygonF({QPointF(13, 4), QPointF(4, 4), QPointF(4, 20), QPointF(13, 20)}));
        p.drawLine(9, 12, 20, 12);
        p.drawPolyline(QPolygonF({QPointF(16, 8), QPointF(20, 12), QPointF(16, 16)}));
    }, colour);
}

QIcon Login(const QColor& colour)
{
    return Draw([](QPainter& p) {
        p.drawPolyline(QPolygonF({QPointF(11, 4), QPointF(20, 4), QPointF(20, 20), QPointF(11, 20)}));
        p.drawLine(4, 12, 15, 12);
        p.drawPolyline(QPolygonF({QPointF(11, 8), QPointF(15, 12), QPointF(11, 16)}));
    }, colour);
}

QIcon Eye()
{
    return Draw([](QPainter& p) {
        QPainterPath path;
        path.moveTo(2, 12);
        path.quadTo(12, 2, 22, 12);
        path.quadTo(12, 22, 2, 12);
        p.drawPath(path);
        p.drawEllipse(QRectF(9, 9, 6, 6));
    });
}

static QIcon Chevrons(bool left, bool bar)
{
    return Draw([=](QPainter& p) {
        const double dir = left ? -1 : 1;
        p.drawPolyline(QPolygonF({QPointF(12 - 4 * dir, 5), QPointF(12 + 4 * dir, 12), QPointF(12 - 4 * dir, 19)}));
        if (bar)
            p.drawLine(QPointF(12 + 7 * dir, 5), QPointF(12 + 7 * dir, 19));
    });
}

QIcon First() { return Chevrons(true, true); }
QIcon Previous() { return Chevrons(true, false); }
QIcon Next() { return Chevrons(false, false); }
QIcon Last() { return Chevrons(false, true); }

QIcon Fit()
{
    return Draw([](QPainter& p) {
        p.drawPolyline(QPolygonF({QPointF(4, 9), QPointF(4, 4), QPointF(9, 4)}));
        p.drawPolyline(QPolygonF({QPointF(15, 4), QPointF(20, 4), QPointF(20, 9)}));
        p.drawPolyline(QPolygonF({QPointF(20, 15), QPointF(20, 20), QPointF(15, 20)}));
        p.drawPolyline(QPolygonF({QPointF(9, 20), QPointF(4, 20), QPointF(4, 15)}));
    });
}

QIcon Connected()
{
    return Draw([](QPainter& p) {
        p.setBrush(QColor(0x2e, 0x7d, 0x32));
        p.drawEllipse(QRectF(6, 6, 12, 12));
    }, QColor(0x2e, 0x7d, 0x32));
}

QIcon Disconnected()
{
    return Draw([](QPainter& p) {
        p.drawEllipse(QRectF(4, 4, 16, 16));
        p.drawLine(7, 7, 17, 17);
    }, QColor(0xc6, 0x28, 0x28));
}

QPixmap Logo(int width, int height)
{
    QPixmap pm(width, height);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // A folded leaf.
    const double s = height / 50.0;
    QPainterPath leaf;
    leaf.moveTo(8 * s, 40 * s);
    leaf.cubicTo(8 * s, 14 * s, 26 * s, 8 * s, 40 * s, 8 * s);
    leaf.cubicTo(40 * s, 30 * s, 28 * s, 42 * s, 8 * s, 40 * s);
    p.setPen(Qt::NoPen);
    p.setBrush(Accent);
    p.drawPath(leaf);
    p.setPen(QPen(Qt::white, 1.5 * s));
    p.drawLine(QPointF(10 * s, 38 * s), QPointF(34 * s, 14 * s));
    QFont f(QStringLiteral("DejaVu Serif"));
    f.setPixelSize(int(22 * s));
    f.setBold(true);
    p.setFont(f);
    p.setPen(Ink);
    p.drawText(QRectF(46 * s, 0, width - 46 * s, height), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Folianne"));
    return pm;
}

QPixmap UserPicture(int size)
{
    size = qMax(size, 8);
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xcf, 0xd8, 0xe3));
    p.drawEllipse(QRectF(0, 0, size, size));
    p.setBrush(QColor(0x8a, 0x9b, 0xb0));
    p.drawEllipse(QRectF(size * 0.32, size * 0.18, size * 0.36, size * 0.36));
    p.drawPie(QRectF(size * 0.17, size * 0.58, size * 0.66, size * 0.6), 0, 180 * 16);
    return pm;
}

QPixmap Placeholder(int width, int height)
{
    QPixmap pm(width, height);
    pm.fill(QColor(0xee, 0xee, 0xee));
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0xaa, 0xaa, 0xaa), 2));
    const QRectF r(width * 0.2, height * 0.25, width * 0.6, height * 0.5);
    p.drawRect(r);
    p.drawPolyline(QPolygonF({r.bottomLeft(), QPointF(r.left() + r.width() * 0.4, r.top() + r.height() * 0.45),
                              QPointF(r.left() + r.width() * 0.65, r.bottom() - r.height() * 0.25),
                              QPointF(r.right(), r.top() + r.height() * 0.3)}));
    return pm;
}

QPixmap BrokenPicture(int size)
{
    size = qMax(size, 16);
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = size / 48.0;
    // A picture torn in two halves that no longer meet.
    const QColor paper(0xf4, 0xf4, 0xf4);
    const QPen edge(QColor(0x70, 0x70, 0x70), 2 * s);
    p.setPen(edge);
    p.setBrush(paper);
    p.drawPolygon(QPolygonF({QPointF(4 * s, 8 * s), QPointF(26 * s, 8 * s), QPointF(21 * s, 20 * s),
                             QPointF(27 * s, 30 * s), QPointF(20 * s, 40 * s), QPointF(4 * s, 40 * s)}));
    p.drawPolygon(QPolygonF({QPointF(30 * s, 10 * s), QPointF(44 * s, 10 * s), QPointF(44 * s, 42 * s),
                             QPointF(24 * s, 42 * s), QPointF(31 * s, 32 * s), QPointF(25 * s, 22 * s)}));
    p.setPen(QPen(QColor(0xc0, 0x39, 0x2b), 2.5 * s, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(8 * s, 14 * s), QPointF(16 * s, 22 * s));
    p.drawLine(QPointF(16 * s, 14 * s), QPointF(8 * s, 22 * s));
    return pm;
}

} // namespace icons
