// The overlays as the application builds them, on the real display under the real window manager:
// the notch and the classic bar, a toast in each style and the answer card. Each draws its own
// shape on a window that is transparent around it, so each must ask the compositor, on the window
// the compositor reads (the outermost one: the panel past the window manager, else the frame the
// window manager put it in), for no shadow of the window's rectangle; a shadow would show a grey
// box around the notch tab and light square corners around the rounded ones. With
// SONORVELLE_SCREEN_DIR set each is also kept as a picture of the screen around it, for a look
// under a compositor (run the suite on a display with one).

#include "Core/DictationRig.h"
#include "Fakes/FakeAnswerSpeaker.h"
#include "Fakes/TestAppSettings.h"
#include "Integration/X11TestSupport.h"
#include "Platform/X11/X11OverlayWindowing.h"
#include "Platform/X11/X11Pasteboard.h"
#include "Support/L10n.h"
#include "UI/AnswerCard/AnswerCardController.h"
#include "UI/AnswerCard/AnswerCardPanel.h"
#include "UI/VoiceBar/QuickVoiceBarPanel.h"
#include "UI/VoiceBar/QuickVoiceBarPanelFactory.h"
#include "UI/VoiceBar/VoiceBarGeometry.h"
#include "UI/VoiceBar/VoiceBarModel.h"

#include "TestSupport/ScreenShots.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace OverlayShadowTests {

using namespace std::chrono_literals;

namespace {

constexpr int answerTimeoutMs = 10000;

// The compositor's shadow property on the outermost window around `window`, absent when unset.
std::optional<uint32_t> compositorShadowOf(const QWindow &window)
{
    XcbConnection connection(xcb_connect(nullptr, nullptr));
    xcb_connection_t *x = connection.get();
    auto id = xcb_window_t(window.winId());
    for (;;) {
        std::unique_ptr<xcb_query_tree_reply_t, decltype(&free)> tree(
            xcb_query_tree_reply(x, xcb_query_tree(x, id), nullptr), &free);
        if (!tree || tree->parent == XCB_WINDOW_NONE || tree->parent == tree->root) {
            break;
        }
        id = tree->parent;
    }
    return cardinalProperty(x, id, internAtom(x, "_COMPTON_SHADOW"));
}

// The screen around `window`, as a compositor shows it.
QImage screenAround(const QWindow &window)
{
    const QRect area = window.geometry()
                           .adjusted(-32, -32, 32, 32)
                           .intersected(QGuiApplication::primaryScreen()->geometry());
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
        .toImage();
}

class OverlayShadowTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"))
            << "X11 display: the integration tests need the display scripts/test starts";
        L10n::shared().apply(QStringLiteral("en"));
        // A light desktop, on which a shadow shows best.
        paintDesktop(qRgb(232, 232, 236));
    }

    void TearDown() override
    {
        EXPECT_TRUE(m_factory.qmlWarnings().isEmpty())
            << m_factory.qmlWarnings().join(u'\n').toStdString();
        paintDesktop(qRgb(0, 0, 0));
    }

    // Shows a voice bar window where the controller puts it and waits until it rests on screen.
    void open(QuickVoiceBarPanel &panel, VoiceBarStyle style)
    {
        const QScreen *screen = QGuiApplication::primaryScreen();
        panel.setFrame(
            VoiceBarGeometry::frame(style, {screen->geometry(), screen->availableGeometry()}));
        panel.orderFront();
        panel.fade(1, 1ms, true);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel.window(), answerTimeoutMs));
        settle();
    }

    // Long enough for the window manager to have framed the window and a compositor to have
    // drawn it.
    static void settle()
    {
        DictationRig::pump();
        QTest::qWait(400);
        DictationRig::pump();
    }

    DictationRig m_rig;
    VoiceBarModel m_model;
    X11OverlayWindowing m_windowing;
    QuickVoiceBarPanelFactory m_factory {m_rig.c(), m_windowing};
};

TEST_F(OverlayShadowTest, EveryOverlayAsksTheCompositorForNoShadow)
{
    m_rig.startHeld();
    m_rig.say(EngineUpdate::makeFinalized(QStringLiteral("Please send the report to Anna")));
    for (int i = 0; i < 24; ++i) {
        m_model.push(float(0.5 + 0.45 * std::sin(i * 0.7)));
    }
    const VoiceBarPanelFactory::Toast toast {
        L10n::shared().string(QStringLiteral("cloud.quotaBody")),
        VoiceBarPanelFactory::Symbol::info, VoiceBarPanelFactory::Tint::secondary};
    for (const VoiceBarStyle style : {VoiceBarStyle::notch, VoiceBarStyle::classic}) {
        const QString name = RawEnum::rawValue(style);
        SCOPED_TRACE(name.toStdString());
        auto bar = m_factory.makeQuickBar(style, m_model);
        open(*bar, style);
        EXPECT_EQ(compositorShadowOf(bar->window()), 0u) << "the bar";
        keepForALook(screenAround(bar->window()), QStringLiteral("overlay-%1-bar").arg(name));
        bar->orderOut();

        auto notice = m_factory.makeQuickToast(style, toast);
        open(*notice, style);
        EXPECT_EQ(compositorShadowOf(notice->window()), 0u) << "the toast";
        keepForALook(screenAround(notice->window()), QStringLiteral("overlay-%1-toast").arg(name));
        notice->orderOut();
    }
    m_rig.c().cancel(true);

    // The card is a window the window manager frames, made anew at every show.
    TestAppSettings settings {true};
    X11Pasteboard pasteboard;
    AnswerCardController::Services services;
    services.settings = settings.settings.get();
    services.l10n = &L10n::shared();
    services.clock = &Clock::system();
    services.windowing = &m_windowing;
    services.pasteboard = &pasteboard;
    AnswerCardController card(services, std::make_unique<FakeAnswerSpeaker>());
    for (int show = 0; show < 2; ++show) {
        SCOPED_TRACE(show == 0 ? "the card" : "the card shown again");
        card.show(QStringLiteral("What is the capital of Australia?"),
                  QStringLiteral("Canberra is the capital of Australia. It was chosen as a "
                                 "compromise between Sydney and Melbourne."));
        AnswerCardPanel *panel = card.panel();
        ASSERT_NE(panel, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel, answerTimeoutMs));
        ASSERT_TRUE(QTest::qWaitFor([panel] { return panel->opacity() >= 1; }, answerTimeoutMs));
        settle();
        EXPECT_EQ(compositorShadowOf(*panel), 0u);
        if (show == 0) {
            keepForALook(screenAround(*panel), QStringLiteral("overlay-answer-card"));
        }
    }
    card.dismiss();
    EXPECT_TRUE(card.qmlWarnings().isEmpty()) << card.qmlWarnings().join(u'\n').toStdString();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

} // namespace OverlayShadowTests
