// The model server of the page's model tests: the one fake Ollama (tests/fakes/ollama), served
// in the test's process on a free port and closed after each test. Models of the page's set are
// offered small, so that a download is one layer and takes a moment.
import { afterEach } from 'vitest';
import { startFakeOllama } from '@fakes/ollama/server.cjs';

export const SMALL = 1000;
const OFFERED = ['qwen3:4b', 'qwen2.5-coder:7b', 'deepseek-r1:8b', 'nomic-embed-text', 'llama3.2', 'qwen3:8b'];

const started = [];
afterEach(() => Promise.all(started.splice(0).map((server) => server.close())));

// `options` as the fake takes them; `registry` goes over the small sizes.
export async function startModelServer(options = {}) {
  const registry = { ...Object.fromEntries(OFFERED.map((model) => [model, SMALL])), ...options.registry };
  const server = await startFakeOllama({ ...options, registry });
  started.push(server);
  return server;
}

// The models the page asked to download, in order, as it named them.
export const pulled = (server) => server.requests.filter((r) => r.method === 'POST' && r.path === '/api/pull').map((r) => r.body?.model);
