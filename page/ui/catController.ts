// The page's one CAT connection object. It connects through the host, then
// polls the radio every 300 ms; every start and stop of polling raises
// `_epoch`, and a poll's answer is used only while the epoch it was started
// under is still current, so no answer reaches the form after a stop, a
// failure or a new connection.
import type { CatData } from '../host/rig';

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

  constructor(private readonly host: CatHost) {}

  listPorts(): Promise<string[]> {
    return this.host.listPorts();
  }

  /** Connects; polling starts only on success, and a failure reaches the caller. */
  async connect(port: string, model: string, speed: string, onUpdate: CatUpdate, onError: CatFailure): Promise<void> {
    await this.host.connect(port, model, speed);
    this.connected = true;
    this._startPolling(onUpdate, onError);
  }

  /** Stops polling and tells the host; never fails. */
  async disconnect(motivo = 'unknown'): Promise<void> {
    this._stopPolling();
    this.connected = false;
    try {
      await this.host.disconnect(motivo);
    } catch {
      // The host stops rigctld on its own at exit; nothing the operator can do here.
    }
  }

  _startPolling(onUpdate: CatUpdate, onError: CatFailure): void {
    this._stopPolling();
    this._epoch += 1;
    const number = this._epoch;
    // A poll is started on every tick even when the previous one has not
    // answered: a slow answer must not stretch the interval.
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
    let data: CatData;
    try {
      data = await this.host.getCatData();
    } catch (error) {
      if (this._epoch !== number) return;
      this._stopPolling();
      this.connected = false;
      try {
        await this.host.disconnect('cat_failure');
      } catch {
        // Already failing; the panel shows the error either way.
      }
      onError(error);
      return;
    }
    if (this._epoch === number) {
      onUpdate(data);
    }
  }
}
