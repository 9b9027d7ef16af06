// The model server's HTTP API as the page uses it: straight to its loopback base URL, with no
// secret or credential. Answers are outside input: they are size-limited, parsed defensively
// and never trusted for their types.

const ANSWER_LIMIT = 4 * 1024 * 1024;
const LINE_LIMIT = 64 * 1024;
const TEXT_LIMIT = 500;
const MODEL_LIST_LIMIT = 2000;
const NAME_LIMIT = 200;

export const trimBaseUrl = (url) => String(url).trim().replace(/\/+$/, '');

const httpError = (status) => new Error(`HTTP ${status}`);
const shortText = (value) => String(value).slice(0, TEXT_LIMIT);
const count = (value) => (typeof value === 'number' && Number.isFinite(value) && value >= 0 ? value : undefined);

// The body as text, or null when it is larger than the limit (it is then not read further).
async function limitedText(response, limit = ANSWER_LIMIT) {
  if (!response.body) return '';
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  let text = '';
  for (;;) {
    const { done, value } = await reader.read();
    if (done) return text + decoder.decode();
    text += decoder.decode(value, { stream: true });
    if (text.length > limit) {
      reader.cancel().catch(() => {});
      return null;
    }
  }
}

function parseObject(text) {
  if (text === null) return null;
  try {
    const value = JSON.parse(text);
    return value && typeof value === 'object' && !Array.isArray(value) ? value : null;
  } catch {
    return null;
  }
}

async function getObject(fetchImpl, url, signal) {
  const response = await fetchImpl(url, { signal });
  if (!response.ok) throw httpError(response.status);
  return parseObject(await limitedText(response));
}

// The server's version text ('' when it gives none).
export async function fetchVersion(fetchImpl, baseUrl, signal) {
  const body = (await getObject(fetchImpl, `${baseUrl}/api/version`, signal)) ?? {};
  return typeof body.version === 'string' ? shortText(body.version) : '';
}

// The installed models as { name, bytes }, in the server's order.
export async function fetchInstalled(fetchImpl, baseUrl, signal) {
  const body = (await getObject(fetchImpl, `${baseUrl}/api/tags`, signal)) ?? {};
  const models = Array.isArray(body.models) ? body.models.slice(0, MODEL_LIST_LIMIT) : [];
  return models
    .filter((m) => m && typeof m.name === 'string' && m.name !== '' && m.name.length <= NAME_LIMIT)
    .map((m) => ({ name: m.name, bytes: count(m.size) ?? 0 }));
}

// Reads one progress line; gives null for a line to skip.
function progressOf(line) {
  const value = parseObject(line);
  if (!value) return null;
  if (value.error !== undefined && value.error !== null && value.error !== '') {
    return { error: typeof value.error === 'string' ? shortText(value.error) : 'download failed' };
  }
  return {
    status: typeof value.status === 'string' && value.status !== '' ? shortText(value.status) : 'downloading',
    completed: count(value.completed),
    total: count(value.total),
  };
}

// Streams "/api/pull" for `model`, calling `onProgress({ status, completed, total })` per line
// (a count the line lacks is undefined). Resolves when the stream ends; rejects with Ollama's own
// text on an error line.
export async function streamPull(fetchImpl, baseUrl, model, { signal, onProgress }) {
  const response = await fetchImpl(`${baseUrl}/api/pull`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ model, stream: true }),
    signal,
  });
  if (!response.ok || !response.body) throw httpError(response.status);
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  let tail = '';
  let skipping = false;
  const take = (line) => {
    const progress = progressOf(line.trim());
    if (!progress) return;
    if (progress.error) throw new Error(progress.error);
    onProgress(progress);
  };
  for (;;) {
    const { done, value } = await reader.read();
    const chunk = done ? decoder.decode() : decoder.decode(value, { stream: true });
    let start = 0;
    for (let end = chunk.indexOf('\n'); end !== -1; end = chunk.indexOf('\n', start)) {
      const line = tail + chunk.slice(start, end);
      tail = '';
      if (!skipping) take(line);
      skipping = false;
      start = end + 1;
    }
    tail += chunk.slice(start);
    // A line that never ends is not a progress line: drop it up to its line feed.
    if (tail.length > LINE_LIMIT) {
      tail = '';
      skipping = true;
    }
    if (done) {
      if (!skipping && tail !== '') take(tail);
      return;
    }
  }
}

// One chat turn without streaming; gives the reply text.
export async function chatOnce(fetchImpl, baseUrl, { model, system, user, json, maxTokens, signal }) {
  const body = {
    model,
    stream: false,
    messages: [
      { role: 'system', content: String(system ?? '') },
      { role: 'user', content: String(user ?? '') },
    ],
  };
  if (json) body.format = 'json';
  if (Number.isInteger(maxTokens) && maxTokens > 0) body.options = { num_predict: maxTokens };
  const response = await fetchImpl(`${baseUrl}/api/chat`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify(body),
    signal,
  });
  if (!response.ok) throw httpError(response.status);
  const answer = parseObject(await limitedText(response)) ?? {};
  if (typeof answer.error === 'string') throw new Error(shortText(answer.error));
  return typeof answer.message?.content === 'string' ? answer.message.content : '';
}
