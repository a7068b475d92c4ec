// Imported first by the page's start-up: from here on, console output waits
// for the mirror into the host log instead of being lost.
import { pageConsole } from '../platform';
import { bufferConsole } from './earlyConsole';

// For the start-up benchmark's timeline: the bundle's first statement runs.
performance.mark('script-start');
bufferConsole(pageConsole());
