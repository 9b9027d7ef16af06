import { reactive } from 'vue';

// The terminal page's Pathways overlay: open or not, and the hold it shows.
export const pathways = reactive({ open: false, runId: '', heldId: '' });

export function openPathways(hold = null) {
  if (hold) Object.assign(pathways, { runId: hold.runId, heldId: hold.heldId });
  pathways.open = true;
}

export function closePathways() {
  pathways.open = false;
}
