// The folder an agent run works in. It is bound into every command's sandbox, so it must be one
// project's folder: not the whole disk, not the home (the user's keys and start-up files live
// there), not the console's own data or program, not a system folder.
import { realpathSync, statSync } from 'node:fs';
import { homedir, userInfo } from 'node:os';
import { dirname, isAbsolute, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

// Refused with everything inside them, unless the user's home lies there (root's is /root).
const SYSTEM_TREES = ['/usr', '/etc', '/var', '/bin', '/sbin', '/lib', '/lib32', '/lib64', '/libx32', '/proc', '/sys', '/dev', '/run', '/boot', '/opt', '/srv', '/snap', '/root'];
// Refused themselves: they hold other programs' sockets and files, or other disks.
const SHARED_FOLDERS = ['/tmp', '/home', '/mnt', '/media'];
// The folder holding cli/: the console's own program, which runs outside any sandbox.
const CONSOLE_ROOT = dirname(dirname(dirname(dirname(fileURLToPath(import.meta.url)))));

const within = (path, folder) => path === folder || path.startsWith(folder === sep ? folder : folder + sep);

function realOrSame(path) {
    try {
        return realpathSync(path);
    } catch {
        return path;
    }
}

// The user's home as the environment names it and as the system knows it; both are kept from
// runs. A home of "/" (some service accounts) says nothing: the disk itself is refused anyway.
function homes(env) {
    const found = new Set();
    for (const home of [env.HOME, homedir(), userInfo().homedir]) {
        if (typeof home === 'string' && isAbsolute(home)) found.add(realOrSame(home));
    }
    found.delete(sep);
    return [...found];
}

// Why a real, absolute folder may not be worked in, or null when it may.
export function refusedFolder(real, { dataHome, env = process.env }) {
    if (real === sep) return 'the whole disk cannot be worked in; choose a project folder';
    const userHomes = homes(env);
    for (const home of userHomes) {
        if (real === home) return `${real} is your home folder; choose a project folder inside it`;
        if (within(home, real)) return `${real} holds your home folder; choose a project folder inside it`;
    }
    const data = realOrSame(dataHome);
    if (within(real, data) || within(data, real)) return `${real} holds or lies inside the app's own data folder`;
    if (within(real, CONSOLE_ROOT) || within(CONSOLE_ROOT, real)) return `${real} holds or lies inside the app's own program`;
    const inHome = userHomes.some((home) => within(real, home));
    if (!inHome && SYSTEM_TREES.some((folder) => within(real, folder))) return `${real} is a system folder`;
    if (SHARED_FOLDERS.includes(real)) return `${real} is shared by every program on this computer`;
    return null;
}

// The folder as a run will know it: absolute, existing, links resolved, and one that may be
// worked in. Gives { real } or { problem, detail } with problem "not_absolute", "missing",
// "not_a_folder" or "refused".
export function checkFolder(path, { dataHome, env }) {
    if (typeof path !== 'string' || !isAbsolute(path)) return { problem: 'not_absolute', detail: 'repo must be an absolute folder path' };
    let real;
    let folder;
    try {
        real = realpathSync(path);
        folder = statSync(real).isDirectory();
    } catch {
        return { problem: 'missing', detail: 'that folder is not on this machine' };
    }
    if (!folder) return { problem: 'not_a_folder', detail: 'repo is not a folder' };
    const refused = refusedFolder(real, { dataHome, env });
    return refused === null ? { real } : { problem: 'refused', detail: refused };
}
