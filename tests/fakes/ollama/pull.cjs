// A streamed "/api/pull" as Ollama sends it: "pulling manifest", then per layer a
// "pulling <digest>" status with `total` and a growing `completed` (left out while 0, as Ollama's
// JSON does), then "verifying sha256 digest", "writing manifest" and "success". Bytes arrive at
// FAKE_OLLAMA_PULL_RATE bytes a second, one line per FAKE_OLLAMA_PULL_LINE_BYTES, every
// FAKE_OLLAMA_PULL_TICK_MS. Faults come from the list in the FAKE_OLLAMA_FAULTS file, one per
// pull, in order.
const { createHash } = require('node:crypto');
const { readFileSync, writeFileSync } = require('node:fs');

// Download sizes of the models the fake registry offers (bytes). FAKE_OLLAMA_REGISTRY names a
// JSON file of more names and sizes.
const REGISTRY = {
    'qwen3:4b': 2497293444,
    'qwen3:0.6b': 522653767,
    'qwen3:1.7b': 1359293444,
    'qwen3:8b': 5225388164,
    'qwen3:14b': 9276198565,
    'qwen3.5:4b-q4_k_m': 3320000000,
    'qwen3.6:35b-a3b': 23800000000,
    'qwen2.5-coder:1.5b': 986061892,
    'qwen2.5-coder:7b': 4683087074,
    'qwen2.5-coder:14b': 8988124069,
    'qwen2.5-coder:32b': 19851349856,
    'deepseek-r1:8b': 5225375560,
    'nomic-embed-text:latest': 274302030,
    'llama3.2:latest': 2019393189,
    'gemma3:4b': 3338801804,
    'kimi-k2.7-code:cloud': 384,
};

// The small layers every chat model carries beside its weights.
const SMALL_LAYERS = [11338, 1421, 487];

function positive(text, fallback) {
    const value = Number(text);
    return Number.isFinite(value) && value > 0 ? value : fallback;
}

function registry() {
    const file = process.env.FAKE_OLLAMA_REGISTRY;
    const extra = file ? JSON.parse(readFileSync(file, 'utf8')) : {};
    const merged = { ...REGISTRY };
    for (const [name, bytes] of Object.entries(extra)) merged[name.toLowerCase()] = bytes;
    return merged;
}

// Takes the first fault meant for this model out of the fault file.
function takeFault(name) {
    const file = process.env.FAKE_OLLAMA_FAULTS;
    if (!file) return null;
    let list;
    try {
        list = JSON.parse(readFileSync(file, 'utf8'));
    } catch {
        return null;
    }
    if (!Array.isArray(list)) return null;
    const index = list.findIndex((f) => !f.model || f.model.toLowerCase() === name);
    if (index === -1) return null;
    const [fault] = list.splice(index, 1);
    writeFileSync(file, JSON.stringify(list));
    return fault;
}

const digestOf = (name, index) => createHash('sha256').update(`${name}#${index}`).digest('hex');

function layersOf(name, size) {
    const small = size > 100000 ? SMALL_LAYERS : [];
    const sizes = [size - small.reduce((a, b) => a + b, 0), ...small];
    return sizes.map((total, i) => ({ digest: digestOf(name, i), total }));
}

// Bytes already fetched per layer digest, so that a pull started again resumes, as Ollama's does.
const partials = new Map();

// Streams the pull of `parsed` to `res`; calls `store.add` on success. `stream` false sends only
// the last line.
function streamPull({ parsed, stream, res, store, onClose }) {
    const size = registry()[parsed.name];
    const send = (line) => {
        if (stream) res.write(`${JSON.stringify(line)}\n`);
    };
    res.writeHead(200, { 'Content-Type': stream ? 'application/x-ndjson' : 'application/json' });
    if (size === undefined) {
        const error = { error: 'pull model manifest: file does not exist' };
        return res.end(`${JSON.stringify(error)}\n`);
    }
    const fault = takeFault(parsed.name);
    const rate = positive(process.env.FAKE_OLLAMA_PULL_RATE, 500e6);
    const tickMs = positive(process.env.FAKE_OLLAMA_PULL_TICK_MS, 20);
    const perTick = Math.max(1, Math.round((rate * tickMs) / 1000));
    const lineBytes = positive(process.env.FAKE_OLLAMA_PULL_LINE_BYTES, perTick);
    const layers = layersOf(parsed.name, size);
    let layer = 0;
    let moved = 0;
    let started = false;
    let timer = null;
    let closed = false;
    onClose(() => {
        closed = true;
        clearTimeout(timer);
    });

    const finish = (lines) => {
        for (const line of lines) send(line);
        if (!stream) res.write(`${JSON.stringify(lines.at(-1))}\n`);
        res.end();
    };
    const faultDue = () => fault && (fault.kind === 'error' || fault.kind === 'drop') && moved >= (fault.after_bytes ?? 0);

    const tick = () => {
        if (closed) return;
        if (faultDue()) {
            if (fault.kind === 'drop') return res.socket?.destroy();
            return finish([{ error: fault.message ?? 'max retries exceeded: unexpected EOF' }]);
        }
        if (layer >= layers.length) {
            if (fault?.kind === 'vanish') return finish([{ status: 'verifying sha256 digest' }, { status: 'writing manifest' }]);
            store.add(parsed, size, `sha256:${layers[0].digest}`);
            return finish([{ status: 'verifying sha256 digest' }, { status: 'writing manifest' }, { status: 'success' }]);
        }
        const current = layers[layer];
        const status = `pulling ${current.digest.slice(0, 12)}`;
        const digest = `sha256:${current.digest}`;
        let done = partials.get(digest) ?? 0;
        if (!started) {
            started = true;
            send(done > 0 ? { status, digest, total: current.total, completed: done } : { status, digest, total: current.total });
        }
        let budget = perTick;
        while (budget > 0 && done < current.total) {
            const step = Math.min(lineBytes, budget, current.total - done);
            done += step;
            moved += step;
            budget -= step;
            send({ status, digest, total: current.total, completed: done });
            if (faultDue()) break;
        }
        partials.set(digest, done);
        if (done >= current.total) {
            layer += 1;
            started = false;
        }
        timer = setTimeout(tick, tickMs);
    };
    send({ status: 'pulling manifest' });
    timer = setTimeout(tick, tickMs);
}

module.exports = { streamPull };
