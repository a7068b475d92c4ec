// Keyboard shortcuts of the logger view. Alt with a letter never types text,
// so the shortcuts work from inside any field. AltGr, which types "@" or "#"
// on Spanish and Latin American layouts, gives those characters as the key
// (or comes with Ctrl), never a plain letter, so it never fires one. They
// are quiet while a dialog is open or another view is shown. Each target
// states its shortcut in `aria-keyshortcuts` and in its hint.
import { dialogOpen } from './dialog';
import { elements, type ElementId } from './ids';

export interface Shortcut {
  /** The letter of the key, as the layout labels it. */
  letter: string;
  /** As shown to the operator and in aria-keyshortcuts. */
  label: string;
  target: ElementId;
  /** "focus" puts the focus on the target; "click" acts as a click on it. */
  action: 'focus' | 'click';
}

export const SHORTCUTS: readonly Shortcut[] = [
  { letter: 'i', label: 'Alt+I', target: 'qso-cazador', action: 'focus' },
  { letter: 'f', label: 'Alt+F', target: 'qso-filtro-cazador', action: 'focus' },
  { letter: 'e', label: 'Alt+E', target: 'btn-adif-export', action: 'click' },
  { letter: 'c', label: 'Alt+C', target: 'cat-status-btn', action: 'click' },
];

function onKeydown(event: KeyboardEvent): void {
  if (!event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
  const shortcut = SHORTCUTS.find((s) => s.letter === event.key.toLowerCase());
  const el = elements();
  if (!shortcut || el['view-logger'].hidden || dialogOpen()) return;
  const target = el[shortcut.target] as HTMLElement;
  event.preventDefault();
  if (shortcut.action === 'click') {
    if (!(target as HTMLButtonElement).disabled) target.click();
  } else {
    target.focus();
  }
}

/** Marks each target with its shortcut and starts listening. */
export function installShortcuts(): void {
  const el = elements();
  for (const s of SHORTCUTS) {
    const target = el[s.target] as HTMLElement;
    target.setAttribute('aria-keyshortcuts', s.label);
    target.title = target.title ? `${target.title} (${s.label})` : s.label;
  }
  document.addEventListener('keydown', onKeydown);
}
