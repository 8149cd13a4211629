// A real MCP client for the tests of the server's prompts, resources, completion and logging level:
// the official TypeScript SDK connects over streamable HTTP with the bearer token, asks for each of
// them once, calls a tool that reports while it works and one that asks its user (answered
// "accept" with the message it was asked) and prints what it saw as one JSON object on stdout (a refused request as its error).
//   node mcpcatalogclient.mjs <url> <token>
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { ElicitRequestSchema, LoggingMessageNotificationSchema }
  from '@modelcontextprotocol/sdk/types.js';

const [url, token] = process.argv.slice(2);
const transport = new StreamableHTTPClientTransport(new URL(url), {
  requestInit: { headers: { Authorization: `Bearer ${token}` } },
});
// Strict: the SDK refuses to ask for what the server did not declare.
const client = new Client({ name: 'morva-test-client', version: '1.0.0' },
  { capabilities: { elicitation: {} }, enforceStrictCapabilities: true });
const asked = [];
client.setRequestHandler(ElicitRequestSchema, async (request) => {
  asked.push(request.params);
  return { action: 'accept', content: { said: request.params.message } };
});
await client.connect(transport);

const settle = (promise) => promise.then((result) => ({ result }),
  (error) => ({ error: { code: error.code, message: error.message } }));
const seen = { capabilities: client.getServerCapabilities() };
seen.setLevel = await settle(client.setLoggingLevel('warning'));
seen.prompts = await settle(client.listPrompts());
seen.prompt = await settle(client.getPrompt({ name: 'greet', arguments: { name: 'Anna' } }));
seen.promptWithout = await settle(client.getPrompt({ name: 'greet', arguments: {} }));
seen.completion = await settle(client.complete({
  ref: { type: 'ref/prompt', name: 'greet' }, argument: { name: 'name', value: 'an' } }));
seen.resources = await settle(client.listResources());
seen.templates = await settle(client.listResourceTemplates());
seen.read = await settle(client.readResource({ uri: 'morva://notes' }));
seen.readTemplate = await settle(client.readResource({ uri: 'morva://ecu/MSD80/jobs' }));
seen.readUnknown = await settle(client.readResource({ uri: 'morva://nothing' }));
seen.subscribe = await settle(client.subscribeResource({ uri: 'morva://notes' }));
seen.tool = await settle(client.callTool({ name: 'items', arguments: {} }));
seen.logged = [];
seen.progress = [];
client.setNotificationHandler(LoggingMessageNotificationSchema,
  (notification) => { seen.logged.push(notification.params); });
seen.reports = await settle(client.callTool({ name: 'reports', arguments: {} }, undefined,
  { onprogress: (progress) => { seen.progress.push(progress); } }));
seen.asks = await settle(client.callTool({ name: 'asks', arguments: {} }));
seen.asked = asked;
await client.close();
process.stdout.write(JSON.stringify(seen));
