#include "UI/UpdateAlert.h"

#include "Base/AppInfo.h"
#include "Support/L10n.h"

#include "TestSupport/AlertLookChecks.h"
#include "TestSupport/Appearance.h"
#include "TestSupport/ScreenShots.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <gtest/gtest.h>

#include <functional>

namespace UpdateAlertTests {
namespace {

namespace {

class UpdateAlertTest : public testing::Test
{
protected:
    UpdateAlertTest() { L10n::shared().apply(QStringLiteral("en")); }
    ~UpdateAlertTest() override { L10n::shared().apply(QStringLiteral("en")); }

    QStringList buttons() const
    {
        QStringList texts;
        for (const QAbstractButton *button : alert.box()->buttons()) {
            texts << button->text();
        }
        return texts;
    }

    UpdateAlert alert;
};

} // namespace

TEST_F(UpdateAlertTest, EachResultOpensABoxWithoutWaitingForTheUser)
{
    alert.showUpToDate();
    ASSERT_NE(alert.box(), nullptr);
    EXPECT_TRUE(alert.box()->isVisible()) << "open() shows it and returns";
    EXPECT_EQ(alert.box()->windowTitle(), QStringLiteral("Check for Updates"));
    EXPECT_EQ(alert.box()->text(), QStringLiteral("You’re up to date"));
    EXPECT_EQ(alert.box()->informativeText(),
              QStringLiteral("Sonorvelle %1 is the newest version available.")
                  .arg(AppInfo::shortVersion()));
    EXPECT_EQ(buttons(), QStringList {"OK"});
    expectAlertLook(*alert.box());

    // A new result replaces the open box.
    const QPointer<QMessageBox> first = alert.box();
    alert.showUpdateAvailable(QStringLiteral("1.2"),
                              QUrl(QStringLiteral("https://example.org/download/1.2")), true, {});
    EXPECT_TRUE(first.isNull());
    ASSERT_NE(alert.box(), nullptr);
    EXPECT_EQ(alert.box()->text(), QStringLiteral("A new version of Sonorvelle is available"));
    EXPECT_EQ(alert.box()->informativeText(),
              QStringLiteral("Sonorvelle 1.2 is available on its download page:\n"
                             "https://example.org/download/1.2"));
    EXPECT_EQ(buttons(), (QStringList {"Open", "Later"}));
    expectAlertLook(*alert.box());
    // With SONORVELLE_SCREEN_DIR set the box is kept as "alert-update-available.png".
    keepForALook(alert.box()->grab().toImage(), QStringLiteral("alert-update-available"));

    alert.showCheckFailed();
    EXPECT_EQ(alert.box()->text(), QStringLiteral("Couldn’t check for updates"));
    EXPECT_EQ(alert.box()->informativeText(),
              QStringLiteral("The update information couldn’t be loaded. Check your internet "
                             "connection and try again later."));
    expectAlertLook(*alert.box());
    keepForALook(alert.box()->grab().toImage(), QStringLiteral("alert-update-failed-en"));

    // Dismissed by the user, the box goes away.
    alert.box()->button(QMessageBox::Ok)->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(alert.box(), nullptr);
}

TEST_F(UpdateAlertTest, TextsFollowTheInterfaceLanguageOfTheMoment)
{
    L10n::shared().apply(QStringLiteral("ja"));
    alert.showCheckFailed();
    // Read without the word joiners that keep its words whole.
    EXPECT_EQ(alert.box()->text().remove(QChar(0x2060)),
              L10n::lookup(QStringLiteral("update.failed"), AppLanguage::ja));
    EXPECT_EQ(alert.box()->informativeText().remove(QChar(0x2060)),
              L10n::lookup(QStringLiteral("update.failedDetail"), AppLanguage::ja));
    EXPECT_EQ(buttons(), QStringList {L10n::lookup(QStringLiteral("common.ok"), AppLanguage::ja)});
    keepForALook(alert.box()->grab().toImage(), QStringLiteral("alert-update-failed-ja"));

    // The window takes the menu entry's words without the ellipsis, in every language.
    for (const AppLanguage &language : AppLanguage::allCases()) {
        L10n::shared().apply(language.rawValue());
        alert.showUpToDate();
        const QString entry = L10n::lookup(QStringLiteral("menu.check_updates"), language);
        const QString title = alert.box()->windowTitle();
        EXPECT_FALSE(title.isEmpty()) << language.rawValue().toStdString();
        EXPECT_FALSE(title.endsWith(QChar(0x2026))) << title.toStdString();
        EXPECT_TRUE(entry.startsWith(title)) << title.toStdString();
    }
}

// Every result, in every language, breaks its lines between words only: Chinese and Japanese
// too ("整|理" and "页|面" cut a word), the download page's address not at all, and the text below
// a short Chinese title runs more than ten characters a line. With SONORVELLE_SCREEN_DIR set the
// new version's box in Japanese and Simplified Chinese is kept as
// "alert-update-<language>-<light or dark>.png".
TEST_F(UpdateAlertTest, EveryResultKeepsItsWordsWholeOnReadableLinesInEveryLanguage)
{
    const QPalette original = QGuiApplication::palette();
    const QUrl page(QStringLiteral("https://downloads.sonorvelle.org/linux/sonorvelle-2.14.3"));
    for (const AppLanguage &language : AppLanguage::allCases()) {
        L10n::shared().apply(language.rawValue());
        const struct
        {
            const char *name;
            std::function<void()> show;
        } results[] = {
            {"up to date",
             [&] {
                 alert.showUpToDate();
             }},
            {"a new version",
             [&] {
                 alert.showUpdateAvailable(QStringLiteral("2.14.3"), page, true, {});
             }},
            {"a failed check",
             [&] {
                 alert.showCheckFailed();
             }},
        };
        for (const auto &result : results) {
            SCOPED_TRACE(language.rawValue().toStdString() + " " + result.name);
            result.show();
            ASSERT_NE(alert.box(), nullptr);
            expectWholeWordsOnReadableLines(*alert.box());
        }
        if (language != AppLanguage::ja && language != AppLanguage::zhHans) {
            continue;
        }
        for (const bool dark : {false, true}) {
            useAppearance(dark, original);
            alert.showUpdateAvailable(QStringLiteral("2.14.3"), page, true, {});
            keepForALook(alert.box()->grab().toImage(),
                         QStringLiteral("alert-update-%1-%2")
                             .arg(language.rawValue(),
                                  dark ? QStringLiteral("dark") : QStringLiteral("light")));
        }
        QGuiApplication::setPalette(original);
    }
}

// A version string comes from the feed: markup in it is shown as the characters it is made of,
// and nothing in it becomes a link to click.
TEST_F(UpdateAlertTest, TheFeedsVersionShowsAsPlainText)
{
    const QString markup = QStringLiteral(R"(<a href="file:///etc/passwd">1.2</a> <b>now</b>)");
    alert.showUpdateAvailable(markup, QUrl(QStringLiteral("https://example.org/d")), true, {});
    ASSERT_NE(alert.box(), nullptr);
    int holding = 0;
    for (const QLabel *label : alert.box()->findChildren<QLabel *>()) {
        if (!label->text().contains(QStringLiteral("file:///etc/passwd"))) {
            continue;
        }
        ++holding;
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_FALSE(label->openExternalLinks());
        EXPECT_TRUE(label->text().contains(markup));
    }
    EXPECT_EQ(holding, 1);
}

// The download page opens on the user's click, never by itself; a box that the schedule opens
// leaves the keyboard where the user types.
TEST_F(UpdateAlertTest, TheDownloadPageOpensOnlyOnTheUsersClick)
{
    for (const bool askedByUser : {true, false}) {
        SCOPED_TRACE(askedByUser ? "asked by the user" : "found by the schedule");
        int opened = 0;
        alert.showUpdateAvailable(QStringLiteral("1.2"),
                                  QUrl(QStringLiteral("https://example.org/download/1.2")),
                                  askedByUser, [&] { ++opened; });
        ASSERT_NE(alert.box(), nullptr);
        EXPECT_EQ(opened, 0);
        EXPECT_EQ(alert.box()->testAttribute(Qt::WA_ShowWithoutActivating), !askedByUser);
        QAbstractButton *open = nullptr;
        for (QAbstractButton *button : alert.box()->buttons()) {
            if (button->text() == QStringLiteral("Open")) {
                open = button;
            }
        }
        ASSERT_NE(open, nullptr);
        open->click();
        EXPECT_EQ(opened, 1);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

} // namespace
} // namespace UpdateAlertTests
