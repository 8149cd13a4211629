// node:fs with a globSync that finds nothing. The suite uses globSync only to read the results of
// its "tier-check" command, which the tests never run.
export * from 'node:fs';
export { default } from 'node:fs';
export const globSync = () => [];
