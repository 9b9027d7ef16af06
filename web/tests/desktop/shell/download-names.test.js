import { describe, expect, it } from 'vitest';
import {
  chooseDownloadName,
  cleanDownloadName,
  isDownloadLikePath,
  nameFromContentDisposition,
} from '@desktop/shell/download-names.js';

describe('cleanDownloadName', () => {
  it.each([
    ['Résumé Ñandú.pdf', 'Resume Nandu.pdf'],
    ['../../etc/passwd', 'passwd'],
    ['..\\..\\windows\\evil.exe', 'evil.exe'],
    ['...hidden', 'hidden'],
    ['  . spaced .txt  ', 'spaced .txt'],
    ['report: 2024/Q1?.csv', 'Q1_.csv'],
    ['ﬁle①.txt', 'file1.txt'],
    ['日本語', 'download'],
    ['', 'download'],
    ['a'.repeat(130), 'a'.repeat(120)],
    ['Plan (final) - v2.pdf', 'Plan (final) - v2.pdf'],
  ])('%s -> %s', (value, expected) => expect(cleanDownloadName(value)).toBe(expected));
});

describe('nameFromContentDisposition', () => {
  it.each([
    [`attachment; filename="plain.pdf"; filename*=UTF-8''na%C3%AFve%20file.pdf`, 'naïve file.pdf'],
    [`attachment; filename*="utf-8'en'r%C3%A9sum%C3%A9.pdf"`, 'résumé.pdf'],
    ['attachment; filename="quoted name.pdf"', 'quoted name.pdf'],
    ['attachment; filename=bare.csv', 'bare.csv'],
    [`attachment; filename*=UTF-8''bad%E0%A4`, 'bad%E0%A4'],
    ['inline', null],
    [null, null],
  ])('%s -> %s', (header, expected) => expect(nameFromContentDisposition(header)).toBe(expected));
});

describe('chooseDownloadName', () => {
  it.each([
    [{ filename: 'given?.pdf', disposition: 'attachment; filename="other.pdf"', target: '/x' }, 'given_.pdf'],
    [{ disposition: `attachment; filename*=UTF-8''%C3%89t%C3%A9.pdf`, target: '/x' }, 'Ete.pdf'],
    [{ disposition: 'attachment; filename="../../a/b/report.pdf"', target: '/x' }, 'report.pdf'],
    [{ disposition: null, target: '/api/app/export' }, 'export.pdf'],
    [{ disposition: null, target: '/api/app/health?download=1' }, 'health.pdf'],
    [{ disposition: null, target: '/api/files/data.json' }, 'data.json'],
    [{ disposition: null, target: '/api/files/archive.tar.gz' }, 'archive.tar.gz'],
    [{ disposition: null, target: '/api/files/v1.123456' }, 'v1.123456.pdf'],
    [{ disposition: null, target: '/' }, 'download'],
  ])('%o -> %s', (input, expected) => expect(chooseDownloadName(input)).toBe(expected));
});

describe('isDownloadLikePath', () => {
  it.each([
    ['/api/app/health?download=1', true],
    ['/api/app/health?x=2&download=1', true],
    ['/api/app/health?download=10', false],
    ['/api/app/health?mydownload=1', false],
    ['/api/reports/x.pdf', false],
    ['/api/reports/pdf', true],
    ['/api/app/downloads', false],
    ['/api/app/download/7', true],
    ['/api/app/export', true],
    ['/api/app/export_all', false],
    ['/api/app/export-all', true],
    ['/api/orders/1/receipt', true],
    ['/api/x/deliverable?y=1', true],
    ['/api/x?next=/export', false],
  ])('%s -> %s', (path, expected) => expect(isDownloadLikePath(path)).toBe(expected));
});
