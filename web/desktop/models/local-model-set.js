// The local model set built into the page: which model serves which job, with the download
// sizes measured for each. Texts are the product's own; views pass them through the platform
// words before showing them.
export const MODEL_POLICY_MODULE = 'model-policy';

const embedded = {
  id: 'qwen3:4b',
  label: 'Qwen3 4B',
  bytes: 2497293444,
  role: 'General reasoning, drafting, JSON-shaped answers',
  why: 'Small enough for any supported machine, and good at following a JSON shape.',
};

const automatic = [
  {
    id: 'qwen2.5-coder:7b',
    label: 'Qwen2.5 Coder 7B',
    bytes: 4683087074,
    role: 'Code reading, patches, review',
    why: 'The strongest code model that still fits beside the app model.',
  },
  {
    id: 'deepseek-r1:8b',
    label: 'DeepSeek-R1 8B',
    bytes: 5225375560,
    role: 'Multi-step reasoning: clause and argument evaluation',
    why: 'Thinks before answering, which clause-by-clause evaluation needs.',
  },
  {
    id: 'nomic-embed-text',
    label: 'Nomic Embed Text',
    bytes: 274302030,
    role: 'Embeddings for the corpus on this Mac',
    why: 'A small, fast embedding model.',
  },
];

const cloudOnly = [
  {
    id: 'kimi-k2.7-code:cloud',
    label: 'Kimi K2.7 Code',
    bytes: 0,
    role: "Long-horizon coding — runs in Ollama's cloud, never on this Mac",
    why: 'For work whose context no local model can hold.',
    requiresOllamaAccount: true,
  },
];

const roles = [
  {
    id: 'reasoning',
    label: 'Deep reasoning',
    what: 'Clause and argument evaluation, multi-step',
    prefer: ['deepseek-r1', 'qwq', '-thinking', 'qwen3.5', 'gpt-oss'],
    pull: 'deepseek-r1:8b',
  },
  {
    id: 'building',
    label: 'Building',
    what: 'Reading code, writing patches',
    prefer: ['qwen3-coder', 'qwen2.5-coder', 'codestral', 'deepseek-coder', 'coder'],
    pull: 'qwen2.5-coder:7b',
  },
  {
    id: 'review',
    label: 'Review / critique',
    what: 'Judging work, on purpose not the model that wrote it',
    prefer: ['gpt-oss', 'deepseek-r1', 'qwq', '-thinking', 'qwen3.5', 'gemma3', 'llama3.1', 'qwen3', '*'],
    distinctFrom: 'building',
    pull: 'qwen3:4b',
  },
  {
    id: 'planning',
    label: 'Planning',
    what: `Task decomposition and fast drafting — also the bulk classification ${MODEL_POLICY_MODULE} already routes locally`,
    prefer: ['qwen3', 'llama3.2', 'llama3.1', 'gemma3', 'qwen3.5'],
    size: 'smallest',
    pull: 'qwen3:4b',
  },
  {
    id: 'embeddings',
    label: 'Embeddings',
    what: 'Corpus search on this Mac',
    prefer: ['nomic-embed-text', 'embeddinggemma', 'qwen3-embedding', 'embed'],
    size: 'smallest',
    pull: 'nomic-embed-text',
  },
  {
    id: 'cloud',
    label: 'Cloud',
    what: 'Scraping, and context too large for this Mac',
    prefer: [],
    cloudOnly: true,
    why: 'No local model serves this: it needs current data or a context this machine cannot hold, so the prompt leaves this Mac — which is why it is its own row rather than hidden inside another one.',
    pull: null,
  },
];

export const LOCAL_MODEL_SET = Object.freeze({
  defaultBaseUrl: 'http://127.0.0.1:11434',
  embedded,
  automatic,
  cloudOnly,
  roles,
  comment: 'Sizes are the measured download sizes of each tag; the roles prefer families best first.',
});

// The embedded and automatic records, in set order: the models the app recommends.
export const RECOMMENDED_MODELS = [embedded, ...automatic];

export const STORAGE_KEYS = Object.freeze({
  paused: 'corvantine:local-models-paused',
  roles: 'corvantine:local-model-roles',
  autostarted: 'corvantine:local-models-autostarted',
});

export const FIRST_RUN_RETRY_DELAYS_MS = Object.freeze([2000, 5000, 15000, 30000, 60000]);
