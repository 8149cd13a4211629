// Real MCP clients for the test of calls side by side: the official TypeScript SDK calls the tool
// "hold" asking for progress; once five steps came, sixteen other clients ping one after another
// and then all at once while that call is under way, each ping timed; then the first client
// cancels its call (notifications/cancelled). Prints what it saw as one JSON object on stdout.
//   node mcpcancelclient.mjs <url> <token>
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

const [url, token] = process.argv.slice(2);
const connect = async (name) => {
  const client = new Client({ name, version: '1.0.0' });
  await client.connect(new StreamableHTTPClientTransport(new URL(url), {
    requestInit: { headers: { Authorization: `Bearer ${token}` } },
  }));
  return client;
};

const caller = await connect('morva-test-caller');
const pingers = await Promise.all(Array.from({ length: 16 }, (_, i) => connect(`morva-test-ping-${i}`)));
const seen = { progress: [], pings: [], together: 0, outcome: '' };
let fiveCame;
const five = new Promise((resolve) => { fiveCame = resolve; });
const stop = new AbortController();
const call = caller.callTool({ name: 'hold', arguments: {} }, undefined, {
  signal: stop.signal,
  onprogress: (step) => {
    seen.progress.push(step.progress);
    if (seen.progress.length === 5)
      fiveCame();
  },
});
const outcome = call.then(() => 'answered', (reason) => `rejected: ${String(reason)}`);
await five;

for (const pinger of pingers) {
  const start = performance.now();
  await pinger.ping();
  seen.pings.push(performance.now() - start);
}
const start = performance.now();
await Promise.all(pingers.map((pinger) => pinger.ping()));
seen.together = performance.now() - start;

stop.abort('the user stopped it');
seen.outcome = await outcome;
await Promise.all([caller, ...pingers].map((client) => client.close()));
process.stdout.write(JSON.stringify(seen));
