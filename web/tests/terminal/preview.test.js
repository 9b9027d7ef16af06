import { describe, expect, it } from 'vitest';
import { checkAddress, commitPreviews, paneSource, sessionRows } from '@/pages/terminal/preview/preview.js';

const PAGE = 'corvantine-app://localhost/orchestrators/terminal';

describe('typed addresses', () => {
  it.each([
    ['localhost:3000', { ok: true, url: 'http://localhost:3000/', local: true }],
    ['  example.com ', { ok: true, url: 'https://example.com/', local: false }],
    ['192.168.1.20:8080', { ok: true, url: 'http://192.168.1.20:8080/', local: true }],
    ['172.20.0.5:5173/app?x=1#top', { ok: true, url: 'http://172.20.0.5:5173/app?x=1#top', local: true }],
    ['172.32.0.5:5173', { ok: true, url: 'https://172.32.0.5:5173/', local: false }],
    ['devbox.local:4000', { ok: true, url: 'http://devbox.local:4000/', local: true }],
    ['example.com:80', { ok: true, url: 'http://example.com/', local: false }],
    ['localhost:443', { ok: true, url: 'https://localhost/', local: true }],
    ['dev@localhost:3000', { ok: true, url: 'http://dev@localhost:3000/', local: true }],
    ['https://preview.vercel.app/x', { ok: true, url: 'https://preview.vercel.app/x', local: false }],
    ['', { ok: false, reason: 'Enter a URL.' }],
    ['myhost:443', { ok: false, reason: 'myhost: is not a page. The pane loads http and https.' }],
    ['ftp://files.example.com', { ok: false, reason: 'ftp: is not a page. The pane loads http and https.' }],
    ['javascript:alert(1)', { ok: false, reason: 'javascript: is not a page. The pane loads http and https.' }],
    ['corvantine-app://localhost/', { ok: false, reason: 'corvantine-app: is not a page. The pane loads http and https.' }],
    ['http://exa mple.com', { ok: false, reason: 'That is not a URL.' }],
  ])('%j', (typed, result) => {
    expect(checkAddress(typed, PAGE)).toEqual(result);
  });

  it("refuses the page's own origin and a page without one", () => {
    expect(checkAddress('localhost:5173/x', 'http://localhost:5173/orchestrators/terminal')).toEqual({
      ok: false,
      reason: 'The pane will not frame this site inside itself.',
    });
    expect(checkAddress('localhost:5174', 'http://localhost:5173/')).toMatchObject({ ok: true });
    expect(checkAddress('example.com', 'not a url')).toEqual({
      ok: false,
      reason: 'Cannot determine this page’s own origin, so the frame is refused.',
    });
  });
});

describe('previews and the pane sentence', () => {
  const checks = [
    { name: 'CI', url: 'https://ci.example.com/run/1', status: 'completed', conclusion: 'success' },
    { name: 'Vercel', url: 'https://app-git-x.vercel.app', status: 'in_progress', conclusion: null },
    { name: 'Vercel again', url: 'https://app-git-x.vercel.app', status: 'completed', conclusion: 'success' },
    { name: 'Broken', url: 'not a url' },
    { name: 'None' },
    { name: 'Netlify', url: 'https://deploy-preview-3--site.netlify.app', status: 'completed', conclusion: 'success' },
    { name: 'Lookalike', url: 'https://evilvercel.app', status: 'completed', conclusion: 'success' },
  ];
  const session = { id: 's', working_branch: 'corvantine/prizes', head_sha: '0123456789abcdef' };

  it('keeps preview hosts once, first address wins', () => {
    expect(commitPreviews(checks).map((p) => [p.name, p.ready])).toEqual([['Vercel', false], ['Netlify', true]]);
  });

  it.each([
    'javascript://app.vercel.app/%0aalert(document.domain)',
    'data://app.vercel.app/,<script>alert(1)</script>',
    'corvantine-app://app.vercel.app/orchestrators/terminal',
    'ftp://app.vercel.app/',
  ])('never takes a preview address that is not http or https: %s', (url) => {
    const hostile = [{ name: 'Hostile', url, status: 'completed', conclusion: 'success' }];
    expect(commitPreviews(hostile)).toEqual([]);
    expect(paneSource(session, [...hostile, checks[1]]).url).toBe('https://app-git-x.vercel.app');
  });

  it.each([
    ['no session', null, checks, { url: null, supplies: 'Open a session: the pane shows the deployment preview of the branch it writes to.' }],
    ['nothing pushed', { ...session, head_sha: null }, checks, {
      url: null,
      supplies: 'Nothing has been pushed on corvantine/prizes yet, so there is no deployment to preview. The first turn that edits a file pushes a commit; a pull request carries it.',
    }],
    ['a ready preview', session, checks, { url: 'https://deploy-preview-3--site.netlify.app', supplies: 'Netlify — a deployment check on commit 0123456 (success).' }],
    ['only a building preview', session, checks.slice(0, 2), { url: 'https://app-git-x.vercel.app', supplies: 'Vercel — a deployment check on commit 0123456, still building.' }],
    ['no preview', session, checks.slice(0, 1), {
      url: null,
      supplies: "No deployment check on commit 0123456 serves a preview, and a repository has no configured dev URL in this product. Type your dev server's address into the bar; your browser reaches it, not our server.",
    }],
  ])('%s', (_, s, c, source) => {
    expect(paneSource(s, c)).toEqual(source);
  });
});

describe('session list', () => {
  it('orders sessions newest first and their verdicts oldest first', () => {
    const rows = sessionRows(
      [
        { id: 'a', repo_full_name: 'o/a', working_branch: 'w', default_branch: 'main', head_sha: 'abcdef0123', created_at: '2026-01-01', updated_at: '2026-01-05' },
        { id: 'b', repo_full_name: 'o/b', working_branch: 'w', default_branch: 'main', created_at: '2026-01-06', status: '' },
        { id: 'c', repo_full_name: 'o/c', working_branch: 'w', default_branch: 'main' },
      ],
      [
        { id: 'v2', session_id: 'a', gate_decision: 'allow', command: 'x', created_at: '2026-01-04' },
        { id: 'v1', session_id: 'a', gate_decision: 'escalate', command: 'y', created_at: '2026-01-02', gate_rule_id: 'R-1', approved_at: '2026-01-03' },
        { id: 'v3', session_id: 'z', gate_decision: 'deny', created_at: '2026-01-01' },
      ],
    );
    expect(rows.map((r) => [r.id, r.head, r.status, r.updatedAt])).toEqual([
      ['b', null, 'active', '2026-01-06'],
      ['a', 'abcdef0', 'active', '2026-01-05'],
      ['c', null, 'active', null],
    ]);
    expect(rows[1].verdicts).toEqual([
      { id: 'v1', decision: 'escalate', command: 'y', at: '2026-01-02', ruleId: 'R-1', approved: true },
      { id: 'v2', decision: 'allow', command: 'x', at: '2026-01-04', ruleId: null, approved: false },
    ]);
  });
});
