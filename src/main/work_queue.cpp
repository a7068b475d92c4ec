/*
 * A fixed set of threads takes jobs from one shared deque guarded by one mutex: post appends a job
 * and wakes one thread, each thread's run loop pops from the front, and stop sets m_stopping,
 * drops queued jobs, wakes all threads and joins them.
 */
#include "main/work_queue.hpp"

#include "platform/fault_signal.hpp"

namespace varlune {

WorkQueue::WorkQueue(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) {
        m_threads.emplace_back([this] {
            // Each worker gets its own alternate signal stack before its first job, so a stack
            // overflow inside a job still reaches the fault handler.
            platform::prepare_thread_for_faults();
            run();
        });
    }
}

WorkQueue::~WorkQueue() { stop(); }

void WorkQueue::stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_jobs.clear();
    }
    m_ready.notify_all();
    for (auto& t : m_threads) {
        if (t.joinable()) {
            t.join();
        }
    }
}

void WorkQueue::post(std::function<void()> job) {
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping) {
            return;
        }
        m_jobs.push_back(std::move(job));
    }
    m_ready.notify_one();
}

void WorkQueue::run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_ready.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            // Waking with an empty deque can only mean stopping, because post refuses jobs once
            // m_stopping is set and stop clears the deque.
            if (m_jobs.empty()) {
                return;
            }
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        // The job runs outside the lock, so other threads can post and take jobs meanwhile.
        job();
    }
}

}  // namespace varlune
