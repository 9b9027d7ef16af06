// The product's texts name the Mac; on this platform they name this computer instead. Every
// user-visible text that mentions the Mac passes through here.
const WORDS = [
  ['Corvantine for Mac', 'Corvantine for Linux'],
  ['the Mac app', 'the desktop app'],
  ['Console.app', 'the system journal (journalctl --user)'],
  ['this Mac', 'this computer'],
  ['This Mac', 'This computer'],
  ['your Mac', 'your computer'],
  ['Your Mac', 'Your computer'],
];

export function platformText(text) {
  let out = String(text);
  for (const [mac, here] of WORDS) out = out.split(mac).join(here);
  return out;
}
