// Which table and column names lock a table: the credential and identity vocabulary against the
// look-alikes that must stay open.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { nameWords, sensitiveColumn, sensitiveTable } from '../lib/database/sensitive.mjs';

// Lock as a column's name and so as a table's too.
const LOCKED = [
    // passwords and secrets
    'password', 'passwords', 'password_hash', 'userPassword', 'hashedpassword', 'passwd', 'pwd', 'user_pwd', 'pw_hash',
    'pwhash', 'passhash', 'passphrase', 'passcode', 'secret', 'secrets', 'client_secret', 'clientsecret', 'token',
    'tokens', 'access_token', 'refreshToken', 'refreshtoken', 'credentials', 'salt', 'totp_seed', 'otp', 'mfa',
    'recovery_codes', 'session_cookie', 'pin', 'PIN',
    // keys
    'api_keys', 'apiKey', 'APIKey', 'API_KEY', 'apikeyhash', 'private_key', 'privatekey', 'AccessKeyId', 'signing_keys',
    'ssh_key', 'license_key',
    // card and payment data
    'card_no', 'cardNumber', 'card_number', 'creditcard', 'credit_cards', 'debit_card', 'cvc', 'cvv2', 'card_cvc',
    'iban', 'bank_account', 'account_number', 'routing_number', 'sort_code',
    // birth dates
    'birthday', 'birthdays', 'birth_date', 'birthdate', 'date_of_birth', 'DateOfBirth', 'dob', 'user_dob',
    // identity numbers
    'ssn', 'SSNLast4', 'user_ssn', 'social_security_number', 'national_id', 'NationalId', 'passport',
    'passport_number', 'tax_id', 'taxid', 'taxpayer_id', 'drivers_license', 'driving_licence',
    'national_insurance_number', 'identity_number',
];

// Lock a table by its name, while a column so named is an identifier or a label.
const TABLE_ONLY = ['keys', 'sessions', 'user_sessions', 'session', 'cards', 'gift_cards', 'payment_methods', 'idempotency_keys', 'key', 'public_key'];

// Neither: words that hold a vocabulary word without meaning it.
const OPEN = [
    'keyboard_layouts', 'monkeys', 'turkeys', 'hockey_scores', 'keywords', 'keynote', 'tokenizer_runs', 'sessionless_events',
    'possessions', 'obsession', 'secretary_notes', 'classname', 'pinned_posts', 'spinner_state', 'rebirth_stats',
    'birthplace', 'basalt_samples', 'adobe_assets', 'footprint', 'postcards', 'discard_pile', 'scorecard',
    'compass_wordlist', 'passenger', 'bypass_rules', 'entries', 'payments', 'logins', 'people', 'state', 'created_at',
    'entry_type', 'price', 'symbol',
];

test('a name reads as words: at anything not a letter, and where lower case meets upper case', () => {
    const cases = [
        ['api_key', ['api', 'key']], ['apiKey', ['api', 'key']], ['APIKey', ['api', 'key']], ['API_KEY', ['api', 'key']],
        ['cvv2', ['cvv']], ['SSNLast4', ['ssn', 'last']], ['x"; DROP --', ['x', 'drop']], ['', []],
    ];
    for (const [name, words] of cases) assert.deepEqual(nameWords(name), words, name);
});

test('the vocabulary locks credential and identity names, tables by more words, and leaves look-alikes open', () => {
    for (const name of LOCKED) {
        assert.equal(sensitiveColumn(name), true, `column ${name}`);
        assert.equal(sensitiveTable(name), true, `table ${name}`);
    }
    for (const name of TABLE_ONLY) {
        assert.equal(sensitiveTable(name), true, `table ${name}`);
        assert.equal(sensitiveColumn(name), false, `column ${name}`);
    }
    for (const name of OPEN) {
        assert.equal(sensitiveTable(name), false, `table ${name}`);
        assert.equal(sensitiveColumn(name), false, `column ${name}`);
    }
});
