#pragma once

#include "Base/AppInfo.h"
#include "UI/Pills/SettingsTheme.h"

#include "TestSupport/LineBreaks.h"

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <gtest/gtest.h>

// An alert shows the application's own icon (not a stock symbol), its message in bold over the
// informative text in the settings window's title and subtitle sizes, every text well clear
// of the box's edges, and buttons with words alone.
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
    const SettingsTheme &theme = SettingsTheme::shared();
    EXPECT_EQ(message->font().pixelSize(), theme.property("titleSize").toInt());
    const auto *informative = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"));
    if (informative) {
        EXPECT_EQ(informative->font().pixelSize(), theme.property("subtitleSize").toInt());
        EXPECT_FALSE(informative->font().bold());
    }
    if (box.isVisible()) {
        // Measured on the box as laid out on screen: at least a card's inner room all round.
        constexpr int room = 16;
        const QRect inner = box.rect().marginsRemoved(QMargins(room, room, room, room));
        for (const QLabel *label : {message, informative}) {
            if (label && label->isVisible()) {
                EXPECT_TRUE(inner.contains(QRect(label->mapTo(&box, QPoint(0, 0)), label->size())))
                    << "too near the box's edge: " << label->text().toStdString();
            }
        }
    }
    for (const QAbstractButton *button : box.buttons()) {
        EXPECT_TRUE(button->icon().isNull()) << button->text().toStdString();
    }
}

// The texts of a shown alert break their lines between words only, in Chinese and Japanese too,
// and a web address not at all; the informative text has room for 20 ideographs a line, however
// short the message above it (a Chinese title of eight characters would leave it ten).
inline void expectWholeWordsOnReadableLines(const QMessageBox &box)
{
    for (const char *name : {"qt_msgbox_label", "qt_msgbox_informativelabel"}) {
        const auto *label = box.findChild<QLabel *>(QString::fromLatin1(name));
        if (label && label->isVisible()) {
            const QStringList breaks = LineBreaks::midWordBreaks(*label);
            EXPECT_TRUE(breaks.isEmpty())
                << label->text().toStdString() << " breaks at " << breaks.join(u"; ").toStdString();
        }
    }
    const auto *informative = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"));
    if (informative && informative->isVisible()) {
        const qreal ideograph = QFontMetricsF(informative->font()).horizontalAdvance(QChar(0x4e00));
        EXPECT_GE(informative->contentsRect().width(), 20 * ideograph)
            << "a narrow informative text: " << informative->text().toStdString();
    }
}
