// The product's texts name the Mac; on this platform they name the computer. Every view passes
// its user-visible texts through here, and nothing else is changed.
const REPLACEMENTS = [
  ['Corvantine for Mac', 'Corvantine for Linux'],
  ['the Mac app', 'the desktop app'],
  ['Console.app', 'the system journal (`journalctl --user`)'],
  ['this Mac', 'this computer'],
  ['This Mac', 'This computer'],
  ['your Mac', 'your computer'],
  ['Your Mac', 'Your computer'],
];

export function platformWords(text) {
  let out = String(text);
  for (const [mac, here] of REPLACEMENTS) out = out.replaceAll(mac, here);
  return out;
}
