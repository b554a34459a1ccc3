/*
 * Measures the contrast of each small text in the voice bar, answer card, settings window and
 * onboarding pages against the colour it is drawn on, in both light and dark appearance.
 * smallTextPairs builds named text and background pairs from the themes' current colours, using
 * Contrast::over to composite translucent fills down to one opaque colour. The test switches the
 * appearance, rebuilds the pairs and requires a ratio of at least 4.5 for each pair.
 */
#include "UI/AnswerCard/AnswerCardPalette.h"
#include "UI/Onboarding/OKTheme.h"
#include "UI/Pills/SettingsTheme.h"
#include "UI/VoiceBar/VoiceBarTheme.h"

#include "TestSupport/Appearance.h"
#include "TestSupport/Contrast.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

namespace ThemeContrastTests {
namespace {

using Contrast::over;

namespace {

// A named text colour and the background it is measured on; the name goes into the failure
// message.
struct Pair
{
    std::string name;
    QColor text;
    QColor background;
};

// The small texts of the overlays and the permission badges on what they are drawn on, in the
// current appearance. A translucent overlay is measured over a black and over a white desktop,
// the two ends of what may lie behind it.
QList<Pair> smallTextPairs()
{
    const VoiceBarTheme &bar = VoiceBarTheme::shared();
    const SettingsTheme &settings = SettingsTheme::shared();
    const OKTheme &onboarding = OKTheme::shared();
    QList<Pair> pairs;
    const QList<std::pair<std::string, QColor>> desktops = {{"black", QColor(0, 0, 0)},
                                                            {"white", QColor(255, 255, 255)}};
    // Each list starts with its opaque case and gains one entry per desktop below, so the bar and
    // the card each get three backgrounds.
    QList<std::pair<std::string, QColor>> barBackgrounds = {{"opaque bar", bar.hudOpaqueFill()}};
    QList<std::pair<std::string, QColor>> cardBackgrounds = {
        {"opaque card", over(AnswerCardPalette::fill(), AnswerCardPalette::opaqueBackdrop())}};
    for (const auto &[desktop, colour] : desktops) {
        barBackgrounds.append({"bar over a " + desktop + " desktop", over(bar.hudFill(), colour)});
        // The card's fill lies on its backdrop, which lies on the desktop, so the over calls nest
        // with the innermost layer first.
        cardBackgrounds.append(
            {"card over a " + desktop + " desktop",
             over(AnswerCardPalette::fill(), over(AnswerCardPalette::backdrop(), colour))});
    }
    // The countdown badge is the warn colour at 15% opacity, composited over each bar background
    // before the countdown text is measured on it.
    QColor warnFill = bar.warn();
    warnFill.setAlphaF(0.15f);
    for (const auto &[where, fill] : barBackgrounds) {
        pairs.append({"transcript on the " + where, bar.primaryText(), fill});
        pairs.append({"\"Listening…\" and notices on the " + where, bar.secondaryText(), fill});
        pairs.append({"\"Esc to cancel\" on the " + where, bar.tertiaryText(), fill});
        pairs.append({"words still changing on the " + where, bar.volatileText(), fill});
        pairs.append(
            {"countdown on its badge on the " + where, bar.countdownText(), over(warnFill, fill)});
    }
    // At rest the footer buttons use the accent at 85% opacity; the pair composes this over the
    // fill, so the text colour is already opaque.
    QColor restingAccent = AnswerCardPalette::accentText();
    restingAccent.setAlphaF(0.85f);
    for (const auto &[where, fill] : cardBackgrounds) {
        pairs.append({"\"esc\" hint on the " + where, AnswerCardPalette::hintText(), fill});
        pairs.append({"footer buttons at rest on the " + where, over(restingAccent, fill), fill});
        pairs.append({"error hint on the " + where, AnswerCardPalette::white(0.5), fill});
    }
    pairs.append({"\"Allowed\" badge on a settings card", settings.success(),
                  over(settings.successFill(), over(settings.cardFill(), settings.background()))});
    // A settings card is its fill over the window background, and placeholder text is measured
    // over a pill field drawn on that card.
    const QColor card = over(settings.cardFill(), settings.background());
    pairs.append(
        {"footnote on the settings window", settings.tertiaryText(), settings.background()});
    pairs.append({"tertiary text on a settings card", settings.tertiaryText(), card});
    pairs.append({"a field's placeholder on a settings card", settings.placeholderText(),
                  over(settings.pillFieldFill(), card)});
    pairs.append({"link on the settings window", settings.linkText(), settings.background()});
    pairs.append({"link on an onboarding page", onboarding.linkText(), onboarding.background()});
    pairs.append(
        {"tertiary text on an onboarding page", onboarding.tertiary(), onboarding.background()});
    pairs.append({"\"Allowed\" on an onboarding row", onboarding.greenText(),
                  over(onboarding.rowFill(), onboarding.background())});
    return pairs;
}

} // namespace

TEST(ThemeContrast, SmallTextReadsInBothAppearances)
{
    const QPalette original = QGuiApplication::palette();
    // The appearance comes from the application palette, and the assert checks that the voice bar
    // theme saw the switch before the pairs are rebuilt from it.
    for (const bool dark : {false, true}) {
        useAppearance(dark, original);
        ASSERT_EQ(VoiceBarTheme::shared().dark(), dark);
        for (const Pair &pair : smallTextPairs()) {
            // Text drawn with an opacity of its own lands on the background as the eye sees it.
            const QColor text = over(pair.text, pair.background);
            EXPECT_GE(Contrast::ratio(text, pair.background), 4.5)
                << pair.name << (dark ? ", dark" : ", light");
        }
    }
    // Restores the palette so that later tests start in the appearance they expect.
    QGuiApplication::setPalette(original);
}

} // namespace
} // namespace ThemeContrastTests
