// Threads that run posted jobs: one thread for the own commands (one at a
// time, in arrival order) and a small pool for host services.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace varlune {

class WorkQueue {
public:
    explicit WorkQueue(unsigned threads);
    ~WorkQueue();  // stop()
    WorkQueue(const WorkQueue&) = delete;
    WorkQueue& operator=(const WorkQueue&) = delete;

    // Any thread. Jobs must not throw (the dispatcher catches for them).
    void post(std::function<void()> job);
    // Drops the jobs not yet started, waits for the running ones and joins
    // the threads. Later posts are ignored. Not from one of its own jobs.
    void stop();

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

}  // namespace varlune
