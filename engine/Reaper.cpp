// SPDX-License-Identifier: GPL-3.0-or-later
#include "Reaper.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace orlune::detail {

namespace {

// Runs posted tasks on a thread that starts with the first post. The mutex guards the queue, the
// counters and the quit flag, and one condition variable wakes both the thread and those in
// drain().
class Worker {
public:
    ~Worker() {
        {
            std::lock_guard<std::mutex> lk(m_);
            quit_ = true;
        }
        cv_.notify_all();
        // No thread exists if nothing was ever posted.
        if (thread_.joinable())
            thread_.join();
    }

    void post(std::function<void()> task) {
        {
            std::lock_guard<std::mutex> lk(m_);
            tasks_.push_back(std::move(task));
            ++posted_;
            if (!thread_.joinable())
                thread_ = std::thread([this] { run(); });
        }
        cv_.notify_all();
    }

    // Later posts don't lengthen the wait, since the target is fixed on entry. A task must not
    // call this: it would wait for its own completion.
    void drain() {
        std::unique_lock<std::mutex> lk(m_);
        const long long upTo = posted_;
        cv_.wait(lk, [&] { return done_ >= upTo; });
    }

private:
    void run() {
        std::unique_lock<std::mutex> lk(m_);
        for (;;) {
            cv_.wait(lk, [&] { return quit_ || !tasks_.empty(); });
            // The queue is tested, not quit_, so tasks still waiting at exit are run first.
            if (tasks_.empty())
                return; // quitting with nothing left
            std::function<void()> task = std::move(tasks_.front());
            tasks_.pop_front();
            lk.unlock();
            task();
            task = nullptr; // what it held goes here, off the lock
            lk.lock();
            // Counted only after the task's captures are destroyed, so drain() waits for those
            // too.
            ++done_;
            cv_.notify_all();
        }
    }

    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
    long long posted_ = 0;
    long long done_ = 0;
    bool quit_ = false;
    std::thread thread_;
};

Worker& worker() {
    static Worker w;
    return w;
}

} // namespace

void Reaper::post(std::function<void()> task) {
    worker().post(std::move(task));
}

void Reaper::drain() {
    worker().drain();
}

} // namespace orlune::detail
