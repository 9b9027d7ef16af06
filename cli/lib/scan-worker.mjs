// The scanning thread: the packs the console loaded, and one scan per message.
import { parentPort, workerData } from 'node:worker_threads';
import { scanText } from './gate.mjs';
import { useDefinitions } from './rules.mjs';

useDefinitions(workerData.packs);

parentPort.on('message', ({ id, path, text }) => {
    try {
        parentPort.postMessage({ id, findings: scanText(path, text) });
    } catch (err) {
        parentPort.postMessage({ id, error: err.message });
    }
});
