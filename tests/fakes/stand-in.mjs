#!/usr/bin/env node
// The local stand-in for the remote service and sign-in, for running the app on a machine
// without the product's deployment: serves the remote site from a built front end, seeds one
// account and prints how to sign in with it. Ends on SIGTERM or SIGINT.
//
//   node tests/fakes/stand-in.mjs --port 54380 --site <built web front end>
import { randomBytes } from 'node:crypto';
import { resolve } from 'node:path';
import { parseArgs } from 'node:util';

import { startRemoteService } from './remote/server.mjs';

const { values } = parseArgs({ options: { port: { type: 'string' }, site: { type: 'string' }, email: { type: 'string' } } });
const port = Number(values.port ?? 0);
if (!Number.isInteger(port) || port < 0 || port > 65535) {
  console.error('stand_in_port_malformed: --port takes 0 to 65535');
  process.exit(2);
}
let service;
try {
  service = await startRemoteService({ port, siteDir: values.site ? resolve(values.site) : null });
} catch (err) {
  console.error(`stand_in_unavailable: ${err.code === 'EADDRINUSE' ? `port ${port} is in use` : err.message}`);
  process.exit(1);
}
const email = values.email ?? 'operator@corvantine.test';
const password = randomBytes(9).toString('base64url');
service.addUser({ email, password, role: 'owner', kind: 'operator' });
console.log(`Local stand-in for the remote service: ${service.origin}`);
console.log(`Sign in with   e-mail: ${email}   password: ${password}`);

const stop = () => service.close().then(() => process.exit(0));
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
