// The page-wide state: held for the page's lifetime, never persisted. Every
// view reads and writes it here; nothing else in the page is shared between views.
import type { UserProfile } from '../cloud/records';
import type { ActivationEntry, CatConnection, QsoListItem } from './types';

/** The signed-in user's profile as the views read it: only its call sign. */
export type ProfileSeen = Pick<UserProfile, 'indicativo'>;

export interface PageState {
  /** The signed-in user's profile; its `indicativo` is the operator's own call sign. */
  currentProfile: ProfileSeen | null;
  /** The activation open in the logger. */
  selectedActivation: ActivationEntry | null;
  /** The activating station call sign for which QSOs are logged. */
  selectedStation: string | null;
  /** The QSO loaded into the form for editing. */
  editingQso: QsoListItem | null;
  /** The one CAT connection object, created at load. */
  catController: CatConnection | null;
  /** The QSO list in display order, and its filter text. */
  qsoList: QsoListItem[];
  qsoFilter: string;
  /** Numbers call-sign lookups; an answer whose number is no longer current is dropped. */
  lookupSeq: number;
  /** QSOs waiting in the local queue. */
  pendingCount: number;
  /** The rig model catalogue of the CAT panel. */
  modelCatalogue: unknown[];
}

function initialState(): PageState {
  return {
    currentProfile: null,
    selectedActivation: null,
    selectedStation: null,
    editingQso: null,
    catController: null,
    qsoList: [],
    qsoFilter: '',
    lookupSeq: 0,
    pendingCount: 0,
    modelCatalogue: [],
  };
}

export const state: PageState = initialState();

/** Puts the state back as at load (tests build a fresh page per case). */
export function resetState(): void {
  Object.assign(state, initialState());
}

/** The operator's own call sign: the profile's `indicativo`, trimmed and upper-cased. */
export function ownCallsign(): string {
  const own = state.currentProfile?.indicativo;
  return typeof own === 'string' ? own.trim().toUpperCase() : '';
}

/** What an asynchronous answer was asked for: the account (its profile), the activation and the station. */
export interface AskedFor {
  profile: ProfileSeen | null;
  activationId: string | null;
  station: string | null;
}

export function askedFor(): AskedFor {
  return {
    profile: state.currentProfile,
    activationId: state.selectedActivation?.id ?? null,
    station: state.selectedStation,
  };
}

/** Whether an answer asked for then still belongs to what is open now (else it is dropped). */
export function stillCurrent(asked: AskedFor): boolean {
  const now = askedFor();
  return now.profile === asked.profile && now.activationId === asked.activationId && now.station === asked.station;
}
