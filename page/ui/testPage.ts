// Test support: puts the page's own markup into the test document and forgets
// everything the views looked up or kept from the previous case.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { forgetDialogs } from './dialog';
import { forgetElements } from './ids';
import { resetState } from './state';

const here = dirname(fileURLToPath(import.meta.url));
const markup = readFileSync(join(here, '..', 'index.html'), 'utf8');
const body = /<body>([\s\S]*)<\/body>/.exec(markup)?.[1] ?? '';

export function loadPageMarkup(): void {
  document.body.innerHTML = body.replace(/<script[\s\S]*?<\/script>/g, '');
  forgetElements();
  forgetDialogs();
  resetState();
}
