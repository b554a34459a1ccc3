#include "Platform/Qt/AlertLook.h"

#include "Base/AppInfo.h"

#include <QAbstractButton>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>

namespace AlertLook {

namespace {

constexpr int iconSide = 64;

} // namespace

void apply(QMessageBox &box)
{
    box.setIconPixmap(QIcon(AppInfo::iconFile()).pixmap(iconSide, iconSide));
    // The box's main label: its message, which a desktop's alert sets in bold.
    if (auto *message = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_label"))) {
        QFont bold = message->font();
        bold.setBold(true);
        message->setFont(bold);
    }
    for (QAbstractButton *button : box.buttons()) {
        button->setIcon(QIcon());
    }
}

} // namespace AlertLook
