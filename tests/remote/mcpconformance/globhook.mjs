// A module hook for Node releases without fs.globSync: the conformance suite's import of "fs" gets
// fswithglob.mjs instead. Nothing else is changed.
export async function resolve(specifier, context, nextResolve) {
  if ((specifier === 'fs' || specifier === 'node:fs')
      && context.parentURL?.includes('/@modelcontextprotocol/conformance/')) {
    return { url: new URL('./fswithglob.mjs', import.meta.url).href, shortCircuit: true };
  }
  return nextResolve(specifier, context);
}
