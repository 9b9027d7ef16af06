// The "serve" command: start-up checks, the listening socket and the life-line to the shell.
import { readFileSync } from 'node:fs';
import { Socket } from 'node:net';
import { join } from 'node:path';
import { StartError, makeSecretCheck, readSecretLine } from './auth.mjs';
import { AgentRuns } from './agent/runs.mjs';
import { EventHub } from './events.mjs';
import { createLog } from './log.mjs';
import { createClock } from './clock.mjs';
import { ModelKeeper } from './models/keeper.mjs';
import { ModelScores } from './models/scores.mjs';
import { SetupJob } from './models/setup.mjs';
import { NightJobs } from './night/queue.mjs';
import { usePacks } from './rules.mjs';
import { createConsoleServer } from './server.mjs';
import { dataHome, ensureDataHome, ensureInstallId } from './store.mjs';

const PARENT_POLL_MS = 1000;
const DEFAULT_HEARTBEAT_MS = 15_000;
const DEFAULT_NIGHT_TICK_MS = 30_000;
const ARCHES = { x64: 'x86_64', arm64: 'aarch64', ia32: 'x86', arm: 'arm' };

function parsePort(text) {
    if (!/^\d{1,5}$/.test(text ?? '') || Number(text) < 1 || Number(text) > 65535) {
        throw new StartError(`serve_usage: expected a port from 1 to 65535: drovik serve PORT`);
    }
    return Number(text);
}

function parseFd(text) {
    if (text === undefined || text === '') return null;
    if (!/^\d+$/.test(text) || Number(text) < 3) {
        throw new StartError('drovik_lifeline_malformed: DROVIK_LIFELINE_FD must be a descriptor above 2');
    }
    return Number(text);
}

function parsePid(text) {
    if (text === undefined || text === '') return null;
    if (!/^\d+$/.test(text) || Number(text) < 1) {
        throw new StartError(`drovik_exit_pid_malformed: DROVIK_EXIT_WITH_PID must be a process id`);
    }
    return Number(text);
}

function positiveInt(text, fallback) {
    return /^\d+$/.test(text ?? '') && Number(text) > 0 ? Number(text) : fallback;
}

// The build stamp of a shipped bundle: its `commit` and `version`. A source checkout has none.
function readBuild(root) {
    try {
        const stamp = JSON.parse(readFileSync(join(root, 'BUILD.json'), 'utf8'));
        return {
            commit: typeof stamp.commit === 'string' && stamp.commit !== '' ? stamp.commit : null,
            version: typeof stamp.version === 'string' ? stamp.version : null,
        };
    } catch {
        return { commit: null, version: null };
    }
}

// A process that has ended but was not yet reaped by its parent (a zombie) is gone too.
function processGone(pid) {
    try {
        process.kill(pid, 0);
    } catch (err) {
        return err.code === 'ESRCH';
    }
    try {
        // The state follows the command name, which is in parentheses and may hold any byte.
        const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
        const state = stat[stat.lastIndexOf(')') + 2];
        return state === 'Z' || state === 'X';
    } catch {
        return false;
    }
}

export async function serve(args, { root, env = process.env }) {
    if (args.length !== 1) throw new StartError('serve_usage: expected exactly one port: drovik serve PORT');
    const port = parsePort(args[0]);
    const exitWithPid = parsePid(env.DROVIK_EXIT_WITH_PID);
    const lifeline = parseFd(env.DROVIK_LIFELINE_FD);
    if (env.DROVIK_SECRET_FROM_STDIN !== '1') {
        throw new StartError('drovik_secret_missing: set DROVIK_SECRET_FROM_STDIN=1 and write the secret on standard input');
    }
    const secret = await readSecretLine(process.stdin);
    const home = dataHome(env);
    ensureDataHome(home);
    const installId = ensureInstallId(home);
    const log = createLog(home);
    for (const problem of usePacks(home)) log(problem);

    const hub = new EventHub({ heartbeatMs: positiveInt(env.DROVIK_HEARTBEAT_MS, DEFAULT_HEARTBEAT_MS) });
    const ollamaUrl = env.DROVIK_OLLAMA_URL || null;
    const ctx = {
        port,
        home,
        root,
        build: readBuild(root),
        installId,
        target: process.platform,
        arch: ARCHES[process.arch] ?? process.arch,
        ollamaUrl,
        secretMatches: makeSecretCheck(secret),
        hub,
        agents: new AgentRuns({ hub, ollamaUrl, home }),
        setup: new SetupJob({ home, ollamaUrl, env, log }),
        log,
    };
    // Only the overnight window follows the injectable clock.
    const now = createClock(env);
    ctx.models = new ModelKeeper({ home, ollamaUrl, agents: ctx.agents, setup: ctx.setup, env, log });
    ctx.scores = new ModelScores({ home, ollamaUrl });
    ctx.night = new NightJobs({
        home,
        agents: ctx.agents,
        hub,
        now,
        powerRoot: env.DROVIK_POWER_SUPPLY_DIR || undefined,
        tickMs: positiveInt(env.DROVIK_NIGHT_TICK_MS, DEFAULT_NIGHT_TICK_MS),
        log,
    });
    const server = createConsoleServer(ctx);
    await new Promise((resolve, reject) => {
        server.once('error', (err) => {
            const code = err.code === 'EADDRINUSE' ? 'drovik_port_in_use' : 'drovik_listen_failed';
            reject(new StartError(`${code}: 127.0.0.1:${port} (${err.code ?? err.message})`));
        });
        server.listen(port, '127.0.0.1', resolve);
    });
    log(`listening on 127.0.0.1:${port}, data home ${home}`);

    // The read end of a pipe only the shell writes to: it ends, however the shell ended.
    if (lifeline !== null) {
        const line = new Socket({ fd: lifeline, readable: true, writable: false });
        const gone = () => {
            log('the shell is gone; exiting');
            process.exit(0);
        };
        line.on('end', gone).on('close', gone).on('error', gone).resume();
        line.unref();
    }
    if (exitWithPid !== null) {
        setInterval(() => {
            if (processGone(exitWithPid)) {
                log(`process ${exitWithPid} is gone; exiting`);
                process.exit(0);
            }
        }, PARENT_POLL_MS).unref();
    }
    for (const signal of ['SIGTERM', 'SIGINT']) process.on(signal, () => process.exit(0));
    return ctx;
}
