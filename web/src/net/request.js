import { ofetch } from 'ofetch';

// The page's JSON request function. Feature code always calls `request`; the desktop-fetch
// start-up step swaps in its routed instance before any feature code runs.
let current = ofetch;

export function request(path, options) {
  return current(path, options);
}

export function useRequestFunction(fn) {
  current = fn;
}
