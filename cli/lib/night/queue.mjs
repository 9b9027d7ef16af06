// Overnight jobs: agent requests queued by day and run one at a time, as ordinary agent runs,
// inside the overnight window and, when the settings ask for it, only on mains power.
import { randomBytes } from 'node:crypto';
import { join } from 'node:path';
import { checkFolder } from '../agent/folder.mjs';
import { Refusal } from '../refusal.mjs';
import { nightWindow, readSettings } from '../settings.mjs';
import { readJsonFile, writePrivateJson } from '../store.mjs';
import { onMainsPower } from './power.mjs';
import { insideWindow } from './window.mjs';

const FILE = 'night-jobs.json';
export const QUEUE_LIMIT = 20;
export const MESSAGE_LIMIT = 4000;
const KEEP_FINISHED = 50;
const FINAL = new Set(['done', 'failed', 'cancelled']);

export class NightJobs {
    // `agents`: the console's agent runs; `now`: the clock; `powerRoot`: the power supply folder.
    constructor({ home, agents, hub, now, powerRoot, tickMs, log = () => {} }) {
        Object.assign(this, { home, agents, hub, now, powerRoot, log });
        this.jobs = this.load();
        this.phase = 'off';
        // A job that was running when the console stopped did not finish.
        for (const job of this.jobs) {
            if (job.state === 'running' || job.state === 'needs_you') this.settle(job, 'failed', 'console_restarted');
        }
        this.timer = setInterval(() => this.tick(), tickMs);
        this.timer.unref();
        this.tick();
    }

    load() {
        const value = readJsonFile(join(this.home, FILE), []);
        return Array.isArray(value) ? value.filter((j) => typeof j?.id === 'string') : [];
    }

    save() {
        const finished = this.jobs.filter((j) => FINAL.has(j.state));
        const drop = new Set(finished.slice(0, Math.max(0, finished.length - KEEP_FINISHED)));
        this.jobs = this.jobs.filter((j) => !drop.has(j));
        writePrivateJson(join(this.home, FILE), this.jobs);
    }

    window() {
        return nightWindow(readSettings(this.home));
    }

    queued() {
        return this.jobs.filter((j) => j.state === 'queued');
    }

    add(repo, message) {
        if (typeof message !== 'string' || message.trim() === '') throw new Refusal('night_job_missing_message', 'message says what should be done');
        if (message.length > MESSAGE_LIMIT) throw new Refusal('night_job_message_too_long', `message is over ${MESSAGE_LIMIT} characters`);
        if (this.queued().length >= QUEUE_LIMIT) throw new Refusal('night_queue_full', `at most ${QUEUE_LIMIT} jobs wait for a night`);
        const job = {
            id: `nj_${randomBytes(8).toString('hex')}`,
            repo,
            message: message.trim(),
            state: 'queued',
            queued_at: this.now().toISOString(),
            started_at: null,
            finished_at: null,
            run_id: null,
            refusal: null,
        };
        this.jobs.push(job);
        this.save();
        this.tick();
        return job;
    }

    cancel(id) {
        const job = this.jobs.find((j) => j.id === id);
        if (!job) throw new Refusal('night_job_not_found', 'no job with that id');
        if (job.state !== 'queued') throw new Refusal('night_job_not_queued', `the job is ${job.state}`);
        this.settle(job, 'cancelled', null);
        return job;
    }

    settle(job, state, refusal) {
        job.state = state;
        job.refusal = refusal;
        job.finished_at = this.now().toISOString();
        this.save();
        this.hub?.publish({ type: 'night_job', job_id: job.id, state });
    }

    // Follows the running job's agent run, then starts the next job when the window and the
    // power allow.
    tick() {
        const running = this.jobs.find((j) => j.state === 'running' || j.state === 'needs_you');
        if (running) {
            const run = this.agents.get(running.run_id);
            if (!run || run.status === 'done' || run.status === 'stopped') {
                this.settle(running, run?.status === 'done' ? 'done' : 'failed', run?.refusal ?? (run ? null : 'run_lost'));
            } else {
                const state = run.status === 'held' ? 'needs_you' : 'running';
                if (state !== running.state) {
                    running.state = state;
                    this.save();
                }
                this.phase = 'working';
                return;
            }
        }
        this.phase = this.nextPhase();
        if (this.phase !== 'working') return;
        const job = this.queued().find((j) => this.agents.activeIn(j.repo) === null && this.folderStill(j));
        if (!job) {
            this.phase = 'idle';
            return;
        }
        const run = this.agents.start(job.repo, job.message);
        job.state = 'running';
        job.run_id = run.run_id;
        job.started_at = this.now().toISOString();
        this.save();
        this.log(`night job ${job.id} started as ${run.run_id}`);
        this.hub?.publish({ type: 'night_job', job_id: job.id, state: 'running', run_id: run.run_id });
    }

    // Whether a queued job's folder may still be worked in: it may have become a link since it
    // was queued, or the queue file been written by something else. A job whose folder may not
    // fails at once.
    folderStill(job) {
        const folder = checkFolder(job.repo, { dataHome: this.home });
        if (folder.real === job.repo) return true;
        this.settle(job, 'failed', folder.problem === 'refused' ? 'night_job_repo_refused' : 'night_job_target_not_a_directory');
        return false;
    }

    // "off", "scheduled" (outside the window), "waiting_for_power", "idle" or "working".
    nextPhase() {
        const window = this.window();
        if (!window.enabled) return 'off';
        if (!insideWindow(window, this.now())) return 'scheduled';
        if (this.queued().length === 0) return 'idle';
        if (window.requirePower && !onMainsPower(this.powerRoot)) return 'waiting_for_power';
        return 'working';
    }

    record() {
        const window = this.window();
        return {
            window: { enabled: window.enabled, start: window.start, end: window.end, requirePower: window.requirePower },
            phase: this.phase,
            jobs: { queued: this.queued().length },
        };
    }
}
