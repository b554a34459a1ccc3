#include "Base/BackgroundWork.h"

#include <utility>

BackgroundWork::Scope::Scope(Scope &&other) noexcept
    : m_work(std::exchange(other.m_work, nullptr))
{ }

BackgroundWork::Scope &BackgroundWork::Scope::operator=(Scope &&other) noexcept
{
    if (this != &other) {
        if (m_work) {
            m_work->end();
        }
        m_work = std::exchange(other.m_work, nullptr);
    }
    return *this;
}

BackgroundWork::Scope::~Scope()
{
    if (m_work) {
        m_work->end();
    }
}

BackgroundWork &BackgroundWork::process()
{
    // Never destroyed: threads still running at the very end hold it.
    static auto *work = new BackgroundWork();
    return *work;
}

std::optional<BackgroundWork::Scope> BackgroundWork::begin()
{
    std::lock_guard lock(m_mutex);
    if (m_finishing) {
        return std::nullopt;
    }
    ++m_running;
    return Scope(this);
}

bool BackgroundWork::isFinishing() const
{
    std::lock_guard lock(m_mutex);
    return m_finishing;
}

int BackgroundWork::running() const
{
    std::lock_guard lock(m_mutex);
    return m_running;
}

bool BackgroundWork::finish(std::chrono::milliseconds bound)
{
    std::unique_lock lock(m_mutex);
    m_finishing = true;
    return m_ended.wait_for(lock, bound, [this] { return m_running == 0; });
}

void BackgroundWork::end()
{
    // Under the lock: a waiter that sees the count reach 0 may destroy this object at once.
    std::lock_guard lock(m_mutex);
    --m_running;
    m_ended.notify_all();
}
