// Model scores: a few small tasks with one right answer each, asked of a local model through
// Ollama's chat; the score is how many it got right and how long it took. Kept per model.
import { join } from 'node:path';
import { chat } from '../agent/model.mjs';
import { Refusal } from '../refusal.mjs';
import { readJsonFile, writePrivateJson } from '../store.mjs';
import { installedModels, sameModel } from './ollama.mjs';

const FILE = 'models-scores.json';
const SYSTEM = 'Answer with exactly one JSON object and nothing else.';

export const TASKS = [
    { prompt: 'Give {"sum": N} where N is 17 + 25.', check: (v) => v?.sum === 42 },
    { prompt: 'Give {"upper": S} where S is the word guardrail in capital letters.', check: (v) => v?.upper === 'GUARDRAIL' },
    { prompt: 'Give {"count": N} where N is the number of letters in the word ledger.', check: (v) => v?.count === 6 },
    { prompt: 'Give {"valid": B} where B is true when 2026-02-30 is a real calendar date, else false.', check: (v) => v?.valid === false },
];

export class ModelScores {
    constructor({ home, ollamaUrl, now = () => new Date() }) {
        Object.assign(this, { home, ollamaUrl, now });
        this.evaluating = null;
    }

    all() {
        const value = readJsonFile(join(this.home, FILE), {});
        return value && typeof value === 'object' && !Array.isArray(value) ? value : {};
    }

    async evaluate(model) {
        if (typeof model !== 'string' || model === '') throw new Refusal('models_model_missing', 'model names an installed model');
        if (this.evaluating) throw new Refusal('models_busy', `${this.evaluating} is being evaluated`);
        if (!this.ollamaUrl) throw new Refusal('ollama_unreachable', 'no model server was given to the console');
        const installed = await installedModels(this.ollamaUrl).catch(() => {
            throw new Refusal('ollama_unreachable', 'the model server did not answer');
        });
        if (!installed.some((m) => sameModel(m.name, model))) throw new Refusal('tag_not_found', 'that model is not installed');
        this.evaluating = model;
        this.running = this.run(model).finally(() => {
            this.evaluating = null;
        });
        return model;
    }

    async run(model) {
        let passed = 0;
        let spent = 0;
        const failures = [];
        for (const task of TASKS) {
            const started = Date.now();
            try {
                const reply = await chat(this.ollamaUrl, model, [
                    { role: 'system', content: SYSTEM },
                    { role: 'user', content: task.prompt },
                ]);
                if (task.check(JSON.parse(reply))) passed++;
                else failures.push(task.prompt);
            } catch {
                failures.push(task.prompt);
            }
            spent += Date.now() - started;
        }
        const scores = this.all();
        scores[model] = { passed, total: TASKS.length, avg_ms: Math.round(spent / TASKS.length), evaluated_at: this.now().toISOString(), failures };
        writePrivateJson(join(this.home, FILE), scores);
    }
}
