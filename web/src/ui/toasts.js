import { reactive } from 'vue';

// Short messages at the window's edge; each leaves after its own duration.
export const toasts = reactive([]);
let nextId = 1;

// `action` ({ label, run }) adds a button that runs it and dismisses the toast.
export function showToast(text, { tone = 'info', durationMs = 3000, action = null } = {}) {
  const toast = { id: nextId++, text, tone, action };
  toasts.push(toast);
  setTimeout(() => dismissToast(toast.id), durationMs);
  return toast.id;
}

export function dismissToast(id) {
  const index = toasts.findIndex((toast) => toast.id === id);
  if (index !== -1) toasts.splice(index, 1);
}
