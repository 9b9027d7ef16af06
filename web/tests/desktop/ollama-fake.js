// A model server for the page's model tests, answered in-process: version, tag list and a
// streamed pull whose lines each test scripts. Every request is recorded.
import { vi } from 'vitest';

// A chunk that holds the stream open until the request is aborted.
export const STALL = Symbol('stall');

export function lineStream(chunks, { signal, onEnd = () => {} } = {}) {
  const encoder = new TextEncoder();
  return new ReadableStream({
    async pull(controller) {
      if (signal?.aborted) {
        controller.error(new DOMException('aborted', 'AbortError'));
        return;
      }
      const next = chunks.shift();
      if (next === undefined) {
        onEnd();
        return controller.close();
      }
      if (next instanceof Error) return controller.error(next);
      if (next === STALL) {
        await new Promise((resolve) => signal?.addEventListener('abort', resolve, { once: true }));
        return controller.error(new DOMException('aborted', 'AbortError'));
      }
      await new Promise((r) => setTimeout(r, 0));
      controller.enqueue(encoder.encode(next));
    },
  });
}

// `pullScript(model, n)` gives the chunks of the n-th pull (text pieces, or an Error to end the
// stream with) and may list the model as installed through `server.installed`.
export function fakeOllama({ installed = [], version = '0.9.0', pullScript = () => [] } = {}) {
  const server = { installed: [...installed], requests: [], pulls: 0 };
  server.fetch = vi.fn(async (input, init = {}) => {
    const url = new URL(String(input));
    const body = init.body ? JSON.parse(init.body) : null;
    server.requests.push({ method: init.method ?? 'GET', path: url.pathname, base: url.origin, body });
    if (init.signal?.aborted) throw new DOMException('aborted', 'AbortError');
    const json = (value, status = 200) => new Response(JSON.stringify(value), { status });
    if (url.pathname === '/api/version') return json({ version });
    if (url.pathname === '/api/tags') return json({ models: server.installed.map((name) => ({ name, size: 1000 })) });
    if (url.pathname === '/api/pull') {
      server.pulls += 1;
      const chunks = [...pullScript(body.model, server.pulls)];
      // Like Ollama, the model is listed once a stream that said "success" has ended.
      const onEnd = () => chunks.includes(SUCCESS_TAIL) && server.installed.push(body.model);
      return new Response(lineStream([...chunks], { signal: init.signal, onEnd }));
    }
    if (url.pathname === '/api/chat') return json({ message: { role: 'assistant', content: 'hello' } });
    return json({ error: 'not found' }, 404);
  });
  return server;
}

export const SUCCESS_TAIL = '{"status":"writing manifest"}\n{"status":"success"}\n';

// The usual line sequence of a successful pull of two layers of `total` bytes in all.
export function successLines(total = 1000) {
  const half = total / 2;
  return [
    '{"status":"pulling manifest"}\n',
    `{"status":"pulling aaa","total":${half}}\n{"status":"pulling aaa","total":${half},"completed":${half}}\n`,
    `{"status":"pulling bbb","total":${half},"completed":${half / 2}}\n`,
    `{"status":"pulling bbb","total":${half},"completed":${half}}\n{"status":"verifying sha256 digest"}\n`,
    SUCCESS_TAIL,
  ];
}
