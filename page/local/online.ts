// The online indicator: whether the machine has a network connection right
// now, and word when that changes. The page passes in its web view's
// navigator.onLine and "online"/"offline" events; this folder is built without
// the DOM library, so the source is described here only by the shape it has.

import { globalScope } from '../platform';

export interface OnlineIndicator {
  /** Read at the moment of use. */
  isOnline(): boolean;
  /** Calls back with the new value on every change; the result stops the calls. */
  onChange(callback: (online: boolean) => void): () => void;
}

/** What a window offers for this (navigator.onLine and the two events). */
export interface OnlineEventSource {
  readonly navigator: { readonly onLine: boolean };
  addEventListener(type: 'online' | 'offline', listener: () => void): void;
  removeEventListener(type: 'online' | 'offline', listener: () => void): void;
}

/** The indicator of a window: `onlineIndicatorFrom(window)`. */
export function onlineIndicatorFrom(source: OnlineEventSource): OnlineIndicator {
  return {
    isOnline: () => source.navigator.onLine,
    onChange(callback) {
      const online = () => callback(true);
      const offline = () => callback(false);
      source.addEventListener('online', online);
      source.addEventListener('offline', offline);
      return () => {
        source.removeEventListener('online', online);
        source.removeEventListener('offline', offline);
      };
    },
  };
}

/** An indicator whose value the owner sets (tests, and hosts without events). */
export class SettableOnlineIndicator implements OnlineIndicator {
  private readonly callbacks = new Set<(online: boolean) => void>();

  constructor(private online = true) {}

  isOnline(): boolean {
    return this.online;
  }

  set(online: boolean): void {
    if (online === this.online) {
      return;
    }
    this.online = online;
    for (const callback of [...this.callbacks]) {
      callback(online);
    }
  }

  onChange(callback: (online: boolean) => void): () => void {
    this.callbacks.add(callback);
    return () => this.callbacks.delete(callback);
  }
}

function isOnlineEventSource(value: unknown): value is OnlineEventSource {
  const v = value as Partial<OnlineEventSource> | null;
  return (
    typeof v?.addEventListener === 'function' &&
    typeof v.removeEventListener === 'function' &&
    typeof (v.navigator as { onLine?: unknown } | undefined)?.onLine === 'boolean'
  );
}

/**
 * The page's global scope when it is a window; elsewhere (Node) an indicator
 * that stays online, so that nothing is held back where no network state exists.
 */
export function defaultOnlineIndicator(): OnlineIndicator {
  const scope = globalScope();
  return isOnlineEventSource(scope) ? onlineIndicatorFrom(scope) : new SettableOnlineIndicator(true);
}
