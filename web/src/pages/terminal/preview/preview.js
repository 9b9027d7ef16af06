// The preview pane: typed addresses checked and normalised, deployment previews among a commit's
// checks, the pane's sentence, and the session list with its verdicts.

// Well-known deployment-preview services.
export const PREVIEW_HOST_SUFFIXES = Object.freeze([
  'vercel.app', 'netlify.app', 'pages.dev', 'onrender.com', 'fly.dev', 'herokuapp.com', 'railway.app',
  'surge.sh', 'web.app', 'firebaseapp.com', 'amplifyapp.com', 'azurestaticapps.net', 'github.io',
  'gitlab.io', 'deno.dev', 'workers.dev', 'up.railway.app', 'ngrok.app', 'ngrok-free.app', 'vercel.sh',
]);

const NAMED_LOCAL = new Set(['localhost', '127.0.0.1', '[::1]', '0.0.0.0']);
const DOT_LOCAL = /^[A-Za-z0-9_-]+\.local$/i;
const IPV4 = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/;

export function isPrivateAddress(host) {
  const match = IPV4.exec(host);
  if (!match) return false;
  const [a, b] = match.slice(1).map(Number);
  if (match.slice(1).some((part) => Number(part) > 255)) return false;
  return a === 10 || (a === 192 && b === 168) || (a === 172 && b >= 16 && b <= 31);
}

export const isLocalHost = (host) => NAMED_LOCAL.has(host.toLowerCase()) || DOT_LOCAL.test(host) || isPrivateAddress(host);

const HOST_AND_PORT = /^[^\s/:?#]+:\d+(?:[/?#]|$)/;
const SCHEME = /^[A-Za-z][A-Za-z0-9+.-]*:/;

// The host part: before the first "/", "?" or "#", after the last "@"; a trailing ":digits" is
// the port.
function hostPart(text) {
  const end = text.search(/[/?#]/);
  const authority = end < 0 ? text : text.slice(0, end);
  const hostPort = authority.slice(authority.lastIndexOf('@') + 1);
  const port = /:(\d+)$/.exec(hostPort);
  return port ? { host: hostPort.slice(0, port.index), port: port[1] } : { host: hostPort, port: null };
}

export const PANE_REFUSALS = {
  empty: 'Enter a URL.',
  notUrl: 'That is not a URL.',
  noHost: 'That URL has no host.',
  self: 'The pane will not frame this site inside itself.',
  noOwnOrigin: 'Cannot determine this page’s own origin, so the frame is refused.',
};

export function checkAddress(typed, pageAddress) {
  const text = String(typed ?? '').trim();
  if (text === '') return { ok: false, reason: PANE_REFUSALS.empty };
  const { host, port } = hostPart(text);
  const local = isLocalHost(host);
  const hostAndPort = HOST_AND_PORT.test(text) && (host.includes('.') || local);
  let address = text;
  if (!(SCHEME.test(text) && !hostAndPort)) {
    address = (port === '80' || (port !== '443' && local) ? 'http://' : 'https://') + text;
  }
  let url;
  try {
    url = new URL(address);
  } catch {
    return { ok: false, reason: PANE_REFUSALS.notUrl };
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') {
    return { ok: false, reason: `${url.protocol} is not a page. The pane loads http and https.` };
  }
  if (url.hostname === '') return { ok: false, reason: PANE_REFUSALS.noHost };
  let own;
  try {
    own = new URL(pageAddress);
  } catch {
    return { ok: false, reason: PANE_REFUSALS.noOwnOrigin };
  }
  if (own.origin !== 'null' ? own.origin === url.origin : own.protocol === url.protocol && own.host === url.host) {
    return { ok: false, reason: PANE_REFUSALS.self };
  }
  return { ok: true, url: url.href, local: isLocalHost(url.hostname) };
}

// Only a web page may reach the frame: an address of another scheme (javascript:, data:, the
// app's own) is no preview whatever its host.
function previewHost(address) {
  try {
    const url = new URL(address);
    return url.protocol === 'http:' || url.protocol === 'https:' ? url.hostname.toLowerCase() : null;
  } catch {
    return null;
  }
}

const isPreviewHost = (host) => PREVIEW_HOST_SUFFIXES.some((suffix) => host === suffix || host.endsWith(`.${suffix}`));

export function commitPreviews(checks) {
  const seen = new Set();
  const previews = [];
  for (const check of Array.isArray(checks) ? checks : []) {
    if (typeof check?.url !== 'string' || check.url === '') continue;
    const host = previewHost(check.url);
    if (!host || !isPreviewHost(host) || seen.has(check.url)) continue;
    seen.add(check.url);
    previews.push({
      name: check.name,
      url: check.url,
      ready: check.status === 'completed' && check.conclusion === 'success',
      building: check.status !== 'completed',
      conclusion: check.conclusion,
    });
  }
  return previews;
}

// Whether a deployment preview among the checks has not finished yet.
export const stillBuilding = (checks) => commitPreviews(checks).some((preview) => preview.building);

export function paneSource(session, checks) {
  if (!session) return { url: null, supplies: 'Open a session: the pane shows the deployment preview of the branch it writes to.' };
  if (!session.head_sha) {
    return {
      url: null,
      supplies: `Nothing has been pushed on ${session.working_branch} yet, so there is no deployment to preview. The first turn that edits a file pushes a commit; a pull request carries it.`,
    };
  }
  const head = String(session.head_sha).slice(0, 7);
  const previews = commitPreviews(checks);
  const preview = previews.find((p) => p.ready) ?? previews[0];
  if (!preview) {
    return {
      url: null,
      supplies: `No deployment check on commit ${head} serves a preview, and a repository has no configured dev URL in this product. Type your dev server's address into the bar; your browser reaches it, not our server.`,
    };
  }
  const building = preview.ready ? '' : ', still building';
  const conclusion = preview.conclusion ? ` (${preview.conclusion})` : '';
  return { url: preview.url, supplies: `${preview.name} — a deployment check on commit ${head}${building}${conclusion}.` };
}

const timeOf = (value) => {
  const at = Date.parse(value);
  return Number.isFinite(at) ? at : -Infinity;
};

const records = (list) => (Array.isArray(list) ? list.filter((entry) => entry !== null && typeof entry === 'object') : []);

export function sessionRows(sessions, verdicts) {
  const rows = records(sessions).map((s) => ({
    id: s.id,
    repo: s.repo_full_name,
    branch: s.working_branch,
    base: s.default_branch,
    head: typeof s.head_sha === 'string' && s.head_sha ? s.head_sha.slice(0, 7) : null,
    status: s.status || 'active',
    updatedAt: s.updated_at ?? s.created_at ?? null,
    verdicts: records(verdicts)
      .filter((v) => v.session_id === s.id)
      .sort((a, b) => timeOf(a.created_at) - timeOf(b.created_at))
      .map((v) => ({ id: v.id, decision: v.gate_decision, command: v.command, at: v.created_at, ruleId: v.gate_rule_id ?? null, approved: Boolean(v.approved_at) })),
  }));
  return rows.sort((a, b) => timeOf(b.updatedAt) - timeOf(a.updatedAt));
}
