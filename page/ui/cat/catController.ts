// The page's one CAT connection object. It connects through the host, then
// polls the radio every 300 ms; every start and stop of polling raises
// `_epoch`, and a poll's answer is used only while the epoch it was started
// under is still current, so no answer reaches the form after a stop, a
// failure or a new connection.
//
// One poll at a time: a tick that comes while the previous poll is still
// unanswered is skipped, so slow answers never pile up in front of the host's
// other commands. Connecting and disconnecting are sent to the host in the
// order they are asked for, and the last one asked for wins: a connection that
// answers after a later disconnect (or connect) was asked for starts no polling.
import type { CatData } from '../../host/rig';

export const POLL_INTERVAL_MS = 300;

/** The host commands the controller uses (page/host/rig.ts in the page). */
export interface CatHost {
  listPorts(): Promise<string[]>;
  connect(comPort: string, rigModel: string, baud: string): Promise<unknown>;
  disconnect(motivo: string): Promise<unknown>;
  getCatData(): Promise<CatData>;
}

export type CatUpdate = (data: CatData) => void;
export type CatFailure = (error: unknown) => void;

export class CatController {
  _pollTimer: ReturnType<typeof setInterval> | null = null;
  _epoch = 0;
  connected = false;
  /** True while a connect that is still the last one asked for waits for the host. */
  connecting = false;
  /** Raised by every connect and disconnect asked for: only the newest one decides. */
  private _requests = 0;
  private _pollInFlight = false;
  /** The end of the chain of connects and disconnects sent to the host. */
  private _hostCalls: Promise<unknown> = Promise.resolve();

  constructor(private readonly host: CatHost) {}

  listPorts(): Promise<string[]> {
    return this.host.listPorts();
  }

  /** Sends a connect or disconnect after those asked for before it have been answered. */
  private inOrder<T>(call: () => Promise<T>): Promise<T> {
    const run = this._hostCalls.then(call, call);
    this._hostCalls = run.catch(() => undefined);
    return run;
  }

  /**
   * Connects; polling starts only on success. True when this connection is in
   * place; false when a later connect or disconnect was asked for meanwhile
   * (which then decides, and this one's failure does not matter). A failure
   * of the newest connect reaches the caller.
   */
  async connect(
    port: string,
    model: string,
    speed: string,
    onUpdate: CatUpdate,
    onError: CatFailure,
  ): Promise<boolean> {
    const mine = ++this._requests;
    this._stopPolling();
    this.connected = false;
    this.connecting = true;
    try {
      await this.inOrder(() => this.host.connect(port, model, speed));
    } catch (e) {
      if (mine !== this._requests) return false;
      this.connecting = false;
      throw e;
    }
    if (mine !== this._requests) return false;
    this.connecting = false;
    this.connected = true;
    this._startPolling(onUpdate, onError);
    return true;
  }

  /** Stops polling and tells the host (after any connect asked for before); never fails. */
  async disconnect(motivo = 'unknown'): Promise<void> {
    this._requests += 1;
    this.connecting = false;
    this._stopPolling();
    this.connected = false;
    try {
      await this.inOrder(() => this.host.disconnect(motivo));
    } catch {
      // The host stops rigctld on its own at exit; nothing the operator can do here.
    }
  }

  _startPolling(onUpdate: CatUpdate, onError: CatFailure): void {
    this._stopPolling();
    this._epoch += 1;
    const number = this._epoch;
    this._pollTimer = setInterval(() => void this._poll(number, onUpdate, onError), POLL_INTERVAL_MS);
    void this._poll(number, onUpdate, onError);
  }

  _stopPolling(): void {
    this._epoch += 1;
    if (this._pollTimer !== null) {
      clearInterval(this._pollTimer);
      this._pollTimer = null;
    }
  }

  async _poll(number: number, onUpdate: CatUpdate, onError: CatFailure): Promise<void> {
    // The host answers its own commands one at a time: a second poll would
    // only wait behind the first, and delay every other command further.
    if (this._pollInFlight) return;
    this._pollInFlight = true;
    let data: CatData;
    try {
      data = await this.host.getCatData();
    } catch (error) {
      this._pollInFlight = false;
      if (this._epoch !== number) return;
      this._stopPolling();
      this.connected = false;
      this._requests += 1;
      try {
        await this.inOrder(() => this.host.disconnect('cat_failure'));
      } catch {
        // Already failing; the panel shows the error either way.
      }
      onError(error);
      return;
    }
    this._pollInFlight = false;
    if (this._epoch === number) {
      onUpdate(data);
    }
  }
}
