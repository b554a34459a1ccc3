#pragma once

#include <QSemaphore>
#include <QThreadPool>

// Keeps every thread of the global pool busy until it goes, so that background work started
// meanwhile waits: what the main thread does in the meantime is seen on its own, and work that
// was meant for the pool shows by not having happened yet.
class PoolHold
{
public:
    PoolHold()
    {
        for (int i = 0; i < m_threads; ++i) {
            QThreadPool::globalInstance()->start([this] {
                m_started.release();
                m_release.acquire();
                m_left.release();
            });
        }
        m_started.acquire(m_threads);
    }
    // Returns once every held thread has let go of the hold, which may then be gone.
    ~PoolHold()
    {
        m_release.release(m_threads);
        m_left.acquire(m_threads);
    }

    PoolHold(const PoolHold &) = delete;
    PoolHold &operator=(const PoolHold &) = delete;

private:
    const int m_threads = QThreadPool::globalInstance()->maxThreadCount();
    QSemaphore m_started;
    QSemaphore m_release;
    QSemaphore m_left;
};
