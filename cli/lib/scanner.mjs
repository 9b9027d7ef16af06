// Scans for the console run on a worker thread, so that a long text (a megabyte on one line)
// never holds up an answer: health, a stop and every other request go on while it is read.
// Scans wait their turn on the one worker; a scan whose caller gives up (a stopped run) ends
// the worker at once, and the scans still waiting go to a fresh one.
import { Worker } from 'node:worker_threads';
import { activeDefinitions } from './rules.mjs';

const WORKER_FILE = new URL('./scan-worker.mjs', import.meta.url);

let worker = null;
let nextId = 1;
// Scans sent and not yet answered, by id, in the order they were sent.
const pending = new Map();

function settle(id, outcome) {
    const job = pending.get(id);
    if (job === undefined) return;
    pending.delete(id);
    job.signal?.removeEventListener('abort', job.onAbort);
    if (pending.size === 0) worker?.unref();
    outcome(job);
}

function failAll(message) {
    for (const id of [...pending.keys()]) settle(id, (job) => job.reject(new Error(`scan_failed: ${message}`)));
}

function startWorker() {
    const w = new Worker(WORKER_FILE, { workerData: { packs: activeDefinitions() } });
    w.on('message', ({ id, findings, error }) => {
        if (w !== worker) return;
        settle(id, (job) => (error === undefined ? job.resolve(findings) : job.reject(new Error(`scan_failed: ${error}`))));
    });
    w.on('error', (err) => {
        if (w !== worker) return;
        worker = null;
        failAll(err.message);
    });
    w.on('exit', (code) => {
        if (w !== worker) return;
        worker = null;
        failAll(`the scanner stopped (${code})`);
    });
    return w;
}

function send(id, job) {
    worker ??= startWorker();
    worker.ref();
    worker.postMessage({ id, path: job.path, text: job.text });
}

function giveUp(id) {
    settle(id, (job) => job.reject(job.signal.reason));
    // The worker may be in the middle of that very scan: end it, and hand the rest to a new one.
    const old = worker;
    worker = null;
    old?.terminate();
    for (const [otherId, job] of pending) send(otherId, job);
}

// The findings of `text` under `path`, as the gate's scanText gives them. Rejects with the
// signal's reason as soon as `signal` aborts.
export function scanOffThread(path, text, signal) {
    signal?.throwIfAborted();
    return new Promise((resolve, reject) => {
        const id = nextId++;
        const job = { path, text, resolve, reject, signal, onAbort: () => giveUp(id) };
        pending.set(id, job);
        signal?.addEventListener('abort', job.onAbort, { once: true });
        send(id, job);
    });
}
