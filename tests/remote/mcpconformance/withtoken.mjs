// Loaded (node --import) before the conformance suite: every request the suite sends to the server
// under test carries its bearer token (MORVA_MCP_TOKEN), through fetch (the MCP SDK's client and the
// suite's own requests) and through undici's request (its Host and Origin checks). On a Node
// without fs.globSync (Node 20) the suite's import of it is served by fswithglob.mjs.
import fs from 'node:fs';
import { createRequire, register } from 'node:module';

const token = process.env.MORVA_MCP_TOKEN;
if (!token) throw new Error('withtoken.mjs: MORVA_MCP_TOKEN is not set');
const bearer = `Bearer ${token}`;

const plainFetch = globalThis.fetch;
globalThis.fetch = (input, init = {}) => {
  const headers = new Headers(init.headers ?? (input instanceof Request ? input.headers : undefined));
  if (!headers.has('authorization')) headers.set('authorization', bearer);
  return plainFetch(input, { ...init, headers });
};

// undici is a CommonJS package: the suite's ES import takes the exports as they are when it loads.
const suite = new URL('./node_modules/@modelcontextprotocol/conformance/dist/index.js', import.meta.url);
const undici = createRequire(suite)('undici');
const plainRequest = undici.request;
undici.request = (url, options = {}) =>
  plainRequest(url, { ...options, headers: { ...options.headers, authorization: bearer } });

if (typeof fs.globSync !== 'function') register('./globhook.mjs', import.meta.url);
