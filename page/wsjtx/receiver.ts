// The page's side of the WSJT-X/JTDX listener: each message the host hands
// over is read, Heartbeats and Statuses are reported, and each logged contact
// (after dropping the twin of a QSO Logged / Logged ADIF pair) goes into the
// activation and station open in the logger through the same save as a typed
// QSO, or into the inbox with the reason. Messages are handled one at a time,
// in arrival order. The page's situation and its actions are passed in.

import { errorMessage } from '../cloud/errors';
import { contactFromLoggedAdif, contactFromQsoLogged, type WsjtxContact } from './mapping';
import { programName, readWsjtxMessage, type WsjtxStatus } from './messages';
import { ContactPairing } from './pairing';
import { waitingReason, type LoggerContext, type WaitReason } from './intake';

/** A save's outcome: saved (with the duplicate warning, when it repeats a listed QSO), or refused by a check. */
export type SaveOutcome = { ok: true; duplicateText: string | null } | { ok: false; texto: string };

export interface ReceiverDeps {
  /** What the logger has open now. */
  context(): LoggerContext;
  /** A new QSO id, for a contact kept in the inbox. */
  newQsoId(): string;
  /**
   * Saves contacts as new QSOs of the open activation and station, with the
   * form's checks and its local-first save, without touching the form; one
   * outcome per contact, in order. A check that refuses one gives its text.
   */
  saveContacts(contacts: readonly WsjtxContact[]): Promise<SaveOutcome[]>;
  /** Keeps a contact in the inbox. */
  addWaiting(qsoId: string, contact: WsjtxContact, receivedAt: Date): Promise<void>;
  /** A contact was saved, or put in the inbox for `reason`. */
  saved(contact: WsjtxContact, duplicateText: string | null): void;
  waiting(contact: WsjtxContact, reason: WaitReason): void;
  /** Saving and keeping both failed (the local database is failing): the contact could not be kept. */
  lost(contact: WsjtxContact, error: string): void;
  /** Any message was heard from a program. */
  heard(programa: string, at: Date): void;
  status(message: WsjtxStatus): void;
  now(): Date;
}

interface Arrival {
  contact: WsjtxContact;
  at: Date;
}

export class WsjtxReceiver {
  private readonly pairing = new ContactPairing();
  private pending: Arrival[] = [];
  private draining: Promise<void> | null = null;

  constructor(private readonly deps: ReceiverDeps) {}

  /**
   * Takes one event payload. Returns a promise that settles once every
   * contact received so far has been placed (callers need not wait).
   */
  receive(payload: unknown): Promise<void> {
    const message = readWsjtxMessage(payload);
    if (message === null) {
      return this.idle();
    }
    const at = this.deps.now();
    this.deps.heard(programName(message), at);
    let contact: WsjtxContact | null = null;
    switch (message.type) {
      case 'heartbeat':
        return this.idle();
      case 'status':
        this.deps.status(message);
        return this.idle();
      case 'qso_logged':
        contact = contactFromQsoLogged(message);
        break;
      case 'logged_adif':
        contact = contactFromLoggedAdif(message);
        break;
    }
    // The twin of a contact already received is dropped at once, before any
    // waiting, so that a pair arriving back to back makes one QSO.
    if (contact === null || this.pairing.isRepeat(contact, at.getTime())) {
      return this.idle();
    }
    this.pending.push({ contact, at });
    this.draining ??= this.drain().finally(() => {
      this.draining = null;
    });
    return this.draining;
  }

  private idle(): Promise<void> {
    return this.draining ?? Promise.resolve();
  }

  /**
   * Places what has arrived, in arrival order: the messages the host handed
   * over together (in one evaluation) make the first group, and everything
   * that arrived while a group was being placed goes as the next, so that a
   * burst costs one local write rather than one per contact.
   */
  private async drain(): Promise<void> {
    // The rest of the host's messages delivered with this one are read
    // before the microtask runs; they join this contact's group.
    await Promise.resolve();
    while (this.pending.length > 0) {
      const group = this.pending;
      this.pending = [];
      await this.place(group);
    }
  }

  private async place(group: readonly Arrival[]): Promise<void> {
    const context = this.deps.context();
    const toSave: Arrival[] = [];
    const toKeep: Array<{ arrival: Arrival; reason: WaitReason }> = [];
    for (const arrival of group) {
      const reason = waitingReason(arrival.contact, context);
      if (reason === null) toSave.push(arrival);
      else toKeep.push({ arrival, reason });
    }
    if (toSave.length > 0) {
      let outcomes: SaveOutcome[];
      try {
        outcomes = await this.deps.saveContacts(toSave.map((a) => a.contact));
      } catch (e) {
        // A save that failed for another reason than its checks: keep the
        // contacts in the inbox if the database lets us.
        const texto = errorMessage(e, 'Error al guardar el QSO.');
        outcomes = toSave.map(() => ({ ok: false, texto }));
      }
      toSave.forEach((arrival, i) => {
        const outcome = outcomes[i] ?? { ok: false, texto: 'Error al guardar el QSO.' };
        if (outcome.ok) this.deps.saved(arrival.contact, outcome.duplicateText);
        else toKeep.push({ arrival, reason: { motivo: 'no_guardado', texto: outcome.texto } });
      });
    }
    for (const { arrival, reason } of toKeep) {
      try {
        await this.deps.addWaiting(this.deps.newQsoId(), arrival.contact, arrival.at);
        this.deps.waiting(arrival.contact, reason);
      } catch (e) {
        this.deps.lost(arrival.contact, errorMessage(e, 'Error de la base local.'));
      }
    }
  }
}
