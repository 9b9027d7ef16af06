// File names for saved downloads, and which links are downloads at all.

export const MAX_NAME_LENGTH = 120;

// Last segment, ASCII base letters only, a small safe alphabet, no leading dots or blanks.
export function cleanDownloadName(value) {
  const segment = String(value ?? '').split(/[/\\]/).pop();
  const ascii = segment.normalize('NFKD').replace(/[^\x20-\x7e]/g, '');
  const safe = ascii.replace(/[^A-Za-z0-9._ ()-]/g, '_').replace(/^[. ]+/, '').trim();
  return (safe || 'download').slice(0, MAX_NAME_LENGTH);
}

function unquote(value) {
  const text = value.trim();
  return text.length >= 2 && text.startsWith('"') && text.endsWith('"') ? text.slice(1, -1) : text;
}

// The file name a Content-Disposition header gives: the extended parameter first.
export function nameFromContentDisposition(header) {
  if (typeof header !== 'string' || header === '') return null;
  const extended = header.match(/(?:^|;)\s*filename\*\s*=\s*([^;]*)/i);
  if (extended) {
    const raw = unquote(extended[1]).replace(/^utf-8'[^']*'/i, '');
    let decoded;
    try {
      decoded = decodeURIComponent(raw);
    } catch {
      decoded = raw;
    }
    if (decoded) return decoded;
  }
  const plain = header.match(/(?:^|;)\s*filename\s*=\s*("[^"]*"|[^;]*)/i);
  return plain && unquote(plain[1]) ? unquote(plain[1]) : null;
}

// The last segment of the link's path, with ".pdf" when it has no short extension.
export function nameFromTarget(target) {
  let path;
  try {
    path = new URL(target, 'http://page.invalid').pathname;
  } catch {
    return 'download';
  }
  let segment = path.split('/').filter(Boolean).pop() ?? '';
  try {
    segment = decodeURIComponent(segment);
  } catch {
    // Keep the raw text.
  }
  if (!segment) return 'download';
  return /\.[A-Za-z0-9]{2,5}$/.test(segment) ? segment : `${segment}.pdf`;
}

export function chooseDownloadName({ filename, disposition, target }) {
  if (typeof filename === 'string' && filename !== '') return cleanDownloadName(filename);
  return cleanDownloadName(nameFromContentDisposition(disposition) ?? nameFromTarget(target));
}

// "/…/download", "/…/pdf", "/…/export", "/…/receipt", "/…/deliverable" (a whole word), or a
// query with download=1.
export function isDownloadLikePath(target) {
  const [path, ...rest] = String(target).split('?');
  const query = rest.length ? `?${rest.join('?')}` : '';
  return (
    /\/(?:download|pdf|export|receipt|deliverable)(?![A-Za-z0-9_])/.test(path) ||
    /[?&]download=1(?![A-Za-z0-9_])/.test(query.split('#')[0])
  );
}
