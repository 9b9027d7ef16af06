// The agent event stream: every agent event goes to each open stream as one server-sent
// event whose data is a JSON object with a `type`.

const BACKLOG = 200;
const RETRY_MS = 2000;

export class EventHub {
    constructor({ heartbeatMs }) {
        this.heartbeatMs = heartbeatMs;
        this.nextId = 1;
        this.backlog = [];
        this.clients = new Set();
    }

    publish(event) {
        const entry = { id: this.nextId++, event: { at: new Date().toISOString(), ...event } };
        this.backlog.push(entry);
        if (this.backlog.length > BACKLOG) this.backlog.shift();
        for (const client of this.clients) write(client, entry);
        return entry.event;
    }

    // A new stream gets "stream_open" first, then the events it has not seen: all kept ones
    // for a fresh page, or those after the id a reconnecting event source names. Holds still
    // waiting whose "run_held" was not among them (trimmed from the backlog, or seen before a
    // console restart of the page's stream) follow, so no pending hold is lost.
    attach(req, res, pendingHolds = []) {
        res.writeHead(200, {
            'Content-Type': 'text/event-stream; charset=utf-8',
            'Cache-Control': 'no-store',
            'X-Accel-Buffering': 'no',
        });
        res.write(`retry: ${RETRY_MS}\n\n`);
        write(res, { event: { type: 'stream_open', at: new Date().toISOString() } });
        const lastSeen = Number.parseInt(req.headers['last-event-id'] ?? '', 10);
        const replayed = new Set();
        for (const entry of this.backlog) {
            if (entry.id <= lastSeen) continue;
            write(res, entry);
            if (entry.event.type === 'run_held') replayed.add(entry.event.held_id);
        }
        for (const held of pendingHolds) {
            if (!replayed.has(held.held_id)) write(res, { event: held });
        }
        const beat = setInterval(() => {
            write(res, { event: { type: 'heartbeat', at: new Date().toISOString() } });
        }, this.heartbeatMs);
        this.clients.add(res);
        res.on('close', () => {
            clearInterval(beat);
            this.clients.delete(res);
        });
    }

    get openStreams() {
        return this.clients.size;
    }
}

function write(res, { id, event }) {
    const idLine = id === undefined ? '' : `id: ${id}\n`;
    res.write(`${idLine}data: ${JSON.stringify(event)}\n\n`);
}
