// A real MCP client for the tests of Morva's MCP server: the official TypeScript SDK connects over
// streamable HTTP with the bearer token, lists the tools, calls the tools named on the command
// line and prints what it saw as one JSON object on stdout.
//   node mcpclient.mjs <url> <token> <tool> <arguments JSON> [<tool> <arguments JSON> ...]
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

const [url, token, ...calls] = process.argv.slice(2);
const transport = new StreamableHTTPClientTransport(new URL(url), {
  requestInit: { headers: { Authorization: `Bearer ${token}` } },
});
const client = new Client({ name: 'morva-test-client', version: '1.0.0' });
await client.connect(transport);

const seen = { serverVersion: client.getServerVersion(), tools: [], calls: [] };
const listed = await client.listTools();
seen.tools = listed.tools.map((tool) => ({ name: tool.name, annotations: tool.annotations }));
for (let i = 0; i + 1 < calls.length; i += 2) {
  const result = await client.callTool({ name: calls[i], arguments: JSON.parse(calls[i + 1]) });
  seen.calls.push(result);
}
await client.close();
process.stdout.write(JSON.stringify(seen));
