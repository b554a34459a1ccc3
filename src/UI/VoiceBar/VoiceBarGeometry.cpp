#include "UI/VoiceBar/VoiceBarGeometry.h"

#include <cmath>

QSize VoiceBarGeometry::size(VoiceBarStyle style)
{
    return style == VoiceBarStyle::classic ? classicSize : notchSize;
}

QRect VoiceBarGeometry::frame(VoiceBarStyle style, const OverlayWindowing::ScreenArea &screen,
                              int safeAreaTopInset)
{
    const QSize size = VoiceBarGeometry::size(style);
    // QRect's right and bottom are inclusive: the middle and the far edge come from x + width.
    const auto middle = [](const QRect &rect) {
        return rect.x() + rect.width() / 2.0;
    };
    if (style == VoiceBarStyle::classic) {
        const int x = int(std::round(middle(screen.available) - size.width() / 2.0));
        const int bottom = screen.available.y() + screen.available.height() - classicBottomGap;
        return {x, bottom - size.height(), size.width(), size.height()};
    }
    const QRect &top = safeAreaTopInset > 0 ? screen.available : screen.frame;
    const int x = int(std::round(middle(screen.frame) - size.width() / 2.0));
    return {x, top.y(), size.width(), size.height()};
}

QRegion VoiceBarGeometry::notchShape(bool withTab, const QList<QRectF> &chips)
{
    QRegion region;
    if (withTab) {
        region = QRect(QPoint((notchSize.width() - notchTabSize.width()) / 2, 0), notchTabSize);
    }
    for (const QRectF &chip : chips) {
        region += chip.toAlignedRect();
    }
    return region;
}
