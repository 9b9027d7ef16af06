// Loaded into the console with NODE_OPTIONS=--import by the hand-off benchmark. It holds the
// console's listening socket back until the file CV_BENCH_GATE exists (so that the page is there
// and listening before the console can be found), and writes the wall-clock time, in ms, of the
// first connection the console accepts to CV_BENCH_FIRST_CONNECTION.
import { existsSync, writeFileSync } from 'node:fs';
import net from 'node:net';

const gate = process.env.CV_BENCH_GATE;
const out = process.env.CV_BENCH_FIRST_CONNECTION;
const listen = net.Server.prototype.listen;

net.Server.prototype.listen = function heldListen(...args) {
  this.once('connection', () => writeFileSync(out, String(Date.now())));
  const go = () => (existsSync(gate) ? listen.apply(this, args) : setTimeout(go, 2));
  go();
  return this;
};
