// The page's side of the WSJT-X/JTDX listener: each message the host hands
// over is read, Heartbeats and Statuses are reported, and each logged contact
// (after dropping the twin of a QSO Logged / Logged ADIF pair) goes into the
// activation and station open in the logger through the same save as a typed
// QSO, or into the inbox with the reason. Messages are handled one at a time,
// in arrival order. The page's situation and its actions are passed in.

import { messageOr } from '../ui/errors';
import { contactFromLoggedAdif, contactFromQsoLogged, type WsjtxContact } from './mapping';
import { programName, readWsjtxMessage, type WsjtxStatus } from './messages';
import { ContactPairing } from './pairing';
import { waitingReason, type LoggerContext, type WaitReason } from './intake';

/** A save's outcome: saved (with the duplicate warning, when it repeats a listed QSO), or refused by a check. */
export type SaveOutcome = { ok: true; duplicateText: string | null } | { ok: false; texto: string };

export interface ReceiverDeps {
  /** What the logger has open now. */
  context(): LoggerContext;
  /** A new QSO id (the id the QSO keeps locally and in the cloud). */
  newQsoId(): string;
  /**
   * Saves the contact as a new QSO of the open activation and station, with
   * the form's checks and its local-first save, without touching the form.
   * A check that refuses it gives its text.
   */
  saveContact(qsoId: string, contact: WsjtxContact): Promise<SaveOutcome>;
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

export class WsjtxReceiver {
  private readonly pairing = new ContactPairing();
  private queue: Promise<void> = Promise.resolve();

  constructor(private readonly deps: ReceiverDeps) {}

  /**
   * Takes one event payload. Returns the promise of its handling (callers
   * need not wait: the next message is handled after this one anyway).
   */
  receive(payload: unknown): Promise<void> {
    const message = readWsjtxMessage(payload);
    if (message === null) {
      return this.queue;
    }
    const at = this.deps.now();
    this.deps.heard(programName(message), at);
    let contact: WsjtxContact | null = null;
    switch (message.type) {
      case 'heartbeat':
        return this.queue;
      case 'status':
        this.deps.status(message);
        return this.queue;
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
      return this.queue;
    }
    const arrived = contact;
    this.queue = this.queue.then(() => this.place(arrived, at));
    return this.queue;
  }

  private async place(contact: WsjtxContact, at: Date): Promise<void> {
    const id = this.deps.newQsoId();
    let reason = waitingReason(contact, this.deps.context());
    try {
      if (reason === null) {
        const outcome = await this.deps.saveContact(id, contact);
        if (outcome.ok) {
          this.deps.saved(contact, outcome.duplicateText);
          return;
        }
        reason = { motivo: 'no_guardado', texto: outcome.texto };
      }
      await this.deps.addWaiting(id, contact, at);
      this.deps.waiting(contact, reason);
    } catch (e) {
      // A save that failed for another reason than its checks: keep the
      // contact in the inbox if the database lets us.
      try {
        await this.deps.addWaiting(id, contact, at);
        this.deps.waiting(contact, { motivo: 'no_guardado', texto: messageOr(e, 'Error al guardar el QSO.') });
      } catch (again) {
        this.deps.lost(contact, messageOr(again, 'Error de la base local.'));
      }
    }
  }
}
