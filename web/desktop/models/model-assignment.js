// Which installed model serves which job. Pure functions over the tag list, the user's choices
// and the built-in set; the reactive module and the views call them.
import { LOCAL_MODEL_SET, RECOMMENDED_MODELS } from './local-model-set.js';

export const CLOUD_PLACE = "Ollama's cloud";
export const LOCAL_PLACE = 'this Mac';

const cloudOnlyIds = new Set(LOCAL_MODEL_SET.cloudOnly.map((m) => m.id));

export function isCloudModel(name) {
  if (typeof name !== 'string') return false;
  const trimmed = name.trim();
  return trimmed.toLowerCase().endsWith(':cloud') || cloudOnlyIds.has(trimmed);
}

export const isEmbeddingModel = (name) => /embed/i.test(name);

// "qwen2.5-coder:32b" has 32 (billion) parameters, "qwen3:0.6b" 0.6; a name without a count 0.
export function parameterCount(name) {
  const match = /[:-](\d+(?:\.\d+)?)b\b/.exec(String(name).toLowerCase());
  return match ? Number(match[1]) : 0;
}

export function isInstalledIn(names, name) {
  if (typeof name !== 'string' || name === '') return false;
  const set = names instanceof Set ? names : new Set(names);
  return set.has(name) || set.has(`${name}:latest`) || (name.endsWith(':latest') && set.has(name.slice(0, -7)));
}

// The best installed local model for a role, leaving out the names in `excluded`.
export function bestInstalled(role, localNames, excluded = new Set()) {
  for (const raw of role.prefer ?? []) {
    const fragment = raw.toLowerCase();
    const candidates = localNames.filter(
      (name) =>
        (fragment === '*' || name.toLowerCase().includes(fragment)) &&
        (!isEmbeddingModel(name) || fragment.includes('embed')) &&
        !excluded.has(name),
    );
    if (candidates.length === 0) continue;
    const smallest = role.size === 'smallest';
    const key = (name) => {
      const count = parameterCount(name);
      if (count === 0) return smallest ? Infinity : -Infinity;
      return count;
    };
    // Array sort is stable, so equal counts keep the server's order.
    return [...candidates].sort((a, b) => (smallest ? key(a) - key(b) : key(b) - key(a)))[0];
  }
  return null;
}

function assignOne(role, { choices, installed, localNames, cloudNames, assigned }) {
  const choice = choices[role.id];
  if (typeof choice === 'string' && choice !== '') {
    const cloud = isCloudModel(choice);
    return {
      role: role.id,
      model: choice,
      source: cloud || isInstalledIn(installed, choice) ? 'chosen' : 'missing',
      where: cloud ? CLOUD_PLACE : LOCAL_PLACE,
    };
  }
  if (role.cloudOnly) {
    const model = cloudNames[0] ?? LOCAL_MODEL_SET.cloudOnly[0]?.id ?? '';
    return { role: role.id, model, source: 'cloud', where: CLOUD_PLACE };
  }
  const other = role.distinctFrom ? assigned.get(role.distinctFrom)?.model : '';
  const excluded = new Set(other ? [other] : []);
  const best = bestInstalled(role, localNames, excluded);
  if (best) return { role: role.id, model: best, source: 'installed', where: LOCAL_PLACE };
  const shared = excluded.size > 0 ? bestInstalled(role, localNames) : null;
  if (shared) return { role: role.id, model: shared, source: 'collapsed', where: LOCAL_PLACE };
  return { role: role.id, model: role.pull ?? '', source: 'pull', where: LOCAL_PLACE };
}

// One assignment per role, in the set's role order. Roles that must differ from another are
// assigned after every other role.
export function assignRoles({ installedNames, choices = {}, roles = LOCAL_MODEL_SET.roles }) {
  const installed = new Set(installedNames);
  const context = {
    choices,
    installed,
    localNames: installedNames.filter((n) => !isCloudModel(n)),
    cloudNames: installedNames.filter((n) => isCloudModel(n)),
    assigned: new Map(),
  };
  for (const role of [...roles.filter((r) => !r.distinctFrom), ...roles.filter((r) => r.distinctFrom)]) {
    context.assigned.set(role.id, assignOne(role, context));
  }
  return roles.map((role) => context.assigned.get(role.id));
}

export function missingModelsOf(assignments) {
  const wanted = new Set(assignments.filter((a) => a.source === 'pull').map((a) => a.model));
  return RECOMMENDED_MODELS.filter((m) => wanted.has(m.id));
}

export const readyModelsOf = (installedNames) => RECOMMENDED_MODELS.filter((m) => isInstalledIn(installedNames, m.id));

// Installed local models that are not one of the recommended ones.
export function addedModelsOf(installed) {
  const known = new Set(RECOMMENDED_MODELS.flatMap((m) => [m.id, `${m.id}:latest`]));
  return installed.filter((m) => !isCloudModel(m.name) && !known.has(m.name));
}
