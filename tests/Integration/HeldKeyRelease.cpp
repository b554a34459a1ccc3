// Every integration test leaves the keyboard as it found it, also one that stopped halfway
// between a key's press and its release: whatever is still held when a test ends is let go before
// the next one starts. The tests that hold keys still check in their own teardown that nothing was
// left held, so a leak is reported by the test that made it, not by the tests after it.

#include "Integration/X11TestSupport.h"

#include <QGuiApplication>
#include <QStringList>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

class HeldKeyRelease final : public testing::EmptyTestEventListener
{
public:
    void OnTestEnd(const testing::TestInfo &test) override
    {
        // The listener runs in every process of the binary, also one that only lists the tests.
        if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
            return;
        }
        const QList<int> released = releaseHeldKeys();
        if (released.isEmpty()) {
            return;
        }
        QStringList codes;
        for (const int code : released) {
            codes << QString::number(code);
        }
        std::fprintf(stderr, "%s.%s left keys held; released keycodes %s\n", test.test_suite_name(),
                     test.name(), qPrintable(codes.join(QStringLiteral(", "))));
    }
};

// Registered before main runs; gtest owns the listener from here on.
const bool registered = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new HeldKeyRelease);
    return true;
}();

} // namespace
