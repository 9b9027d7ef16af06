#pragma once

// The shell's shared state: nine records, each a distinct type found by type, each behind its
// own mutex except NodePath, which never changes after start-up. No code holds two record
// mutexes at once.

#include "shell/panic.h"
#include "support/process.h"

#include <any>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <utility>

namespace cv {

struct NodePath {
    std::string value; // empty: no Node.js was found
};
struct ConsoleChild {
    std::optional<Child> value;
};
struct ConsolePort {
    std::optional<std::uint16_t> value;
};
struct ConsoleSecret {
    std::optional<std::string> value;
};
struct OllamaChild {
    std::optional<Child> value;
};
struct OllamaPlaneValue {
    std::string base_url;
    bool embedded = false; // true when the shell started the server itself
};
struct OllamaPlane {
    std::optional<OllamaPlaneValue> value;
};
struct PendingOnboard {
    std::optional<std::string> value;
};
struct PendingSession {
    std::optional<std::string> value;
};
struct PendingOpen {
    std::optional<std::string> value;
};

// One record: its value behind its own mutex, held only for a read, a take or a replace.
template <class T> class Record {
  public:
    explicit Record(T initial) : value_(std::move(initial)) {}

    auto read() const {
        std::lock_guard lock(mutex_);
        return value_.value;
    }
    auto take() {
        std::lock_guard lock(mutex_);
        return std::exchange(value_.value, {});
    }
    template <class V> void replace(V&& v) {
        std::lock_guard lock(mutex_);
        value_.value = std::forward<V>(v);
    }
    // Runs `f` on the value with the mutex held: only for the few places that must act on the
    // value and keep it in one step (the exit handler's kill, the supervisor's check and
    // restart). Never across network I/O.
    template <class F> decltype(auto) with_lock(F&& f) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)(value_.value);
    }

  private:
    mutable std::mutex mutex_;
    T value_;
};

class StateRegistry {
  public:
    template <class T> void manage(T initial) {
        const std::type_index key(typeid(T));
        if (records_.contains(key)) {
            panic(std::string("state record registered twice: ") + typeid(T).name());
        }
        if constexpr (std::is_same_v<T, NodePath>) {
            records_.emplace(key, std::make_shared<const NodePath>(std::move(initial)));
        } else {
            records_.emplace(key, std::make_shared<Record<T>>(std::move(initial)));
        }
    }

    // NodePath is read without a lock; every other record is a Record<T>.
    template <class T> auto& get() const {
        const auto it = records_.find(std::type_index(typeid(T)));
        if (it == records_.end()) {
            panic(std::string("state record never registered: ") + typeid(T).name());
        }
        if constexpr (std::is_same_v<T, NodePath>) {
            return *std::any_cast<const std::shared_ptr<const NodePath>&>(it->second);
        } else {
            return *std::any_cast<const std::shared_ptr<Record<T>>&>(it->second);
        }
    }

  private:
    std::map<std::type_index, std::any> records_;
};

// Registers the nine records, in their order, with their initial values.
void register_state_records(StateRegistry& registry, NodePath node);

} // namespace cv
