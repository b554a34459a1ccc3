/*
 * Checks FocusContextReader::read, which builds a FocusContext from a frontmost-application source
 * and an accessibility layer, here fakes that record every call by name in
 * FakeAccessibility::calls. The tests fix the order of those calls and which ones are left out. A
 * secure field, or one whose kind went unanswered, withholds its text, selection and caret; an
 * untrusted accessibility layer leaves only the application. Some application identifiers get an
 * accessibility tree requested before anything else is read. Field text is cut by user-perceived
 * characters into a head and, when longer than the limit, a tail, and window titles are cut to
 * 200.
 */
#include "Core/FocusContextReader.h"

#include "Base/Unicode.h"
#include "Fakes/FakeAccessibility.h"
#include "Fakes/FakeFrontmostApplicationSource.h"
#include "TestSupport/QtPrinters.h"

#include <gtest/gtest.h>

namespace FocusContextReaderTests {
namespace {

namespace {

// Most tests use this application; windowTitle stands for the window manager's title, used only
// when accessibility gives none, and processIdentifier is what the focused element must be
// requested for.
FrontmostApplication textEditor()
{
    FrontmostApplication app;
    app.localizedName = QStringLiteral("Text Editor");
    app.bundleIdentifier = QStringLiteral("org.gnome.TextEditor");
    app.processIdentifier = 4242;
    app.windowTitle = QStringLiteral("notes.txt — from the window manager");
    app.windowIdentifier = 0x2400007;
    return app;
}

// Distinct, countable characters: "0123456789" repeated, each tenth one a family emoji so that
// user-perceived characters, scalars and code units all differ.
QString numberedText(qsizetype characters)
{
    QString text;
    // Each position's character depends only on its index, so numberedText(k) is a prefix of
    // numberedText(n) for k ≤ n and has exactly k user-perceived characters; the length tests rely
    // on both.
    for (qsizetype i = 0; i < characters; ++i) {
        text += i % 10 == 9 ? QStringLiteral("👩‍👩‍👧")
                            : QString(QChar(char16_t(u'0' + i % 10)));
    }
    return text;
}

class FocusContextReaderTest : public testing::Test
{
protected:
    FocusContext read(qint64 maxLength = 4000)
    {
        // Most tests read with a field-text limit of 4000.
        return FocusContextReader::read(maxLength, m_applications, m_accessibility);
    }

    FakeFrontmostApplicationSource m_applications;
    FakeAccessibility m_accessibility;
};

TEST_F(FocusContextReaderTest, ATextFieldGivesEveryField)
{
    m_applications.application = textEditor();
    m_accessibility.windowTitle = QStringLiteral("notes.txt");
    // Element fields in order: secure flag, value, selected text, and selected range as {location,
    // length}; the caret is the range's location, 10 here.
    m_accessibility.element = FakeAccessibility::Element {
        false, QStringLiteral("Dear Ann, see you"), QStringLiteral("see"), {{10, 3}}};

    const FocusContext context = read();
    EXPECT_EQ(context.appName, QStringLiteral("Text Editor"));
    EXPECT_EQ(context.bundleID, QStringLiteral("org.gnome.TextEditor"));
    EXPECT_EQ(context.windowTitle, QStringLiteral("notes.txt"));
    EXPECT_EQ(context.windowIdentifier, 0x2400007u);
    EXPECT_FALSE(context.isSecureField);
    EXPECT_EQ(context.fieldText, QStringLiteral("Dear Ann, see you"));
    EXPECT_FALSE(context.fieldTextTail);
    EXPECT_EQ(context.selectedText, QStringLiteral("see"));
    EXPECT_EQ(context.caretLocation, 10);
    // The exact sequence: the trust check, the accessible window title, the focused element, then
    // its properties one by one; this identifier brings no requestAccessibilityTree.
    EXPECT_EQ(m_accessibility.calls,
              (QStringList {"isTrusted", "focusedWindowTitle", "focusedElement",
                            "element.isSecureTextField", "element.value", "element.selectedText",
                            "element.selectedTextRange"}));
    ASSERT_TRUE(m_accessibility.focusedElementAskedFor.has_value());
    // The focused element is requested for the frontmost application's process.
    EXPECT_EQ(m_accessibility.focusedElementAskedFor->value().processIdentifier, 4242);
}

TEST_F(FocusContextReaderTest, APasswordFieldGivesTheSecureFlagAndNothingOfItsContent)
{
    m_applications.application = textEditor();
    m_accessibility.windowTitle = QStringLiteral("Log in");
    // The fake would give a value and a range if asked; the empty results below come from the
    // reader stopping after the secure flag.
    m_accessibility.element =
        FakeAccessibility::Element {true, QStringLiteral("hunter2"), QString(), {{7, 0}}};

    const FocusContext context = read();
    EXPECT_TRUE(context.isSecureField);
    EXPECT_FALSE(context.fieldText);
    EXPECT_FALSE(context.fieldTextTail);
    EXPECT_FALSE(context.selectedText);
    EXPECT_FALSE(context.caretLocation);
    // The application and the window title still come through for a secure field.
    EXPECT_EQ(context.appName, QStringLiteral("Text Editor"));
    EXPECT_EQ(context.bundleID, QStringLiteral("org.gnome.TextEditor"));
    EXPECT_EQ(context.windowTitle, QStringLiteral("Log in"));
    // The content is never even asked for.
    EXPECT_FALSE(m_accessibility.calls.contains(QStringLiteral("element.value")));
    EXPECT_FALSE(m_accessibility.calls.contains(QStringLiteral("element.selectedText")));
    EXPECT_FALSE(m_accessibility.calls.contains(QStringLiteral("element.selectedTextRange")));
}

TEST_F(FocusContextReaderTest, FieldTextHeadAndTailLimits)
{
    const struct
    {
        qsizetype characters;
        qint64 maxLength;
        bool tail;
    } cases[] = {
        {3000, 4000, false}, {4000, 4000, false},
        {4001, 4000, true},  {7999, 4000, true}, // the two overlap
        {10000, 4000, true}, {5, 2, true},
    };
    m_applications.application = textEditor();
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.characters) + " characters, maxLength "
                     + std::to_string(c.maxLength));
        // For 7999 characters under a limit of 4000 the head and the tail each hold 4000 and share
        // one character; for 5 under a limit of 2 the head is "01" and the tail "34".
        const QString text = numberedText(c.characters);
        m_accessibility.element = FakeAccessibility::Element {false, text, QString(), {{0, 0}}};
        const FocusContext context = read(c.maxLength);
        // The head is the first min(characters, maxLength) user-perceived characters; the tail,
        // present only when the text is longer than maxLength, is the last maxLength of them.
        const qsizetype expectedHead = std::min<qsizetype>(c.characters, c.maxLength);
        ASSERT_TRUE(context.fieldText);
        EXPECT_EQ(*context.fieldText, numberedText(expectedHead));
        // Counted in graphemes: with a multi-code-unit emoji every tenth character, code units or
        // scalars would give a larger count.
        EXPECT_EQ(Unicode::graphemeCount(*context.fieldText), expectedHead);
        if (c.tail) {
            ASSERT_TRUE(context.fieldTextTail);
            EXPECT_EQ(Unicode::graphemeCount(*context.fieldTextTail), c.maxLength);
            EXPECT_TRUE(text.endsWith(*context.fieldTextTail));
        } else {
            EXPECT_FALSE(context.fieldTextTail);
        }
    }
}

TEST_F(FocusContextReaderTest, EmptyOrMissingTextLeavesTheTextOutButKeepsTheCaret)
{
    const struct
    {
        const char *name;
        std::optional<QString> value;
        qint64 maxLength;
    } cases[] = {
        {"empty field", QString(), 4000},
        {"not a text element", std::nullopt, 4000},
        {"no room for text", QStringLiteral("some text"), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case drops the text (empty value, no value at all, or a limit of 0), yet the {0, 0}
        // range still gives a caret of 0.
        m_accessibility.element = FakeAccessibility::Element {false, c.value, QString(), {{0, 0}}};
        const FocusContext context = read(c.maxLength);
        EXPECT_FALSE(context.fieldText);
        EXPECT_FALSE(context.fieldTextTail);
        EXPECT_FALSE(context.selectedText);
        EXPECT_EQ(context.caretLocation, 0);
    }
}

TEST_F(FocusContextReaderTest, WindowTitleComesFromAccessibilityElseTheWindowManagerCutTo200)
{
    // 250 user-perceived characters, cut to the first 200 whichever source supplies them.
    const QString longTitle = numberedText(250);
    const struct
    {
        const char *name;
        std::optional<QString> accessibilityTitle;
        std::optional<QString> windowManagerTitle;
        std::optional<QString> expected;
    } cases[] = {
        {"accessibility first", QStringLiteral("AT-SPI"), QStringLiteral("WM"),
         QStringLiteral("AT-SPI")},
        {"no accessible window", std::nullopt, QStringLiteral("WM"), QStringLiteral("WM")},
        {"empty accessible title", QString(), QStringLiteral("WM"), QStringLiteral("WM")},
        {"neither", std::nullopt, std::nullopt, std::nullopt},
        {"both empty", QString(), QString(), std::nullopt},
        {"250 characters", longTitle, std::nullopt, numberedText(200)},
        {"250 characters from the window manager", std::nullopt, longTitle, numberedText(200)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FrontmostApplication app = textEditor();
        app.windowTitle = c.windowManagerTitle;
        m_applications.application = app;
        m_accessibility.windowTitle = c.accessibilityTitle;
        // An empty accessible title counts as none and falls back to the window manager's; when
        // both are empty there is no title at all.
        EXPECT_EQ(read().windowTitle, c.expected);
    }
}

TEST_F(FocusContextReaderTest, NotTrustedGivesOnlyTheApplication)
{
    m_applications.application = textEditor();
    m_accessibility.trusted = false;
    m_accessibility.windowTitle = QStringLiteral("notes.txt");
    m_accessibility.element =
        FakeAccessibility::Element {false, QStringLiteral("text"), QString(), {{0, 0}}};

    const FocusContext context = read();
    EXPECT_EQ(context.appName, QStringLiteral("Text Editor"));
    EXPECT_EQ(context.bundleID, QStringLiteral("org.gnome.TextEditor"));
    EXPECT_FALSE(context.windowTitle);
    EXPECT_FALSE(context.fieldText);
    EXPECT_FALSE(context.caretLocation);
    EXPECT_FALSE(context.isSecureField);
    // After isTrusted answers no, the reader asks whether that query timed out or failed, then
    // stops: no window title and no focused element are requested.
    EXPECT_EQ(m_accessibility.calls, (QStringList {"isTrusted", "timedOut", "failed"}));
}

// A hung or broken accessibility bus cannot say whether it is switched on, let alone what has the
// focus: the field counts as a password field. A bus that answers "switched off" is no failure.
TEST_F(FocusContextReaderTest, AStatusQueryWithoutAnAnswerCountsAsAPasswordField)
{
    const struct
    {
        const char *name;
        bool timedOut;
        bool failed;
        bool secure;
    } cases[] = {
        {"the status query never answered", true, false, true},
        {"the status query failed", false, true, true},
        {"the service answered that it is switched off", false, false, false},
    };
    m_applications.application = textEditor();
    m_accessibility.trusted = false;
    m_accessibility.element =
        FakeAccessibility::Element {false, QStringLiteral("hunter2"), QString(), {{7, 0}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared per case so the focusedElement check sees only this read.
        m_accessibility.calls.clear();
        m_accessibility.timedOutAnswer = c.timedOut;
        m_accessibility.failedAnswer = c.failed;
        const FocusContext context = read();
        // A trust query that timed out or failed counts as a secure field; a clean "no" does not,
        // and in every case the field stays unread.
        EXPECT_EQ(context.isSecureField, c.secure);
        EXPECT_EQ(context.appName, QStringLiteral("Text Editor"));
        EXPECT_FALSE(context.fieldText);
        EXPECT_FALSE(m_accessibility.calls.contains(QStringLiteral("focusedElement")));
    }
}

TEST_F(FocusContextReaderTest, WithoutAFrontmostApplicationTheFocusedElementIsStillRead)
{
    // Set so the missing title in the result shows the window title is not asked for without a
    // frontmost application.
    m_accessibility.windowTitle = QStringLiteral("never asked");
    m_accessibility.element =
        FakeAccessibility::Element {false, QStringLiteral("text"), QString(), {{4, 0}}};

    const FocusContext context = read();
    EXPECT_FALSE(context.appName);
    EXPECT_FALSE(context.bundleID);
    EXPECT_FALSE(context.windowTitle);
    EXPECT_EQ(context.fieldText, QStringLiteral("text"));
    EXPECT_EQ(context.caretLocation, 4);
    EXPECT_FALSE(m_accessibility.calls.contains(QStringLiteral("focusedWindowTitle")));
    ASSERT_TRUE(m_accessibility.focusedElementAskedFor.has_value());
    // The outer optional shows the focused element was requested; its empty inner value shows it
    // was requested with no application.
    EXPECT_FALSE(m_accessibility.focusedElementAskedFor->has_value());
}

TEST_F(FocusContextReaderTest, NoFocusedElementGivesApplicationAndTitleOnly)
{
    m_applications.application = textEditor();
    m_accessibility.windowTitle = QStringLiteral("notes.txt");
    // No focused element from a search that reported neither timeout nor failure: the field counts
    // as ordinary.
    m_accessibility.element.reset();
    const FocusContext context = read();
    EXPECT_EQ(context.appName, QStringLiteral("Text Editor"));
    EXPECT_EQ(context.windowTitle, QStringLiteral("notes.txt"));
    EXPECT_FALSE(context.isSecureField);
    EXPECT_FALSE(context.fieldText);
    EXPECT_FALSE(context.caretLocation);
}

// A read that could not learn whether the focus is on a password field reports one, so nothing
// of a field that may hold a password leaves the machine; a search that finished without a focused
// element, with every request answered in time, reports an ordinary one.
TEST_F(FocusContextReaderTest, AnUnansweredKindOfFieldCountsAsAPasswordField)
{
    const struct
    {
        const char *name;
        std::optional<FakeAccessibility::Element> element;
        bool timedOut;
        bool failed;
        bool secure;
    } cases[] = {
        {"the element does not say its kind",
         FakeAccessibility::Element {std::nullopt, QStringLiteral("hunter2"), QString(), {{7, 0}}},
         false, false, true},
        {"the search for the element ran out of time", std::nullopt, true, false, true},
        {"the search for the element failed with an error", std::nullopt, false, true, true},
        {"no element has the focus", std::nullopt, false, false, false},
        {"an ordinary field after a slow title",
         FakeAccessibility::Element {false, QStringLiteral("text"), QString(), {{4, 0}}}, true,
         false, false},
    };
    m_applications.application = textEditor();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        m_accessibility.calls.clear();
        m_accessibility.windowTitle = QStringLiteral("Log in");
        m_accessibility.element = c.element;
        // These flags make the fake report the matching outcome; in the last case the element's
        // kind was answered, so a timeout still leaves the field ordinary.
        m_accessibility.timedOutAnswer = c.timedOut;
        m_accessibility.failedAnswer = c.failed;
        const FocusContext context = read();
        EXPECT_EQ(context.isSecureField, c.secure);
        EXPECT_EQ(context.appName, QStringLiteral("Text Editor"));
        // The title is kept in every case, including those reported as secure.
        EXPECT_EQ(context.windowTitle, QStringLiteral("Log in"));
        if (c.secure) {
            EXPECT_FALSE(context.fieldText);
            EXPECT_FALSE(context.caretLocation);
            // Only checked for secure cases: the field's value is never asked for.
            EXPECT_FALSE(m_accessibility.calls.contains(QStringLiteral("element.value")));
        }
    }
}

TEST_F(FocusContextReaderTest, OnDemandTreesAreRequestedBeforeEveryReadOfThoseFamilies)
{
    const struct
    {
        std::optional<QString> identifier;
        bool requested;
    } cases[] = {
        {QStringLiteral("google-chrome"), true},
        {QStringLiteral("Google-chrome"), true}, // a window class
        {QStringLiteral("com.google.Chrome"), true},
        {QStringLiteral("org.chromium.Chromium"), true},
        {QStringLiteral("brave-browser"), true},
        {QStringLiteral("microsoft-edge"), true},
        {QStringLiteral("code"), true},
        {QStringLiteral("com.slack.Slack"), true},
        {QStringLiteral("discord"), true},
        {QStringLiteral("md.obsidian.Obsidian"), true},
        {QStringLiteral("electron"), true},
        {QStringLiteral("firefox"), false},
        {QStringLiteral("org.gnome.TextEditor"), false},
        {std::nullopt, false},
    };
    // The first two identifiers differ only in case, so a capitalised window class still gets the
    // request.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.identifier.value_or(QStringLiteral("(none)")).toStdString());
        FrontmostApplication app = textEditor();
        app.bundleIdentifier = c.identifier;
        m_applications.application = app;
        // Two reads per identifier: the tree is requested on every read, not only the first.
        for (int run = 0; run < 2; ++run) {
            m_accessibility.calls.clear();
            read();
            if (c.requested) {
                ASSERT_GE(m_accessibility.calls.size(), 3);
                // The request comes right after the trust check and before the window title is
                // read.
                EXPECT_EQ(
                    m_accessibility.calls.mid(0, 3),
                    (QStringList {"isTrusted", "requestAccessibilityTree", "focusedWindowTitle"}));
            } else {
                // Other identifiers, or none at all, never trigger the request.
                EXPECT_FALSE(m_accessibility.calls.contains(u"requestAccessibilityTree"));
            }
        }
    }
}

TEST_F(FocusContextReaderTest, AnEmptySelectionIsNoSelectedText)
{
    m_accessibility.element =
        FakeAccessibility::Element {false, QStringLiteral("abc"), QString(), {{2, 0}}};
    // An empty selected text with a zero-length range at 2 gives no selectedText but a caret of 2.
    const FocusContext context = read();
    EXPECT_FALSE(context.selectedText);
    EXPECT_EQ(context.caretLocation, 2);
}

} // namespace

} // namespace
} // namespace FocusContextReaderTests
