// The terminal's conversations, each with its own items: a building session's, a folder's on this
// computer, or the one before any is open. What a turn or a run says goes to the conversation it
// belongs to, whichever the page shows at the time.
import { computed, markRaw, ref, shallowRef } from 'vue';

export const NO_CONVERSATION = 'none';
export const sessionKey = (id) => `session:${id}`;
export const localKey = (name) => `local:${name}`;

function parseKey(key) {
  const colon = key.indexOf(':');
  const [kind, name] = colon < 0 ? [key, ''] : [key.slice(0, colon), key.slice(colon + 1)];
  return { sessionId: kind === 'session' ? name : null, localName: kind === 'local' ? name : null };
}

export function createConversations() {
  const all = new Map();
  const currentKey = ref(NO_CONVERSATION);
  let nextId = 1;

  // A conversation: `key`, `sessionId` or `localName`, its `items`, whether its session's record
  // was read, and a message waiting behind a run that is being stopped.
  function conversation(key) {
    if (!all.has(key)) all.set(key, { key, ...parseKey(key), items: shallowRef([]), loaded: false, queued: null, queuedBehind: null });
    return all.get(key);
  }

  // Items are plain records: a list holds thousands, and only a run's state changes in place.
  const entry = (kind, fields, at) => markRaw({ id: nextId++, kind, at, ...fields });

  function add(conv, kind, fields) {
    const item = entry(kind, fields, new Date());
    conv.items.value = [...conv.items.value, item];
    return item;
  }

  // `first`: the items go before those already there (a session's record read after a message).
  function addAll(conv, list, { first = false } = {}) {
    const at = new Date();
    const added = list.map((fields) => entry(fields.kind, fields, at));
    conv.items.value = first ? [...added, ...conv.items.value] : [...conv.items.value, ...added];
  }

  function replace(conv, item, fields) {
    const next = markRaw({ ...item, ...fields });
    conv.items.value = conv.items.value.map((entry) => (entry.id === item.id ? next : entry));
    return next;
  }

  function remove(conv, item) {
    conv.items.value = conv.items.value.filter((entry) => entry.id !== item.id);
  }

  const current = computed(() => conversation(currentKey.value));
  return { conversation, currentKey, current, items: computed(() => current.value.items.value), add, addAll, replace, remove };
}
