// One review card on screen: loading the hold from the console, deciding, and the hints of
// alike decisions.
import { ref, shallowRef } from 'vue';
import { DECISION_FAILED, LOAD_FAILED, REPLACED, buildCard, decisionBody, decisionHints, decisionProblem, refusalCode, refusalText } from './review-card.js';

export const SIGNOFF_TTL_MS = 300_000;
const runPath = (runId) => `/api/drovik/agent/runs/${encodeURIComponent(runId)}`;

// The sign-off ledger, asked once and reused for five minutes, pending or settled.
export function createSignoffLedger(request, now = Date.now) {
  let asked = null;
  let answer = null;
  return () => {
    if (answer === null || now() - asked >= SIGNOFF_TTL_MS) {
      asked = now();
      answer = Promise.resolve()
        .then(() => request('/api/terminal/pack-signoffs'))
        .then((body) => (body?.ledger === 'ok' && body.rules && typeof body.rules === 'object' && !Array.isArray(body.rules) ? body.rules : null))
        .catch(() => null);
    }
    return answer;
  };
}

// `perf` (the desktop's speed record) times each card's build, change view included.
export function useReviewCard({ request, ledger = createSignoffLedger(request), perf = null }) {
  const card = shallowRef(null);
  const loading = ref(false);
  const sending = ref(false);
  const error = ref('');
  const hints = shallowRef([]);
  let hintRepo = null;

  // The hints of the hold's repository (the held record names it), asked again only for another one.
  async function refreshHints(repo) {
    try {
      if (typeof repo !== 'string' || repo === '' || repo === hintRepo) return;
      const answer = await request(`/api/drovik/decisions?path=${encodeURIComponent(repo)}`);
      hints.value = decisionHints(answer?.decisions);
      hintRepo = repo;
    } catch {
      hints.value = [];
      hintRepo = null;
    }
  }

  async function load(runId, heldId) {
    card.value = null;
    error.value = '';
    loading.value = true;
    try {
      const held = (await request(`${runPath(runId)}/held`))?.held;
      if (!held || held.held_id !== heldId) {
        error.value = REPLACED;
      } else {
        const signoffs = await ledger();
        const end = perf?.begin('reviewCard', held.kind);
        card.value = buildCard(held, signoffs);
        end?.();
        refreshHints(held.repo);
      }
    } catch (err) {
      error.value = refusalText(err, LOAD_FAILED);
    } finally {
      loading.value = false;
    }
  }

  // Gives true when the console recorded the decision. A hold replaced meanwhile shows why and
  // the card reloads with what is held now.
  async function decide(runId, input) {
    const problem = decisionProblem(input);
    if (problem !== null) {
      error.value = problem;
      return false;
    }
    const current = card.value;
    sending.value = true;
    error.value = '';
    try {
      await request(`${runPath(runId)}/decision`, { method: 'POST', body: decisionBody(input, current) });
      return true;
    } catch (err) {
      const text = refusalText(err, DECISION_FAILED);
      if (refusalCode(err) === 'agent_hold_stale' && current) {
        await load(runId, current.heldId);
        if (error.value === '' || error.value === REPLACED) error.value = text;
      } else {
        error.value = text;
      }
      return false;
    } finally {
      sending.value = false;
    }
  }

  return { card, loading, sending, error, hints, load, decide };
}
