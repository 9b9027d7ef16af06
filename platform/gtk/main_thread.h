#pragma once

// Moving work onto GTK's main thread: every GTK and WebKit call happens there.

#include "shell/boundary.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <glib-object.h>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace cv::platform::gtk {

// The thread that created the platform and runs GTK.
inline std::thread::id main_thread_id;

inline bool on_main_thread() {
    return std::this_thread::get_id() == main_thread_id;
}

// The tasks handed to the main thread, in the order they were handed over. They pass through a
// queue of the shell's own rather than as GLib callback data, so that the hand-off from thread
// to thread is one ThreadSanitizer can follow (GLib's locks are invisible to it).
struct MainThreadQueue {
    std::mutex mutex;
    std::deque<std::function<void()>> tasks;
};
inline MainThreadQueue main_thread_queue;

// Queues `task` for the main thread, always with a source of its own on the default main
// context (never run in place, even when the loop is not running); each source runs the oldest
// waiting task, so tasks run in the order queued.
inline void post(std::function<void()> task) {
    {
        std::lock_guard lock(main_thread_queue.mutex);
        main_thread_queue.tasks.push_back(std::move(task));
    }
    g_autoptr(GSource) source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer) -> gboolean {
            std::function<void()> next;
            {
                std::lock_guard lock(main_thread_queue.mutex);
                next = std::move(main_thread_queue.tasks.front());
                main_thread_queue.tasks.pop_front();
            }
            (void)contained("main-context task", next);
            return G_SOURCE_REMOVE;
        },
        nullptr, nullptr);
    g_source_attach(source, g_main_context_default());
}

// A reference to a WebKit object that travels between threads (a scheme request, while its
// answer is worked out on the pool): it adds a reference, and the last holder to let go, on
// whatever thread, has the reference dropped on the main thread, where WebKit's objects must end.
template <class T> std::shared_ptr<T> share_with_threads(T* object) {
    return std::shared_ptr<T>(static_cast<T*>(g_object_ref(object)),
                              [](T* held) { post([held] { g_object_unref(held); }); });
}

// Queries from other threads wait for the main loop; once it has ended nothing would answer.
struct MainThreadCalls {
    std::mutex mutex;
    std::condition_variable answered;
    bool closed = false;
};
inline MainThreadCalls main_thread_calls;

// On the main thread, once its loop has ended: every query still waiting in call() returns an
// error, later ones return it at once, and queries still queued never run.
inline void close_main_thread_calls() {
    {
        std::lock_guard lock(main_thread_calls.mutex);
        main_thread_calls.closed = true;
    }
    main_thread_calls.answered.notify_all();
}

// Runs `query` on the main thread and waits for its value (directly when already there). The
// value is a Result, so that a query that throws, or comes after the main loop has ended, can
// answer with its error text.
template <class F> auto call(F&& query) -> decltype(query()) {
    using T = decltype(query());
    if (on_main_thread()) {
        return query();
    }
    auto& calls = main_thread_calls;
    auto slot = std::make_shared<std::optional<T>>(); // under calls.mutex
    post([slot, &query, &calls] {
        {
            // Closed on this same thread: a query that runs at all runs before the close, while
            // its caller still waits.
            std::lock_guard lock(calls.mutex);
            if (calls.closed) {
                return;
            }
        }
        // A query that throws answers with its error text instead of leaving the caller waiting.
        T value = fail("main_thread_query_failed");
        if (const Status ran = contained("main-thread query", [&] { value = query(); }); !ran) {
            value = fail(ran.error());
        }
        {
            std::lock_guard lock(calls.mutex);
            slot->emplace(std::move(value));
        }
        calls.answered.notify_all();
    });
    std::unique_lock lock(calls.mutex);
    calls.answered.wait(lock, [&] { return slot->has_value() || calls.closed; });
    if (!slot->has_value()) {
        return fail("main_loop_ended: the application is quitting");
    }
    return std::move(**slot);
}

} // namespace cv::platform::gtk
