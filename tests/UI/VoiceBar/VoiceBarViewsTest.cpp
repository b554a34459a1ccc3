/*
 * Drives the real QML voice bar and toast panels from a dictation controller on fakes, in
 * offscreen windows with no compositor. Each test first sets the session's state through the rig
 * (start, spoken updates, elapsed time), then opens a panel through the fixture's open(), and
 * reads the result three ways: items found by objectName, the window's size and mask, and pixels
 * from grabWindow(). The fixture switches the strings to English for the test's length and fails
 * any test whose QML logged a warning. Appearance tests save the application palette first and put
 * it back at the end.
 */
#include "Core/DictationRig.h"
#include "Platform/X11/X11OverlayWindowing.h"
#include "Support/L10n.h"
#include "UI/VoiceBar/QuickVoiceBarPanel.h"
#include "UI/VoiceBar/QuickVoiceBarPanelFactory.h"
#include "UI/VoiceBar/VoiceBarGeometry.h"
#include "UI/VoiceBar/VoiceBarModel.h"
#include "UI/VoiceBar/VoiceBarTheme.h"

#include "TestSupport/Appearance.h"
#include "TestSupport/Contrast.h"
#include "TestSupport/QuickItems.h"

#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <gtest/gtest.h>

namespace VoiceBarViewsTests {
namespace {

using namespace std::chrono_literals;

namespace {

// Depth-first, pre-order: returns the first item whose objectName matches, or null when the root
// is null or nothing matches.
QQuickItem *find(QQuickItem *root, const QString &name)
{
    if (!root) {
        return nullptr;
    }
    if (root->objectName() == name) {
        return root;
    }
    const auto children = root->childItems();
    for (QQuickItem *child : children) {
        if (QQuickItem *found = find(child, name)) {
            return found;
        }
    }
    return nullptr;
}

// Whether the item and all its ancestors are visible.
bool shows(QQuickItem *item)
{
    // A null item counts as not shown, as does one whose own opacity is zero.
    return item && item->isVisible() && item->opacity() > 0;
}

// Whether the window shows its pixel at `point`: a window without a mask shows all of them.
bool keeps(const QWindow &window, QPoint point)
{
    // An empty mask means the window has no shape, so any point inside its size counts as kept.
    return window.mask().isEmpty() ? QRect(QPoint(), window.size()).contains(point)
                                   : window.mask().contains(point);
}

// The real views over a dictation controller on fakes, in windows of the offscreen platform
// (no compositor: an opaque fill clipped to the view's shape).
class VoiceBarViewsTest : public testing::Test
{
protected:
    // English is applied so the expected status and hint strings match; the destructor undoes it
    // with nullopt.
    VoiceBarViewsTest() { L10n::shared().apply(QStringLiteral("en")); }
    ~VoiceBarViewsTest() override
    {
        L10n::shared().apply(std::nullopt);
        // Warnings the factory collected from QML during the test fail it here, after its own
        // checks.
        EXPECT_TRUE(factory.qmlWarnings().isEmpty())
            << factory.qmlWarnings().join(u'\n').toStdString();
    }

    // Places the panel at (40, 40) at its own window size, raises it, fades it in over 1 ms, waits
    // for exposure and settles, so bindings and layout have run before any check; the caller takes
    // ownership of the returned panel.
    std::unique_ptr<QuickVoiceBarPanel> open(std::unique_ptr<QuickVoiceBarPanel> panel)
    {
        panel->setFrame(QRect(QPoint(40, 40), panel->window().size()));
        panel->orderFront();
        panel->fade(1, 1ms, true);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&panel->window()));
        settle();
        return panel;
    }

    static void settle()
    {
        // The rig is pumped on both sides of a 30 ms wait, so work queued during the wait is
        // delivered before checks run.
        DictationRig::pump();
        QTest::qWait(30);
        DictationRig::pump();
    }

    static QString text(QQuickItem *root, const char *name)
    {
        QQuickItem *item = find(root, QString::fromLatin1(name));
        // A missing item yields "<missing>", which fails text comparisons rather than matching an
        // empty string.
        return item ? item->property("text").toString() : QStringLiteral("<missing>");
    }

    static bool visible(QQuickItem *root, const char *name)
    {
        return shows(find(root, QString::fromLatin1(name)));
    }

    static int bars(QQuickItem *root)
    {
        QQuickItem *waveform = find(root, QStringLiteral("waveform"));
        int count = 0;
        // Only waveform children exactly 2 wide count as bars; without a waveform the count is 0.
        for (QQuickItem *child : waveform ? waveform->childItems() : QList<QQuickItem *>()) {
            count += child->width() == 2 ? 1 : 0;
        }
        return count;
    }

    DictationRig rig;
    VoiceBarModel model;
    X11OverlayWindowing windowing;
    // Declared after rig, so rig is built first and rig.c() is ready when the factory is
    // constructed.
    QuickVoiceBarPanelFactory factory {rig.c(), windowing};
};

} // namespace

TEST_F(VoiceBarViewsTest, TheClassicBarShowsTheSessionsStateTranscriptAndCountdown)
{
    // The session is held before the panel opens, so the bar's first state is recording.
    rig.startHeld();
    auto panel = open(factory.makeQuickBar(VoiceBarStyle::classic, model));
    QQuickItem *root = panel->root();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(panel->window().size(), QSize(380, 44));
    EXPECT_TRUE(visible(root, "recordingDot"));
    EXPECT_FALSE(visible(root, "spinner"));
    EXPECT_EQ(text(root, "status"), QStringLiteral("Listening…"));
    EXPECT_EQ(text(root, "cancelHint"), QStringLiteral("Esc to cancel"));
    EXPECT_FALSE(visible(root, "countdownBadge"));
    // The classic bar draws one bar per entry of the model's 24-entry window.
    EXPECT_EQ(bars(root), 24);
    EXPECT_EQ(find(root, QStringLiteral("waveform"))->opacity(), 1.0);

    // Finalized and volatile text go to separate labels, and once a transcript exists the status
    // label hides.
    rig.say(EngineUpdate::makeFinalized(QStringLiteral("hello world ")));
    rig.say(EngineUpdate::makeVolatile(QStringLiteral("and more")));
    settle();
    EXPECT_TRUE(visible(root, "transcript"));
    EXPECT_FALSE(visible(root, "status"));
    EXPECT_EQ(text(root, "transcriptFinalized"), QStringLiteral("hello world "));
    EXPECT_EQ(text(root, "transcriptVolatile"), QStringLiteral("and more"));

    // The last minute of the session's nine.
    rig.advance(DictationController::maxSessionDuration - 42s);
    settle();
    // With 42 seconds left the badge appears, showing the countdown in minutes and two-digit
    // seconds.
    EXPECT_TRUE(visible(root, "countdownBadge"));
    EXPECT_EQ(text(root, "countdown"), QStringLiteral("0:42"));

    // A long transcript keeps its end in view and inside the bar.
    QString words;
    // Sixty words are far wider than the 380-wide bar, forcing head truncation.
    for (int i = 0; i < 60; ++i) {
        words += QStringLiteral("word%1 ").arg(i);
    }
    rig.say(EngineUpdate::makeFinalized(words));
    settle();
    const QString shown = text(root, "transcriptFinalized");
    EXPECT_TRUE(shown.startsWith(QChar(0x2026))) << shown.toStdString();
    QQuickItem *transcript = find(root, QStringLiteral("transcript"));
    // The transcript's right edge, in scene coordinates, must end at or before the badge's left
    // edge.
    EXPECT_LE(transcript->mapToScene(QPointF(transcript->width(), 0)).x(),
              find(root, QStringLiteral("countdownBadge"))->mapToScene(QPointF()).x());

    rig.c().cancel(true);
    settle();
    // Not recording (processing, or idle while fading out): the spinner and a dimmed waveform.
    EXPECT_TRUE(visible(root, "spinner"));
    EXPECT_FALSE(visible(root, "recordingDot"));
    EXPECT_EQ(text(root, "status"), QStringLiteral("Processing…"));
    // Outside recording the waveform stays shown but at 0.4 opacity.
    EXPECT_NEAR(find(root, QStringLiteral("waveform"))->opacity(), 0.4, 1e-6);
}

TEST_F(VoiceBarViewsTest, TheNotchTabHangsFromTheTopWithTheTranscriptOnAChipBelow)
{
    rig.startHeld();
    auto panel = open(factory.makeQuickBar(VoiceBarStyle::notch, model));
    QQuickItem *root = panel->root();
    ASSERT_NE(root, nullptr);
    // The notch window is 480 by 76, the notch frame's size in the geometry test.
    EXPECT_EQ(panel->window().size(), QSize(480, 76));
    EXPECT_TRUE(visible(root, "recordingDot"));
    // The notch draws 12 bars, one per entry of the model's newer half.
    EXPECT_EQ(bars(root), 12);
    EXPECT_FALSE(visible(root, "transcriptChip"));
    QQuickItem *tab = find(root, QStringLiteral("notchTab"));
    // The tab slides in, so its top is polled for up to 2 seconds until it reaches y 0.
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->mapToScene(QPointF()).y() == 0; }, 2000))
        << "the tab never slid down to the top edge";
    // 145 is (480 − 190) / 2: the 190-wide tab is centred, matching the mask's bounding box below.
    EXPECT_EQ(tab->mapToScene(QPointF()).x(), 145);
    EXPECT_EQ(panel->window().mask().boundingRect(), QRect(145, 0, 190, 27));

    rig.say(EngineUpdate::makeFinalized(QStringLiteral("dictated words")));
    settle();
    ASSERT_TRUE(visible(root, "transcriptChip"));
    QQuickItem *chip = find(root, QStringLiteral("transcriptChip"));
    const QPointF chipCentre = chip->mapToScene(QPointF(chip->width() / 2, chip->height() / 2));
    // The chip's centre must lie inside the mask, since the shape grows to include each shown
    // chip.
    EXPECT_TRUE(panel->window().mask().contains(chipCentre.toPoint()))
        << "the chip is cut away without a compositor";
    EXPECT_EQ(text(root, "transcriptFinalized"), QStringLiteral("dictated words"));

    rig.c().cancel(true);
    settle();
    EXPECT_FALSE(visible(root, "transcriptChip"));
    EXPECT_FALSE(visible(root, "waveform"));
    EXPECT_TRUE(visible(root, "spinner"));
    EXPECT_EQ(text(root, "status"), QStringLiteral("Processing…"));
    // With the chip hidden again, the mask shrinks back to the tab alone.
    EXPECT_EQ(panel->window().mask().boundingRect(), QRect(145, 0, 190, 27));
}

TEST_F(VoiceBarViewsTest, ToastsShowTheirWholeMessageInBothStyles)
{
    // Three lines or more in either style, ending in the words a user must read.
    const QString message = L10n::shared().string(
        QStringLiteral("error.locale_not_supported"),
        QStringLiteral("Deutsch (Deutschland), Englisch (Vereinigtes Königreich) und Französisch "
                       "(Frankreich), alle drei zugleich"));
    // The same long message is tried in both styles.
    for (const VoiceBarStyle style : {VoiceBarStyle::classic, VoiceBarStyle::notch}) {
        SCOPED_TRACE(RawEnum::rawValue(style).toStdString());
        auto panel = open(factory.makeQuickToast(
            style,
            {message, VoiceBarPanelFactory::Symbol::warning, VoiceBarPanelFactory::Tint::warn}));
        QQuickItem *root = panel->root();
        ASSERT_NE(root, nullptr);
        QQuickItem *label = find(root, QStringLiteral("toastMessage"));
        ASSERT_NE(label, nullptr);
        // At least three lines and not truncated: the label wraps rather than eliding.
        EXPECT_GE(label->property("lineCount").toInt(), 3);
        EXPECT_FALSE(label->property("truncated").toBool());
        // The window grew to hold the last line, and its shape keeps it.
        const QPointF lastLine = label->mapToScene(QPointF(label->width() / 2, label->height()));
        EXPECT_LE(lastLine.y(), panel->window().height());
        EXPECT_GT(panel->window().height(), VoiceBarGeometry::size(style).height());
        // A pixel 4 above the label's bottom, midway across, must lie inside the window's shape.
        EXPECT_TRUE(keeps(panel->window(), QPoint(int(lastLine.x()), int(lastLine.y()) - 4)))
            << "the last line is clipped";
        EXPECT_TRUE(visible(root, "toastSymbol"));
        EXPECT_EQ(find(root, QStringLiteral("toastSymbol"))->property("status").toInt(),
                  1 /* Image.Ready */);
    }
}

// Without a compositor a window's shape is one bit deep, and a rounded corner cut from it shows
// stair steps. Every shape keeps its whole rectangle instead, with its outline running round the
// edge, corners included.
TEST_F(VoiceBarViewsTest, WithoutACompositorEveryShapeHasSquareCornersOnItsOutline)
{
    // The palette is saved so each appearance switch can be undone at the end.
    const QPalette original = QGuiApplication::palette();
    rig.startHeld();
    rig.say(EngineUpdate::makeFinalized(QStringLiteral("dictated words")));
    const VoiceBarPanelFactory::Toast notice {
        L10n::shared().string(QStringLiteral("cloud.quotaBody")),
        VoiceBarPanelFactory::Symbol::info, VoiceBarPanelFactory::Tint::secondary};
    // Grabs the window once, then for each shape checks its four corners are kept by the mask and
    // drawn within distance 6 of the edge colour; QRect's right and bottom are inclusive, so these
    // are the outermost pixels.
    const auto expectSquareOutlined = [](QuickVoiceBarPanel &panel, const QList<QRect> &shapes,
                                         const QColor &edge) {
        const QImage frame = panel.window().grabWindow();
        for (const QRect &shape : shapes) {
            for (const QPoint corner :
                 {shape.topLeft(), shape.topRight(), shape.bottomLeft(), shape.bottomRight()}) {
                const std::string where =
                    QStringLiteral("%1,%2").arg(corner.x()).arg(corner.y()).toStdString();
                EXPECT_TRUE(keeps(panel.window(), corner)) << "corner cut away at " << where;
                const QColor drawn = frame.pixelColor(corner);
                EXPECT_LE(Contrast::distance(drawn, edge), 6)
                    << "no outline at " << where << ": " << drawn.name().toStdString()
                    << " instead of " << edge.name().toStdString();
            }
        }
    };
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        useAppearance(dark, original);
        const VoiceBarTheme &theme = VoiceBarTheme::shared();

        // The expected edge colour combines the theme's HUD outline with its opaque fill.
        const QColor hudEdge = Contrast::over(theme.hudOutline(), theme.hudOpaqueFill());
        auto bar = open(factory.makeQuickBar(VoiceBarStyle::classic, model));
        // The check waits for the bar's scale to reach 1, so the grab is not taken mid-animation.
        ASSERT_TRUE(QTest::qWaitFor([&] { return bar->root()->scale() == 1; }, 2000));
        expectSquareOutlined(*bar, {QRect(QPoint(), bar->window().size())}, hudEdge);
        auto toast = open(factory.makeQuickToast(VoiceBarStyle::classic, notice));
        expectSquareOutlined(*toast, {QRect(QPoint(), toast->window().size())}, hudEdge);

        const QColor notchEdge = Contrast::over(theme.notchOutline(), theme.nearBlack());
        auto notch = open(factory.makeQuickBar(VoiceBarStyle::notch, model));
        QQuickItem *tab = find(notch->root(), QStringLiteral("notchTab"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return tab->mapToScene(QPointF()).y() == 0; }, 2000));
        settle();
        // Notch shapes are the tab and chip rectangles in scene coordinates, not the whole window.
        expectSquareOutlined(
            *notch,
            {sceneRect(*tab), sceneRect(*find(notch->root(), QStringLiteral("transcriptChip")))},
            notchEdge);
        auto notchToast = open(factory.makeQuickToast(VoiceBarStyle::notch, notice));
        expectSquareOutlined(*notchToast,
                             {sceneRect(*find(notchToast->root(), QStringLiteral("toastChip")))},
                             notchEdge);
    }
    // The palette is restored after both appearances have run.
    QGuiApplication::setPalette(original);
}

// The small texts of the classic bar read on it (contrast 4.5:1 or better) in both appearances,
// measured in the drawn pixels: a text's most distinct pixel against the bar just left of it. (The
// theme's contrast test covers a translucent bar over any desktop.)
TEST_F(VoiceBarViewsTest, TheClassicBarsSmallTextsReadInBothAppearances)
{
    const QPalette original = QGuiApplication::palette();
    rig.startHeld();
    // With 42 seconds left the countdown badge shows, so its text can be measured.
    rig.advance(DictationController::maxSessionDuration - 42s);
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        useAppearance(dark, original);
        auto bar = open(factory.makeQuickBar(VoiceBarStyle::classic, model));
        QQuickItem *root = bar->root();
        ASSERT_TRUE(QTest::qWaitFor([&] { return root->scale() == 1; }, 2000));
        const QImage frame = bar->window().grabWindow();
        for (const char *name : {"cancelHint", "status", "countdown"}) {
            QQuickItem *text = find(root, QString::fromLatin1(name));
            ASSERT_TRUE(shows(text)) << name;
            // contentWidth rather than width, so the area covers the drawn glyphs and not the
            // label's empty space.
            const QRect area =
                text->mapRectToScene(
                        QRectF(0, 0, text->property("contentWidth").toReal(), text->height()))
                    .toAlignedRect();
            // The background is sampled 3 pixels left of the text at its vertical centre.
            const QColor background = frame.pixelColor(area.left() - 3, area.center().y());
            EXPECT_GE(Contrast::ofText(frame, area, background), 4.5)
                << name << " on " << background.name().toStdString();
        }
    }
    QGuiApplication::setPalette(original);
}

// Every style in light and dark, English and German, drawn as the desktop shows it without a
// compositor: the window's pixels inside its shape over the desktop. With SONORVELLE_SCREEN_DIR set
// the pictures are kept for a look by eye.
TEST_F(VoiceBarViewsTest, DrawsInBothStylesLightAndDark)
{
    // Without this variable the pictures are composed and checked but not written.
    const QString dir = qEnvironmentVariable("SONORVELLE_SCREEN_DIR");
    const QPalette original = QGuiApplication::palette();
    rig.startHeld();
    rig.say(EngineUpdate::makeFinalized(QStringLiteral("Please send the report to Anna ")));
    rig.say(EngineUpdate::makeVolatile(QStringLiteral("before Friday")));
    for (int i = 0; i < 24; ++i) {
        // A sine around 0.5 with amplitude 0.45 keeps levels between 0.05 and 0.95, filling all 24
        // entries.
        model.push(float(0.5 + 0.45 * std::sin(i * 0.7)));
    }
    rig.advance(DictationController::maxSessionDuration - 42s);

    const auto save = [&](QuickVoiceBarPanel &panel, const QString &name) {
        const QImage frame = panel.window().grabWindow();
        ASSERT_FALSE(frame.isNull());
        // The desktop is 40 larger than the frame, leaving a 20-pixel margin round the window in a
        // fixed blue-grey.
        QImage desktop(frame.size() + QSize(40, 40), QImage::Format_ARGB32);
        desktop.fill(QColor(86, 120, 150));
        QPainter painter(&desktop);
        const QRegion mask = panel.window().mask();
        // The mask is shifted by the same 20-pixel offset as the frame; an empty mask keeps the
        // whole frame.
        painter.setClipRegion(mask.isEmpty() ? QRegion(frame.rect()).translated(20, 20)
                                             : mask.translated(20, 20));
        painter.drawImage(QPoint(20, 20), frame);
        painter.end();
        if (!dir.isEmpty()) {
            QDir().mkpath(dir);
            desktop.save(QDir(dir).filePath(name + QStringLiteral(".png")));
        }
    };
    for (const bool dark : {false, true}) {
        useAppearance(dark, original);
        for (const char *code : {"en", "de"}) {
            L10n::shared().apply(QString::fromLatin1(code));
            const QString suffix = QStringLiteral("-%1-%2").arg(
                QString::fromLatin1(code), dark ? QStringLiteral("dark") : QStringLiteral("light"));
            for (const VoiceBarStyle style : {VoiceBarStyle::classic, VoiceBarStyle::notch}) {
                const QString name = RawEnum::rawValue(style);
                auto bar = open(factory.makeQuickBar(style, model));
                // 300 ms lets the bar's entry animations finish before the picture is taken.
                QTest::qWait(300);
                save(*bar, name + QStringLiteral("-recording") + suffix);
                const QImage frame = bar->window().grabWindow();
                if (style == VoiceBarStyle::classic) {
                    // The HUD follows the appearance.
                    EXPECT_EQ(frame.pixelColor(190, 4).lightness() < 128, dark);
                }
                auto toast = open(factory.makeQuickToast(
                    style,
                    {L10n::shared().string(QStringLiteral("cloud.quotaBody")),
                     VoiceBarPanelFactory::Symbol::info, VoiceBarPanelFactory::Tint::secondary}));
                QTest::qWait(100);
                save(*toast, name + QStringLiteral("-toast") + suffix);
                auto longToast = open(factory.makeQuickToast(
                    style,
                    {L10n::shared().string(QStringLiteral("error.locale_not_supported"),
                                           QStringLiteral("Deutsch (Deutschland)")),
                     VoiceBarPanelFactory::Symbol::warning, VoiceBarPanelFactory::Tint::warn}));
                QTest::qWait(100);
                save(*longToast, name + QStringLiteral("-toast-long") + suffix);
            }
        }
    }
    // After cancelling, the processing state is drawn under the last settings the loops left:
    // German and dark.
    rig.c().cancel(true);
    for (const VoiceBarStyle style : {VoiceBarStyle::classic, VoiceBarStyle::notch}) {
        auto bar = open(factory.makeQuickBar(style, model));
        QTest::qWait(300);
        save(*bar, RawEnum::rawValue(style) + QStringLiteral("-processing-de-dark"));
    }
    QGuiApplication::setPalette(original);
}

} // namespace
} // namespace VoiceBarViewsTests
