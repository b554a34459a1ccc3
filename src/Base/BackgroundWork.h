#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

// Work on threads of its own inside libraries that cannot be interrupted: loading a recogniser,
// working dictionary terms into one, reaching the speech daemon. A process that ends while such a
// thread runs tears down under it what it uses (the library's tables, the log, the application
// object) and crashes on its way out. So each piece of work holds a Scope while it runs, and the
// quit calls finish(): no piece starts from then on, and those under way get a bounded moment to
// end. Whatever is still running after that is left to end with the process, which must then end
// without tearing anything down.
//
// Thread-safe.
class BackgroundWork
{
public:
    // Held by one piece of work for as long as it runs.
    class Scope
    {
    public:
        Scope(Scope &&other) noexcept;
        Scope &operator=(Scope &&other) noexcept;
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;
        ~Scope();

    private:
        friend class BackgroundWork;
        explicit Scope(BackgroundWork *work)
            : m_work(work)
        { }

        BackgroundWork *m_work;
    };

    BackgroundWork() = default;
    BackgroundWork(const BackgroundWork &) = delete;
    BackgroundWork &operator=(const BackgroundWork &) = delete;

    // The process's own, which the quit finishes.
    static BackgroundWork &process();

    // Leave to run one piece of work; absent once finishing has begun, when the work is to be
    // skipped (or, half done, dropped where it stands).
    std::optional<Scope> begin();
    // Whether finish() has been called.
    bool isFinishing() const;
    // Pieces running now.
    int running() const;

    // Lets no piece start from now on and waits up to `bound` for those under way to end. True
    // when none runs any more.
    bool finish(std::chrono::milliseconds bound);

private:
    void end();

    mutable std::mutex m_mutex;
    std::condition_variable m_ended;
    int m_running = 0;
    bool m_finishing = false;
};
