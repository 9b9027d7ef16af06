// What runs on this computer, summed up for the status bar: the local console service, the
// local model, the rule pack and the network, derived from what the status module holds.
import { percentOf } from '../models/progress-text.js';

export const HEALTH_POLL_MS = 30000;
export const CLOCK_MS = 5000;
export const START_GRACE_MS = 20000;
export const PACK_AGE_LIMIT_DAYS = 60;
const DAY_MS = 24 * 60 * 60 * 1000;
const RANK = { ok: 0, muted: 1, working: 2, attention: 3 };
const LOCAL_MODELS_PATH = '/dashboard/offline-work';
export const PATHWAYS_PATH = '/dashboard/pathways';


function localSegment(s) {
  const seg = (tone, label, detail, href) => ({ id: 'local', tone, label, detail, ...(href ? { href } : {}) });
  if (!s.inShell) return seg('muted', 'Browser', 'This window is not the Mac app, so there is no local service.');
  if (!s.down && s.announced && s.healthFailed) {
    return seg('attention', 'Local service not responding',
      'It may be busy with a large scan. If it stays this way, quit and reopen Corvantine; everything hosted still works.',
      LOCAL_MODELS_PATH);
  }
  if (s.down) {
    return seg('attention', 'Local service stopped',
      'Repo scans and database checks run on this Mac and are paused. Quit and reopen Corvantine to restart it; everything hosted still works.',
      LOCAL_MODELS_PATH);
  }
  if (s.announced) return seg('ok', 'Local service', 'Running on this Mac. Your code and database are read here; only results leave.');
  if (s.now - s.waitingSince > START_GRACE_MS) {
    return seg('attention', 'Local service unavailable',
      'It did not start this launch (Node may be missing). Hosted work is unaffected; local scans and database checks are off.',
      LOCAL_MODELS_PATH);
  }
  return seg('working', 'Starting local service', 'Scans and database checks on this Mac are starting.');
}

function modelSegment(s, local) {
  const seg = (tone, label, detail, href) => ({ id: 'model', tone, label, detail, ...(href ? { href } : {}) });
  if (!s.inShell) return seg('muted', 'No local model', 'Local models run in the Mac app.');
  const first = s.firstRun;
  if (first && !first.done) {
    const percent = percentOf(first.completed, first.total);
    if (first.status === 'failed') {
      const failure = first.failed ? `${first.failed}. ` : '';
      return seg('attention', 'Model download failed', `${failure}Open Local models to retry; hosted work continues.`, LOCAL_MODELS_PATH);
    }
    if (first.status === 'paused') {
      return seg('muted', 'Model download paused', `Paused at ${percent}%. Resume it from Local models.`, LOCAL_MODELS_PATH);
    }
    const label = first.total > 0 ? `Downloading model ${percent}%` : 'Getting the model ready';
    return seg('working', label, 'You can keep working; nothing waits on it.', LOCAL_MODELS_PATH);
  }
  if (local.tone === 'attention') return seg('muted', 'Model unavailable', 'It runs through the local service.');
  const ollama = s.health?.ollama;
  if (ollama?.reachable === true) {
    const version = typeof ollama.version === 'string' && ollama.version !== '' ? ollama.version : null;
    return seg('ok', 'Model ready',
      version ? `Ollama ${version} is answering.` : 'The local model server is answering.', LOCAL_MODELS_PATH);
  }
  if (s.bridgeOllama?.baseUrl) {
    // The local record carries no reachability; the console's health answer does.
    if (ollama?.reachable === false) {
      return seg('attention', 'Model server not answering', 'Start Ollama, or open Local models to see why. Hosted work continues.', LOCAL_MODELS_PATH);
    }
    return seg('working', 'Checking the model', 'Asking the local model server.');
  }
  return seg('muted', 'No local model',
    'No model server is running on this Mac. Open Local models to add one; hosted work is unaffected.', LOCAL_MODELS_PATH);
}

// The packs of the health answer's `pack`: its `packs` when several are loaded, else itself.
export function packList(pack) {
  if (!pack?.id) return [];
  return Array.isArray(pack.packs) && pack.packs.length > 0 ? pack.packs.filter((p) => p && typeof p === 'object') : [pack];
}

export const packName = (p) => `${p.id ?? ''} ${p.version ?? ''}`.trim();
export const ruleCount = (packs) => packs.reduce((sum, p) => sum + (typeof p.rules === 'number' && Number.isFinite(p.rules) ? p.rules : 0), 0);

// Whole days since the oldest pack that names a readable date was compiled, or null.
export function packAgeDays(packs, now) {
  const dates = packs.map((p) => Date.parse(p.compiled_at)).filter((t) => !Number.isNaN(t));
  if (dates.length === 0) return null;
  return Math.max(0, Math.floor((now - Math.min(...dates)) / DAY_MS));
}

function packSegment(s, local) {
  const pack = s.health?.pack;
  if (!s.inShell || local.tone === 'attention' || !pack?.id) {
    return { id: 'pack', tone: 'muted', label: 'Pack not read', detail: 'The Pathways pack this Mac scans against is read from the local service.' };
  }
  const packs = packList(pack);
  const several = packs.length > 1;
  const age = packAgeDays(packs, s.now);
  const names = packs.map(packName).join(', ');
  const count = ruleCount(packs);
  const ruleText = count > 0 ? ` ${count} rules.` : '';
  if (age !== null && age > PACK_AGE_LIMIT_DAYS) {
    return {
      id: 'pack',
      tone: 'attention',
      label: `Pathways pack ${age} days old`,
      detail: `${names}: ${several ? 'the oldest was' : 'was'} compiled ${age} days ago.${ruleText} Hosted checks use the live corpus; local scans use ${several ? 'these packs' : 'this pack'} until an update is approved.`,
      href: PATHWAYS_PATH,
    };
  }
  let agePhrase = 'Compiled';
  if (age === 0) agePhrase = 'Compiled today';
  else if (age !== null) agePhrase = `Compiled ${age} ${age === 1 ? 'day' : 'days'} ago`;
  return {
    id: 'pack',
    tone: 'ok',
    label: several ? `Pathways ${packs.length} packs` : `Pathways pack ${names}`,
    detail: `${names}. ${agePhrase}.${ruleText} The local agent scans against ${several ? 'them' : 'it'}; hosted checks read the live corpus.`,
    href: PATHWAYS_PATH,
  };
}

function syncSegment(s, local, remoteHost) {
  if (s.online) return { id: 'sync', tone: 'ok', label: 'Online', detail: `Connected to ${remoteHost}.` };
  return {
    id: 'sync',
    tone: 'attention',
    label: 'Offline',
    detail: local.tone === 'attention'
      ? 'No network. Hosted pages are unavailable until you are back online.'
      : 'No network. Local scans, database checks and the model keep running; results sync when you are back.',
  };
}

// The four segments, in the order local, model, pack, sync.
export function deriveSegments(input, { remoteHost }) {
  const local = localSegment(input);
  return [local, modelSegment(input, local), packSegment(input, local), syncSegment(input, local, remoteHost)];
}

export function summarizeDesktopStatus(segments) {
  const top = segments.reduce((best, seg) => Math.max(best, RANK[seg.tone]), 0);
  const level = top === RANK.muted ? 'ok' : Object.keys(RANK).find((tone) => RANK[tone] === top);
  const pressing = segments
    .filter((seg) => seg.tone === 'attention' || seg.tone === 'working')
    .sort((a, b) => RANK[b.tone] - RANK[a.tone]);
  return { segments, level, summary: pressing[0]?.label ?? 'Ready' };
}
