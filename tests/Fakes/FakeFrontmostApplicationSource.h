#pragma once

#include "Platform/FrontmostApplicationSource.h"

#include <QHash>
#include <QList>

#include <mutex>

// Answers with `application` (from the second question on with `later`, when set, as after a
// focus move); counts the questions. A given window is described by `windows`, nothing for one
// it does not hold (a window that is gone); the windows asked about are kept in order.
class FakeFrontmostApplicationSource final : public FrontmostApplicationSource
{
public:
    std::optional<FrontmostApplication> frontmostApplication() override
    {
        ++calls;
        return calls > 1 && later ? *later : application;
    }

    // Asked from the thread pool while the test reads on the main thread.
    std::optional<FrontmostApplication> applicationOfWindow(quint64 window) override
    {
        std::lock_guard guard(m_lock);
        m_asked << window;
        const auto found = windows.constFind(window);
        return found == windows.cend() ? std::nullopt : std::optional(*found);
    }

    QList<quint64> askedWindows()
    {
        std::lock_guard guard(m_lock);
        return m_asked;
    }

    std::optional<FrontmostApplication> application;
    std::optional<std::optional<FrontmostApplication>> later;
    int calls = 0;
    QHash<quint64, FrontmostApplication> windows;

private:
    std::mutex m_lock;
    QList<quint64> m_asked;
};
