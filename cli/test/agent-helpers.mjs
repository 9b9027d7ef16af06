// Helpers for agent-run tests: a scripted model and the console's agent API.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { FAKE_OLLAMA, freePort, request, run, tempDir, waitForPort, withSecret } from './helpers.mjs';

export async function startModel(t, replies) {
    const port = await freePort();
    const env = { OLLAMA_HOST: `127.0.0.1:${port}` };
    if (replies) {
        const file = join(tempDir(), 'replies.json');
        writeFileSync(file, JSON.stringify(replies.map((r) => JSON.stringify(r))));
        env.FAKE_OLLAMA_REPLIES = file;
    }
    const model = run(FAKE_OLLAMA, ['serve'], { env });
    t.after(() => model.kill('SIGKILL'));
    await waitForPort(port, model);
    return `http://127.0.0.1:${port}`;
}

export const api = (port, method, path, body) =>
    request(port, { method, path, headers: withSecret({ 'content-type': 'application/json' }), body });

// A decision on the hold as the console shows it now, as the review card sends it.
export async function decideOnCurrent(port, runId, body) {
    const held = (await api(port, 'GET', `/api/drovik/agent/runs/${runId}/held`)).json.held;
    return api(port, 'POST', `/api/drovik/agent/runs/${runId}/decision`, { held_id: held?.held_id, revision: held?.revision, ...body });
}
