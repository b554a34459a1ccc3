/*
 * Tests ContextComposer's two entry points on hand-built FocusContext values. caretWindow cuts a
 * window of scalars around the caret out of the field text. composed joins the application, window
 * title, recent dictations and that window into one labelled block, or returns nullopt. The
 * helpers build a 1000-scalar field and slice it by scalar index, so each expected window is
 * compared as text and not only by length. Further cases fix which inputs give no context at all,
 * and how an overlong composition is shortened to a bound on both characters and code units.
 */
#include "Core/TextCleanup/ContextComposer.h"

#include "Base/Unicode.h"

#include <gtest/gtest.h>

namespace ContextComposerTests {
namespace {

namespace {

// 1000 scalars, each one told apart by its position; every tenth is an emoji (two code units), so
// an index in code units instead of scalars shows.
QString numberedField()
{
    std::u32string scalars;
    for (int i = 0; i < 1000; ++i) {
        // Positions divisible by ten get a supplementary-plane scalar and the rest get a BMP
        // scalar offset by the position. So the field is 1000 scalars but 1100 code units, and a
        // window shifted by even one scalar compares unequal.
        scalars.push_back(i % 10 == 0 ? char32_t(0x1F600 + (i / 10) % 64) : char32_t(0x4E00 + i));
    }
    return Unicode::fromScalars(scalars);
}

// Cuts [from, to) by scalar index: the text is decoded to UTF-32, sliced and re-encoded, so an
// expected window never splits an emoji.
QString scalarRange(const QString &text, qsizetype from, qsizetype to)
{
    const std::u32string scalars = Unicode::scalars(text);
    return Unicode::fromScalars(
        std::u32string_view(scalars).substr(size_t(from), size_t(to - from)));
}

// The optional text lets a case leave the field unset as well as empty; the caret defaults to
// absent.
FocusContext field(std::optional<QString> text, std::optional<qint64> caret = std::nullopt)
{
    FocusContext focus;
    focus.fieldText = std::move(text);
    focus.caretLocation = caret;
    return focus;
}

} // namespace

TEST(ContextComposerTest, TheCaretWindowTakes600ScalarsBeforeAnd200After)
{
    const QString text = numberedField();
    struct Case
    {
        const char *name;
        std::optional<qint64> caret;
        qsizetype from, to;
    };
    // Worked windows: caret 700 gives [700 − 600, 700 + 200) = [100, 900). Caret 50 clamps the
    // start to 0, giving [0, 250). A missing or too-large caret sits at 1000, giving [400, 1000)
    // with nothing after. Caret −5 becomes 0, giving [0, 200).
    const Case cases[] = {
        {"caret at 700", 700, 100, 900},
        {"caret at 50", 50, 0, 250},
        {"no caret: the end", std::nullopt, 400, 1000},
        {"negative caret counts as 0", -5, 0, 200},
        {"caret past the end counts as the end", 5000, 400, 1000},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ContextComposer::caretWindow(field(text, c.caret)),
                  scalarRange(text, c.from, c.to))
            << c.name;
    }
}

TEST(ContextComposerTest, NothingToSayGivesNoContext)
{
    // Field text is empty while application and title are set, so only the labelled header lines
    // could be produced.
    FocusContext appOnly = field(QString());
    appOnly.appName = QStringLiteral("Mail");
    appOnly.windowTitle = QStringLiteral("Inbox");
    FocusContext blanks = field(QStringLiteral("   \n\t  "));
    FocusContext secure = field(QStringLiteral("hunter2"));
    secure.isSecureField = true;

    EXPECT_EQ(ContextComposer::caretWindow(std::nullopt), std::nullopt);
    EXPECT_EQ(ContextComposer::caretWindow(blanks), std::nullopt);
    EXPECT_EQ(ContextComposer::composed(blanks, {}), std::nullopt) << "blanks only";
    EXPECT_EQ(ContextComposer::composed(appOnly, {}), std::nullopt)
        << "application and window lines are never sent alone";
    EXPECT_EQ(ContextComposer::composed(secure, {QStringLiteral("earlier")}), std::nullopt)
        << "a secure field sends nothing, not even recent dictations";
    EXPECT_EQ(ContextComposer::caretWindow(secure), QStringLiteral("hunter2"))
        << "the window alone does not look at the secure flag; its callers do";
}

TEST(ContextComposerTest, TheComposedTextListsItsSectionsInOrder)
{
    // Caret 21 lies past the 20-scalar field, so the window is the whole text. The expected result
    // keeps the inner line break and indentation, drops the trailing blank and flattens a
    // dictation's line break to a space.
    FocusContext focus = field(QStringLiteral("Dear Ann,\n  see you "), 21);
    focus.appName = QStringLiteral("Mail");
    focus.windowTitle = QStringLiteral("Re: lunch");
    const auto text = ContextComposer::composed(
        focus, {QStringLiteral("first line\nsecond line"), QStringLiteral("later")});
    EXPECT_EQ(text,
              QStringLiteral("APP: Mail\nWINDOW_TITLE: Re: lunch\n"
                             "RECENT_DICTATIONS (what the user previously dictated into "
                             "this same window, oldest first):\n"
                             "- first line second line\n- later\n"
                             "TEXT_NEAR_CURSOR:\nDear Ann,\n  see you"));
}

TEST(ContextComposerTest, ALongTextIsCutToCharactersAndCodeUnits)
{
    const QString plain(5000, QLatin1Char('x'));
    // An empty FocusContext still composes when a dictation is given, and 5000 ASCII letters come
    // back as a result of exactly 2800.
    const auto cut = ContextComposer::composed(FocusContext(), {plain});
    ASSERT_TRUE(cut.has_value());
    EXPECT_EQ(cut->size(), 2800);

    // 2800 characters of which many are emoji: cut further to 2800 code units, never inside one.
    QString emoji;
    // 3000 emoji are 6000 code units, so even 2800 characters would be 5600 units. The bounds
    // below let the result end a few units short of 2800, so that the cut falls between surrogate
    // pairs.
    for (int i = 0; i < 3000; ++i) {
        emoji += QString::fromUcs4(U"😀", 1);
    }
    const auto shortened = ContextComposer::composed(FocusContext(), {emoji});
    ASSERT_TRUE(shortened.has_value());
    EXPECT_LE(shortened->size(), 2800);
    EXPECT_GT(shortened->size(), 2790);
    EXPECT_FALSE(shortened->back().isHighSurrogate());
}

} // namespace
} // namespace ContextComposerTests
