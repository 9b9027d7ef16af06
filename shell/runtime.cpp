#include "shell/runtime.h"

#include "shell/boundary.h"
#include "shell/panic.h"

#include <pthread.h>
#include <system_error>

namespace cv {

Runtime::Runtime(unsigned workers) {
    for (unsigned i = 0; i < workers; ++i) {
        workers_.emplace_back([this] {
            pthread_setname_np(pthread_self(), "cv-runtime");
            work();
        });
    }
}

Runtime::~Runtime() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : workers_) {
        t.join();
    }
}

void Runtime::spawn(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void Runtime::spawn_blocking(std::string name, std::function<void()> task) {
    spawn_named_thread(std::move(name), std::move(task));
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

void spawn_named_thread(std::string name, std::function<void()> body) {
    try {
        std::thread([name = std::move(name), body = std::move(body)] {
            // Linux limits thread names to 15 bytes.
            pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
            (void)contained(name, body);
        }).detach();
    } catch (const std::system_error&) {
        panic("failed to spawn thread");
    }
}

} // namespace cv
