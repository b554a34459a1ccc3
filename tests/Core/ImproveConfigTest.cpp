/*
 * Checks ImproveConfig::enabled against a fresh UserDefaults for each case, each holding a
 * different stored improveDataSharing value, so no case sees the value of another.
 */
#include "Core/ImproveConfig.h"

#include "Base/UserDefaults.h"

#include <QVariant>

#include <gtest/gtest.h>

namespace ImproveConfigTests {
namespace {

TEST(ImproveConfig, OnlyAStoredFalseTurnsSharingOff)
{
    struct Case
    {
        const char *name;
        QVariant stored;
        bool enabled;
    };
    // Only a real boolean false turns sharing off; the text "false" and the number 0 both leave it
    // on.
    const QList<Case> cases = {
        {"absent", QVariant(), true}, {"true", true, true},
        {"false", false, false},      {"a text", QStringLiteral("false"), true},
        {"a number", 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        UserDefaults defaults;
        defaults.setValue(QStringLiteral("improveDataSharing"), c.stored);
        EXPECT_EQ(ImproveConfig::enabled(defaults), c.enabled);
    }
}

} // namespace
} // namespace ImproveConfigTests
