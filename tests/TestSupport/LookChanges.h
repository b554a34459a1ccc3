#pragma once

#include "Support/L10n.h"
#include "TestSupport/Appearance.h"

#include <QPalette>
#include <QQuickItem>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

// Changes of the interface language or the appearance, made in turn as a user makes them: German,
// Japanese, Japanese dark, Chinese dark, and back to English light.
struct LookChange
{
    const char *code;
    bool dark;

    QString name() const
    {
        return QString::fromLatin1(code)
            + (dark ? QStringLiteral("-dark") : QStringLiteral("-light"));
    }
};

inline constexpr LookChange lookChanges[] = {
    {"de", false}, {"ja", false}, {"ja", true}, {"zh-Hans", true}, {"en", false}};

// Makes each change with the scrolled `pane` somewhere below its top; once `settle` has run, the
// pane must stand where it stood, or at its new foot where the page got shorter. `afterEach` may
// look further (the change's name for a screenshot).
inline void expectThePaneKeepsItsPlace(QQuickItem &pane, const QPalette &original,
                                       const std::function<void()> &settle,
                                       const std::function<void(const LookChange &)> &afterEach)
{
    const auto reach = [&pane] {
        return std::max<qreal>(0, pane.property("contentHeight").toReal() - pane.height());
    };
    for (const LookChange &change : lookChanges) {
        SCOPED_TRACE(change.name().toStdString());
        const qreal before = pane.property("contentY").toReal();
        ASSERT_GT(before, 0);
        if (L10n::shared().languageCode() != QLatin1String(change.code)) {
            L10n::shared().apply(QString::fromLatin1(change.code));
        } else {
            useAppearance(change.dark, original);
        }
        settle();
        EXPECT_NEAR(pane.property("contentY").toReal(), std::min(before, reach()), 0.5);
        afterEach(change);
    }
}
