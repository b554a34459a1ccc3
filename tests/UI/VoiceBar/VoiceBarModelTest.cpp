/*
 * Exercises VoiceBarModel's 24-entry level window and its static helpers for bar heights,
 * countdown texts and transcript truncation. The window tests push bad readings through one model
 * and keep a mirror list to compare after each push, then check the change signal count, the notch
 * half and reset. The height and countdown checks are table-driven with worked numbers, and the
 * truncation checks measure results with the same 12-pixel font the helper gets.
 */
#include "UI/VoiceBar/VoiceBarModel.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace VoiceBarModelTests {
namespace {

TEST(VoiceBarModel, PushSlidesTheWindowAndDrawsBadLevelsAsSilenceOrFullScale)
{
    struct Case
    {
        const char *name;
        float level;
        float stored;
    };
    // Each row pairs a pushed reading with what the model keeps: above one clamps to 1, negatives
    // and NaN become 0, and both infinities become 0.
    const QList<Case> cases = {
        {"in range", 0.5f, 0.5f},
        {"above one", 1.7f, 1.0f},
        {"negative", -0.2f, 0.0f},
        {"not a number", std::numeric_limits<float>::quiet_NaN(), 0.0f},
        {"plus infinity", std::numeric_limits<float>::infinity(), 0.0f},
        {"minus infinity", -std::numeric_limits<float>::infinity(), 0.0f},
    };
    VoiceBarModel model;
    ASSERT_EQ(model.levels(), QList<float>(24, 0.0f));
    QSignalSpy changed(&model, &VoiceBarModel::levelsChanged);
    // The mirror drops the oldest entry at the front and appends at the back, so after six pushes
    // only the last six entries differ from zero.
    QList<float> expected(24, 0.0f);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        model.push(c.level);
        expected.removeFirst();
        expected.append(c.stored);
        EXPECT_EQ(model.levels(), expected);
    }
    EXPECT_EQ(changed.size(), cases.size()) << "one change notice per push";
    // The notch view gets the newer half of the window, entries 12 to 23.
    EXPECT_EQ(model.notchLevels(), expected.mid(12));

    model.reset();
    EXPECT_EQ(model.levels(), QList<float>(24, 0.0f));
}

TEST(VoiceBarModel, BarHeightsAndCountdownTexts)
{
    struct Bar
    {
        float level;
        qreal classic;
        qreal notch;
    };
    // Level 0.5 gives 0.5^0.6 ≈ 0.66, so 3 + 25 × 0.66 ≈ 19.5 and 2 + 15 × 0.66 ≈ 11.9, as the two
    // checks below confirm.
    for (const Bar &bar : {Bar {0.0f, 3.0, 2.0}, Bar {1.0f, 28.0, 17.0},
                           Bar {0.5f, 3 + 25 * std::pow(0.5, 0.6), 2 + 15 * std::pow(0.5, 0.6)},
                           Bar {std::numeric_limits<float>::quiet_NaN(), 3.0, 2.0}}) {
        SCOPED_TRACE(bar.level);
        EXPECT_NEAR(VoiceBarModel::barHeight(bar.level, 25, 3), bar.classic, 1e-6);
        EXPECT_NEAR(VoiceBarModel::barHeight(bar.level, 15, 2), bar.notch, 1e-6);
    }
    EXPECT_NEAR(VoiceBarModel::barHeight(0.5f, 25, 3), 19.5, 0.05);
    EXPECT_NEAR(VoiceBarModel::barHeight(0.5f, 15, 2), 11.9, 0.05);

    // 75 seconds is one minute and fifteen, "1:15"; seconds are always two digits.
    for (const auto &[seconds, text] : {std::pair {75, "1:15"}, std::pair {60, "1:00"},
                                        std::pair {9, "0:09"}, std::pair {0, "0:00"}}) {
        EXPECT_EQ(VoiceBarModel::countdownText(seconds), QLatin1String(text)) << seconds;
    }
}

TEST(VoiceBarModel, ALongTranscriptKeepsItsNewestWordsBehindAnEllipsis)
{
    QFont font;
    font.setPixelSize(12);
    const QFontMetricsF metrics(font);
    const QString finalized =
        QStringLiteral("the quick brown fox jumps over the lazy dog and then ");
    const QString pending = QStringLiteral("keeps running far away");
    // At 1.6 times the pending width the pending text fits but the whole transcript does not, so
    // only the finalized head may be cut.
    const qreal width = metrics.horizontalAdvance(pending) * 1.6;

    const QStringList parts = VoiceBarModel::headTruncated(finalized, pending, font, width);
    ASSERT_EQ(parts.size(), 2);
    EXPECT_TRUE(parts[0].startsWith(QChar(0x2026))) << parts[0].toStdString();
    EXPECT_EQ(parts[1], pending) << "the still-changing end must stay whole";
    // Without its ellipsis the first part is a tail of the finalized text: cutting happens only at
    // its start.
    EXPECT_TRUE(finalized.endsWith(parts[0].mid(1)));
    // One pixel of slack absorbs fractional rounding in the measured advance.
    EXPECT_LE(metrics.horizontalAdvance(parts[0] + parts[1]), width + 1);

    // The volatile part alone is too long: only its end shows.
    const QStringList tight = VoiceBarModel::headTruncated(finalized, pending, font, width / 3);
    // At a third of the width the pending text alone (about 0.53 of its advance) overflows, so the
    // finalized part shrinks to a bare ellipsis.
    EXPECT_EQ(tight[0], QString(QChar(0x2026)));
    EXPECT_TRUE(pending.endsWith(tight[1]));
    EXPECT_FALSE(tight[1].isEmpty());

    // What fits stays as it is.
    EXPECT_EQ(
        VoiceBarModel::headTruncated(QStringLiteral("hi "), QStringLiteral("there"), font, 400),
        QStringList({"hi ", "there"}));
    // Empty texts come back as two empty strings, with no ellipsis even at zero width.
    EXPECT_EQ(VoiceBarModel::headTruncated(QString(), QString(), font, 0),
              QStringList({QString(), QString()}));
}

} // namespace
} // namespace VoiceBarModelTests
