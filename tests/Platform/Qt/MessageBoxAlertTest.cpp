#include "Platform/Qt/MessageBoxAlert.h"

#include "Support/L10n.h"

#include "TestSupport/AlertLookChecks.h"
#include "TestSupport/QtPrinters.h"
#include "TestSupport/RunningAlert.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

#include <optional>

namespace MessageBoxAlertTests {
namespace {

namespace {

// The alert is shown without a nested event loop: the caller's loop keeps running while it waits,
// and the chosen button's index comes back. It carries the application's icon and a bold title.
TEST(MessageBoxAlert, ShowsTheTextsAndAnswersWithTheChosenButton)
{
    MessageBoxAlert alert;
    struct Case
    {
        int click; // -1: close with Escape
        int expected;
    };
    for (const Case c : {Case {0, 0}, Case {1, 1}, Case {-1, 1}}) {
        RunningAlert running;
        ASSERT_TRUE(running.start(alert,
                                  {QStringLiteral("Title text"),
                                   QStringLiteral("Body text"),
                                   {QStringLiteral("Sign in"), QStringLiteral("Later")}},
                                  2000));
        QMessageBox *box = running.box;
        const std::optional<int> &answer = running.answer;
        EXPECT_FALSE(answer.has_value()) << "answered before the user chose";
        EXPECT_EQ(box->text(), QStringLiteral("Title text"));
        EXPECT_EQ(box->informativeText(), QStringLiteral("Body text"));
        expectAlertLook(*box);
        const QList<QAbstractButton *> buttons = box->buttons();
        ASSERT_EQ(buttons.size(), 2);
        QAbstractButton *signIn = nullptr;
        QAbstractButton *later = nullptr;
        for (QAbstractButton *button : buttons) {
            (button->text() == QStringLiteral("Sign in") ? signIn : later) = button;
        }
        ASSERT_TRUE(signIn && later);
        EXPECT_EQ(box->defaultButton(), signIn);

        if (c.click == 0) {
            signIn->click();
        } else if (c.click == 1) {
            later->click();
        } else {
            QTest::keyClick(box, Qt::Key_Escape);
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 2000));
        EXPECT_EQ(*answer, c.expected) << "click " << c.click;
        QTest::qWait(10);
        EXPECT_EQ(openMessageBox(), nullptr);
    }
}

// The sign-in question as the application asks it, in both appearances, in English, German (long
// words), Japanese and Chinese: the application's icon and a bold title each time, the whole
// message inside the box, its lines broken between words only ("す。" never alone on the last)
// and the text below the title on lines of a readable length. With SONORVELLE_SCREEN_DIR set each
// is kept as "alert-signin-<language>-<light or dark>.png".
TEST(MessageBoxAlert, TheSignInQuestionKeepsItsLookInBothAppearancesAndLanguages)
{
    const QPalette original = QGuiApplication::palette();
    const QString dir = qEnvironmentVariable("SONORVELLE_SCREEN_DIR");
    MessageBoxAlert alert;
    for (const bool dark : {false, true}) {
        QGuiApplication::setPalette(dark ? QPalette(QColor(45, 45, 45)) : original);
        for (const char *code : {"en", "de", "ja", "zh-Hans", "zh-Hant"}) {
            SCOPED_TRACE(std::string(code) + (dark ? " dark" : " light"));
            L10n::shared().apply(QString::fromLatin1(code));
            auto text = [](const char *key) {
                return L10n::shared().string(QString::fromLatin1(key));
            };
            RunningAlert running;
            ASSERT_TRUE(running.start(alert,
                                      {text("cloud.signInRequired"),
                                       text("cloud.signInRequiredBody"),
                                       {text("clean.signIn"), text("common.later")}},
                                      2000));
            QMessageBox *box = running.box;
            const std::optional<int> &answer = running.answer;
            ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
            expectAlertLook(*box);
            expectWholeWordsOnReadableLines(*box);
            for (const QLabel *label : box->findChildren<QLabel *>()) {
                if (label->isVisible()) {
                    EXPECT_TRUE(
                        box->rect().contains(QRect(label->mapTo(box, QPoint(0, 0)), label->size())))
                        << label->text().toStdString();
                }
            }
            if (!dir.isEmpty()) {
                box->grab().save(QStringLiteral("%1/alert-signin-%2-%3.png")
                                     .arg(dir, QString::fromLatin1(code),
                                          dark ? QStringLiteral("dark") : QStringLiteral("light")));
            }
            QTest::keyClick(box, Qt::Key_Escape);
            ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 2000));
        }
    }
    QGuiApplication::setPalette(original);
    L10n::shared().apply(QStringLiteral("en"));
}

} // namespace

} // namespace
} // namespace MessageBoxAlertTests
