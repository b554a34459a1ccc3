#pragma once

#include "Base/AppInfo.h"

#include <QAbstractButton>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <gtest/gtest.h>

// An alert shows the application's own icon (not a stock symbol), its message in bold, and
// buttons with words alone.
inline void expectAlertLook(const QMessageBox &box)
{
    const QImage shown = box.iconPixmap().toImage();
    ASSERT_FALSE(shown.isNull()) << "no icon";
    const QImage own = QIcon(AppInfo::iconFile()).pixmap(shown.size()).toImage();
    ASSERT_FALSE(own.isNull()) << "the application's icon is missing from the resources";
    EXPECT_TRUE(shown.convertToFormat(QImage::Format_ARGB32)
                == own.convertToFormat(QImage::Format_ARGB32))
        << "the icon is not the application's";
    EXPECT_GE(shown.width(), 48);
    const auto *message = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(message->font().bold()) << "the message is not in bold";
    for (const QAbstractButton *button : box.buttons()) {
        EXPECT_TRUE(button->icon().isNull()) << button->text().toStdString();
    }
}
