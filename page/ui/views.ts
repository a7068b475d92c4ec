// Switching between the three views: exactly one element of class `view` is shown.

export type ViewName = 'login' | 'activacion' | 'logger';

/** Shows `view-{name}` and hides every other view. */
export function showView(name: ViewName): void {
  const target = `view-${name}`;
  for (const view of Array.from(document.querySelectorAll<HTMLElement>('.view'))) {
    view.hidden = view.id !== target;
  }
}
