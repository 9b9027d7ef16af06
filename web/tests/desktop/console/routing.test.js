import { describe, expect, it } from 'vitest';
import { classifyApiRequest, rewriteApiRequest } from '@desktop/console/routing.js';

describe('classifyApiRequest', () => {
  it.each([
    ['/api/app', {}, 'sidecar'],
    ['/api/app/health', {}, 'sidecar'],
    ['/api/app?x=1', {}, 'sidecar'],
    ['/api/app#top', {}, 'sidecar'],
    ['/api/drovik/scan-path', {}, 'sidecar'],
    ['/api/applications', {}, 'host'],
    ['/api/drovikish', {}, 'host'],
    ['/api', {}, 'host'],
    ['/api?x=1', {}, 'host'],
    ['/api/v1/desktop', {}, 'remote'],
    ['/api/v1/desktop/rlo/status', {}, 'remote'],
    ['/api/v1/desktops', {}, 'host'],
    ['/apis', {}, null],
    ['/dashboard', {}, null],
    ['//api/app', {}, null],
    ['/\\api/app', {}, null],
    ['/api/app\nx', {}, null],
    ['/api/app\r', {}, null],
    ['/api/\tapp', {}, null],
    ['api/app', {}, null],
    ['http://127.0.0.1:7878/api/app', {}, null],
    [new URL('http://x/api/app'), {}, null],
    ['/app/health', { baseURL: '/api' }, 'sidecar'],
    ['/app/health', { baseURL: '/api//' }, 'sidecar'],
    ['/v1/desktop', { baseURL: '/api' }, 'remote'],
    ['/api/app', { baseURL: '' }, 'sidecar'],
    ['/app/health', { baseURL: 'https://app.corvantine.example/api' }, null],
    ['/app/health', { baseURL: '//api' }, null],
  ])('%s with %o is %s', (request, options, expected) => {
    expect(classifyApiRequest(request, options)).toBe(expected);
  });
});

describe('rewriteApiRequest', () => {
  const both = { consoleOrigin: 'http://127.0.0.1:7878', hostOrigin: 'https://app.corvantine.example' };
  const noConsole = { consoleOrigin: null, hostOrigin: 'https://app.corvantine.example' };
  const web = { consoleOrigin: 'http://127.0.0.1:7878', hostOrigin: null };

  it.each([
    ['/api/app?x=1', both, {}, { kind: 'rewritten', rule: 'sidecar', url: 'http://127.0.0.1:7878/api/app?x=1', bearer: false }],
    ['/api/v1/desktop', both, {}, { kind: 'rewritten', rule: 'remote', url: 'http://127.0.0.1:7878/api/app/remote/', bearer: false }],
    ['/api/v1/desktop/rlo/status', both, {}, { kind: 'rewritten', rule: 'remote', url: 'http://127.0.0.1:7878/api/app/remote/rlo/status', bearer: false }],
    ['/api/v1/desktop?since=1', both, {}, { kind: 'rewritten', rule: 'remote', url: 'http://127.0.0.1:7878/api/app/remote/?since=1', bearer: false }],
    ['/api/applications', both, {}, { kind: 'rewritten', rule: 'host', url: 'https://app.corvantine.example/api/applications', bearer: true }],
    ['/api/v1/desktops', both, {}, { kind: 'rewritten', rule: 'host', url: 'https://app.corvantine.example/api/v1/desktops', bearer: true }],
    ['/app/health', both, { baseURL: '/api' }, { kind: 'rewritten', rule: 'sidecar', url: 'http://127.0.0.1:7878/api/app/health', bearer: false }],
    ['/api/applications', web, {}, { kind: 'untouched' }],
    ['/api/app', noConsole, {}, { kind: 'sidecar_unreachable', rule: 'sidecar' }],
    ['/api/v1/desktop/x', noConsole, {}, { kind: 'sidecar_unreachable', rule: 'remote' }],
    ['//api/app', both, {}, { kind: 'untouched' }],
    ['/api/app\n', both, {}, { kind: 'untouched' }],
    ['/assets/app.js', both, {}, { kind: 'untouched' }],
  ])('%s', (request, origins, options, expected) => {
    expect(rewriteApiRequest(request, origins, options)).toEqual(expected);
  });
});
