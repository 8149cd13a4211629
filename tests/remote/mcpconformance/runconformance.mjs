// Runs the official MCP conformance suite's server scenarios against the fixture program
// (mcp_conformance_fixture) on 127.0.0.1 and compares the outcome with expected-failures.yml.
//   node runconformance.mjs <fixture executable>
// Exits 77 (CTest: skipped) with the reason when Node is too old or the suite is not installed,
// otherwise with the suite's own exit code. Everything it writes goes to a temporary folder.
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const suite = path.join(here, 'node_modules/@modelcontextprotocol/conformance/dist/index.js');
const skip = (why) => {
  console.log(`SKIPPED: ${why}`);
  process.exit(77);
};
const [major] = process.versions.node.split('.').map(Number);
if (major < 20) skip(`the conformance suite needs Node 20 or later (this is ${process.version})`);
if (!fs.existsSync(suite)) {
  skip('the MCP conformance suite is not installed: run scripts/install-deps.sh '
    + '(npm ci in tests/remote/mcpconformance)');
}
const fixture = process.argv[2];
if (!fixture || !fs.existsSync(fixture)) {
  console.error(`runconformance.mjs: no fixture program at ${fixture}`);
  process.exit(2);
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'morva-mcpconformance-'));
const token = randomBytes(24).toString('hex');
const env = {
  ...process.env,
  MORVA_MCP_TOKEN: token,
  HOME: work,
  XDG_CONFIG_HOME: path.join(work, 'config'),
  XDG_STATE_HOME: path.join(work, 'state'),
  XDG_DATA_HOME: path.join(work, 'data'),
};
const server = spawn(fixture, [], { cwd: work, env, stdio: ['pipe', 'pipe', 'inherit'] });
const cleanUp = () => {
  server.stdin.end();
  server.kill('SIGTERM');
  fs.rmSync(work, { recursive: true, force: true });
};

const url = await new Promise((resolve, reject) => {
  readline.createInterface({ input: server.stdout }).once('line', resolve);
  server.once('exit', (code) => reject(new Error(`the fixture ended with ${code} before it listened`)));
}).catch((error) => {
  console.error(`runconformance.mjs: ${error.message}`);
  cleanUp();
  process.exit(1);
});
console.log(`fixture listening at ${url}`);

const results = path.join(work, 'results');
const run = spawn(process.execPath,
  ['--import', path.join(here, 'withtoken.mjs'), suite, 'server', '--url', url,
    '--expected-failures', path.join(here, 'expected-failures.yml'), '-o', results],
  { cwd: work, env, stdio: 'inherit' });
const code = await new Promise((resolve) => run.once('exit', (status, signal) => resolve(signal ? 1 : status)));

// One line to quote: how many scenarios passed (no failure and no warning among their checks).
let passed = 0;
let total = 0;
for (const entry of fs.existsSync(results) ? fs.readdirSync(results) : []) {
  const file = path.join(results, entry, 'checks.json');
  if (!fs.existsSync(file)) continue;
  const checks = JSON.parse(fs.readFileSync(file, 'utf8'));
  total += 1;
  if (!checks.some((check) => check.status === 'FAILURE' || check.status === 'WARNING')) passed += 1;
}
console.log(`conformance: ${passed} of ${total} server scenarios passed`);
cleanUp();
process.exit(code);
