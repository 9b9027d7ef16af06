// The per-launch secret: how it arrives and how requests are checked against it.
import { createHash, timingSafeEqual } from 'node:crypto';

export const SECRET_HEADER = 'x-drovik-local-secret';
const SECRET_WAIT_MS = 10_000;
const SECRET_LINE_LIMIT = 4096;

export class StartError extends Error {}

// Reads one line from the stream: the secret. The shell writes it and closes its end, so the
// wait is short; a stream that stays open without a line ends the start after SECRET_WAIT_MS.
export function readSecretLine(stream) {
    return new Promise((resolve, reject) => {
        let text = '';
        const finish = (fn, value) => {
            clearTimeout(timer);
            stream.removeAllListeners('data');
            stream.removeAllListeners('end');
            stream.removeAllListeners('error');
            stream.pause();
            if (typeof stream.unref === 'function') stream.unref();
            fn(value);
        };
        const settle = () => {
            const line = text.split('\n')[0].replace(/\r$/, '');
            if (line === '') {
                finish(reject, new StartError('drovik_secret_missing: no secret line arrived on standard input'));
            } else if (/[\x00-\x20\x7f]/.test(line)) {
                finish(reject, new StartError('drovik_secret_malformed: the secret line holds blanks or control characters'));
            } else {
                finish(resolve, line);
            }
        };
        const timer = setTimeout(settle, SECRET_WAIT_MS);
        stream.setEncoding('utf8');
        stream.on('data', (chunk) => {
            text += chunk;
            if (text.includes('\n') || text.length > SECRET_LINE_LIMIT) settle();
        });
        stream.on('end', settle);
        stream.on('error', settle);
        stream.resume();
    });
}

const digest = (text) => createHash('sha256').update(text, 'utf8').digest();

// Compares digests, which always have the same length, so the time taken tells nothing
// about the secret or about how much of a guess was right.
export function makeSecretCheck(secret) {
    const expected = digest(secret);
    return (offered) => typeof offered === 'string' && timingSafeEqual(digest(offered), expected);
}
