// Whole-word classes of a request's text. Every pattern is a fixed alternation of literal words
// between look-arounds of one character, so matching stays linear in the text's length.

const CLASS_WORDS = {
  money: 'pay, paid, payment, checkout, deposit, withdraw, withdrawal, cash, cash out, cashout, wallet, price, pricing, fee, buy, purchase, sell, subscription, refund, credit, coin, currency, money, dollar, bank',
  prize: 'prize, reward, win, winner, winning, jackpot, payout, giveaway, sweepstake, raffle, lottery, bet, betting, wager, odds, stake, bonus, tournament, contest, leaderboard, loot box, spin',
  entry: 'entry, entries, enter, ticket, free play, invite, referral, promo, promotion',
  age: 'age, minor, kid, child, children, teen, adult, verify, verification, identity, kyc',
  place: 'state, country, countries, location, region, nationwide, jurisdiction, geofence, abroad, international',
  signup: 'sign up, signup, sign-up, register, registration, account, login, log in, onboarding, profile',
  feature: 'feature, new game, new mode, new page, new screen, new flow, launch, integrate, integration, multiplayer, chat, notification, share',
};
const SMALL_CHANGE_WORDS =
  'color, colour, font, spacing, padding, margin, typo, spelling, rename, wording, align, center, centre, bigger, smaller, larger, icon, logo, bold, rounded, border, shadow, darker, lighter, size, fix, bug, broken, crash, undo, revert';

export const AREA_LABELS = {
  money: 'payments',
  prize: 'prizes',
  entry: 'entries',
  age: 'age checks',
  place: 'locations',
  signup: 'sign-up',
};

const NOT_WORD_BEFORE = '(?<![\\p{L}\\p{N}])';
const NOT_WORD_AFTER = '(?![\\p{L}\\p{N}])';

// A blank or hyphen inside a listed word stands for any run of blanks and hyphens.
function wordPattern(list) {
  const words = list
    .split(', ')
    .sort((a, b) => b.length - a.length)
    .map((word) => word.split(/[ -]/).join('[ -]+'));
  return new RegExp(`${NOT_WORD_BEFORE}(?:${words.join('|')})(?:s|es|ing|ed)?${NOT_WORD_AFTER}`, 'iu');
}

const CLASS_PATTERNS = Object.entries(CLASS_WORDS).map(([name, list]) => [name, wordPattern(list)]);
const SMALL_CHANGE = wordPattern(SMALL_CHANGE_WORDS);
const US_REGION = new RegExp(`${NOT_WORD_BEFORE}US-[A-Z]{2}${NOT_WORD_AFTER}`, 'u');
const AGE_NUMBER = /(?<![\p{L}\p{N}])(?:13|16|18|19|21)(?:\+|(?![\p{L}\p{N}]))/u;

export function wordClasses(text) {
  const classes = CLASS_PATTERNS.filter(([, pattern]) => pattern.test(text)).map(([name]) => name);
  if (!classes.includes('place') && US_REGION.test(text)) classes.push('place');
  if (!classes.includes('age') && AGE_NUMBER.test(text)) classes.push('age');
  return classes;
}

export const hasSmallChangeWord = (text) => SMALL_CHANGE.test(text);

export function areaLabels(text) {
  return wordClasses(text)
    .map((name) => AREA_LABELS[name])
    .filter(Boolean);
}
