#include "Platform/Qt/AlertLook.h"

#include "Base/AppInfo.h"
#include "Support/L10n.h"

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QIcon>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>

#include <algorithm>
#include <cmath>

namespace AlertLook {

namespace {

constexpr int iconSide = 64;

void setPixelSize(QWidget *widget, int size, bool bold)
{
    if (!widget) {
        return;
    }
    QFont font = widget->font();
    font.setPixelSize(size);
    font.setBold(bold);
    widget->setFont(font);
}

// Whether `line` is one word of letters without spaces, such as a web address or a path: the
// layout would break it after a slash or a dot, and it is no longer to be copied or read then.
bool unbrokenWord(QStringView line)
{
    if (line.isEmpty()) {
        return false;
    }
    for (const QChar c : line) {
        if (c.isSpace() || c.script() == QChar::Script_Han || c.script() == QChar::Script_Hiragana
            || c.script() == QChar::Script_Katakana || c.script() == QChar::Script_Hangul) {
            return false;
        }
    }
    return true;
}

// The informative text at least bodyWidth wide, and as wide as each of its lines that is one word
// (up to widestBody).
void setBodyWidth(QLabel *informative)
{
    if (!informative) {
        return;
    }
    int width = bodyWidth;
    const QFontMetricsF metrics(informative->font());
    const QString text = informative->text();
    for (const QStringView line : QStringView(text).split(u'\n')) {
        if (unbrokenWord(line)) {
            width = std::max(width, int(std::ceil(metrics.horizontalAdvance(line.toString()))) + 1);
        }
    }
    informative->setMinimumWidth(std::min(width, widestBody));
}

} // namespace

void apply(QMessageBox &box)
{
    // The texts are those of the interface tables, with a version or a reason filled in.
    const L10n &l10n = L10n::shared();
    box.setText(l10n.wrapped(box.text()));
    if (!box.informativeText().isEmpty()) {
        box.setInformativeText(l10n.wrapped(box.informativeText()));
    }
    // Setting the icon lays the box out anew, so the room is set after it.
    box.setIconPixmap(QIcon(AppInfo::iconFile()).pixmap(iconSide, iconSide));
    setPixelSize(box.findChild<QLabel *>(QStringLiteral("qt_msgbox_label")), messageSize, true);
    auto *informative = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"));
    setPixelSize(informative, informativeSize, false);
    setBodyWidth(informative);
    if (QLayout *layout = box.layout()) {
        layout->setContentsMargins(margin, margin, margin, margin);
    }
    for (QAbstractButton *button : box.buttons()) {
        button->setIcon(QIcon());
    }
}

} // namespace AlertLook
