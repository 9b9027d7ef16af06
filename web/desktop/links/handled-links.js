// The link payloads a window has already acted on. The shell hands a link over more than once
// (its held script, then the event, and again to the document a reload starts), so each step
// remembers what it took in session storage: a reload does not act on it a second time, and a new
// window starts afresh. Where session storage refuses, memory alone still covers the page load.
import { readJson, writeItem } from '@/page-storage.js';

const KEPT = 10;

export function handledLinks(sessionStorage, key) {
  const stored = readJson(sessionStorage, key);
  let values = Array.isArray(stored) ? stored.filter((v) => typeof v === 'string') : [];
  return {
    has: (value) => values.includes(value),
    add(value) {
      values = [...values, value].slice(-KEPT);
      writeItem(sessionStorage, key, JSON.stringify(values));
    },
  };
}
