/*
 * Checks TranscriptionError, the exception transcription failures are reported with. Each kind can
 * carry a locale or an underlying exception; what() gives a technical message, and
 * errorDescription gives user-facing text per AppLanguage. A static errorDescription maps any
 * exception pointer onto those texts. isCancellation tells whether a failure was a cancellation,
 * looking through one session failure.
 */
#include "Core/Transcription/TranscriptionError.h"

#include "Base/CancelledError.h"
#include "TestSupport/QtPrinters.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace TranscriptionErrorTests {
namespace {

TEST(TranscriptionErrorTest, DescriptionsComeFromTheInterfaceTexts)
{
    // english holds the full expected text, japanese only the start the translation must begin
    // with.
    struct Case
    {
        TranscriptionError error;
        QString english;
        QString japanese; // its beginning
    };
    const Case cases[] = {
        {TranscriptionError::localeNotSupported(SpeechLocale(QStringLiteral("de_CH"))),
         QStringLiteral("Dictation isn’t available for the language “de_CH”. Choose the language "
                        "you speak in Settings → Dictation → Recognition language."),
         QStringLiteral("言語「de_CH」では音声入力を利用できません。")},
        {TranscriptionError::modelDownloadFailed(
             std::make_exception_ptr(std::runtime_error("disk full"))),
         QStringLiteral("The speech model couldn’t be downloaded. Check your internet connection "
                        "and try again."),
         QStringLiteral(
             "音声認識モデルをダウンロードできませんでした。インターネット接続を確認して、"
             "もう一度お試しください。")},
        {TranscriptionError::sessionFailed(
             std::make_exception_ptr(std::runtime_error("decoder crashed"))),
         QStringLiteral("Dictation stopped because of an error. Please try again."),
         QStringLiteral("エラーが発生したため音声入力を停止しました。もう一度お試しください。")},
        {TranscriptionError::recognizerUnavailable(),
         QStringLiteral("Speech recognition isn’t available right now."),
         QStringLiteral("音声認識は現在利用できません。")},
    };
    for (const Case &c : cases) {
        // Labels each iteration with the technical message so a failing case is named.
        SCOPED_TRACE(c.error.what());
        EXPECT_EQ(c.error.errorDescription(AppLanguage::en), c.english);
        // The Japanese texts are compared by their first sentence: the wording of the settings
        // path belongs to the translation tables.
        EXPECT_TRUE(c.error.errorDescription(AppLanguage::ja).startsWith(c.japanese))
            << c.error.errorDescription(AppLanguage::ja).toStdString();
        // The underlying error never reaches the user.
        EXPECT_FALSE(c.error.errorDescription(AppLanguage::en).contains(QStringLiteral("disk")));
    }
}

TEST(TranscriptionErrorTest, AnyEngineFailureIsShownThroughTheInterfaceTexts)
{
    const auto unavailable = std::make_exception_ptr(TranscriptionError::recognizerUnavailable());
    // A library's own failure escaping an engine, in English.
    const auto library =
        std::make_exception_ptr(std::runtime_error("pocketsphinx: cannot start an utterance"));
    // Every language is checked. A TranscriptionError keeps its own text, while any other
    // exception, even a thrown int, maps to the session-failed text, and the library's message
    // never leaks through.
    for (const AppLanguage language : AppLanguage::allCases()) {
        SCOPED_TRACE(language.rawValue().toStdString());
        EXPECT_EQ(TranscriptionError::errorDescription(unavailable, language),
                  TranscriptionError::recognizerUnavailable().errorDescription(language));
        const QString sessionFailed =
            TranscriptionError::sessionFailed().errorDescription(language);
        EXPECT_EQ(TranscriptionError::errorDescription(library, language), sessionFailed);
        EXPECT_EQ(TranscriptionError::errorDescription(std::make_exception_ptr(42), language),
                  sessionFailed);
        EXPECT_FALSE(sessionFailed.contains(QStringLiteral("pocketsphinx")));
    }
    // One translation pinned in full shows that a non-English language gets its own wording.
    EXPECT_EQ(TranscriptionError::errorDescription(library, AppLanguage::fr),
              QStringLiteral("La dictée s’est arrêtée à cause d’une erreur. Veuillez réessayer."));
}

TEST(TranscriptionErrorTest, KeepsItsPayload)
{
    const auto underlying = std::make_exception_ptr(std::runtime_error("boom"));
    const auto failed = TranscriptionError::sessionFailed(underlying);
    EXPECT_EQ(failed.kind(), TranscriptionError::Kind::sessionFailed);
    EXPECT_EQ(failed.underlying(), underlying);
    // what() combines the kind's name with the underlying exception's message.
    EXPECT_STREQ(failed.what(), "TranscriptionError.sessionFailed: boom");

    const auto locale =
        TranscriptionError::localeNotSupported(SpeechLocale(QStringLiteral("fr_FR")));
    EXPECT_EQ(locale.locale().identifier(), QStringLiteral("fr_FR"));
    // A locale error carries no underlying exception, so its null exception_ptr tests false.
    EXPECT_FALSE(locale.underlying());
}

TEST(TranscriptionErrorTest, RecognisesCancellation)
{
    const auto cancelled = std::make_exception_ptr(CancelledError());
    const auto other = std::make_exception_ptr(std::runtime_error("boom"));
    struct Case
    {
        const char *name;
        std::exception_ptr error;
        bool cancellation;
    };
    // Only a plain CancelledError, or a session failure directly wrapping one, counts. A download
    // failure wrapping a cancellation does not, and a null pointer is not a cancellation.
    const Case cases[] = {
        {"plain cancellation", cancelled, true},
        {"session failure wrapping a cancellation",
         std::make_exception_ptr(TranscriptionError::sessionFailed(cancelled)), true},
        {"session failure without underlying error",
         std::make_exception_ptr(TranscriptionError::sessionFailed()), false},
        {"session failure wrapping another error",
         std::make_exception_ptr(TranscriptionError::sessionFailed(other)), false},
        {"download failure wrapping a cancellation",
         std::make_exception_ptr(TranscriptionError::modelDownloadFailed(cancelled)), false},
        {"unavailable", std::make_exception_ptr(TranscriptionError::recognizerUnavailable()),
         false},
        {"another error", other, false},
        {"no error", nullptr, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(TranscriptionError::isCancellation(c.error), c.cancellation) << c.name;
    }
}

} // namespace
} // namespace TranscriptionErrorTests
