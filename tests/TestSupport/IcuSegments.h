#pragma once

#include <QList>
#include <QString>

#include <gtest/gtest.h>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>

// The pieces ICU cuts a text into with its root locale: words (Chinese and Japanese by its
// dictionary) or the stretches between line-break opportunities of the Unicode rules, which never
// break next to a word joiner. A test compares a layout or a text against them.
namespace IcuSegments {

enum class Unit { word, line };

struct Segment
{
    qsizetype start;
    qsizetype end;
    // The iterator's rule status: for words, UBRK_WORD_NONE marks spaces and punctuation.
    int32_t status;
};

inline QList<Segment> of(const QString &text, Unit unit)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> iterator(
        unit == Unit::word
            ? icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status)
            : icu::BreakIterator::createLineInstance(icu::Locale::getRoot(), status));
    EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    if (U_FAILURE(status)) {
        return {};
    }
    const icu::UnicodeString source(reinterpret_cast<const UChar *>(text.utf16()),
                                    int32_t(text.size()));
    iterator->setText(source);
    QList<Segment> segments;
    int32_t start = iterator->first();
    for (int32_t end = iterator->next(); end != icu::BreakIterator::DONE;
         start = end, end = iterator->next()) {
        segments << Segment {start, end, iterator->getRuleStatus()};
    }
    return segments;
}

} // namespace IcuSegments
