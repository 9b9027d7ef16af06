// The product's texts were written for a Mac; on this platform every text a user sees that names
// the Mac says it in this platform's words. Every view passes its Mac-worded texts through here.
// Longer phrases come first so that "Corvantine for Mac" is not read as "… Mac".
const WORDS = [
  ['Corvantine for Mac', 'Corvantine for Linux'],
  ['the Mac app', 'the desktop app'],
  ['The Mac app', 'The desktop app'],
  ['this Mac', 'this computer'],
  ['This Mac', 'This computer'],
  ['your Mac', 'your computer'],
  ['Your Mac', 'Your computer'],
  ['Console.app', 'the system journal (journalctl --user)'],
];

export function platformText(text) {
  let out = String(text);
  for (const [mac, here] of WORDS) out = out.split(mac).join(here);
  return out;
}
