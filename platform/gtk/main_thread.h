#pragma once

// Moving work onto GTK's main thread: every GTK and WebKit call happens there.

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
    auto* boxed = new std::function<void()>(std::move(task));
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

// Runs `query` on the main thread and waits for its value (directly when already there).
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
        T value = query();
        std::lock_guard lock(slot->mutex);
        slot->value.emplace(std::move(value));
        slot->ready.notify_all();
    });
    std::unique_lock lock(slot->mutex);
    slot->ready.wait(lock, [&] { return slot->value.has_value(); });
    return std::move(*slot->value);
}

} // namespace cv::platform::gtk
