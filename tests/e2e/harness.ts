// Drives the real varlune-logger through WebKitWebDriver. Each launch gets its
// own data folders (a wrapper script sets XDG_DATA_HOME/XDG_CONFIG_HOME/XDG_CACHE_HOME
// and XDG_DOWNLOAD_DIR and execs the app with --automation), so tests never
// share a database, a log file, a stored session or a download folder.
import { execFileSync, spawn, type ChildProcess, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { chmodSync, existsSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  Builder,
  By,
  error as webdriverError,
  until,
  type Locator,
  type WebDriver,
  type WebElement,
} from 'selenium-webdriver';
import { startLocalcloud, type LocalcloudHandle } from '../../page/test-support/localcloud';

export const REPO_ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const APP_BINARY = process.env.VARLUNE_APP_BIN ?? path.join(REPO_ROOT, 'build', 'varlune-logger');
/** The local profile's fixed localcloud port (compiled into the app). */
export const LOCAL_PROFILE_CLOUD_PORT = 8787;

export function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      const port = typeof address === 'object' && address ? address.port : 0;
      server.close(() => resolve(port));
    });
  });
}

async function waitForHttp(url: string, timeoutMs: number): Promise<void> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    try {
      const res = await fetch(url);
      if (res.ok) return;
    } catch {
      // not up yet
    }
    if (Date.now() > deadline) throw new Error(`${url} did not answer in time`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

/** One WebKitWebDriver server, shared by the tests of a file. */
export class DriverServer {
  private constructor(
    readonly url: string,
    private readonly child: ChildProcess,
  ) {}

  static async start(): Promise<DriverServer> {
    const port = await freePort();
    const child = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], { stdio: 'ignore' });
    const url = `http://127.0.0.1:${port}`;
    await waitForHttp(`${url}/status`, 15000);
    return new DriverServer(url, child);
  }

  async stop(): Promise<void> {
    if (this.child.exitCode !== null) return;
    const ended = new Promise((r) => this.child.once('exit', r));
    this.child.kill('SIGTERM');
    await ended;
  }
}

export interface LaunchOptions {
  /** Reuse the data folders of an earlier launch (a restart). */
  home?: AppHome;
  /** Extra environment for the app (e.g. BROWSER). */
  env?: Record<string, string>;
  /** Wait for the page's ready marker (default true). */
  waitReady?: boolean;
}

/** The per-launch folders: data (logs, web data), configuration (varlune.db), downloads. */
export class AppHome {
  readonly root: string;
  readonly dataHome: string;
  readonly configHome: string;
  readonly cacheHome: string;
  /** Where the app saves what the page offers as a download (not created until then). */
  readonly downloadDir: string;
  readonly pidFile: string;

  constructor() {
    this.root = mkdtempSync(path.join(tmpdir(), 'varlune-e2e-'));
    this.dataHome = path.join(this.root, 'data');
    this.configHome = path.join(this.root, 'config');
    this.cacheHome = path.join(this.root, 'cache');
    this.downloadDir = path.join(this.root, 'Descargas');
    this.pidFile = path.join(this.root, 'app.pid');
  }

  get logFile(): string {
    return path.join(this.dataHome, 'com.varlune.desktop.cat', 'logs', 'Varlune Desktop.log');
  }

  /** Where the updater downloads installers. */
  get updatesFolder(): string {
    return path.join(this.cacheHome, 'com.varlune.desktop.cat', 'updates');
  }

  get databaseFile(): string {
    return path.join(this.configHome, 'com.varlune.desktop.cat', 'varlune.db');
  }

  readLog(): string {
    return existsSync(this.logFile) ? readFileSync(this.logFile, 'utf8') : '';
  }

  /** The app's process id, written by the wrapper before it execs the app. */
  pid(): number | null {
    if (!existsSync(this.pidFile)) return null;
    const n = Number(readFileSync(this.pidFile, 'utf8').trim());
    return Number.isFinite(n) && n > 0 ? n : null;
  }

  wrapper(env: Record<string, string>): string {
    const file = path.join(this.root, 'launch.sh');
    const exports = Object.entries({
      XDG_DATA_HOME: this.dataHome,
      XDG_CONFIG_HOME: this.configHome,
      XDG_CACHE_HOME: this.cacheHome,
      XDG_DOWNLOAD_DIR: this.downloadDir,
      // No GPU under Xvfb: render in software.
      WEBKIT_DISABLE_DMABUF_RENDERER: '1',
      ...env,
    })
      .map(([k, v]) => `export ${k}=${shellQuote(v)}`)
      .join('\n');
    writeFileSync(
      file,
      `#!/bin/sh\n${exports}\necho $$ > ${shellQuote(this.pidFile)}\nexec ${shellQuote(APP_BINARY)} "$@"\n`,
    );
    chmodSync(file, 0o755);
    return file;
  }
}

function shellQuote(s: string): string {
  return `'${s.replace(/'/g, `'\\''`)}'`;
}

/**
 * Holds the lock the host's rig tests take around rigctld's fixed TCP port
 * 4532, until the returned child's standard input is ended.
 */
export async function lockRigctldPort(): Promise<ChildProcessWithoutNullStreams> {
  const child = spawn('flock', ['/tmp/varlune-rigctld-4532.lock', 'sh', '-c', 'echo locked; exec cat']);
  await new Promise<void>((resolve, reject) => {
    child.stdout.once('data', () => resolve());
    child.once('error', reject);
  });
  return child;
}

/** Whether the process has ended (gone, or a zombie nobody has reaped yet). */
export function processEnded(pid: number): boolean {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2).startsWith('Z');
  } catch {
    return true;
  }
}

export async function waitFor<T>(
  what: string,
  probe: () => T | Promise<T>,
  timeoutMs = 15000,
  intervalMs = 100,
): Promise<NonNullable<T>> {
  const deadline = Date.now() + timeoutMs;
  let last: T | undefined;
  for (;;) {
    last = await probe();
    if (last) return last as NonNullable<T>;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, intervalMs));
  }
}

export type InvokeOutcome = { ok: true; value: unknown } | { ok: false; error: string };

/** A running app with its WebDriver session. */
export class App {
  private constructor(
    readonly driver: WebDriver,
    readonly home: AppHome,
  ) {}

  static async launch(server: DriverServer, options: LaunchOptions = {}): Promise<App> {
    const home = options.home ?? new AppHome();
    const binary = home.wrapper(options.env ?? {});
    const driver = await new Builder()
      .usingServer(server.url)
      .withCapabilities({
        browserName: 'varlune-logger',
        'webkitgtk:browserOptions': { binary, args: ['--automation'] },
      })
      .build();
    const app = new App(driver, home);
    if (options.waitReady ?? true) {
      await app.waitReady();
    }
    return app;
  }

  async waitReady(timeoutMs = 30000): Promise<void> {
    await this.driver.wait(
      async () =>
        (await this.driver.executeScript<boolean>('return document.documentElement.dataset.appReady === "true"')) ===
        true,
      timeoutMs,
      'the page did not set its ready marker',
    );
  }

  /** Calls the host bridge from inside the page. */
  async invoke(command: string, args: Record<string, unknown> = {}): Promise<InvokeOutcome> {
    return this.driver.executeAsyncScript<InvokeOutcome>(
      `const done = arguments[arguments.length - 1];
       window.varluneHost.invoke(arguments[0], arguments[1]).then(
         (value) => done({ ok: true, value }),
         (e) => done({ ok: false, error: String(e && e.message !== undefined ? e.message : e) }));`,
      command,
      args,
    );
  }

  /** Runs an async function body in the page; `arguments` as usual, result via return. */
  async evalAsync<T>(body: string, ...args: unknown[]): Promise<T> {
    return this.driver
      .executeAsyncScript<T>(
        `const done = arguments[arguments.length - 1];
       (async (...a) => { ${body} })(...Array.prototype.slice.call(arguments, 0, -1)).then(
         (v) => done({ ok: true, v }), (e) => done({ ok: false, e: String(e && e.stack || e) }));`,
        ...args,
      )
      .then((r) => {
        const res = r as { ok: boolean; v?: T; e?: string };
        if (!res.ok) throw new Error(res.e);
        return res.v as T;
      });
  }

  byId(id: string): Promise<WebElement> {
    return this.driver.findElement(By.id(id));
  }

  /**
   * Waits for the first element the locator finds and clicks it. Lists that
   * re-render (a QSO row whose synchronisation state changes, the activation
   * cards after a reload) can replace the element between finding and
   * clicking; a stale element is then found again instead of failing.
   */
  async clickWhenFound(what: string, locator: Locator, timeoutMs = 15000): Promise<void> {
    await waitFor(
      what,
      async () => {
        const found = (await this.driver.findElements(locator))[0];
        if (!found) return false;
        try {
          await found.click();
          return true;
        } catch (e) {
          if (e instanceof webdriverError.StaleElementReferenceError) return false;
          throw e;
        }
      },
      timeoutMs,
    );
  }

  async visible(id: string): Promise<boolean> {
    const els = await this.driver.findElements(By.id(id));
    return els.length > 0 && (await els[0]!.isDisplayed());
  }

  async waitVisible(id: string, timeoutMs = 15000): Promise<WebElement> {
    const el = await this.driver.wait(until.elementLocated(By.id(id)), timeoutMs);
    await this.driver.wait(until.elementIsVisible(el), timeoutMs, `#${id} not visible`);
    return el;
  }

  async text(id: string): Promise<string> {
    return (await this.byId(id)).getText();
  }

  /**
   * PNG screenshot of the (virtual) screen after two animation frames, so
   * layout has settled. WebDriver's own screenshot does not answer with this
   * host's view, so the display is captured with ImageMagick's `import`.
   */
  async screenshot(file: string): Promise<void> {
    await this.driver.executeAsyncScript(
      'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));',
    );
    execFileSync('import', ['-window', 'root', file]);
  }

  /**
   * Ends the WebDriver session, which closes the window like the user does,
   * and waits for the process to end.
   */
  async close(timeoutMs = 15000): Promise<void> {
    const pid = this.home.pid();
    try {
      await this.driver.quit();
    } catch {
      // the session may already be gone with the process
    }
    if (pid !== null) {
      await waitFor('the app to exit', () => processEnded(pid), timeoutMs);
    }
  }

  /** Kills the app at once (no clean exit). */
  kill(): void {
    const pid = this.home.pid();
    if (pid !== null && !processEnded(pid)) process.kill(pid, 'SIGKILL');
  }
}

/** localcloud on the local profile's fixed port, with the demo seed. */
export function startProfileCloud(): Promise<LocalcloudHandle> {
  return startLocalcloud({ port: LOCAL_PROFILE_CLOUD_PORT });
}
