#include "Platform/Qt/AlertLook.h"

#include "Base/AppInfo.h"

#include <QAbstractButton>
#include <QLayout>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>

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

} // namespace

void apply(QMessageBox &box)
{
    // Setting the icon lays the box out anew, so the room is set after it.
    box.setIconPixmap(QIcon(AppInfo::iconFile()).pixmap(iconSide, iconSide));
    setPixelSize(box.findChild<QLabel *>(QStringLiteral("qt_msgbox_label")), messageSize, true);
    setPixelSize(box.findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel")),
                 informativeSize, false);
    if (QLayout *layout = box.layout()) {
        layout->setContentsMargins(margin, margin, margin, margin);
    }
    for (QAbstractButton *button : box.buttons()) {
        button->setIcon(QIcon());
    }
}

} // namespace AlertLook
