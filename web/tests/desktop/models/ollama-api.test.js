import { describe, expect, it, vi } from 'vitest';
import { chatOnce, fetchInstalled, fetchVersion, streamPull } from '@desktop/models/ollama-api.js';

// Answers no real server gives, to show what the client makes of them; what Ollama does give is
// tested against the fake model server (tests/fakes/ollama) in the model views' tests.
const BASE = 'http://127.0.0.1:11434';
const answering = (body, status = 200) => vi.fn(async () => new Response(body, { status }));

// A body that arrives in these text pieces, one per read.
function inPieces(pieces) {
  const encoder = new TextEncoder();
  return new ReadableStream({
    pull(controller) {
      const next = pieces.shift();
      if (next === undefined) controller.close();
      else controller.enqueue(encoder.encode(next));
    },
  });
}
const HUGE = `{"version":"${'9'.repeat(5 * 1024 * 1024)}"}`;

describe('answers that are not what they should be', () => {
  it.each([
    ['a version', '{"version":"0.12.3"}', '0.12.3'],
    ['not JSON', '<html>hello</html>', ''],
    ['a number', '{"version":12}', ''],
    ['a list', '["0.1"]', ''],
    ['huge', HUGE, ''],
  ])('version answer %s gives %j', async (_, body, version) => {
    expect(await fetchVersion(answering(body), BASE)).toBe(version);
  });

  it.each([
    ['names and sizes', '{"models":[{"name":"qwen3:4b","size":12},{"name":"x:1b"}]}', [['qwen3:4b', 12], ['x:1b', 0]]],
    ['not JSON', 'models: qwen3', []],
    ['models not a list', '{"models":{"name":"qwen3:4b"}}', []],
    ['wrong member types', '{"models":[null,{"name":3},{"name":""},{"name":"ok:1b","size":"9"},{"name":"neg","size":-4}]}', [['ok:1b', 0], ['neg', 0]]],
    ['a name too long to be one', `{"models":[{"name":"${'a'.repeat(300)}"},{"name":"b"}]}`, [['b', 0]]],
    ['huge', `{"models":[${'{"name":"m"},'.repeat(400000)}{"name":"m"}]}`, []],
  ])('tag list with %s', async (_, body, expected) => {
    const models = await fetchInstalled(answering(body), BASE);
    expect(models.map((m) => [m.name, m.bytes])).toEqual(expected);
  });

  it('a non-2xx answer fails with its status', async () => {
    await expect(fetchInstalled(answering('{}', 500), BASE)).rejects.toThrow('HTTP 500');
    await expect(fetchVersion(answering('', 404), BASE)).rejects.toThrow('HTTP 404');
  });
});

describe('pull streams', () => {
  const pullWith = (chunks) => {
    const lines = [];
    const fetchImpl = vi.fn(async () => new Response(inPieces([...chunks])));
    const done = streamPull(fetchImpl, BASE, 'qwen3:4b', { onProgress: (p) => lines.push(p) });
    return { done, lines, fetchImpl };
  };

  it('splits lines across chunks, skips blank and broken lines, and reads missing or wrong counts as absent', async () => {
    const { done, lines } = pullWith([
      '{"status":"pulling manifest"}\n\n{"stat',
      'us":"pulling a","total":10}\nnot json\n',
      '{"status":"pulling a","completed":"5","total":10}\n{"completed":7,"total":10}\n',
      `{"status":"${'x'.repeat(70000)}`,
      `${'x'.repeat(10)}"}\n{"status":"success"}`,
    ]);
    await done;
    expect(lines).toEqual([
      { status: 'pulling manifest', completed: undefined, total: undefined },
      { status: 'pulling a', completed: undefined, total: 10 },
      { status: 'pulling a', completed: undefined, total: 10 },
      { status: 'downloading', completed: 7, total: 10 },
      { status: 'success', completed: undefined, total: undefined },
    ]);
  });

  it.each([
    ['Ollama error text', '{"error":"pull model manifest: file does not exist"}\n', 'pull model manifest: file does not exist'],
    ['an error that is not text', '{"error":{"code":1}}\n', 'download failed'],
  ])('fails on %s', async (_, chunk, message) => {
    const { done } = pullWith(['{"status":"pulling manifest"}\n', chunk, '{"status":"success"}\n']);
    await expect(done).rejects.toThrow(message);
  });

  it('sends a typed name only as a JSON string value', async () => {
    const typed = 'qwen3", "stream": false, "insecure": true, "x": "';
    const fetchImpl = vi.fn(async () => new Response(inPieces(['{"status":"success"}\n'])));
    await streamPull(fetchImpl, BASE, typed, { onProgress: () => {} });
    const [url, init] = fetchImpl.mock.calls[0];
    expect(url).toBe(`${BASE}/api/pull`);
    expect(JSON.parse(init.body)).toEqual({ model: typed, stream: true });
  });

  it('a non-2xx answer fails with its status', async () => {
    await expect(streamPull(answering('', 400), BASE, 'm', { onProgress: () => {} })).rejects.toThrow('HTTP 400');
  });
});

describe('chat', () => {
  it('sends the model, the two messages, the format and the token limit', async () => {
    const fetchImpl = answering('{"message":{"content":"hi"}}');
    const reply = await chatOnce(fetchImpl, BASE, { model: 'qwen3:4b', system: 'S', user: 'U', json: true, maxTokens: 64 });
    expect(reply).toBe('hi');
    expect(JSON.parse(fetchImpl.mock.calls[0][1].body)).toEqual({
      model: 'qwen3:4b',
      stream: false,
      format: 'json',
      options: { num_predict: 64 },
      messages: [{ role: 'system', content: 'S' }, { role: 'user', content: 'U' }],
    });
  });

  it.each([
    ['an error text', '{"error":"model not found"}', 200, 'model not found'],
    ['a failed status', '{}', 503, 'HTTP 503'],
  ])('fails on %s', async (_, body, status, message) => {
    await expect(chatOnce(answering(body, status), BASE, { model: 'm' })).rejects.toThrow(message);
  });

  it.each([['{"message":{"content":5}}'], ['not json']])('an answer without text content gives the empty text: %s', async (body) => {
    expect(await chatOnce(answering(body), BASE, { model: 'm' })).toBe('');
  });
});
