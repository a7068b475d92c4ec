// Work the first screen (sign-in) does not need: queued during start-up and
// run once the page has marked itself ready, in the order it was queued, one
// task after the other so that the first frame and the operator's first
// input come in between. Work queued later runs on the next turn.

type Task = () => void;

const queue: Task[] = [];
let released = false;

function runNext(): void {
  const task = queue.shift();
  if (!task) return;
  try {
    task();
  } catch (e) {
    console.error('[Desktop] Tarea de inicio falló:', e);
  }
  if (queue.length > 0) setTimeout(runNext, 0);
}

/** Runs `task` after the page's ready mark (at once on a later turn once it has passed). */
export function afterReady(task: Task): void {
  queue.push(task);
  if (released && queue.length === 1) setTimeout(runNext, 0);
}

/** The page is ready: the queued work starts on the next turn. */
export function releaseAfterReady(): void {
  if (released) return;
  released = true;
  if (queue.length > 0) setTimeout(runNext, 0);
}

/** Runs `task` once `element` is first shown (no longer `hidden`); at once when it is already. */
export function whenShown(element: HTMLElement, task: Task): void {
  if (!element.hidden) {
    task();
    return;
  }
  const observer = new MutationObserver(() => {
    if (element.hidden) return;
    observer.disconnect();
    task();
  });
  observer.observe(element, { attributes: true, attributeFilter: ['hidden'] });
}
