#pragma once

#include <QProxyStyle>

// The tray menu's look: the application's style, but with the check box of a checkable entry
// (Pause) drawn in the entry's own text colour. The stock box takes its frame from the window
// colour, which under a dark desktop palette leaves an unticked box next to invisible on the dark
// menu. A greyed-out entry is drawn once, in the palette's disabled text colour: the etched look
// draws it a second time one pixel off in the palette's light colour, which on a dark menu reads
// as a smear. Main thread only.
class TrayMenuStyle : public QProxyStyle
{
public:
    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption *option = nullptr,
                  const QWidget *widget = nullptr,
                  QStyleHintReturn *returnData = nullptr) const override;
};
