import { describe, expect, it } from 'vitest';
import {
  addedModelsOf, assignRoles, isCloudModel, isInstalledIn, missingModelsOf, parameterCount, readyModelsOf,
} from '@desktop/models/model-assignment.js';

const byRole = (assignments) => Object.fromEntries(assignments.map((a) => [a.role, a]));

describe('model names', () => {
  it.each([
    ['qwen2.5-coder:32b', 32],
    ['qwen3:0.6b', 0.6],
    ['deepseek-r1:8b', 8],
    ['qwen3.6:35b-a3b', 35],
    ['Qwen3:14B', 14],
    ['llama3.2:latest', 0],
    ['nomic-embed-text', 0],
    ['model:7bit', 0],
  ])('%s has %s billion parameters', (name, count) => {
    expect(parameterCount(name)).toBe(count);
  });

  it.each([
    ['kimi-k2.7-code:cloud', true],
    ['  GPT-OSS:120B:CLOUD ', true],
    ['qwen3:4b', false],
    ['cloudy:7b', false],
  ])('%s is a cloud model: %s', (name, cloud) => {
    expect(isCloudModel(name)).toBe(cloud);
  });

  it.each([
    [['qwen3:4b'], 'qwen3:4b', true],
    [['qwen3:4b:latest'], 'qwen3:4b', true],
    [['nomic-embed-text:latest'], 'nomic-embed-text', true],
    [['nomic-embed-text'], 'nomic-embed-text:latest', true],
    [['qwen3:8b'], 'qwen3:4b', false],
    [['qwen3:4b'], '', false],
  ])('installed %j holds %s: %s', (names, name, expected) => {
    expect(isInstalledIn(names, name)).toBe(expected);
  });
});

describe('role assignment', () => {
  it.each([
    {
      name: 'building takes the largest coder; review must differ and takes the other through "*"',
      installed: ['qwen2.5-coder:7b', 'qwen2.5-coder:32b'],
      expect: { building: ['qwen2.5-coder:32b', 'installed'], review: ['qwen2.5-coder:7b', 'installed'] },
    },
    {
      name: 'with one capable model, review reuses it',
      installed: ['qwen2.5-coder:32b'],
      expect: { building: ['qwen2.5-coder:32b', 'installed'], review: ['qwen2.5-coder:32b', 'collapsed'] },
    },
    {
      name: 'planning takes the smallest; a name without a count sorts after both',
      installed: ['qwen3:latest', 'qwen3:8b', 'qwen3:0.6b'],
      expect: { planning: ['qwen3:0.6b', 'installed'] },
    },
    {
      name: 'an embedding model serves embeddings but is not offered to review through "*"',
      installed: ['nomic-embed-text:latest'],
      expect: { embeddings: ['nomic-embed-text:latest', 'installed'], review: ['qwen3:4b', 'pull'] },
    },
    {
      name: 'only cloud models: the cloud role takes the first, the others fall back to downloads',
      installed: ['glm-5:cloud', 'kimi-k2.7-code:cloud'],
      expect: {
        cloud: ['glm-5:cloud', 'cloud'],
        reasoning: ['deepseek-r1:8b', 'pull'],
        building: ['qwen2.5-coder:7b', 'pull'],
        embeddings: ['nomic-embed-text', 'pull'],
      },
    },
    {
      name: 'nothing installed: the cloud role names the built-in cloud model',
      installed: [],
      expect: { cloud: ['kimi-k2.7-code:cloud', 'cloud'], planning: ['qwen3:4b', 'pull'] },
    },
    {
      name: 'a choice of a deleted model is missing; a chosen cloud model is chosen',
      installed: ['qwen3:8b'],
      choices: { building: 'qwen2.5-coder:14b', review: 'kimi-k2.7-code:cloud' },
      expect: { building: ['qwen2.5-coder:14b', 'missing'], review: ['kimi-k2.7-code:cloud', 'chosen'] },
    },
    {
      name: 'review takes the better family before the same size of another',
      installed: ['qwen3:8b', 'llama3.1:8b'],
      expect: { review: ['llama3.1:8b', 'installed'] },
    },
  ])('$name', (c) => {
    const roles = byRole(assignRoles({ installedNames: c.installed, choices: c.choices ?? {} }));
    for (const [role, [model, source]] of Object.entries(c.expect)) {
      expect([role, roles[role].model, roles[role].source]).toEqual([role, model, source]);
    }
  });

  it('reports the roles in the set order, with where each runs', () => {
    const assignments = assignRoles({ installedNames: [], choices: { review: 'kimi-k2.7-code:cloud' } });
    expect(assignments.map((a) => a.role)).toEqual(['reasoning', 'building', 'review', 'planning', 'embeddings', 'cloud']);
    expect(byRole(assignments).review.where).toBe("Ollama's cloud");
    expect(byRole(assignments).planning.where).toBe('this Mac');
  });

  it('derives the missing, ready and added models', () => {
    const installed = [
      { name: 'qwen3:4b', bytes: 1 },
      { name: 'nomic-embed-text:latest', bytes: 2 },
      { name: 'llama3.2:latest', bytes: 3 },
      { name: 'glm-5:cloud', bytes: 4 },
    ];
    const names = installed.map((m) => m.name);
    const assignments = assignRoles({ installedNames: names });
    expect(missingModelsOf(assignments).map((m) => m.id)).toEqual(['qwen2.5-coder:7b', 'deepseek-r1:8b']);
    expect(readyModelsOf(names).map((m) => m.id)).toEqual(['qwen3:4b', 'nomic-embed-text']);
    expect(addedModelsOf(installed).map((m) => m.name)).toEqual(['llama3.2:latest']);
  });
});
