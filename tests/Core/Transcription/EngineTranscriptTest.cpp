/*
 * Checks the two kinds of engine update: a volatile one replaces the provisional text, while a
 * finalized one appends to the settled text and clears the provisional part, so that live() shows
 * settled followed by provisional text, giving "Hello. how".
 */
#include "Core/Transcription/EngineTranscript.h"

#include "TestSupport/QtPrinters.h"

#include <gtest/gtest.h>

namespace EngineTranscriptTests {
namespace {

TEST(EngineTranscriptTest, ProvisionalTextReplacesAndFinalTextAppends)
{
    EngineTranscript transcript;
    transcript.apply(EngineUpdate::makeVolatile(QStringLiteral("he")));
    transcript.apply(EngineUpdate::makeVolatile(QStringLiteral("hello")));
    EXPECT_EQ(transcript.live(), QStringLiteral("hello"));
    transcript.apply(EngineUpdate::makeFinalized(QStringLiteral("Hello.")));
    EXPECT_EQ(transcript.provisional(), QString());
    transcript.apply(EngineUpdate::makeVolatile(QStringLiteral(" how")));
    EXPECT_EQ(transcript.live(), QStringLiteral("Hello. how"));
    EXPECT_EQ(transcript.settled(), QStringLiteral("Hello."));
}

} // namespace
} // namespace EngineTranscriptTests
