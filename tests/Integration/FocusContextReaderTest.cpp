// Reads a real application's focused field: the fixture window with a one-line, a multi-line and a
// password field, through the window manager's properties and the accessibility bus that
// scripts/test provides.

#include "Core/FocusContextReader.h"

#include "Base/Unicode.h"
#include "Core/Insertion/PasteArrival.h"
#include "FixtureProgram.h"
#include "Integration/FocusFixture.h"
#include "Platform/Atspi/AtspiAccessibility.h"
#include "Platform/X11/X11FrontmostApplicationSource.h"
#include "TestSupport/QtPrinters.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/qtestsupport_core.h>

#include <gtest/gtest.h>

namespace FocusContextReaderTests {

namespace {

constexpr int answerTimeoutMs = 15000;
const QString fixtureClass = QStringLiteral("SonorvelleFocusFixture");

// Every 10th character a family emoji (one character, five scalars, eight code units), every 7th
// a CJK ideograph, and a line break every 60: counting mistakes in any unit show up.
QString mixedText(qsizetype characters)
{
    QString text;
    for (qsizetype i = 0; i < characters; ++i) {
        if (i % 60 == 59) {
            text += QLatin1Char('\n');
        } else if (i % 10 == 9) {
            text += QStringLiteral("👩‍👩‍👧");
        } else if (i % 7 == 6) {
            text += QChar(char16_t(0x4E00 + i % 500));
        } else {
            text += QChar(char16_t(u'a' + i % 26));
        }
    }
    return text;
}

// The reader blocks its thread, and may ask this very process too (it is on the bus as well):
// read from a worker while this thread keeps answering.
FocusContext readFocus(qint64 maxLength = 4000)
{
    QFuture<FocusContext> future =
        QtConcurrent::run([maxLength] { return FocusContextReader::read(maxLength); });
    const bool finished = QTest::qWaitFor([&] { return future.isFinished(); }, answerTimeoutMs);
    EXPECT_TRUE(finished) << "the focus reader did not return within " << answerTimeoutMs << " ms";
    return finished ? future.result() : FocusContext();
}

class FocusContextReaderIntegration : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"))
            << "X11 display: the integration tests need the display scripts/test starts";
        ASSERT_EQ(m_fixture.error(), "") << m_fixture.error();
        // The window manager names the fixture the active window once it has the focus.
        std::optional<FrontmostApplication> front;
        const bool active = QTest::qWaitFor(
            [&] {
                front = X11FrontmostApplicationSource().frontmostApplication();
                return front && front->processIdentifier == m_fixture.pid();
            },
            answerTimeoutMs);
        ASSERT_TRUE(active) << "window manager: _NET_ACTIVE_WINDOW never named the fixture window";
    }

    QJsonObject field(const char *name, const QString &text, int selectionStart, int selectionEnd)
    {
        return {{"field", QLatin1String(name)},
                {"text", text},
                {"selectionStart", selectionStart},
                {"selectionEnd", selectionEnd},
                {"focus", true}};
    }

    FocusFixture m_fixture {answerTimeoutMs};
};

TEST_F(FocusContextReaderIntegration, OneLineFieldWithEmojiAndCjk)
{
    // Code units: a b 😀(2) 中 文 🇯🇵(4) x y; the selection 中文 is code units 4...6, scalars 3...5.
    const QString text = QStringLiteral("ab😀中文🇯🇵xy");
    ASSERT_EQ(m_fixture.command({{"title", "Budget review — Focus fixture"}}), "ok");
    ASSERT_EQ(m_fixture.command(field("line", text, 4, 6)), "ok");

    const FocusContext context = readFocus();
    EXPECT_EQ(context.appName, fixtureClass);
    EXPECT_EQ(context.bundleID, fixtureClass);
    EXPECT_EQ(context.windowTitle, QStringLiteral("Budget review — Focus fixture"));
    EXPECT_FALSE(context.isSecureField);
    EXPECT_EQ(context.fieldText, text);
    EXPECT_FALSE(context.fieldTextTail);
    EXPECT_EQ(context.selectedText, QStringLiteral("中文"));
    EXPECT_EQ(context.caretLocation, 3);

    // Only a caret, after the flag: scalars a b 😀 中 文 🇯 🇵 = 7.
    ASSERT_EQ(m_fixture.command(field("line", text, 10, 10)), "ok");
    const FocusContext caretOnly = readFocus();
    EXPECT_FALSE(caretOnly.selectedText);
    EXPECT_EQ(caretOnly.caretLocation, 7);
}

TEST_F(FocusContextReaderIntegration, MultiLineFieldOfTenThousandCharacters)
{
    const QString text = mixedText(10000);
    // The caret after character 5000, as code units.
    const QString before = Unicode::graphemePrefix(text, 5000);
    ASSERT_EQ(m_fixture.command(field("multi", text, int(before.size()), int(before.size()))),
              "ok");

    const FocusContext context = readFocus();
    ASSERT_TRUE(context.fieldText);
    ASSERT_TRUE(context.fieldTextTail);
    EXPECT_EQ(Unicode::graphemeCount(*context.fieldText), 4000);
    EXPECT_EQ(*context.fieldText, Unicode::graphemePrefix(text, 4000));
    EXPECT_EQ(Unicode::graphemeCount(*context.fieldTextTail), 4000);
    EXPECT_EQ(*context.fieldTextTail, Unicode::graphemeSuffix(text, 4000));
    EXPECT_FALSE(context.selectedText);
    EXPECT_EQ(context.caretLocation, Unicode::scalarCount(before));

    // A selection across lines.
    const QString first = Unicode::graphemePrefix(text, 55);
    const QString through = Unicode::graphemePrefix(text, 70);
    ASSERT_EQ(m_fixture.command(field("multi", text, int(first.size()), int(through.size()))),
              "ok");
    const FocusContext selected = readFocus();
    EXPECT_EQ(selected.selectedText, through.mid(first.size()));
    EXPECT_EQ(selected.caretLocation, Unicode::scalarCount(first));
}

TEST_F(FocusContextReaderIntegration, PasswordFieldGivesTheSecureFlagOnly)
{
    ASSERT_EQ(m_fixture.command({{"title", "Log in"}}), "ok");
    ASSERT_EQ(m_fixture.command(field("password", QStringLiteral("hunter2"), 2, 5)), "ok");

    const FocusContext context = readFocus();
    EXPECT_TRUE(context.isSecureField);
    EXPECT_FALSE(context.fieldText);
    EXPECT_FALSE(context.fieldTextTail);
    EXPECT_FALSE(context.selectedText);
    EXPECT_FALSE(context.caretLocation);
    EXPECT_EQ(context.appName, fixtureClass);
    EXPECT_EQ(context.bundleID, fixtureClass);
    EXPECT_EQ(context.windowTitle, QStringLiteral("Log in"));
}

// An application busy elsewhere answers every accessibility request late: the read still ends
// within its budget, and a field whose kind it could not learn in time counts as a password field.
TEST_F(FocusContextReaderIntegration, ASlowApplicationKeepsTheReadWithinItsBudget)
{
    const struct
    {
        const char *field;
        int answerDelayMs;
    } cases[] = {
        // Every answer just inside a request's own limit: only the budget bounds the read.
        {"password", 900},
        // Every answer too late for a request: the kind of the field is never learned.
        {"line", 1500},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.field) + " answering after " + std::to_string(c.answerDelayMs)
                     + " ms");
        ASSERT_EQ(m_fixture.command(field(c.field, QStringLiteral("hunter2"), 7, 7)), "ok");
        ASSERT_EQ(m_fixture.command({{"answerDelayMs", c.answerDelayMs}}), "ok");
        QElapsedTimer timer;
        timer.start();
        const FocusContext context = readFocus();
        const qint64 elapsed = timer.elapsed();
        ASSERT_EQ(m_fixture.command({{"answerDelayMs", 0}}), "ok");
        // One request may still be under way when the budget runs out.
        EXPECT_LT(elapsed, FocusContextReader::readBudget.count() + 1500);
        EXPECT_TRUE(context.isSecureField);
        EXPECT_FALSE(context.fieldText);
        EXPECT_FALSE(context.selectedText);
        EXPECT_FALSE(context.caretLocation);
        EXPECT_EQ(context.bundleID, fixtureClass);
    }
}

// Chromium's frame may leave out that it is active while the window manager names its window the
// active one. Its focused field is still the one read: for the session's context, and for the
// paste's check, which without the field takes the target's fetch for the paste's arrival.
TEST_F(FocusContextReaderIntegration, AWindowThatDoesNotSayItIsActive)
{
    const QString text = QStringLiteral("Dear Ann, ");
    ASSERT_EQ(m_fixture.command({{"title", "Letter — Focus fixture"}}), "ok");
    ASSERT_EQ(m_fixture.command(field("multi", text, 10, 10)), "ok");
    ASSERT_EQ(m_fixture.command({{"saysActive", false}}), "ok");

    const FocusContext context = readFocus();
    EXPECT_EQ(context.fieldText, text);
    EXPECT_EQ(context.caretLocation, 10);

    QFuture<std::optional<PasteArrival::Field>> reading = QtConcurrent::run([] {
        X11FrontmostApplicationSource applications;
        AtspiAccessibility accessibility(PasteArrival::readBudget);
        return PasteArrival::read(applications, accessibility);
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return reading.isFinished(); }, answerTimeoutMs));
    const std::optional<PasteArrival::Field> pasteField = reading.result();
    ASSERT_TRUE(pasteField) << "the paste's check could not read the field";
    EXPECT_EQ(pasteField->text, text);
    EXPECT_TRUE(pasteField->element);
    EXPECT_NE(pasteField->window, 0u);
}

TEST_F(FocusContextReaderIntegration, EmptyFieldKeepsTheCaret)
{
    ASSERT_EQ(m_fixture.command(field("line", QString(), 0, 0)), "ok");
    const FocusContext context = readFocus();
    EXPECT_FALSE(context.fieldText);
    EXPECT_FALSE(context.fieldTextTail);
    EXPECT_FALSE(context.selectedText);
    EXPECT_EQ(context.caretLocation, 0);
}

TEST_F(FocusContextReaderIntegration, TheApplicationIsNamedByItsDesktopEntry)
{
    const QString folder = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications");
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile entry(folder + QStringLiteral("/org.sonorvelle.FocusFixture.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.write("[Desktop Entry]\nType=Application\nName=Focus Fixture\nExec=true\n"
                "StartupWMClass=SonorvelleFocusFixture\n");
    entry.close();

    ASSERT_EQ(m_fixture.command(field("line", QStringLiteral("x"), 1, 1)), "ok");
    const FocusContext context = readFocus();
    entry.remove();
    EXPECT_EQ(context.appName, QStringLiteral("Focus Fixture"));
    EXPECT_EQ(context.bundleID, QStringLiteral("org.sonorvelle.FocusFixture"));
    EXPECT_EQ(context.fieldText, QStringLiteral("x"));
}

} // namespace

} // namespace FocusContextReaderTests
