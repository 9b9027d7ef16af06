/*
 * Moves the caller's NodePath in and starts the other records empty; a second call on the same
 * registry panics at the first duplicate.
 */
#include "shell/state.h"

namespace cv {

void register_state_records(StateRegistry& registry, NodePath node) {
    registry.manage(std::move(node));
    registry.manage(ConsoleChild{});
    registry.manage(ConsolePort{});
    registry.manage(ConsoleSecret{});
    registry.manage(OllamaChild{});
    registry.manage(OllamaPlane{});
    registry.manage(PendingOnboard{});
    registry.manage(PendingSession{});
    registry.manage(PendingOpen{});
}

} // namespace cv
