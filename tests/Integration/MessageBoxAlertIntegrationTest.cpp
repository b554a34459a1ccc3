// The application's alert on the real display under the real window manager, asking the sign-in
// question. Over another application's field it comes up without taking the field's keyboard;
// over a window of the application itself, which the alert then blocks, it takes the keyboard as
// any modal dialog does. Either way a user's click on it, on its text or straight on a button,
// answers without Qt printing a single warning.

#include "Integration/PasteTarget.h"
#include "Integration/X11TestSupport.h"
#include "Platform/Qt/MessageBoxAlert.h"
#include "Support/L10n.h"
#include "UI/UpdateAlert.h"

#include "TestSupport/QtWarnings.h"
#include "TestSupport/RunningAlert.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTest>

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <optional>

namespace MessageBoxAlertIntegrationTests {

namespace {

constexpr int answerTimeoutMs = 10000;

// The centre of `widget` on the screen.
QPoint centreOf(const QWidget &widget)
{
    return widget.mapToGlobal(widget.rect().center());
}

// Shows `window` as a window of the application itself with the keyboard (the settings, say);
// false when the window manager did not make it active.
bool showActive(QWidget &window)
{
    window.setGeometry(700, 420, 320, 200);
    window.show();
    window.activateWindow();
    return QTest::qWaitForWindowActive(&window, answerTimeoutMs);
}

// Waits long enough for a window manager that would move the focus to have done it.
void settle()
{
    QTest::qWait(300);
}

TEST(MessageBoxAlertIntegration,
     TakesTheKeyboardOnlyFromItsOwnApplicationAndAnswersAClickWithoutAWarning)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"))
        << "X11 display: the integration tests need the display scripts/test starts";
    L10n::shared().apply(QStringLiteral("en"));
    auto text = [](const char *key) {
        return L10n::shared().string(QString::fromLatin1(key));
    };
    struct Case
    {
        const char *name;
        // Whether a window of the application itself (the settings, say) has the keyboard when
        // the alert comes up, rather than another application's field.
        bool fromOwnWindow;
        // Whether the user clicks the alert's text before its button.
        bool turnsToItFirst;
        int button;
    };
    for (const Case &c :
         {Case {"over a field, straight on Sign in", false, false, 0},
          Case {"over a field, straight on Later", false, false, 1},
          Case {"over a field, on the text, then on Sign in", false, true, 0},
          Case {"over its own window, on Sign in", true, false, 0},
          Case {"over its own window, on the text, then on Later", true, true, 1}}) {
        SCOPED_TRACE(c.name);
        PasteTarget target;
        ASSERT_TRUE(target.start()) << "the text field fixture did not start";
        xcb_window_t field = 0;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (field = activeWindow()) != 0; }, answerTimeoutMs))
            << "window manager: no active window after the fixture started";
        QWidget own;
        if (c.fromOwnWindow) {
            ASSERT_TRUE(showActive(own));
        }

        QtWarnings warnings;
        MessageBoxAlert alert;
        RunningAlert running;
        ASSERT_TRUE(running.start(alert,
                                  {text("cloud.signInRequired"),
                                   text("cloud.signInRequiredBody"),
                                   {text("clean.signIn"), text("common.later")}},
                                  answerTimeoutMs));
        QMessageBox *box = running.box;
        const std::optional<int> &answer = running.answer;
        ASSERT_TRUE(QTest::qWaitForWindowExposed(box, answerTimeoutMs));
        settle();
        if (c.fromOwnWindow) {
            EXPECT_EQ(activeWindow(), xcb_window_t(box->winId()))
                << "the alert left the keyboard with the window it blocks";
        } else {
            EXPECT_EQ(activeWindow(), field) << "the alert took the keyboard as it came up";
        }

        if (c.turnsToItFirst) {
            auto *message = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
            ASSERT_NE(message, nullptr);
            ASSERT_TRUE(clickAt(centreOf(*message)));
            settle();
            EXPECT_FALSE(answer.has_value());
            EXPECT_EQ(activeWindow(), xcb_window_t(box->winId()))
                << "a click on the alert left it without the keyboard";
        }
        const QString wanted = c.button == 0 ? text("clean.signIn") : text("common.later");
        QAbstractButton *button = nullptr;
        for (QAbstractButton *candidate : box->buttons()) {
            button = candidate->text() == wanted ? candidate : button;
        }
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(clickAt(centreOf(*button)));
        ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, answerTimeoutMs))
            << "the click never reached the button";
        EXPECT_EQ(*answer, c.button);
        settle();
        EXPECT_EQ(openMessageBox(), nullptr);
        EXPECT_TRUE(warnings.messages().isEmpty()) << warnings.messages().join(u'\n').toStdString();
    }
}

// The result of a scheduled check for updates comes up by itself too: over a window of the
// application, which it blocks, it takes the keyboard (typed there, the keys would go nowhere) and
// answers a click without a warning.
TEST(MessageBoxAlertIntegration,
     AScheduledUpdateAlertOverItsOwnWindowTakesTheKeyboardAndAnswersAClick)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"))
        << "X11 display: the integration tests need the display scripts/test starts";
    QWidget own;
    ASSERT_TRUE(showActive(own));

    QtWarnings warnings;
    UpdateAlert alert;
    alert.showUpdateAvailable(QStringLiteral("9.9"), QUrl(QStringLiteral("https://example.org/d")),
                              false, [] {});
    QMessageBox *box = alert.box();
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box, answerTimeoutMs));
    settle();
    EXPECT_EQ(activeWindow(), xcb_window_t(box->winId()))
        << "the alert left the keyboard with the window it blocks";
    QAbstractButton *later = nullptr;
    for (QAbstractButton *candidate : box->buttons()) {
        later = candidate->text() == L10n::shared().string(QStringLiteral("common.later"))
            ? candidate
            : later;
    }
    ASSERT_NE(later, nullptr);
    ASSERT_TRUE(clickAt(centreOf(*later)));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !alert.box() || !alert.box()->isVisible(); }, answerTimeoutMs))
        << "the click never reached the button";
    EXPECT_TRUE(warnings.messages().isEmpty()) << warnings.messages().join(u'\n').toStdString();
}

} // namespace

} // namespace MessageBoxAlertIntegrationTests
