// A minimal W3C WebDriver client for WebKitWebDriver.

export class WebDriverError extends Error {}

export class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  async #call(method, path, body) {
    const response = await fetch(`${this.base}/session/${this.id}${path}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const reply = await response.json();
    if (!response.ok) {
      throw new WebDriverError(`${method} ${path}: ${reply.value?.error} ${reply.value?.message ?? ''}`);
    }
    return reply.value;
  }

  url() {
    return this.#call('GET', '/url');
  }

  navigate(url) {
    return this.#call('POST', '/url', { url });
  }

  // Runs a function body in the page; `return` gives the value.
  execute(script, ...args) {
    return this.#call('POST', '/execute/sync', { script, args });
  }

  // Runs a function body whose last argument is a callback taking the value.
  executeAsync(script, ...args) {
    return this.#call('POST', '/execute/async', { script, args });
  }

  // A PNG of the page's viewport, base64-encoded.
  screenshot() {
    return this.#call('GET', '/screenshot');
  }

  // The page's open user prompt (alert, confirm, prompt).
  alertText() {
    return this.#call('GET', '/alert/text');
  }

  dismissAlert() {
    return this.#call('POST', '/alert/dismiss', {});
  }

  acceptAlert() {
    return this.#call('POST', '/alert/accept', {});
  }

  sendAlertText(text) {
    return this.#call('POST', '/alert/text', { text });
  }

  setTimeouts(timeouts) {
    return this.#call('POST', '/timeouts', timeouts);
  }

  // Polls `script` until it returns a truthy value or `timeoutMs` passes.
  async waitFor(script, { timeoutMs = 10000, intervalMs = 100, args = [] } = {}) {
    const deadline = Date.now() + timeoutMs;
    let last;
    while (Date.now() < deadline) {
      last = await this.execute(script, ...args);
      if (last) return last;
      await new Promise((r) => setTimeout(r, intervalMs));
    }
    throw new WebDriverError(`timed out after ${timeoutMs} ms waiting for: ${script} (last: ${JSON.stringify(last)})`);
  }

  async end() {
    try {
      await this.#call('DELETE', '');
    } catch {
      // The application may already be gone.
    }
  }
}

export async function newSession(base, binary, args = []) {
  const response = await fetch(`${base}/session`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } },
    }),
  });
  const reply = await response.json();
  if (!response.ok) {
    throw new WebDriverError(`new session: ${reply.value?.error} ${reply.value?.message ?? ''}`);
  }
  return new Session(base, reply.value.sessionId);
}
