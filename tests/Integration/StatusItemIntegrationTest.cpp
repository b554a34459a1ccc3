// The status item under a real tray host (trayer, started by scripts/test): the icon is embedded
// and drawn in the panel, a click on it opens the menu built for that opening, and its settings
// entry opens the settings window.

#include "Fakes/FakeUrlOpener.h"
#include "Core/Insertion/TextInserter.h"
#include "Integration/PasteTarget.h"
#include "Integration/X11TestSupport.h"
#include "Platform/X11/X11Keyboard.h"
#include "Platform/X11/X11Pasteboard.h"
#include "Platform/TrayPanel.h"
#include "Platform/X11/X11TrayPanel.h"
#include "Support/L10n.h"
#include "TestSupport/Appearance.h"
#include "UI/Settings/SettingsRouter.h"
#include "UI/Settings/SettingsWindowController.h"
#include "UI/StatusItem/StatusButton.h"
#include "UI/StatusItem/StatusItemController.h"
#include "UI/StatusItem/StatusMenuRig.h"

#include "UI/Theme.h"
#include <QQuickView>

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTest>
#include <QWidget>
#include <QtCore/qtestsupport_core.h>

#include <QCoro/QCoroTask>

#include <cstdio>
#include <gtest/gtest.h>
#include <optional>

#include <memory>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

namespace StatusItemIntegrationTests {

namespace {

constexpr int answerTimeoutMs = 10000;

// Where the tray host shows the icon, in screen coordinates: Qt does not learn where the host puts
// the window it embeds, so ask the X server. Empty when the icon's window is not found.
QRect iconArea()
{
    QWidget *iconWindow = nullptr;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (qstrcmp(widget->metaObject()->className(), "QSystemTrayIconSys") == 0
            && widget->isVisible()) {
            iconWindow = widget;
        }
    }
    if (!iconWindow) {
        return {};
    }
    std::unique_ptr<xcb_connection_t, XcbDisconnect> connection(xcb_connect(nullptr, nullptr));
    if (!connection || xcb_connection_has_error(connection.get())) {
        return {};
    }
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection.get())).data;
    const auto cookie = xcb_translate_coordinates(
        connection.get(), xcb_window_t(iconWindow->winId()), screen->root, 0, 0);
    std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&free)> reply(
        xcb_translate_coordinates_reply(connection.get(), cookie, nullptr), &free);
    if (!reply) {
        return {};
    }
    return QRect(QPoint(reply->dst_x, reply->dst_y), iconWindow->size());
}

// The host resizes its panel for the new icon and the window manager moves the panel when it gets
// to it (seconds, while it grabs its keys again after a keymap change): `area` becomes where the
// icon shows once the window manager has caught up.
void waitUntilThePanelStandsStill(QRect &area)
{
    ASSERT_TRUE(windowManagerCaughtUp(answerTimeoutMs)) << "the window manager never caught up";
    area = iconArea();
    ASSERT_FALSE(area.isEmpty()) << "the status icon left the panel";
}

// Waits for the tray host to show `tray` in its panel and for the panel to stand still: `area`
// becomes where the icon shows.
void waitForTheIconInThePanel(const QSystemTrayIcon &tray, QRect &area)
{
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            area = iconArea();
            return tray.isVisible() && !area.isEmpty() && area.topLeft() != QPoint(0, 0);
        },
        answerTimeoutMs))
        << "tray host: the status icon was not embedded in the panel";
    ASSERT_NO_FATAL_FAILURE(waitUntilThePanelStandsStill(area));
}

// How many pixels of the image are close to the colour.
int pixelsNear(const QImage &image, const QColor &colour)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            count += std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green())
                    + std::abs(c.blue() - colour.blue())
                < 60;
        }
    }
    return count;
}

} // namespace

TEST(StatusItemIntegration, TheIconShowsInTheTrayAndAClickOpensTheMenu)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"))
        << "X11 display: scripts/test starts Xvfb and sets DISPLAY";
    ASSERT_TRUE(
        QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, answerTimeoutMs))
        << "tray host: no system tray (trayer not running)";

    StatusMenuRig env;
    env.setTrusted(false);
    // The real settings window, which the menu's "Settings…" opens.
    SettingsRouter router;
    FakeUrlOpener opener;
    SettingsWindowController::Services windowServices;
    windowServices.settings = &env.rig.appSettings();
    windowServices.l10n = &L10n::shared();
    windowServices.router = &router;
    windowServices.clock = &env.rig.clock;
    windowServices.microphones = &env.microphones;
    windowServices.urlOpener = &opener;
    windowServices.shortVersion = QStringLiteral("2.0");
    SettingsWindowController settingsWindow(windowServices);
    StatusMenuModel::Services menuServices = env.services();
    menuServices.settingsWindow = &settingsWindow;
    StatusItemController item(menuServices, env.rig.clock);
    QSystemTrayIcon &tray = item.trayIcon();

    QRect area;
    ASSERT_NO_FATAL_FAILURE(waitForTheIconInThePanel(tray, area));
    EXPECT_EQ(tray.toolTip(), QStringLiteral("Sonorvelle — Permissions Required"));

    // The panel shows the glyph and the red badge.
    QScreen *screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    QImage shown;
    const QColor badgeRed(255, 59, 48);
    const bool drawn = QTest::qWaitFor(
        [&] {
            shown =
                screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
            return pixelsNear(shown, badgeRed) > 0;
        },
        answerTimeoutMs);
    EXPECT_TRUE(drawn) << "the badge is not on screen at " << area.x() << "," << area.y() << " "
                       << area.width() << "x" << area.height();
    const QColor ink = TrayPanel::inkOn(screenPixel(area.bottomLeft()));
    EXPECT_GT(pixelsNear(shown, ink), 0) << "no glyph on screen";

    // A click opens the menu, built for this opening.
    ASSERT_TRUE(clickAt(area.center())) << "XTest: the click could not be sent";
    const bool opened = QTest::qWaitFor([&] { return item.menu().isVisible(); }, answerTimeoutMs);
    EXPECT_TRUE(opened) << "the menu did not open on a click";
    // Shown for Qt is not yet on screen: a click before the server maps the menu misses it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&item.menu(), answerTimeoutMs));
    EXPECT_EQ(item.menu().actions().size(), 13);

    // A click on "Settings…" in the open menu opens the settings window.
    QAction *settingsEntry = nullptr;
    for (QAction *action : item.menu().actions()) {
        if (action->text() == QStringLiteral("Settings…")) {
            settingsEntry = action;
        }
    }
    ASSERT_NE(settingsEntry, nullptr);
    const QPoint entry =
        item.menu().mapToGlobal(item.menu().actionGeometry(settingsEntry).center());
    ASSERT_TRUE(clickAt(entry)) << "XTest: the click could not be sent";
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return settingsWindow.window() != nullptr; }, answerTimeoutMs))
        << "the settings window was not made";
    EXPECT_TRUE(QTest::qWaitForWindowExposed(settingsWindow.window()));
    EXPECT_GE(settingsWindow.window()->width(), SettingsWindowController::minimumWidth);
    EXPECT_FALSE(item.menu().isVisible());
    settingsWindow.window()->close();
}

// Types `text` into the target, clicks the tray icon once typing has begun, holds the menu open a
// while, then closes it or cancels the run. A target that stops reading for `freezeMs` as the
// click goes out keeps the typer waiting for it to read its keys before the next batch of spare
// keys; the menu stays open until the target has read them.
void typeWhileTheMenuOpens(StatusItemController &item, const QRect &area, TextInserter &inserter,
                           PasteTarget &target, const QString &text, bool cancelled, int freezeMs)
{
    ASSERT_TRUE(target.clear());
    SessionContext session;
    auto typing = inserter.type(text, session);
    ASSERT_TRUE(QTest::qWaitFor([&] { return target.text().size() >= 10; }, answerTimeoutMs))
        << "typing did not begin; the field holds: " << target.text().toStdString();
    if (freezeMs > 0) {
        target.send("freeze " + QByteArray::number(freezeMs));
        ASSERT_TRUE(QTest::qWaitFor([&] { return target.hasSaid("freezing"); }, answerTimeoutMs));
        // By then the typer has sent what it could without the target reading, and waits.
        QTest::qWait(freezeMs / 3);
    }

    ASSERT_TRUE(clickAt(area.center())) << "XTest: the click could not be sent";
    const bool opened = QTest::qWaitFor([&] { return item.menu().isVisible(); }, answerTimeoutMs);
    const bool typingWhenOpened = !typing.isReady();
    ASSERT_TRUE(opened) << "the menu did not open on a click";
    EXPECT_TRUE(typingWhenOpened) << "the menu opened only once the typing had ended";
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&item.menu(), answerTimeoutMs));
    if (freezeMs > 0) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return target.hasSaid("thawed"); }, answerTimeoutMs));
        ASSERT_TRUE(item.menu().isVisible()) << "the menu closed by itself";
    }
    // Open a while, as a user reading it holds it: the field gets nothing meanwhile.
    QTest::qWait(100);
    const QString whileOpen = target.text();
    QTest::qWait(400);
    EXPECT_EQ(target.text(), whileOpen) << "keys went out while the menu held the keyboard";
    EXPECT_TRUE(text.startsWith(whileOpen)) << "the field holds: " << whileOpen.toStdString();
    if (cancelled) {
        session.cancellation.cancel();
    }
    item.menu().close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return typing.isReady(); }, answerTimeoutMs));
    EXPECT_EQ(QCoro::waitFor(std::move(typing)),
              cancelled ? InsertionOutcome::cutShort : InsertionOutcome::inserted);
    if (cancelled) {
        QTest::qWait(300);
        EXPECT_EQ(target.text(), whileOpen) << "keys went out after the cancel";
    } else {
        EXPECT_TRUE(target.waitForText(text, answerTimeoutMs))
            << "keys were lost while the menu was open; the field holds: "
            << target.text().toStdString();
    }
    EXPECT_TRUE(keysDown().isEmpty()) << "a key was left pressed";
}

// The user clicks the tray icon while a long text is typed into another window: the menu opens
// while the keys still go out (the application answers between any two keys). While it is open it
// holds the keyboard, so no key goes out: none lands in the menu, where a space would even choose
// the entry under the pointer. Closed, the typing goes on and the whole text arrives, the first
// key after it too; cancelled while it is open (its Cancel), the run stops there, and the field
// holds what arrived before. A text with characters the keymap has no key for is typed through
// spare keys bound in batches: each keymap change keeps the window manager busy, and it may hold
// the click until the typer waits for the window to read its keys before the next batch.
TEST(StatusItemIntegration, TheMenuOpensWhileALongTextIsTypedAndTakesNoneOfItsKeys)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    ASSERT_TRUE(
        QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, answerTimeoutMs))
        << "tray host: no system tray (trayer not running)";
    StatusMenuRig env;
    StatusItemController item(env.services(), env.rig.clock);
    QRect area;
    ASSERT_NO_FATAL_FAILURE(waitForTheIconInThePanel(item.trayIcon(), area));

    PasteTarget target(answerTimeoutMs);
    ASSERT_TRUE(target.start()) << "fixture sonorvelle_paste_target never got the focus";
    X11Pasteboard pasteboard;
    X11Keyboard keyboard;
    ASSERT_TRUE(keyboard.isTrusted()) << "XTest: the keyboard layer cannot send keys";
    TextInserter inserter(pasteboard, keyboard, Clock::system());
    inserter.setKeyboardTaken([] { return QApplication::activePopupWidget() != nullptr; });

    struct Case
    {
        const char *name;
        QString text;
        int freezeMs;
    };
    const QList<Case> texts {
        {"keys of its own", QStringLiteral("words typed one by one ").repeated(12), 0},
        {"spare keys bound in batches, the click handled while the typer waits for the window",
         QStringLiteral("東京は晴れです。我们今天去北京吃饭，很好吃。한국어도 입력합니다. "
                        "Ελληνικά: Θέλω να πω. Русский текст: Москва, ещё ёж. ")
             .repeated(3),
         1500},
    };
    for (const Case &t : texts) {
        for (const bool cancelled : {false, true}) {
            SCOPED_TRACE(std::string(t.name)
                         + (cancelled ? ", cancelled while the menu is open" : ", menu closed"));
            ASSERT_NO_FATAL_FAILURE(
                typeWhileTheMenuOpens(item, area, inserter, target, t.text, cancelled, t.freezeMs));
        }
    }
}

// The glyph is drawn for the panel it sits in, not for the desktop's colour scheme: under the
// scheme that would give the wrong ink (a dark theme over a light panel, or the other way round)
// the icon keeps the ink that stands out from the panel.
TEST(StatusItemIntegration, TheIconsInkStandsOutFromThePanelWhateverTheColourScheme)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    ASSERT_TRUE(
        QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, answerTimeoutMs))
        << "tray host: no system tray (trayer not running)";
    const QPalette original = QGuiApplication::palette();
    StatusMenuRig env;
    StatusItemController item(env.services(), env.rig.clock);
    QRect area;
    ASSERT_NO_FATAL_FAILURE(waitForTheIconInThePanel(item.trayIcon(), area));
    // The icon draws nothing in its lower left corner: the panel shows there.
    const QColor panel = screenPixel(area.bottomLeft());
    const QColor ink = TrayPanel::inkOn(panel);
    std::printf("panel %s, ink %s\n", qPrintable(panel.name()), qPrintable(ink.name()));
    EXPECT_EQ(TrayPanel::system().iconInk(), std::optional<QColor>(ink));

    // The scheme that on its own would pick the other ink.
    useAppearance(ink == QColor(Qt::black), original);
    ASSERT_EQ(Theme::isDark(), ink == QColor(Qt::black));
    QScreen *screen = QGuiApplication::primaryScreen();
    QImage shown;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            shown =
                screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
            return pixelsNear(shown, ink) > 8;
        },
        answerTimeoutMs))
        << "the glyph is not drawn in " << ink.name().toStdString() << " on the "
        << panel.name().toStdString() << " panel";
    QGuiApplication::setPalette(original);
}

// The panel's colour is read from the panel's own window, not from the screen's root, which holds
// none of it under a compositor: an icon in a panel of a known colour reads that colour, and an
// icon not yet in any panel reads nothing.
TEST(StatusItemIntegration, ThePanelsColourIsReadFromThePanelsOwnWindow)
{
    std::unique_ptr<xcb_connection_t, XcbDisconnect> connection(xcb_connect(nullptr, nullptr));
    ASSERT_TRUE(connection && !xcb_connection_has_error(connection.get())) << "no X11 display";
    xcb_connection_t *x = connection.get();
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
    const uint32_t panelColour = 0x3366cc;
    // A panel of its own colour, out of the window manager's hands, and an icon in it that draws
    // nothing of its own, as an embedded icon's corner.
    const xcb_window_t panel = xcb_generate_id(x);
    const uint32_t panelValues[] = {panelColour, 1};
    xcb_create_window(x, XCB_COPY_FROM_PARENT, panel, screen->root, 200, 300, 120, 30, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, panelValues);
    const xcb_window_t icon = xcb_generate_id(x);
    const uint32_t iconValues[] = {XCB_BACK_PIXMAP_PARENT_RELATIVE};
    xcb_create_window(x, XCB_COPY_FROM_PARENT, icon, panel, 40, 4, 22, 22, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXMAP,
                      iconValues);
    xcb_map_window(x, icon);
    xcb_map_window(x, panel);
    xcb_flush(x);
    std::optional<QColor> read;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            read = X11TrayPanel::panelColourUnder(x, icon);
            return read.has_value();
        },
        answerTimeoutMs));
    EXPECT_EQ(read, std::optional<QColor>(QColor(QRgb(panelColour))));
    EXPECT_EQ(X11TrayPanel::panelColourUnder(x, panel), std::nullopt)
        << "a window in no panel read a panel's colour";
    xcb_destroy_window(x, panel);
    xcb_flush(x);
}

} // namespace StatusItemIntegrationTests
