// The page's entry script. The composition root is app/start.ts.
// First: console output from here on is kept until the host log mirror starts.
import './diagnostics/bufferEarlyConsole';
import './assets/style.css';
import { startApp } from './app/start';

startApp();
