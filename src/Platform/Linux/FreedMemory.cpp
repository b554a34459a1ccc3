#include "Platform/Linux/FreedMemory.h"

#include "Base/BackgroundWork.h"

#include <QCoreApplication>
#include <QObject>

#include <malloc.h>

#include <mutex>
#include <optional>
#include <thread>

namespace FreedMemory {

namespace {

std::mutex g_mutex;
bool g_running = false;
bool g_again = false;

} // namespace

void giveBack()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

void giveBackInBackground()
{
    {
        std::lock_guard lock(g_mutex);
        if (g_running) {
            g_again = true;
            return;
        }
        g_running = true;
    }
    // At quit the memory goes back with the process.
    std::optional<BackgroundWork::Scope> scope = BackgroundWork::process().begin();
    if (!scope) {
        std::lock_guard lock(g_mutex);
        g_running = false;
        return;
    }
    std::thread([scope = std::move(*scope)]() mutable {
        const BackgroundWork::Scope running = std::move(scope);
        for (;;) {
            giveBack();
            std::lock_guard lock(g_mutex);
            if (!g_again) {
                g_running = false;
                return;
            }
            g_again = false;
        }
    }).detach();
}

void giveBackOnceGone(QObject *object)
{
    // The signal comes while the object is still being taken apart.
    QObject::connect(object, &QObject::destroyed, QCoreApplication::instance(), [] {
        QMetaObject::invokeMethod(QCoreApplication::instance(), &giveBackInBackground,
                                  Qt::QueuedConnection);
    });
}

} // namespace FreedMemory
