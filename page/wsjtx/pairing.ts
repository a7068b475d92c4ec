// WSJT-X and JTDX announce each completed contact twice, as a QSO Logged and
// as a Logged ADIF, back to back. The first of the two makes the QSO; the
// second is recognised here as the same contact (same sender, same call
// sign, time on within a minute, and the same band where both say one) and
// dropped: the station worked again on another band within that minute, as
// a band-hopping hunter does on FT4, is a new QSO. Contacts are remembered for a
// while and up to a bound, as the twin arrives within milliseconds.

import type { WsjtxContact } from './mapping';

export const SAME_CONTACT_WINDOW_MS = 60_000;
const REMEMBERED_CONTACTS = 256;
const REMEMBERED_FOR_MS = 10 * 60_000;

interface Seen {
  programa: string;
  indicativo: string;
  /** '' when the message gave no frequency or band. */
  banda: string;
  inicio: number | null;
  at: number;
}

export class ContactPairing {
  private seen: Seen[] = [];

  /**
   * True when the contact was already announced (its twin arrived first);
   * otherwise remembers it and gives false. `now` is the receiving time in ms.
   */
  isRepeat(contact: WsjtxContact, now: number): boolean {
    this.seen = this.seen.filter((s) => now - s.at <= REMEMBERED_FOR_MS);
    const inicio = contact.inicio?.getTime() ?? null;
    const repeat = this.seen.some(
      (s) =>
        s.programa === contact.programa &&
        s.indicativo === contact.indicativoCazador &&
        (s.banda === '' || contact.banda === '' || s.banda === contact.banda) &&
        (s.inicio === null || inicio === null
          ? s.inicio === inicio
          : Math.abs(s.inicio - inicio) <= SAME_CONTACT_WINDOW_MS),
    );
    if (!repeat) {
      this.seen.push({
        programa: contact.programa,
        indicativo: contact.indicativoCazador,
        banda: contact.banda,
        inicio,
        at: now,
      });
      if (this.seen.length > REMEMBERED_CONTACTS) {
        this.seen.shift();
      }
    }
    return repeat;
  }
}
