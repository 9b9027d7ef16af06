// A streamed "/api/pull" as Ollama sends it: "pulling manifest", then per layer a
// "pulling <digest>" status with `total` and a growing `completed` (left out while 0, as Ollama's
// JSON does), then "verifying sha256 digest", "writing manifest" and "success". Bytes arrive at
// `pace.rate` bytes a second, one line per `pace.lineBytes`, every `pace.tickMs`. A pull may meet
// a fault, taken from the list of faults still to come (the first for its model, or for any):
// - { kind: "error", after_bytes, message }: an error line once that many bytes have come;
// - { kind: "drop", after_bytes }: the connection is cut there;
// - { kind: "stall", after_bytes }: nothing more comes, the connection open, until the client leaves;
// - { kind: "vanish" }: the stream ends after "writing manifest", without "success" or the model.
const { createHash } = require('node:crypto');
const { parseName } = require('./store.cjs');

// Download sizes of the models the fake registry offers (bytes).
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

// The registry with `extra` names and sizes over the built-in ones, by the names Ollama gives
// them ("llama3.2" is "llama3.2:latest"); a size of null takes the model out of it.
function registryWith(extra = {}) {
    const merged = { ...REGISTRY };
    for (const [name, bytes] of Object.entries(extra)) {
        const key = parseName(name)?.name ?? name.toLowerCase();
        if (bytes === null) delete merged[key];
        else merged[key] = bytes;
    }
    return merged;
}

// Takes the first fault meant for the model `name` out of `list`.
function takeFault(list, name) {
    if (!Array.isArray(list)) return null;
    const index = list.findIndex((f) => !f.model || f.model.toLowerCase() === name);
    return index === -1 ? null : list.splice(index, 1)[0];
}

const FAULT_KINDS = ['error', 'drop', 'stall'];

const digestOf = (name, index) => createHash('sha256').update(`${name}#${index}`).digest('hex');

function layersOf(name, size) {
    const small = size > 100000 ? SMALL_LAYERS : [];
    const sizes = [size - small.reduce((a, b) => a + b, 0), ...small];
    return sizes.map((total, i) => ({ digest: digestOf(name, i), total }));
}

// The manifest digest a model gets once pulled.
const manifestDigest = (name, size) => `sha256:${layersOf(name, size)[0].digest}`;

// Streams the pull of `parsed` to `res`; calls `store.add` on success. `stream` false sends only
// the last line. `registry` gives the sizes on offer, `fault` what goes wrong with this pull (or
// null), `pace` how fast it goes; `partials` keeps the bytes already fetched per layer digest, so
// that a pull started again resumes, as Ollama's does.
function streamPull({ parsed, stream, res, store, onClose, registry, fault, pace, partials }) {
    const size = registry[parsed.name];
    const send = (line) => {
        if (stream) res.write(`${JSON.stringify(line)}\n`);
    };
    res.writeHead(200, { 'Content-Type': stream ? 'application/x-ndjson' : 'application/json' });
    if (size === undefined) {
        const error = { error: 'pull model manifest: file does not exist' };
        return res.end(`${JSON.stringify(error)}\n`);
    }
    const tickMs = pace.tickMs ?? 20;
    const perTick = Math.max(1, Math.round(((pace.rate ?? 500e6) * tickMs) / 1000));
    const lineBytes = pace.lineBytes ?? perTick;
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
    const faultDue = () => FAULT_KINDS.includes(fault?.kind) && moved >= (fault.after_bytes ?? 0);

    const tick = () => {
        if (closed) return;
        if (faultDue()) {
            // A stalled pull sends nothing more; it ends when the client leaves.
            if (fault.kind === 'drop') res.socket?.destroy();
            else if (fault.kind === 'error') finish([{ error: fault.message ?? 'max retries exceeded: unexpected EOF' }]);
            return;
        }
        if (layer >= layers.length) {
            if (fault?.kind === 'vanish') return finish([{ status: 'verifying sha256 digest' }, { status: 'writing manifest' }]);
            store.add(parsed, size, manifestDigest(parsed.name, size));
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

module.exports = { manifestDigest, registryWith, streamPull, takeFault };
