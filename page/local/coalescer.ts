// Repeated requests for the same work, folded together: at most one run is
// under way and at most one waits. A request made while a run is under way is
// served by the next run, which every request made meanwhile shares; so the
// work always runs once more after the last request, and never piles up.

const noop = (): void => undefined;

export class Coalescer {
  private running: Promise<void> | null = null;
  private waiting: Promise<void> | null = null;

  constructor(private readonly work: () => Promise<void>) {}

  /** Resolves (or fails) with the first run that starts after this request. */
  request(): Promise<void> {
    if (this.waiting !== null) return this.waiting;
    if (this.running === null) return this.start();
    const next = () => {
      this.waiting = null;
      return this.start();
    };
    this.waiting = this.running.then(next, next);
    return this.waiting;
  }

  /** Whether a run is under way or waiting. */
  busy(): boolean {
    return this.running !== null || this.waiting !== null;
  }

  /** Settles (never fails) when the runs under way or waiting now have ended. */
  settled(): Promise<void> {
    const last = this.waiting ?? this.running;
    return last ? last.then(noop, noop) : Promise.resolve();
  }

  private start(): Promise<void> {
    const run = this.work().finally(() => {
      if (this.running === run) this.running = null;
    });
    this.running = run;
    return run;
  }
}

/** One Coalescer per key (a QSO id), kept only while it has work. */
export class KeyedCoalescer {
  private readonly byKey = new Map<string, Coalescer>();

  constructor(private readonly work: (key: string) => Promise<void>) {}

  request(key: string): Promise<void> {
    let coalescer = this.byKey.get(key);
    if (!coalescer) {
      const created = new Coalescer(() => this.work(key));
      coalescer = created;
      this.byKey.set(key, created);
    }
    const served = coalescer.request();
    const forget = () => {
      if (this.byKey.get(key) === coalescer && !coalescer.busy()) this.byKey.delete(key);
    };
    served.then(forget, forget);
    return served;
  }

  busy(key: string): boolean {
    return this.byKey.get(key)?.busy() ?? false;
  }

  /** Settles when every run under way or waiting, of any key, has ended, including runs asked for meanwhile. */
  async settled(): Promise<void> {
    while (this.byKey.size > 0) {
      await Promise.all([...this.byKey.values()].map((c) => c.settled()));
      // Let the bookkeeping of the runs just ended take place.
      await Promise.resolve();
    }
  }
}

/**
 * Runs a task once requests have paused for a moment: a request during the
 * wait pushes the run back, but never past `maxWaitMs` after the first one.
 * Background work asked for by a burst of changes then runs once, after it.
 */
export class QuietScheduler {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private firstAt = 0;

  constructor(
    private readonly run: () => void,
    private readonly quietMs: number,
    private readonly maxWaitMs: number,
  ) {}

  request(): void {
    // The monotonic clock: a change of the system clock moves no deadline.
    const now = performance.now();
    if (this.timer === null) {
      this.firstAt = now;
    } else {
      clearTimeout(this.timer);
    }
    const wait = Math.max(0, Math.min(this.quietMs, this.firstAt + this.maxWaitMs - now));
    this.timer = setTimeout(() => {
      this.timer = null;
      this.run();
    }, wait);
  }

  /** Whether a run has been asked for and has not started yet (requests have not paused). */
  pending(): boolean {
    return this.timer !== null;
  }

  cancel(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}
