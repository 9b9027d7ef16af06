#pragma once

// The asynchronous runtime: a small pool of workers for short tasks, and a thread per blocking
// task (waiting on a dialog, running the update flow) so that waiting never starves the pool.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cv {

class Runtime {
  public:
    explicit Runtime(unsigned workers = 2);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Queues a short task on the pool.
    void spawn(std::function<void()> task);
    // Runs a task that may block for long on a thread of its own, named `name`.
    void spawn_blocking(std::string name, std::function<void()> task);

  private:
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

// Starts a detached thread with a name; panics with "failed to spawn thread" when the system
// cannot create one.
void spawn_named_thread(std::string name, std::function<void()> body);

} // namespace cv
