// The few calls of Ollama's model API the console makes: version, tags, a streamed pull, delete.

const QUICK_MS = 3000;
const PULL_IDLE_MS = 120_000;

export class OllamaError extends Error {
    constructor(code, detail) {
        super(`${code}: ${detail}`);
        this.code = code;
        this.detail = detail;
    }
}

const endpoint = (base, path) => `${base.replace(/\/+$/, '')}${path}`;

export async function ollamaUp(base) {
    if (!base) return false;
    try {
        const answer = await fetch(endpoint(base, '/api/version'), { signal: AbortSignal.timeout(QUICK_MS) });
        return answer.ok;
    } catch {
        return false;
    }
}

// Installed models: [{ name, size }].
export async function installedModels(base) {
    let answer;
    try {
        answer = await fetch(endpoint(base, '/api/tags'), { signal: AbortSignal.timeout(QUICK_MS) });
    } catch (err) {
        throw new OllamaError('ollama_unreachable', err.cause?.code ?? err.name);
    }
    const body = answer.ok ? await answer.json().catch(() => null) : null;
    if (!Array.isArray(body?.models)) throw new OllamaError('ollama_unreachable', `tags answered ${answer.status}`);
    return body.models
        .filter((m) => typeof m?.name === 'string' && m.name !== '')
        .map((m) => ({ name: m.name, size: Number.isFinite(m.size) ? m.size : 0 }));
}

// Same model, whatever the letter case (Ollama's names ignore it) and whether or not the tag
// ":latest" is written.
export function sameModel(a, b) {
    const x = a.toLowerCase();
    const y = b.toLowerCase();
    return x === y || x === `${y}:latest` || y === `${x}:latest`;
}

// Pulls a model, reporting summed layer bytes through `progress({ completed, total })`.
// Resolves once Ollama says "success"; an error line or a stream without one fails.
export async function pullModel(base, model, progress) {
    const idle = new AbortController();
    let timer = setTimeout(() => idle.abort(), PULL_IDLE_MS);
    let answer;
    try {
        answer = await fetch(endpoint(base, '/api/pull'), {
            method: 'POST',
            headers: { 'content-type': 'application/json' },
            body: JSON.stringify({ model, stream: true }),
            signal: idle.signal,
        });
    } catch (err) {
        clearTimeout(timer);
        throw new OllamaError('ollama_unreachable', err.cause?.code ?? err.name);
    }
    if (!answer.ok || !answer.body) {
        clearTimeout(timer);
        const body = await answer.json().catch(() => null);
        throw new OllamaError(answer.status === 404 ? 'tag_not_found' : 'pull_failed', body?.error ?? `pull answered ${answer.status}`);
    }
    const layers = new Map();
    let buffer = '';
    let success = false;
    const take = (line) => {
        if (line.trim() === '') return;
        let value;
        try {
            value = JSON.parse(line);
        } catch {
            return;
        }
        if (typeof value?.error === 'string') {
            throw new OllamaError(/not found|does not exist/i.test(value.error) ? 'tag_not_found' : 'pull_failed', value.error);
        }
        if (typeof value?.digest === 'string' && Number.isFinite(value.total)) {
            layers.set(value.digest, { total: value.total, completed: Number.isFinite(value.completed) ? value.completed : 0 });
            let completed = 0;
            let total = 0;
            for (const l of layers.values()) {
                completed += Math.min(l.completed, l.total);
                total += l.total;
            }
            progress({ completed, total });
        }
        if (value?.status === 'success') success = true;
    };
    const decoder = new TextDecoder();
    try {
        for await (const chunk of answer.body) {
            clearTimeout(timer);
            timer = setTimeout(() => idle.abort(), PULL_IDLE_MS);
            buffer += decoder.decode(chunk, { stream: true });
            let end;
            while ((end = buffer.indexOf('\n')) >= 0) {
                take(buffer.slice(0, end));
                buffer = buffer.slice(end + 1);
            }
        }
        take(buffer);
    } catch (err) {
        if (err instanceof OllamaError) throw err;
        throw new OllamaError('pull_failed', `the download stopped (${err.cause?.code ?? err.name})`);
    } finally {
        clearTimeout(timer);
    }
    if (!success) throw new OllamaError('pull_failed', 'the download ended without finishing');
}

export async function deleteModel(base, model) {
    const answer = await fetch(endpoint(base, '/api/delete'), {
        method: 'DELETE',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ model }),
        signal: AbortSignal.timeout(QUICK_MS * 3),
    }).catch((err) => {
        throw new OllamaError('ollama_unreachable', err.cause?.code ?? err.name);
    });
    if (!answer.ok && answer.status !== 404) throw new OllamaError('delete_failed', `delete answered ${answer.status}`);
}
