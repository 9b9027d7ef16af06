// The versions the shell rolled back because they did not start. The shell keeps them in the
// update record beside its bundle ("Corvantine.update.json" beside "Corvantine/"), and this
// console lives in the bundle at "resources/drovik", so the record is found from the console's
// root. A source checkout, or a record that cannot be read, rolled nothing back.
import { readFileSync } from 'node:fs';
import { basename, dirname, join } from 'node:path';

export function rolledBackVersions(root) {
    const bundle = dirname(dirname(root));
    try {
        const record = JSON.parse(readFileSync(join(dirname(bundle), `${basename(bundle)}.update.json`), 'utf8'));
        const versions = Array.isArray(record?.rolled_back) ? record.rolled_back : [];
        return new Set(versions.filter((v) => typeof v === 'string'));
    } catch {
        return new Set();
    }
}
