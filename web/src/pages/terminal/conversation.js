import { ref } from 'vue';

// The terminal's conversation as the page holds it. Until a run backend answers, only the user's
// own messages are added, so what was typed is never lost.
export function useConversation() {
  const messages = ref([]);
  let nextId = 1;

  function send(text) {
    const body = text.trim();
    if (!body) return null;
    const message = { id: nextId++, role: 'user', text: body, at: new Date() };
    messages.value.push(message);
    return message;
  }

  return { messages, send };
}
