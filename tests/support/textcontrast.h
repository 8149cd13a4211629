#pragma once
// Contrast of texts as the web's accessibility rules measure it: relative luminance of sRGB
// colours and the ratio (lighter + 0.05) / (darker + 0.05), from 1 (none) to 21 (black on white).
// For rendered widgets: the colour behind a text is the commonest colour of its area, the text's
// colour the pixel of that area that differs most from it. Header only.

#include <QColor>
#include <QHash>
#include <QImage>
#include <QRect>

#include <algorithm>
#include <cmath>

namespace textcontrast {

inline double luminance(const QColor &colour)
{
    auto channel
        = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF())
        + 0.0722 * channel(colour.blueF());
}

inline double ratio(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

struct Measured
{
    QColor background;
    QColor text;
    double ratio = 1.0;
};

// The commonest colour of area in image, and the pixel that contrasts most with it.
inline Measured measure(const QImage &image, const QRect &area)
{
    const QRect inside = area.intersected(image.rect());
    QHash<QRgb, int> counts;
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            ++counts[image.pixel(x, y) | 0xff000000u];
    Measured m;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            m.background = QColor::fromRgb(it.key());
        }
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const double r = ratio(QColor::fromRgb(it.key()), m.background);
        if (r > m.ratio) {
            m.ratio = r;
            m.text = QColor::fromRgb(it.key());
        }
    }
    return m;
}

// A drawn box (a tick box, a radio button) whose outline runs along the edge of box: how well the
// outline stands out, the lower of its contrast with what surrounds the box and with what fills
// it. The outline is the edge pixel that differs most from both; the fill is the commonest colour
// inside, the surround the commonest colour of a ring two pixels outside.
struct Outline
{
    QColor outline;
    QColor inside;
    QColor outside;
    double ratio = 1.0;
};

inline Outline measureOutline(const QImage &image, const QRect &box)
{
    auto commonest = [&image](const QRect &area, const QRect &skip) {
        QHash<QRgb, int> counts;
        const QRect inside = area.intersected(image.rect());
        for (int y = inside.top(); y <= inside.bottom(); ++y)
            for (int x = inside.left(); x <= inside.right(); ++x)
                if (!skip.contains(x, y))
                    ++counts[image.pixel(x, y) | 0xff000000u];
        QRgb best = 0;
        int most = 0;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            if (it.value() > most) {
                most = it.value();
                best = it.key();
            }
        return QColor::fromRgb(best);
    };
    Outline o;
    o.inside = commonest(box.adjusted(2, 2, -2, -2), QRect());
    o.outside = commonest(box.adjusted(-3, -3, 3, 3), box.adjusted(-2, -2, 2, 2));
    // Only the middle of each side: corners are rounded or antialiased in most styles.
    const QRect edges = box.intersected(image.rect());
    auto consider = [&](int x, int y) {
        const QColor pixel = QColor::fromRgb(image.pixel(x, y) | 0xff000000u);
        const double r = std::min(ratio(pixel, o.inside), ratio(pixel, o.outside));
        if (r > o.ratio) {
            o.ratio = r;
            o.outline = pixel;
        }
    };
    for (int x = edges.left() + edges.width() / 4; x <= edges.right() - edges.width() / 4; ++x)
        for (int y : {edges.top(), edges.top() + 1, edges.bottom() - 1, edges.bottom()})
            consider(x, y);
    for (int y = edges.top() + edges.height() / 4; y <= edges.bottom() - edges.height() / 4; ++y)
        for (int x : {edges.left(), edges.left() + 1, edges.right() - 1, edges.right()})
            consider(x, y);
    return o;
}

} // namespace textcontrast
