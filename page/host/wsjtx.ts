// The host's WSJT-X/JTDX listener: start (or reconfigure) and stop it, and
// hear each message it decodes. These two operations and the event are the
// host's additions for digital-mode logging.
import { invoke, listen, type Unlisten } from './bridge';
import { HOST_EVENTS } from './events';

export interface WsjtxListening {
  address: string;
  port: number;
  multicast: boolean;
}

/**
 * Listens on `address` (a unicast IPv4 address such as 127.0.0.1, or a
 * multicast group such as 239.255.0.1) and `port`, replacing what it listened
 * on before. Rejects with a Spanish text (a port already in use, an address
 * that is not valid); the listener is then stopped.
 */
export function startWsjtxListener(address: string, port: number): Promise<WsjtxListening> {
  return invoke<WsjtxListening>('wsjtx.start', { address, port });
}

export function stopWsjtxListener(): Promise<null> {
  return invoke<null>('wsjtx.stop');
}

/** Calls `handler` with each decoded message's payload (read it with readWsjtxMessage). */
export function onWsjtxMessage(handler: (payload: unknown) => void): Promise<Unlisten> {
  return listen<unknown>(HOST_EVENTS.wsjtxMessage, (event) => handler(event.payload));
}
