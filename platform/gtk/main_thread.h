#pragma once

// Moving work onto GTK's main thread: every GTK and WebKit call happens there.

#include "platform/gtk/boxed.h"
#include "shell/boundary.h"

#include <condition_variable>
#include <functional>
#include <glib.h>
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

// Queues `task` on the default main context, always as a source of its own (never run in place,
// even when the loop is not running), so tasks run on the main thread in the order queued.
inline void post(std::function<void()> task) {
    using Task = Boxed<std::function<void()>>;
    g_autoptr(GSource) source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (void)contained("main-context task", Task::in(data));
            return G_SOURCE_REMOVE;
        },
        Task::give(std::move(task)), Task::destroy);
    g_source_attach(source, g_main_context_default());
}

// Runs `query` on the main thread and waits for its value (directly when already there). The
// value is a Result, so that a query that throws can answer with its error text.
template <class F> auto call(F&& query) -> decltype(query()) {
    using T = decltype(query());
    if (on_main_thread()) {
        return query();
    }
    struct Slot {
        std::mutex mutex;
        std::condition_variable ready;
        std::optional<T> value;
    };
    auto slot = std::make_shared<Slot>();
    post([slot, &query] {
        // A query that throws answers with its error text instead of leaving the caller waiting.
        T value = fail("main_thread_query_failed");
        if (const Status ran = contained("main-thread query", [&] { value = query(); }); !ran) {
            value = fail(ran.error());
        }
        std::lock_guard lock(slot->mutex);
        slot->value.emplace(std::move(value));
        slot->ready.notify_all();
    });
    std::unique_lock lock(slot->mutex);
    slot->ready.wait(lock, [&] { return slot->value.has_value(); });
    return std::move(*slot->value);
}

} // namespace cv::platform::gtk
