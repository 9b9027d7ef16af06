import { ref } from 'vue';

// The terminal's conversation as the page holds it. Until a run backend answers, it holds the
// user's own messages and the notices of work done on this Mac, so nothing typed is lost.
export function useConversation() {
  const messages = ref([]);
  let nextId = 1;

  function add(role, text, extra = {}) {
    const message = { id: nextId++, role, text, at: new Date(), ...extra };
    messages.value.push(message);
    return message;
  }

  function send(text) {
    const body = text.trim();
    return body ? add('user', body) : null;
  }

  return { messages, send, add, notice: (text) => add('notice', text) };
}
