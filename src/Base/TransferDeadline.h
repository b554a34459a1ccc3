#pragma once

#include <chrono>
#include <memory>

class Clock;
class QNetworkReply;
class Timer;

// Bounds a network transfer as a whole, from the request to the last byte of the answer: once
// `timeout` of the clock's time has passed, the reply is aborted, however steadily its bytes
// trickle in. The network layer's own transfer time-out only notices a pause, so a server that
// sends a byte every few seconds would otherwise hold its client for ever.
//
// The abort is queued: the reply finishes, and its awaiter resumes, in the next turn of the event
// loop rather than inside the timer's own signal. The deadline ends with this object (or with the
// reply); keep it for as long as the transfer runs, on the reply's thread.
class TransferDeadline
{
public:
    TransferDeadline(QNetworkReply *reply, Clock &clock, std::chrono::milliseconds timeout);
    ~TransferDeadline();

    TransferDeadline(const TransferDeadline &) = delete;
    TransferDeadline &operator=(const TransferDeadline &) = delete;

    // Whether the deadline passed and aborted the transfer (which may have finished just before).
    bool passed() const { return m_passed; }

private:
    std::unique_ptr<Timer> m_timer;
    bool m_passed = false;
};
