// Modal dialogs for keyboard users: a dialog takes the focus when it opens,
// keeps Tab and Shift+Tab inside itself, makes the page behind it inert, and
// gives the focus back to the control that opened it when it closes. Escape
// closes only a dialog that says how (`onEscape`); for the others it does
// nothing. Each dialog module keeps its own buttons and backdrop handling and
// calls openDialog/closeDialog around its `hidden` flag.

export interface DialogOptions {
  /**
   * What takes the focus on opening; by default the first control other than
   * the close cross, else the dialog box itself.
   */
  initialFocus?: () => HTMLElement | null;
  /** Escape while this dialog is on top; absent: Escape does not close it. */
  onEscape?: () => void;
  /**
   * Where the focus goes on closing when the control that opened it is gone
   * or cannot take it (a list row redrawn meanwhile); gives the element it
   * focused, or null.
   */
  returnFocus?: () => HTMLElement | null;
}

interface OpenDialog {
  modal: HTMLElement;
  options: DialogOptions;
  opener: HTMLElement | null;
  /** The elements this dialog made inert (and only those: others were already). */
  inerted: Element[];
}

const FOCUSABLE = [
  'a[href]',
  'button',
  'input:not([type="hidden"])',
  'select',
  'textarea',
  'summary',
  '[tabindex]',
].join(', ');

const stack: OpenDialog[] = [];
let listening = false;

function isHidden(element: Element): boolean {
  return element.closest('[hidden]') !== null;
}

/** Whether the element can take the focus by Tab now. */
function tabbable(element: HTMLElement): boolean {
  if ((element as HTMLButtonElement).disabled) return false;
  if (element.getAttribute('tabindex') === '-1') return false;
  if (isHidden(element)) return false;
  // Only the summary of a closed <details> is reachable.
  const details = element.parentElement?.closest('details');
  if (details && !details.open && element.closest('summary')?.parentElement !== details) return false;
  return true;
}

/** The controls of a dialog that Tab walks through, in document order. */
export function tabbableIn(container: HTMLElement): HTMLElement[] {
  return Array.from(container.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(tabbable);
}

/** The dialog's box (role "dialog"), which takes the focus when it has no control. */
function boxOf(modal: HTMLElement): HTMLElement {
  const box = modal.querySelector<HTMLElement>('[role="dialog"]') ?? modal;
  if (!box.hasAttribute('tabindex')) box.setAttribute('tabindex', '-1');
  return box;
}

function top(): OpenDialog | undefined {
  return stack[stack.length - 1];
}

function onKeydown(event: KeyboardEvent): void {
  const open = top();
  if (!open) return;
  if (event.key === 'Escape') {
    event.preventDefault();
    event.stopImmediatePropagation();
    open.options.onEscape?.();
    return;
  }
  if (event.key !== 'Tab') return;
  const controls = tabbableIn(open.modal);
  const box = boxOf(open.modal);
  const active = document.activeElement;
  event.preventDefault();
  if (controls.length === 0) {
    box.focus();
    return;
  }
  const at = active instanceof HTMLElement ? controls.indexOf(active) : -1;
  let next: number;
  if (at < 0) next = event.shiftKey ? controls.length - 1 : 0;
  else next = (at + (event.shiftKey ? -1 : 1) + controls.length) % controls.length;
  controls[next]!.focus();
}

/** A click or focus that lands outside the top dialog is brought back into it. */
function onFocusIn(event: FocusEvent): void {
  const open = top();
  if (!open || !(event.target instanceof Node) || open.modal.contains(event.target)) return;
  (tabbableIn(open.modal)[0] ?? boxOf(open.modal)).focus();
}

function listen(): void {
  if (listening) return;
  listening = true;
  // Capture phase: the dialog decides before any field's own key handler.
  document.addEventListener('keydown', onKeydown, true);
  document.addEventListener('focusin', onFocusIn, true);
}

/** Shows a dialog (its `hidden` flag off) as the modal on top. */
export function openDialog(modal: HTMLElement, options: DialogOptions = {}): void {
  if (stack.some((d) => d.modal === modal)) {
    modal.hidden = false;
    return;
  }
  listen();
  const active = document.activeElement;
  const opener = active instanceof HTMLElement && active !== document.body && !modal.contains(active) ? active : null;
  const inerted: Element[] = [];
  for (const sibling of Array.from(document.body.children)) {
    if (sibling === modal || sibling.tagName === 'SCRIPT' || sibling.hasAttribute('inert')) continue;
    sibling.setAttribute('inert', '');
    inerted.push(sibling);
  }
  stack.push({ modal, options, opener, inerted });
  modal.hidden = false;
  const first =
    options.initialFocus?.() ?? tabbableIn(modal).find((c) => !c.classList.contains('modal__x')) ?? boxOf(modal);
  first.focus();
}

/** Hides a dialog and gives the focus back to what opened it. */
export function closeDialog(modal: HTMLElement): void {
  modal.hidden = true;
  const at = stack.findIndex((d) => d.modal === modal);
  if (at < 0) return;
  const [closed] = stack.splice(at, 1);
  for (const element of closed!.inerted) element.removeAttribute('inert');
  // A dialog closed under another one leaves the focus where it is.
  if (at !== stack.length) return;
  const opener = closed!.opener;
  if (opener && opener.isConnected && tabbable(opener)) {
    opener.focus();
    if (document.activeElement === opener) return;
  }
  closed!.options.returnFocus?.();
}

/** Whether any dialog is open (page-wide shortcuts stay quiet meanwhile). */
export function dialogOpen(): boolean {
  return stack.length > 0;
}

/** Forgets every open dialog (a test that rebuilds the page calls it). */
export function forgetDialogs(): void {
  stack.length = 0;
}
