#pragma once

#include <QColor>
#include <QImage>
#include <QRect>

#include <algorithm>
#include <cmath>
#include <cstdlib>

// The contrast of text against what it is drawn on, as the Web Content Accessibility Guidelines
// measure it: (L1 + 0.05) / (L2 + 0.05) of the relative luminances of the lighter and the darker
// colour, from 1 (none) to 21 (black on white). Small text wants 4.5 or more.
namespace Contrast {

inline double linear(double channel)
{
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

inline double luminance(const QColor &colour)
{
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF())
        + 0.0722 * linear(colour.blueF());
}

inline double ratio(const QColor &a, const QColor &b)
{
    const double first = luminance(a);
    const double second = luminance(b);
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

// `top`, with its own opacity, drawn over the opaque `below`.
inline QColor over(const QColor &top, const QColor &below)
{
    const double alpha = top.alphaF();
    const auto mix = [alpha](double a, double b) {
        return a * alpha + b * (1 - alpha);
    };
    return QColor::fromRgbF(float(mix(top.redF(), below.redF())),
                            float(mix(top.greenF(), below.greenF())),
                            float(mix(top.blueF(), below.blueF())));
}

// How far apart two drawn colours are: the sum of their channels' differences (0 to 765).
inline int distance(const QColor &a, const QColor &b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green())
        + std::abs(a.blue() - b.blue());
}

// The contrast of text drawn in `area` of `image` against `background`: that of its most distinct
// pixel, which a glyph's stem covers wholly (its smoothed edges lie between the two colours).
inline double ofText(const QImage &image, QRect area, const QColor &background)
{
    double best = 1;
    area &= image.rect();
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            best = std::max(best, ratio(image.pixelColor(x, y), background));
        }
    }
    return best;
}

} // namespace Contrast
