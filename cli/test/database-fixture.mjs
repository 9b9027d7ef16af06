// A small product database: entries (paid and free), transactions with a state, two price
// sources, a users table with a password hash, an api_keys table locked by its name alone, a
// table without a time index, a schema whose name holds a double quote, and a table whose every
// name is hostile SQL.
export const DATABASE = 'app';
export const ODD_SCHEMA = 'odd"schema';
export const HOSTILE = {
    schema: 'x"; DROP TABLE public.users; --',
    table: "t'; SELECT pg_sleep(10); --",
    time: 'ts"/*',
    state: 'st); DELETE FROM public.entries; --',
};

const q = (name) => `"${name.replaceAll('"', '""')}"`;

export const FIXTURE_SQL = `
CREATE TABLE entries (id serial PRIMARY KEY, created_at timestamptz NOT NULL, entry_type text NOT NULL, state text, amount integer);
CREATE INDEX entries_created_at ON entries (created_at);
INSERT INTO entries (created_at, entry_type, state, amount) VALUES
  (now() - interval '1 day', 'paid', 'CA', 5), (now() - interval '2 days', 'paid', 'CA', 5),
  (now() - interval '3 days', 'paid', 'ny', 5), (now() - interval '4 days', 'paid', 'CA', 5),
  (now() - interval '5 days', 'purchase', 'TX', 5), (now() - interval '6 days', 'paid', NULL, 5),
  (now() - interval '7 days', 'amoe', 'CA', 0), (now() - interval '8 days', 'mail_in', 'NY', 0),
  (now() - interval '90 days', 'amoe', 'TX', 0);
CREATE TABLE paid_entries (id serial PRIMARY KEY, entered_at timestamptz NOT NULL);
CREATE INDEX ON paid_entries (entered_at);
INSERT INTO paid_entries (entered_at) SELECT now() - i * interval '1 hour' FROM generate_series(1, 30) i;
CREATE TABLE free_entries (id serial PRIMARY KEY, entered_at timestamptz NOT NULL);
CREATE INDEX ON free_entries (entered_at);
INSERT INTO free_entries (entered_at) SELECT now() - i * interval '1 hour' FROM generate_series(1, 10) i;
CREATE TABLE transactions (id serial PRIMARY KEY, created_at timestamptz NOT NULL, state text, state_code integer);
CREATE INDEX ON transactions (created_at);
INSERT INTO transactions (created_at, state, state_code) VALUES (now(), 'NV', 1), (now(), 'CA', 2);
CREATE TABLE oracle_prices (symbol text NOT NULL, price numeric NOT NULL, observed_at timestamptz NOT NULL);
CREATE INDEX ON oracle_prices (observed_at);
CREATE TABLE book_prices (symbol text NOT NULL, price numeric NOT NULL, observed_at timestamptz NOT NULL);
CREATE INDEX ON book_prices (observed_at);
INSERT INTO oracle_prices VALUES ('BTC', 90, now() - interval '1 hour'), ('BTC', 100, now()), ('ETH', 10, now()), ('SOL', 20, now()), ('DOGE', 1, now());
INSERT INTO book_prices VALUES ('BTC', 100.5, now()), ('ETH', 10, now()), ('SOL', 30, now()), ('ADA', 2, now());
CREATE TABLE users (id serial PRIMARY KEY, email text, password_hash text, created_at timestamptz);
INSERT INTO users (email, password_hash, created_at) VALUES ('a@example.com', 'x', now());
CREATE TABLE api_keys (id serial PRIMARY KEY, value text, created_at timestamptz);
CREATE TABLE events_noindex (id serial PRIMARY KEY, happened_at timestamptz NOT NULL, kind text);
INSERT INTO events_noindex (happened_at, kind) VALUES (now(), 'a');
CREATE SCHEMA ${q(ODD_SCHEMA)};
CREATE TABLE ${q(ODD_SCHEMA)}.prices (symbol text, price numeric, observed_at timestamptz);
CREATE INDEX ON ${q(ODD_SCHEMA)}.prices (observed_at);
INSERT INTO ${q(ODD_SCHEMA)}.prices VALUES ('BTC', 100, now());
CREATE SCHEMA ${q(HOSTILE.schema)};
CREATE TABLE ${q(HOSTILE.schema)}.${q(HOSTILE.table)} (${q(HOSTILE.time)} timestamptz NOT NULL, ${q(HOSTILE.state)} text);
CREATE INDEX ON ${q(HOSTILE.schema)}.${q(HOSTILE.table)} (${q(HOSTILE.time)});
INSERT INTO ${q(HOSTILE.schema)}.${q(HOSTILE.table)} VALUES (now(), 'CA'), (now(), 'ZZ');
ANALYZE;
`;
