// Imported first by the page's start-up: from here on, console output waits
// for the mirror into the host log instead of being lost.
import { pageConsole } from '../platform';
import { bufferConsole } from './earlyConsole';

bufferConsole(pageConsole());
