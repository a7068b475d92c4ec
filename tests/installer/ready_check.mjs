// Starts an installed varlune-logger through WebKitWebDriver (under the
// display the caller provides) and waits until its page has set the ready
// marker; then closes it as the user would. Exit status 0 when it got there.
//
//   node tests/installer/ready_check.mjs /usr/bin/varlune-logger
//
// The program runs with the caller's environment (its HOME and XDG folders).
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { Builder } from 'selenium-webdriver';

const binary = process.argv[2];
const freePort = () =>
  new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });

const port = await freePort();
const driverServer = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], { stdio: 'ignore' });
let status = 1;
let driver;
try {
  const url = `http://127.0.0.1:${port}`;
  for (let i = 0; ; i++) {
    try {
      if ((await fetch(`${url}/status`)).ok) break;
    } catch {
      // not listening yet
    }
    if (i > 150) throw new Error('WebKitWebDriver did not start');
    await new Promise((r) => setTimeout(r, 100));
  }
  driver = await new Builder()
    .usingServer(url)
    .withCapabilities({
      browserName: 'varlune-logger',
      'webkitgtk:browserOptions': { binary, args: ['--automation'] },
    })
    .build();
  await driver.wait(
    async () => (await driver.executeScript('return document.documentElement.dataset.appReady')) === 'true',
    60000,
    'the page did not set its ready marker',
  );
  const title = await driver.getTitle();
  console.log(`ready: ${title}`);
  status = title === 'Varlune Logger' ? 0 : 1;
} catch (e) {
  console.error(`not ready: ${e instanceof Error ? e.message : e}`);
} finally {
  await driver?.quit().catch(() => undefined);
  driverServer.kill('SIGTERM');
}
process.exit(status);
