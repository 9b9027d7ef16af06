#pragma once

// The one way the shell runs work off the main thread: a small pool of workers for short tasks,
// and a thread of its own for each task that may block for long (a supervisor, a download, a
// wait for a console or a child). The runtime owns them all: stop() asks every task to end and
// joins every thread, so that no thread outlives the state it uses.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace cv {

class Runtime {
  public:
    explicit Runtime(unsigned workers = 2);
    // Stops and joins, as stop() does.
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Queues a short task on the pool. Once a stop is requested, new tasks are dropped.
    void spawn(std::function<void()> task);
    // Computes a value on the pool. What the task returns, or throws, arrives through the
    // future; a task refused after a stop request leaves it with a broken promise.
    template <class F> auto compute(F task) -> std::future<std::invoke_result_t<F&>> {
        auto job =
            std::make_shared<std::packaged_task<std::invoke_result_t<F&>()>>(std::move(task));
        auto value = job->get_future();
        spawn([job] { (*job)(); });
        return value;
    }
    // Runs a task that may block for long on a thread of its own, named `name`. The task is
    // handed the runtime's stop token and must end soon after a stop is requested. Once a stop
    // is requested, new tasks are dropped.
    void spawn_blocking(std::string name, std::function<void(std::stop_token)> task);

    // Asks every task to end; the pool takes no new task. Does not wait.
    void request_stop();
    // Requests a stop, lets the pool finish the tasks already queued and joins every thread.
    // Not from a thread of this runtime.
    void stop();

  private:
    struct Owned {
        std::jthread thread;
        bool done = false; // under mutex_
    };

    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::stop_source stop_;
    std::vector<std::jthread> workers_;
    std::list<Owned> owned_;
};

// Sleeps for `period`, or less when a stop is requested first. True when no stop was requested.
bool sleep_for(const std::stop_token& stop, std::chrono::steady_clock::duration period);
bool sleep_until(const std::stop_token& stop, std::chrono::steady_clock::time_point deadline);

} // namespace cv
