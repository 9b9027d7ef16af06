// What the views make of the agent event list: activity rows, holds and run summaries.
import { platformText } from '@/platform-words.js';

export const ROW_LIMIT = 30;
export const RUN_LIMIT = 8;
const MINUS = '\u2212';

const text = (value) => (typeof value === 'string' ? value : '');
const textList = (value) => (Array.isArray(value) ? value.filter((v) => typeof v === 'string') : []);
const lastSegment = (path) => text(path).split('/').filter(Boolean).pop() ?? '';

function gateText(event) {
  const refusals = textList(event.gate?.refusals);
  return refusals.length > 0 ? refusals.join(', ') : 'blocking findings';
}

// The first non-blank line of a command, cut to `limit` characters with "…".
export function firstLine(command, limit) {
  const line = text(command).split(/\r?\n/).find((l) => l.trim() !== '');
  if (line === undefined) return '';
  const trimmed = line.trim();
  return trimmed.length > limit ? `${trimmed.slice(0, limit)}…` : trimmed;
}

export const commandShortForm = (command) => firstLine(command, 80) || 'a command';

const count = (value) => (Number.isFinite(value) ? value : 0);

function rowParts(event) {
  switch (event.type) {
    case 'write_blocked':
      return ['held', `Write held: ${text(event.path) || 'a file'}`, gateText(event)];
    case 'command_blocked':
      return ['held', 'Command held', `${gateText(event)} · ${text(event.command).slice(0, 80)}`];
    case 'write_applied':
      return ['ok', `Write applied: ${text(event.path) || 'a file'}`, `+${count(event.diff?.lines_added)} ${MINUS}${count(event.diff?.lines_removed)}`];
    case 'plan_blocked': {
      const refusal = text(event.refusal);
      const detail = refusal ? (event.gate ? `${refusal} · ${gateText(event)}` : refusal) : gateText(event);
      return ['held', 'Plan held', detail];
    }
    case 'agent_error': {
      const detail = text(event.detail);
      return ['error', 'Run stopped', `${text(event.refusal) || 'agent_error'}${detail ? ` · ${detail.slice(0, 120)}` : ''}`];
    }
    case 'run_held': {
      const what = event.kind === 'command' ? commandShortForm(event.command) : text(event.path) || 'a write';
      return ['held', `Waiting on you: ${what}`, textList(event.refusals).join(', ')];
    }
    case 'run_hold_updated':
      return ['held', 'A held write changed', textList(event.refusals).join(', ')];
    case 'run_resumed':
      return ['info', 'Resumed after your decision', text(event.action).replaceAll('_', ' ')];
    case 'run_started':
      return ['info', 'Run started', ''];
    case 'run_finished':
      return ['info', 'Run finished', ''];
    default:
      return null;
  }
}

export function rowKey(event) {
  return [event.type, event.at, event.run_id, event.step, event.path, event.command].map((v) => (v === undefined || v === null ? '' : String(v))).join('|');
}

// Newest first, one row per key, at most 30.
export function activityRows(events) {
  const seen = new Set();
  const rows = [];
  for (const event of events) {
    const parts = rowParts(event);
    if (parts === null) continue;
    const key = rowKey(event);
    if (seen.has(key)) continue;
    seen.add(key);
    rows.push({ key, tone: parts[0], label: parts[1], detail: parts[2], at: text(event.at) });
  }
  return rows.reverse().slice(0, ROW_LIMIT);
}

export function holdFromEvent(event) {
  return {
    runId: event.run_id,
    heldId: event.held_id,
    revision: Number.isInteger(event.revision) ? event.revision : null,
    kind: event.kind === 'command' ? 'command' : 'write',
    command: text(event.command),
    commandClass: text(event.command_class),
    causes: textList(event.command_causes),
    path: text(event.path),
    refusals: textList(event.refusals),
    recommendedAction: text(event.recommended_action),
    at: text(event.at),
    restored: event.restored === true,
    changed: false,
  };
}

const STATUS_ORDER = { held: 0, running: 1, stopped: 2, done: 3 };
export const STOPPED_BY_USER = 'agent_run_aborted';

// The Agents panel's runs: held first, then running, stopped and done; newest first within.
export function runSummaries(events) {
  const runs = new Map();
  for (const event of events) {
    if (typeof event?.type !== 'string' || typeof event.run_id !== 'string') continue;
    let run = runs.get(event.run_id);
    const fresh = run === undefined;
    if (fresh) run = { runId: event.run_id, status: 'running', now: 'Starting', written: 0, held: 0, lastAt: '' };
    if (typeof event.at === 'string') run.lastAt = event.at;
    let known = true;
    switch (event.type) {
      case 'run_started':
        Object.assign(run, { status: 'running', now: 'Starting' });
        break;
      case 'write_applied':
        run.written += 1;
        run.now = `Wrote ${lastSegment(event.path) || 'a file'}`;
        break;
      case 'write_blocked':
      case 'run_held':
        run.status = 'held';
        run.held += 1;
        run.now = event.kind === 'command' ? 'Waiting on you: a command' : `Waiting on you: ${lastSegment(event.path)}`;
        break;
      case 'command_blocked':
        Object.assign(run, { status: 'held', held: run.held + 1, now: 'Waiting on you: a command' });
        break;
      case 'run_resumed':
        Object.assign(run, { status: 'running', now: 'Resumed after your decision' });
        break;
      case 'run_finished':
        // A run that ended badly stays stopped, with the reason it already showed.
        if (event.ok === false) Object.assign(run, { status: 'stopped', now: event.refusal === STOPPED_BY_USER ? 'Stopped' : run.status === 'stopped' ? run.now : 'Stopped with an error' });
        else Object.assign(run, { status: 'done', now: 'Finished' });
        break;
      case 'agent_error':
        Object.assign(run, { status: 'stopped', now: 'Stopped with an error' });
        break;
      case 'plan_blocked':
        Object.assign(run, { status: 'stopped', now: 'Plan held by the gate' });
        break;
      default:
        known = false;
    }
    if (!known && fresh) continue;
    runs.set(run.runId, run);
  }
  return [...runs.values()]
    .sort((a, b) => STATUS_ORDER[a.status] - STATUS_ORDER[b.status] || (a.lastAt < b.lastAt ? 1 : a.lastAt > b.lastAt ? -1 : 0))
    .slice(0, RUN_LIMIT);
}

// The toggle's badge: held runs (waiting) when there are any, else running runs.
export function agentBadge(runs) {
  const held = runs.filter((r) => r.status === 'held').length;
  if (held > 0) return { count: held, waiting: true };
  return { count: runs.filter((r) => r.status === 'running').length, waiting: false };
}

export const STATE_WORDS = { live: 'Live', connecting: 'Connecting', lost: 'Connection lost' };
export const PANEL_LABEL = platformText('Agents on this Mac');
export const PANEL_HEADING = platformText('On this Mac');
export const HOLD_CHANGED_TOAST = 'A held write changed since you looked.';
