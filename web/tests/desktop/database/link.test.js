import { describe, expect, it, vi } from 'vitest';
import { linkErrorText, linkView, setLink } from '@desktop/database/link.js';

const NOW = Date.parse('2026-03-01T12:00:00Z');
const WORKSPACE = 'https://acme.corvantine.example';
const RAN = { results: { geofence: { ok: true, total: 3 } } };
const FAILED_RUN = { results: { geofence: { ok: false, failure: '42501' } } };

describe('the link step', () => {
  it.each([
    ['no workspace linked', { workspace: null }, RAN, 'no_workspace', /^This computer is not linked to your workspace yet\./, [false, false]],
    ['no run with figures yet', { workspace: WORKSPACE }, FAILED_RUN, 'no_figures', /^Save and run the checks first\./, [false, false]],
    ['ready to link', { workspace: WORKSPACE }, RAN, 'ready', /^Send the figures of these checks to acme\.corvantine\.example, now and after every run\..*stay on this computer\.$/, [true, false]],
    [
      'linked and sent three hours ago',
      { workspace: WORKSPACE, link: { enabled: true, sent_at: '2026-03-01T09:00:00Z', refusal: null } },
      RAN,
      'linked',
      /^The figures of every run go to acme\.corvantine\.example\. Last sent 3 hours ago\.$/,
      [false, true],
    ],
    [
      'linked, the workspace gone since',
      { workspace: WORKSPACE, link: { enabled: true, sent_at: null, refusal: 'remote_unreachable', detail: 'x did not answer' } },
      RAN,
      'failing',
      /^Linked, but the last figures were not sent\. Your workspace could not be reached\. .* They are sent again after the next run\.$/,
      [true, true],
    ],
    // A link kept while the console has since been unlinked from the workspace still says so.
    ['linked, no workspace any more', { workspace: null, link: { enabled: true, sent_at: null, refusal: 'not_connected' } }, RAN, 'failing', /This computer is not linked to your workspace yet/, [true, true]],
  ])('%s', (_name, status, checks, state, line, [canSend, canStop]) => {
    const view = linkView(status, checks, NOW);
    expect(view).toMatchObject({ state, canSend, canStop });
    expect(view.line).toMatch(line);
  });

  it.each([
    [{ refusal: 'database_link_refused', detail: 'the workspace answered 403 (scope_missing)' }, 'Your workspace did not accept the figures: the workspace answered 403 (scope_missing)'],
    [{ refusal: 'database_link_nothing_to_send', detail: 'x' }, 'Save and run the checks first. Their figures are what is sent.'],
    [{ refusal: 'body_not_json', detail: 'the request body is not valid JSON' }, 'body_not_json: the request body is not valid JSON'],
    [{ refusal: 'request_failed', detail: '' }, 'request_failed'],
  ])('error %j', (error, text) => expect(linkErrorText(error)).toBe(text));

  it('asks the console to link or stop, and gives its answer or its refusal', async () => {
    const request = vi.fn(async (path, init) => ({ ok: true, link: { enabled: init.body.enabled } }));
    expect(await setLink(request, true)).toEqual({ ok: true, link: { enabled: true } });
    expect(request).toHaveBeenCalledWith('/api/app/database/link', { method: 'PUT', body: { enabled: true } });
    const refused = Object.assign(new Error('Conflict'), { data: { ok: false, refusal: 'not_connected', detail: 'not linked' } });
    expect(await setLink(async () => Promise.reject(refused), false)).toEqual({ ok: false, error: { refusal: 'not_connected', detail: 'not linked', problems: [] } });
  });
});
