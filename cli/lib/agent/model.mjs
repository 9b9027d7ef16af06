// The agent's model: the first model the local Ollama has, asked through its chat API. What goes
// wrong ends the run with a refusal whose code the page turns into words.
import { Refusal } from '../refusal.mjs';

const TAGS_TIMEOUT_MS = 3000;
const CHAT_TIMEOUT_MS = 300_000;

const endpoint = (base, path) => `${base.replace(/\/+$/, '')}${path}`;

export async function pickModel(base) {
    if (!base) throw new Refusal('agent_ollama_unreachable', 'no model server was given to the console');
    let answer;
    try {
        answer = await fetch(endpoint(base, '/api/tags'), { signal: AbortSignal.timeout(TAGS_TIMEOUT_MS) });
    } catch (err) {
        throw new Refusal('agent_ollama_unreachable', `the model server did not answer (${err.cause?.code ?? err.name})`);
    }
    const body = answer.ok ? await answer.json().catch(() => null) : null;
    const names = Array.isArray(body?.models) ? body.models.map((m) => m?.name).filter((n) => typeof n === 'string' && n !== '') : [];
    if (names.length === 0) throw new Refusal('agent_no_local_model', 'the model server has no model installed');
    return names[0];
}

// `stop`, when given, aborts the call when the run is stopped; the stop's reason is thrown then.
export async function chat(base, model, messages, stop) {
    let answer;
    try {
        answer = await fetch(endpoint(base, '/api/chat'), {
            method: 'POST',
            headers: { 'content-type': 'application/json' },
            body: JSON.stringify({ model, messages, stream: false, format: 'json' }),
            signal: stop ? AbortSignal.any([AbortSignal.timeout(CHAT_TIMEOUT_MS), stop]) : AbortSignal.timeout(CHAT_TIMEOUT_MS),
        });
    } catch (err) {
        stop?.throwIfAborted();
        throw new Refusal('agent_model_call_failed', `the model did not answer (${err.cause?.code ?? err.name})`);
    }
    const body = await answer.json().catch(() => null);
    if (!answer.ok || typeof body?.error === 'string') {
        throw new Refusal('agent_model_call_failed', body?.error ?? `the model server answered ${answer.status}`);
    }
    return typeof body?.message?.content === 'string' ? body.message.content : '';
}
