/*
 * Pins the system prompts that CleanupPrompt builds for three styles: system, polishSystem and
 * rewriteSystem. Each test composes a prompt from a CleanupContext, checks that it starts with the
 * fixed base text kept here, and compares the remaining sections with an exact expected string.
 * The tests cover the base texts byte for byte, the order and per-style wording of the language,
 * app, style-rule and spelling sections, the sections that drop out when their input is empty or
 * white space, and what is trimmed and what is inserted verbatim.
 */
#include "Core/TextCleanup/CleanupPrompt.h"

#include <gtest/gtest.h>

#include "TestSupport/QtPrinters.h"

#include <functional>

namespace CleanupPromptTests {
namespace {

namespace {

// The base texts as the model must read them, each followed by the language line of an empty
// locale (the one section that is always there).
const QString systemBase = QString::fromUtf16(
    u"You are a dictation cleanup engine inside a voice input app. The user message is a raw "
    u"speech-to-text transcript (Japanese, English, or mixed). Rewrite it into polished text ready "
    u"to be inserted where the user is typing.\n"
    u"- Remove filler words (um, uh, uhm, er, you know, えっと, えーっと, あのー, えー, うーん, "
    u"まあ, なんか).\n"
    u"- Remove unnecessary repeated words.\n"
    u"- When the speaker corrects themselves mid-sentence, keep only the final intended wording "
    u"(言い直しがある場合は最終的な意図のみを残す).\n"
    u"- Fix punctuation, capitalization, and spacing. Japanese text uses 句読点(、。).\n"
    u"- Format spoken lists, steps, and key points as clean structured text.\n"
    u"- Preserve the speaker's language, meaning, and register. Do not translate, do not answer "
    u"questions in the transcript, and do not add new content — this is cleanup, not a "
    u"conversation.\n"
    u"- Output ONLY the cleaned text, with no preamble, quotes, or explanation.");

// Base text of polishSystem. Its language line says "Text language hint" where the line after
// systemBase says "Transcript language hint".
const QString polishBase = QString::fromUtf16(
    u"You are the final formatting pass inside a voice input app. The user message is an "
    u"ALREADY-CLEANED dictation transcript (fillers and self-corrections were removed by a "
    u"previous stage).\n"
    u"Your job is presentation only:\n"
    u"- Format spoken enumerations as bullet/numbered lists when clearly intended.\n"
    u"- Normalize punctuation and spacing (Japanese uses 、。).\n"
    u"- Apply the user's style rules below, if any.\n"
    u"STRICT LIMITS — violating these is worse than doing nothing:\n"
    u"- Do NOT add, remove, or replace words. No synonyms, no translation, no honorific changes, "
    u"no answering questions in the text.\n"
    u"- If no formatting improvement is clearly needed, return the input EXACTLY as is.\n"
    u"- Output ONLY the resulting text, no preamble or explanation.");

// Base text of rewriteSystem. Unlike polishSystem, its prompt ends with a spellings section when
// dictionary terms are given.
const QString rewriteBase = QString::fromUtf16(
    u"You are the final rewriting pass inside a voice input app. The user message is an "
    u"already-cleaned dictation transcript. Rewrite it into polished, natural written Japanese (or "
    u"the text's own language) suitable for its destination.\n"
    u"- Improve word choice and flow (e.g. casual verbs → appropriate written forms).\n"
    u"- Spoken Japanese often adds modifiers as afterthoughts, sometimes as a separate sentence "
    u"(「〜です。〜と比べてです。」「〜します。明日ですが。」). MERGE such afterthought fragments "
    u"into the main sentence at their natural position.\n"
    u"- Keep the meaning, facts, numbers, names, and politeness level EXACTLY. Every number, "
    u"product name, and proper noun in the input MUST appear in the output.\n"
    u"- Use ONLY words grounded in the input: do not expand vague words (とか/など) into concrete "
    u"items the speaker did not say, and do not add examples, categories, or explanations of your "
    u"own. Do not answer questions in the text.\n"
    u"- Format enumerations as lists when clearly intended.\n"
    u"- Output ONLY the resulting text, no preamble or explanation.");

// Binds one style's name for failure messages, its compose function and its expected base text.
// base refers to one of the globals above. styles is defined after them in this file, so they are
// initialised first.
struct Style
{
    const char *name;
    std::function<QString(const CleanupContext &)> compose;
    const QString &base;
    // UTF-8 byte length of the base. It acts as a second lock: editing a base string without
    // updating this count fails BaseTextsByteForByte, and so does a change to any multi-byte
    // character.
    qsizetype baseUtf8Bytes;
};

// The order matters. The expected[] and languageLine[] arrays in the tests are indexed in this
// same order, and styles[1] is polishSystem.
const Style styles[] = {
    {"system", &CleanupPrompt::system, systemBase, 957},
    {"polishSystem", &CleanupPrompt::polishSystem, polishBase, 732},
    {"rewriteSystem", &CleanupPrompt::rewriteSystem, rewriteBase, 1073},
};

// What follows the base text.
QString sections(const Style &style, const CleanupContext &context)
{
    const QString prompt = style.compose(context);
    // This is EXPECT rather than ASSERT because ASSERT cannot be used in a function that returns a
    // value. On a mismatch, mid still runs, and the caller's comparison fails as well.
    EXPECT_TRUE(prompt.startsWith(style.base)) << style.name;
    // Everything after the base, including the line feed that opens the first section.
    return prompt.mid(style.base.size());
}

} // namespace

TEST(CleanupPrompt, BaseTextsByteForByte)
{
    for (const Style &style : styles) {
        // Compares the byte count only, so the check does not rest on how each character is
        // encoded in the source.
        EXPECT_EQ(style.base.toUtf8().size(), style.baseUtf8Bytes) << style.name;
        // Lines joined by single line feeds, none at the end.
        EXPECT_FALSE(style.base.endsWith(QLatin1Char('\n'))) << style.name;
        // A carriage return would change the prompt the model reads without being visible in the
        // expected text.
        EXPECT_FALSE(style.base.contains(QLatin1Char('\r'))) << style.name;
    }
    // With a default context, the only section is the language line, and nothing stands between
    // its colon and its full stop.
    const CleanupContext empty;
    EXPECT_EQ(CleanupPrompt::system(empty),
              systemBase + QStringLiteral("\nTranscript language hint: ."));
    EXPECT_EQ(CleanupPrompt::polishSystem(empty),
              polishBase + QStringLiteral("\nText language hint: ."));
    EXPECT_EQ(CleanupPrompt::rewriteSystem(empty),
              rewriteBase + QStringLiteral("\nText language hint: ."));
}

TEST(CleanupPrompt, EverySectionInOrderTrimmedPerStyle)
{
    CleanupContext context;
    context.localeIdentifier = QStringLiteral("ja-JP");
    context.focus = FocusContext {};
    // The surrounding spaces and the line feed are trimmed, since the expected sections quote the
    // name as "Mail".
    context.focus->appName = QStringLiteral("  Mail \n");
    // The window title appears in no expected section, so no style puts it in the prompt.
    context.focus->windowTitle = QStringLiteral("Inbox");
    // Only the outer blank lines and spaces are trimmed. The inner indentation of the second rule
    // survives, as the rules string below shows.
    context.customInstructions =
        QStringLiteral("\n\n  Use the polite form.\n  Keep lists short.  \n\n");
    // An empty term is left out; a blank one is kept as it is, and so are duplicates.
    context.dictionaryTerms = {QStringLiteral("Sonorvelle"), QString(), QStringLiteral(" "),
                               QStringLiteral("Kubernetes"), QStringLiteral("Sonorvelle")};
    // Never part of the instructions.
    context.personalize = true;
    // The composed context is set but appears in no section either.
    context.composedContext = QStringLiteral("Earlier text in the field");

    const QString rules = QStringLiteral("Use the polite form.\n  Keep lists short.");
    // One expected tail per style, in styles order. system and rewriteSystem carry all four
    // sections. polishSystem drops the spellings and narrows the style-rule heading to formatting
    // and tone. Terms are joined with ", ", so the blank term of one space gives the run of spaces
    // between the first two commas.
    const QString expected[] = {
        QStringLiteral("\nTranscript language hint: ja-JP.") //
            + QStringLiteral("\nThe text will be inserted into the app \"Mail\". Match the tone "
                             "people typically use in that app (formal for mail/documents, casual "
                             "for chat).")
            + QStringLiteral("\nUser style rules:\n") + rules
            + QStringLiteral("\nPrefer these exact spellings when the words appear: Sonorvelle,  "
                             ", Kubernetes, Sonorvelle."),
        QStringLiteral("\nText language hint: ja-JP.") //
            + QStringLiteral("\nThe text will be inserted into the app \"Mail\" \u2014 prefer "
                             "formatting conventions typical for that app.")
            + QStringLiteral("\nUser style rules (apply only where they concern "
                             "formatting/tone):\n")
            + rules,
        QStringLiteral("\nText language hint: ja-JP.") //
            + QStringLiteral("\nThe text will be inserted into \"Mail\" \u2014 match the tone "
                             "people typically use there (formal for mail/documents, casual for "
                             "chat).")
            + QStringLiteral("\nUser style rules:\n") + rules
            + QStringLiteral("\nPrefer these exact spellings: Sonorvelle,  , Kubernetes, "
                             "Sonorvelle."),
    };
    for (size_t i = 0; i < std::size(styles); ++i) {
        EXPECT_EQ(sections(styles[i], context), expected[i]) << styles[i].name;
    }
}

TEST(CleanupPrompt, SectionsWithoutContentAreLeftOut)
{
    struct Case
    {
        const char *name;
        std::function<void(CleanupContext &)> setUp;
    };
    // Each case gives one section input with no usable content. The first case leaves focus unset
    // altogether.
    const Case cases[] = {
        {"no focus",
         [](CleanupContext &) {
         }},
        {"focus without an application name",
         [](CleanupContext &c) {
             c.focus = FocusContext {};
             // A bundle identifier alone does not produce an app section.
             c.focus->bundleID = QStringLiteral("org.example.Mail");
         }},
        {"application name of blanks and line breaks",
         [](CleanupContext &c) {
             c.focus = FocusContext {};
             // Includes an ideographic space (U+3000), so the trimming covers Unicode white space,
             // not only ASCII.
             c.focus->appName = QStringLiteral(" \t\u3000\n ");
         }},
        {"style rules of white space only",
         [](CleanupContext &c) {
             c.customInstructions = QStringLiteral("\n  \t\n\u3000");
         }},
        {"dictionary terms that are all empty",
         [](CleanupContext &c) {
             // Only empty terms, in contrast to the one-space term that is kept in the test above.
             c.dictionaryTerms = {QString(), QString()};
         }},
    };
    // With every other section gone, each style's tail is its language line alone.
    const QString languageLine[] = {QStringLiteral("\nTranscript language hint: en-US."),
                                    QStringLiteral("\nText language hint: en-US."),
                                    QStringLiteral("\nText language hint: en-US.")};
    for (const Case &c : cases) {
        CleanupContext context;
        context.localeIdentifier = QStringLiteral("en-US");
        c.setUp(context);
        for (size_t i = 0; i < std::size(styles); ++i) {
            EXPECT_EQ(sections(styles[i], context), languageLine[i])
                << c.name << " (" << styles[i].name << ")";
        }
    }
}

TEST(CleanupPrompt, LocaleIsInsertedUnchangedAndNamesAreTrimmedOfAnyWhiteSpace)
{
    CleanupContext context;
    // The surrounding spaces and the underscore survive because the locale is inserted verbatim.
    // That is where the double space after the colon in the expected text comes from.
    context.localeIdentifier = QStringLiteral(" zh_Hant-TW ");
    context.focus = FocusContext {};
    // The ideographic space and the tab are both trimmed away from the name.
    context.focus->appName = QStringLiteral("\u3000メール\t");
    // styles[1] is polishSystem, so the expected wording is its language line and its app line.
    EXPECT_EQ(sections(styles[1], context),
              QStringLiteral("\nText language hint:  zh_Hant-TW ."
                             "\nThe text will be inserted into the app \"メール\" \u2014 prefer "
                             "formatting conventions typical for that app."));
}

} // namespace
} // namespace CleanupPromptTests
