import { describe, expect, it } from 'vitest';
import {
  generationNote, hoursToShip, ladderBadge, optionRows, optionScore, reviewLink, tableKey, trackRecordFactor,
} from '@/pages/terminal/options/option-scoring.js';

describe('option score', () => {
  it('scores the worked example: 740 points, tier A', () => {
    const score = optionScore({ risk: 20, rloReissue: false, licences: ['A', 'B'], licencesAssessed: true, readinessDelta: 2, build: { maxMinutes: 600 } });
    expect(score.parts).toEqual({ risk: 320, opinion: 250, licences: 50, readiness: 60, ship: 60, states: 0 });
    expect([score.points, score.tier, score.label, score.text]).toEqual([740, 'A', 'Strong', 'A · 740 of 1000']);
    expect(score.hover).toBe('Risk left 320 · no new opinion 250 · licences 50 · payments readiness 60 · time to ship 60 · states 0');
  });

  it('does not multiply a negative sum and ends at 0, tier D', () => {
    const score = optionScore({ risk: 100, rloReissue: true, licences: ['a', 'b', 'c', 'd'], readinessDelta: -20, states: { blocked: 50 }, timeToShip: '12 months', record: { accepted: 10 } });
    expect(score.parts.states).toBe(-300);
    expect([score.points, score.tier, score.label]).toEqual([0, 'D', 'Last resort']);
    expect(score.hover.endsWith(" · operators' track record ×1.29")).toBe(true);
  });

  it.each([
    [undefined, 1],
    [{}, 1],
    [{ accepted: 10 }, 1.29],
    [{ rejected: 10 }, 0.71],
    [{ accepted: -3, rejected: 'x' }, 1],
  ])('track record %j gives ×%s', (record, factor) => {
    expect(trackRecordFactor(record)).toBe(factor);
  });

  it.each([
    [{ timeToShip: '2 days' }, 16],
    [{ timeToShip: 'about 3 Weeks' }, 120],
    [{ timeToShip: '90 minutes' }, 1.5],
    [{ timeToShip: 'soon' }, null],
    [{ build: { maxMinutes: 120 }, wait: { max: 2, unit: 'weeks' }, timeToShip: '1 day' }, 82],
    [{ build: { maxMinutes: 60 }, wait: { max: 2, unit: 'fortnights' } }, 1],
  ])('hours to ship %j', (stats, hours) => {
    expect(hoursToShip(stats)).toBe(hours);
  });

  it('gives the middle values without facts and tiers at their minimums', () => {
    expect(optionScore({}).parts).toEqual({ risk: 0, opinion: 125, licences: 150, readiness: 50, ship: 50, states: 0 });
    expect(optionScore({ licencesAssessed: false }).parts.licences).toBe(75);
    expect(optionScore({ risk: 0, rloReissue: false, licences: [], readinessDelta: 10, states: { unlocked: 20 }, build: { maxMinutes: 0 } }).tier).toBe('S');
  });
});

describe('ladder badge', () => {
  it.each([
    [{ composite: 71.6 }, { score: 72, band: 'deep', state: 'provisional' }],
    [{ composite: 71.6, provisional: false }, { score: 72, band: 'deep', state: 'complete' }],
    [{ composite: 150, band: 'low', openRungs: ['r1'] }, { score: 100, band: 'low', state: 'provisional · 1 rung open' }],
    [{ band: 'odd', openRungs: ['r1', 'r2'] }, { score: null, band: null, state: 'provisional · 2 rungs open' }],
    [{ composite: 40 }, { band: 'material' }],
  ])('%j', (ladder, badge) => {
    expect(ladderBadge(ladder)).toMatchObject(badge);
  });

  it('writes its hover text', () => {
    expect(ladderBadge({ composite: 55, merit: 3.25, enforcement: -2, openRungs: ['r1', 'r2'] }, { r1: 'Merit' }).hover).toBe(
      'Scrutiny ladder composite 55 / 100 · merit 3.3 · enforcement -2.0 · forum — of ±15 — Provisional: open on Merit, r2',
    );
    expect(ladderBadge({ provisional: false }).hover).toBe('Scrutiny ladder composite — / 100 · merit — · enforcement — · forum — of ±15 — Every rung closed');
    expect(ladderBadge(null)).toBeNull();
  });
});

describe('options table', () => {
  const options = [
    { id: 'a', stats: { risk: 30 } },
    { id: 'b', stats: { risk: 10 }, origin: 'coverage' },
    { id: 'c', stats: { risk: 50 } },
  ];
  it('marks the recommended, the strictly lowest risk, the chosen and coverage options', () => {
    expect(optionRows(options, { recommendedId: 'a', chosenId: 'c' }).map((r) => [r.rank, r.marks])).toEqual([
      [1, ['recommended']],
      [2, ['lowest score', 'coverage set']],
      [3, ['chosen']],
    ]);
    expect(optionRows(options, { recommendedId: 'b' })[1].marks).toEqual(['recommended', 'coverage set']);
    expect(optionRows([{ id: 'x', stats: { risk: 1 } }, { id: 'y', stats: { risk: 1 } }]).map((r) => r.marks)).toEqual([[], []]);
  });

  it.each([
    [{ inference: 'local', model: 'qwen', decisionClass: 'prize' }, 'proposed locally', 'Model: qwen · Decision class: prize'],
    [{ inference: 'cloud', model: 'm', fellBackBecause: 'timeout' }, 'proposed in the cloud', 'Model: m · Fell back because: timeout'],
    [{ source: 'fixture' }, 'fixture', 'No model ran'],
    [{ source: 'playbook' }, 'playbook', 'No model ran'],
    [{ source: 'other' }, 'coverage set', 'No model ran'],
  ])('generation note %#', (generation, text, hover) => {
    expect(generationNote(generation)).toEqual({ text, hover });
  });

  it.each([
    [{ selected: 0, open: null, count: 3 }, 'j', { selected: 1, open: null }],
    [{ selected: 2, open: null, count: 3 }, 'ArrowDown', { selected: 2, open: null }],
    [{ selected: 0, open: null, count: 3 }, 'k', { selected: 0, open: null }],
    [{ selected: 5, open: null, count: 3 }, 'ArrowUp', { selected: 1, open: null }],
    [{ selected: 1, open: null, count: 3 }, 'Enter', { selected: 1, open: 1 }],
    [{ selected: 1, open: 1, count: 3 }, 'Enter', { selected: 1, open: null }],
    [{ selected: 1, open: 1, count: 3 }, 'Escape', { selected: 1, open: null }],
    [{ selected: 1, open: null, count: 3 }, 'x', null],
  ])('key %#', (state, key, next) => {
    expect(tableKey(state, key)).toEqual(next);
  });

  it('links the full review', () => {
    expect(reviewLink('dv 1/2')).toBe('/droviking?view=review&pass=dv%201%2F2&pathways=all');
  });
});
