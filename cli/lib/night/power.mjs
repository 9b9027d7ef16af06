// Whether the computer runs on mains power, read from the kernel's power supply class. A
// machine without a battery (a desktop, most virtual machines) runs on mains.
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';

const read = (dir, name) => {
    try {
        return readFileSync(join(dir, name), 'utf8').trim();
    } catch {
        return null;
    }
};

export function onMainsPower(root = '/sys/class/power_supply') {
    let supplies;
    try {
        supplies = readdirSync(root);
    } catch {
        return true;
    }
    let battery = false;
    for (const name of supplies) {
        const dir = join(root, name);
        const type = read(dir, 'type');
        if (type === 'Mains' && read(dir, 'online') === '1') return true;
        if (type === 'Battery' && read(dir, 'scope') !== 'Device') {
            battery = true;
            const status = read(dir, 'status');
            if (status === 'Charging' || status === 'Full' || status === 'Not charging') return true;
        }
    }
    return !battery;
}
