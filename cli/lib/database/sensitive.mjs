// Names that say a table holds credentials or who a person is. Such a table is locked: it may be
// listed, never allowlisted, mapped or read. A name is read as words, split at anything that is
// not a letter and where lower case meets upper case, so `apiKey`, `api_key` and `API_KEY` read
// alike and `cvv2` reads as cvv.

// Lock wherever they stand, even inside a longer word (userpassword, newapikeyhash): no common
// word holds them.
const INSIDE = [
    'password', 'passwd', 'pwd', 'passphrase', 'passcode', 'credential', 'passport', 'birthday', 'birthdate',
    'dateofbirth', 'apikey', 'privatekey', 'accesskey', 'secretkey', 'creditcard', 'cardnumber', 'socialsecurity',
    'cvv', 'cvc',
];

// Lock at the end of a word too, since PostgreSQL folds an unquoted refreshToken to refreshtoken,
// but not at its start (tokenizer, secretary).
const ENDING = ['token', 'secret', 'otp', 'ssn', 'dob', 'iban'];

// Lock only as whole words, alone or run together with their neighbours (api key: api_key,
// ApiKey, apikeys), and in the plural: inside a longer word they mean something else (pinned,
// rebirth, basalt, classname).
const WHOLE = [
    // passwords and other secrets
    'pw', 'pw hash', 'pass hash', 'cookie', 'salt', 'mfa', 'otp seed', 'pin',
    'recovery code', 'backup code', 'auth code', 'authorization code',
    // keys
    'api key', 'private key', 'access key', 'signing key', 'encryption key', 'ssh key', 'license key',
    // card and payment data
    'card no', 'card num', 'card number', 'card pan', 'credit card', 'debit card',
    'security code', 'account number', 'routing number', 'bank account', 'sort code',
    // birth dates
    'birth', 'date of birth',
    // identity numbers
    'social security', 'national id', 'national insurance', 'tax id', 'taxpayer id', 'identity number',
    'driver license', 'drivers license', 'driving license', 'driver licence', 'drivers licence', 'driving licence',
];

// Tables only: a table of keys, sessions, cards or payment methods holds them, while a column
// named key, session or card is most often a name or an identifier (sort_key, session_id).
const TABLE_WHOLE = ['key', 'session', 'card', 'payment method'];

// Each phrase run together, alone and in the plural.
const forms = (phrases) => new Set(phrases.map((p) => p.replaceAll(' ', '')).flatMap((w) => [w, `${w}s`, `${w}es`]));
const ENDING_FORMS = [...forms(ENDING)];
const COLUMN_FORMS = forms(WHOLE);
const TABLE_FORMS = forms([...WHOLE, ...TABLE_WHOLE]);
const LONGEST = Math.max(...[...TABLE_FORMS].map((f) => f.length));

export function nameWords(name) {
    return name
        .replace(/([a-z])([A-Z])/g, '$1 $2')
        .replace(/([A-Z])([A-Z][a-z])/g, '$1 $2')
        .toLowerCase()
        .split(/[^a-z]+/)
        .filter(Boolean);
}

function sensitive(name, whole) {
    const words = nameWords(name);
    for (let i = 0; i < words.length; i++) {
        if (INSIDE.some((stem) => words[i].includes(stem)) || ENDING_FORMS.some((end) => words[i].endsWith(end))) return true;
        let run = '';
        for (let j = i; j < words.length && run.length <= LONGEST; j++) {
            run += words[j];
            if (whole.has(run)) return true;
        }
    }
    return false;
}

export const sensitiveColumn = (name) => sensitive(name, COLUMN_FORMS);
export const sensitiveTable = (name) => sensitive(name, TABLE_FORMS);
