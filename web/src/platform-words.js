// The product's texts were written for a Mac. On this platform every shown text that names the
// Mac goes through here, so each view speaks of "this computer". Keys, codes and event names
// never do. Longer phrases come first so that "Corvantine for Mac" is not read as "… Mac".
const REPLACEMENTS = [
  ['Corvantine for Mac', 'Corvantine for Linux'],
  ['the Corvantine Mac app', 'the Corvantine desktop app'],
  ['the Mac app', 'the desktop app'],
  ['The Mac app', 'The desktop app'],
  ["the Mac's", "this computer's"],
  ['Console.app', 'the system journal (journalctl --user)'],
  ['this Mac', 'this computer'],
  ['This Mac', 'This computer'],
  ['your Mac', 'your computer'],
  ['Your Mac', 'Your computer'],
];

// Anything that is not text (a missing value) passes through unchanged.
export function platformText(text) {
  if (typeof text !== 'string') return text;
  let result = text;
  for (const [from, to] of REPLACEMENTS) result = result.replaceAll(from, to);
  return result;
}
