// Starts and kills runs of pageProcess.ts. The script is bundled once per test
// file with esbuild (into build/test-support/), so that a new run starts in a
// fraction of a second: the model-based test kills and restarts it often.
import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';
import type { PageCommand } from './pageProcess';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const REPO = path.resolve(HERE, '..', '..');

/** Bundles the script; gives the file to run with node. */
export async function bundlePageProcess(): Promise<string> {
  const outDir = path.join(REPO, 'build', 'test-support');
  mkdirSync(outDir, { recursive: true });
  const outfile = path.join(outDir, 'page-process.mjs');
  await build({
    entryPoints: [path.join(HERE, 'pageProcess.ts')],
    bundle: true,
    platform: 'node',
    format: 'esm',
    target: 'node20',
    outfile,
    external: ['better-sqlite3'],
    define: { __VARLUNE_PROFILE__: JSON.stringify('local') },
    // The bundle is ESM; a few dependencies still call require().
    banner: { js: "import { createRequire } from 'node:module'; const require = createRequire(import.meta.url);" },
    logLevel: 'warning',
  });
  return outfile;
}

export interface PageProcessOptions {
  bundle: string;
  databaseFile: string;
  origin: string;
  activationId: string;
  online: boolean;
}

/** A running page process. */
export class PageProcess {
  /** Failures inside the process that nobody waited for. */
  readonly unhandled: string[] = [];
  private next = 0;
  private readonly waiting = new Map<number, { resolve(v: unknown): void; reject(e: Error): void }>();
  private stderr = '';

  private constructor(private readonly child: ChildProcessWithoutNullStreams) {}

  static async start(options: PageProcessOptions): Promise<PageProcess> {
    const child = spawn(
      process.execPath,
      [options.bundle, options.databaseFile, options.origin, options.activationId, options.online ? '1' : '0'],
      { cwd: REPO, stdio: ['pipe', 'pipe', 'pipe'] },
    );
    const page = new PageProcess(child);
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (chunk: string) => (page.stderr += chunk));
    const ready = new Promise<void>((resolve, reject) => {
      let buffered = '';
      child.stdout.setEncoding('utf8');
      child.stdout.on('data', (chunk: string) => {
        buffered += chunk;
        const lines = buffered.split('\n');
        buffered = lines.pop()!;
        for (const line of lines) {
          if (line === '"ready"') resolve();
          else page.answer(line);
        }
      });
      child.once('exit', (code, signal) => {
        const ended = new Error(`page process ended (${code ?? signal})\n${page.stderr.slice(-3000)}`);
        reject(ended);
        for (const pending of page.waiting.values()) pending.reject(ended);
        page.waiting.clear();
      });
    });
    await ready;
    return page;
  }

  private answer(line: string): void {
    const message = JSON.parse(line) as {
      n?: number;
      ok?: boolean;
      value?: unknown;
      error?: string;
      unhandled?: string;
    };
    if (message.unhandled !== undefined) {
      this.unhandled.push(message.unhandled);
      return;
    }
    const pending = this.waiting.get(message.n!);
    if (!pending) return;
    this.waiting.delete(message.n!);
    if (message.ok) pending.resolve(message.value);
    else pending.reject(new Error(message.error));
  }

  /** Runs a command and gives its value; its failure rejects with the page's message. */
  send<T = unknown>(command: PageCommand): Promise<T> {
    const n = ++this.next;
    return new Promise<T>((resolve, reject) => {
      this.waiting.set(n, { resolve: resolve as (v: unknown) => void, reject });
      this.child.stdin.write(`${JSON.stringify({ n, command })}\n`);
    });
  }

  /** Kills the process at once (SIGKILL) and waits for its end. */
  async kill(): Promise<void> {
    if (this.child.exitCode !== null || this.child.signalCode !== null) return;
    const ended = new Promise((resolve) => this.child.once('exit', resolve));
    this.child.kill('SIGKILL');
    await ended;
  }
}
