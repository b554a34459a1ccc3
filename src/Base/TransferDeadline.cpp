/*
 * Arms a timer from the clock whose timeout marks the deadline passed and queues an abort of the
 * reply; the timer lives exactly as long as this object.
 */
#include "Base/TransferDeadline.h"

#include "Base/Clock.h"
#include "Base/Timer.h"

#include <QNetworkReply>

#include <algorithm>

TransferDeadline::TransferDeadline(QNetworkReply *reply, Clock &clock,
                                   std::chrono::milliseconds timeout)
    : m_timer(clock.makeTimer())
{
    QObject::connect(m_timer.get(), &Timer::timeout, reply, [this, reply] {
        // Set before the abort is queued, so passed() already reads true when the aborted reply
        // finishes.
        m_passed = true;
        QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    });
    // A zero interval would fire before anything was sent.
    m_timer->start(std::max(timeout, std::chrono::milliseconds(1)), false);
}

TransferDeadline::~TransferDeadline() = default;
