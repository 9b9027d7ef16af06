#include "shell/runtime.h"

#include "shell/boundary.h"
#include "shell/panic.h"

#include <pthread.h>
#include <system_error>

namespace cv {

namespace {

// Linux limits thread names to 15 bytes.
void name_this_thread(const std::string& name) {
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

} // namespace

Runtime::Runtime(unsigned workers) {
    try {
        for (unsigned i = 0; i < workers; ++i) {
            workers_.emplace_back([this] {
                name_this_thread("cv-runtime");
                work();
            });
        }
    } catch (const std::system_error&) {
        panic("failed to spawn thread");
    }
}

Runtime::~Runtime() {
    stop();
}

void Runtime::spawn(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            return;
        }
        queue_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void Runtime::spawn_blocking(std::string name, std::function<void(std::stop_token)> task) {
    std::list<Owned> finished;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            return;
        }
        // Threads that have ended are joined here, so that a long run does not pile them up.
        for (auto it = owned_.begin(); it != owned_.end();) {
            const auto next = std::next(it);
            if (it->done) {
                finished.splice(finished.end(), owned_, it);
            }
            it = next;
        }
        const auto slot = owned_.emplace(owned_.end());
        try {
            slot->thread = std::jthread([this, slot, name = std::move(name), task = std::move(task),
                                         token = stop_.get_token()] {
                name_this_thread(name);
                (void)contained(name, [&] { task(token); });
                std::lock_guard done_lock(mutex_);
                slot->done = true;
            });
        } catch (const std::system_error&) {
            owned_.erase(slot);
            panic("failed to spawn thread");
        }
    }
    for (auto& owned : finished) {
        owned.thread.join();
    }
}

void Runtime::request_stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stop_.request_stop();
    wake_.notify_all();
}

void Runtime::stop() {
    request_stop();
    std::vector<std::jthread> workers;
    std::list<Owned> owned;
    {
        std::lock_guard lock(mutex_);
        workers.swap(workers_);
        owned.swap(owned_);
    }
    for (auto& worker : workers) {
        worker.join();
    }
    // Each thread marks itself done under the mutex as its last act: joined before its record
    // goes away.
    for (auto& thread : owned) {
        thread.thread.join();
    }
}

void Runtime::work() {
    while (true) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) {
                return;
            }
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        (void)contained("worker task", task);
    }
}

bool sleep_until(const std::stop_token& stop, std::chrono::steady_clock::time_point deadline) {
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    woken.wait_until(lock, stop, deadline, [] { return false; });
    return !stop.stop_requested();
}

bool sleep_for(const std::stop_token& stop, std::chrono::steady_clock::duration period) {
    return sleep_until(stop, std::chrono::steady_clock::now() + period);
}

} // namespace cv
