/*
 * Replaces only the drawing of a menu entry's check box, with a rounded frame and an optional tick
 * in the entry's text colour, and turns off the etched second pass over disabled text. Every other
 * primitive and hint goes to the wrapped style.
 */
#include "UI/StatusItem/TrayMenuStyle.h"

#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOption>

void TrayMenuStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option,
                                  QPainter *painter, const QWidget *widget) const
{
    // qobject_cast gives null for a null or non-menu widget, so check boxes anywhere else keep the
    // base style's look.
    if (element != PE_IndicatorCheckBox || !qobject_cast<const QMenu *>(widget)) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    // The entry's text colour, as the entry is drawn: highlighted under the pointer, dimmed when
    // it cannot be chosen.
    const QPalette::ColorGroup group =
        option->state.testFlag(State_Enabled) ? QPalette::Normal : QPalette::Disabled;
    const QColor ink = option->palette.color(
        group, option->state.testFlag(State_Selected) ? QPalette::HighlightedText : QPalette::Text);
    // The box is the option rectangle's shorter side less 2, centred in it. A 20×16 rect gives
    // side 14, offset 3 across and 1 down.
    const int side = std::min(option->rect.width(), option->rect.height()) - 2;
    const QRectF box(option->rect.x() + (option->rect.width() - side) / 2.0,
                     option->rect.y() + (option->rect.height() - side) / 2.0, side, side);

    // Saved and restored so that the pen, brush and antialiasing set here do not reach the menu's
    // later drawing.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QColor frame = ink;
    frame.setAlphaF(0.7f);
    painter->setPen(QPen(frame, 1.2));
    painter->setBrush(Qt::NoBrush);
    // The half-pixel inset keeps the 1.2 wide stroke, which is centred on the path, mostly inside
    // the box.
    painter->drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 2.5, 2.5);
    if (option->state.testFlag(State_On)) {
        QPainterPath tick;
        // The tick's points are fractions of the side, so it scales with the box. For side 14 the
        // pen is max(1.6, 1.75) = 1.75.
        tick.moveTo(box.left() + side * 0.22, box.top() + side * 0.52);
        tick.lineTo(box.left() + side * 0.42, box.top() + side * 0.72);
        tick.lineTo(box.left() + side * 0.78, box.top() + side * 0.28);
        painter->setPen(
            QPen(ink, std::max(1.6, side / 8.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter->drawPath(tick);
    }
    painter->restore();
}

int TrayMenuStyle::styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                             QStyleHintReturn *returnData) const
{
    // Returning 0 turns off etching for every widget drawn with this style, not only menus.
    if (hint == SH_EtchDisabledText) {
        return 0;
    }
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}
