// The HTTP status each refusal of the console's domain is answered with, grouped by what it says.
// A code not named here is about what was asked, and is answered 400.
const ANSWERED = [
    // Never, whoever asks.
    [403, ['database_role_can_write']],
    // No such thing.
    [404, ['night_job_not_found', 'tag_not_found']],
    // Not now: where things stand is in the way.
    [409, [
        'agent_hold_stale', 'agent_run_in_progress', 'agent_run_not_held', 'agent_run_not_running', 'decision_action_refused',
        'database_link_nothing_to_send', 'models_busy', 'models_nothing_to_undo', 'night_job_not_queued', 'night_queue_full', 'not_connected',
    ]],
    // Writing it down here failed.
    [500, ['decision_not_recorded']],
    // A service beyond the console answered wrongly or not at all.
    [502, ['database_link_refused', 'database_role_unreadable', 'database_unreachable', 'remote_unreachable']],
    // Not on this computer.
    [503, ['model_catalog_missing', 'ollama_unreachable']],
];

const STATUSES = new Map(ANSWERED.flatMap(([status, codes]) => codes.map((code) => [code, status])));

export function statusOf(refusal) {
    return STATUSES.get(refusal.code) ?? 400;
}
