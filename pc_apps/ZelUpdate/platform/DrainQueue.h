// DrainQueue: the input reports a read channel's own thread has taken off the system, waiting
// for the channel's reads. Free of any operating system (std only); HidrawDevices and
// Win32HidDevices each fill one from their drain thread.
//
// Why: the system keeps only a few unread reports per open handle (hidraw 63, the Windows HID
// class driver 32 by default) and loses the rest. A window thread that stalls for a moment (a
// slow repaint, a window being dragged, a busy desktop) while the programmer streams a read-back
// at one report per millisecond would lose blocks. The drain thread empties the system's queue
// as reports come; this queue holds them until the window thread reads. (A stop of the whole
// process stops the drain thread too: that only a drain outside the process could bridge.)
//
// Rules:
// - Bounded: `capacity` reports of at most `reportLength` bytes each, stored in one block that
//   is allocated once; longer reports are cut to `reportLength`.
// - A report that finds the queue full is not stored; the overflow is counted, and the next
//   read ends as an overflow (the channel then fails) instead of delivering a later report in
//   the place of a lost one.
// - The producer ends the queue when its source is gone (device removed, read error). Reports
//   stored before that are still delivered.
// - One producer thread and one reading thread; every member is safe to call from either.
// - The producer wakes the reader only while the reader waits in Take: a push nobody waits for
//   costs no system call.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "platform/HidDevices.h"

namespace zel::platform {

class DrainQueue {
public:
    // Room for 2 s of a full-speed device's reports at one per millisecond, and then some.
    static constexpr std::size_t kDefaultCapacity = 2048;

    using Clock = std::chrono::steady_clock;

    enum class Taken {
        Report,           // the oldest report was copied out
        Overflowed,       // a report was lost since the last take: the channel cannot go on
        EndedBefore,      // nothing stored, and the source had ended before the call
        EndedWhileWaiting,  // nothing stored, and the source ended during the wait
        TimedOut,         // nothing arrived before the deadline
    };

    DrainQueue(std::size_t capacity, std::size_t reportLength)
        : m_capacity(std::max<std::size_t>(capacity, 1)),
          m_reportLength(reportLength),
          m_storage(m_capacity * reportLength),
          m_lengths(m_capacity) {}

    DrainQueue(const DrainQueue&) = delete;
    DrainQueue& operator=(const DrainQueue&) = delete;

    std::size_t ReportLength() const { return m_reportLength; }

    // Producer: stores one report (cut to the report length) or counts it as lost.
    void Push(std::span<const std::uint8_t> report) {
        {
            const std::lock_guard lock(m_mutex);
            if (m_count == m_capacity) {
                ++m_lost;
                m_overflowPending = true;
            } else {
                const std::size_t slot = (m_head + m_count) % m_capacity;
                const std::size_t length = std::min(report.size(), m_reportLength);
                std::copy_n(report.begin(), length, m_storage.begin() + static_cast<std::ptrdiff_t>(slot * m_reportLength));
                m_lengths[slot] = length;
                ++m_count;
                m_peak = std::max(m_peak, m_count);
            }
            if (m_waiting == 0) return;  // nobody to wake: a notify would cost a system call
        }
        m_changed.notify_one();
    }

    // Producer: the source is gone; nothing more will be pushed.
    void End() {
        {
            const std::lock_guard lock(m_mutex);
            m_ended = true;
            if (m_waiting == 0) return;
        }
        m_changed.notify_one();
    }

    // Reader: takes the oldest report into `into` (which holds ReportLength() bytes) and sets
    // `length`, or waits for one until `deadline`.
    Taken Take(Clock::time_point deadline, std::span<std::uint8_t> into, std::size_t& length) {
        length = 0;
        std::unique_lock lock(m_mutex);
        const bool endedBefore = m_ended;
        ++m_waiting;
        m_changed.wait_until(lock, deadline, [this] { return Ready(); });
        --m_waiting;
        return TakeLocked(into, length, endedBefore);
    }

    // A read channel's read: takes a report as Take does and tells how the read ends. `failed`
    // is the channel's own flag: set here when the channel can deliver nothing more, and a read
    // that finds it set is Rejected at once.
    ReadOutcome Read(Clock::time_point deadline, std::span<std::uint8_t> into, std::size_t& length, bool& failed) {
        length = 0;
        if (failed) return ReadOutcome::Rejected;
        return OutcomeOf(Take(deadline, into, length), failed);
    }

    // A read whose reader waits on the source itself (and fills the queue from it) rather than
    // on the queue: takes a report if one is stored, without waiting, and tells how the read
    // ends as Read does. `waited`: the read has waited for the source since it started, so an
    // ended source fails it instead of rejecting it.
    ReadOutcome ReadNow(std::span<std::uint8_t> into, std::size_t& length, bool& failed, bool waited) {
        length = 0;
        if (failed) return ReadOutcome::Rejected;
        Taken taken;
        {
            const std::lock_guard lock(m_mutex);
            taken = TakeLocked(into, length, !waited);
        }
        return OutcomeOf(taken, failed);
    }

    // Reports stored now.
    std::size_t Queued() const {
        const std::lock_guard lock(m_mutex);
        return m_count;
    }
    // Reports lost to a full queue since the queue was made.
    std::uint64_t Lost() const {
        const std::lock_guard lock(m_mutex);
        return m_lost;
    }
    // The most reports the queue ever held at once.
    std::size_t Peak() const {
        const std::lock_guard lock(m_mutex);
        return m_peak;
    }

private:
    bool Ready() const { return m_overflowPending || m_count > 0 || m_ended; }

    // Takes the oldest report, or tells why there is none (m_mutex held).
    Taken TakeLocked(std::span<std::uint8_t> into, std::size_t& length, bool endedBefore) {
        if (m_overflowPending) {
            m_overflowPending = false;
            return Taken::Overflowed;
        }
        if (m_count > 0) {
            length = std::min(m_lengths[m_head], into.size());
            const auto from = m_storage.begin() + static_cast<std::ptrdiff_t>(m_head * m_reportLength);
            std::copy_n(from, length, into.begin());
            m_head = (m_head + 1) % m_capacity;
            --m_count;
            return Taken::Report;
        }
        if (m_ended) return endedBefore ? Taken::EndedBefore : Taken::EndedWhileWaiting;
        return Taken::TimedOut;
    }

    static ReadOutcome OutcomeOf(Taken taken, bool& failed) {
        switch (taken) {
        case Taken::Report: return ReadOutcome::Delivered;
        case Taken::TimedOut: return ReadOutcome::TimedOut;
        case Taken::EndedBefore: failed = true; return ReadOutcome::Rejected;
        case Taken::Overflowed:
        case Taken::EndedWhileWaiting: break;
        }
        failed = true;
        return ReadOutcome::Failed;
    }

    const std::size_t m_capacity;
    const std::size_t m_reportLength;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::uint8_t> m_storage;  // m_capacity slots of m_reportLength bytes
    std::vector<std::size_t> m_lengths;
    std::size_t m_head = 0;
    std::size_t m_count = 0;
    std::size_t m_peak = 0;
    std::uint64_t m_lost = 0;
    bool m_overflowPending = false;
    bool m_ended = false;
    int m_waiting = 0;  // readers inside Take's wait
};

}  // namespace zel::platform
