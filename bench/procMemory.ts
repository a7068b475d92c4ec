// The memory of a process and its descendants, read from /proc (Linux).
import { readdirSync, readFileSync } from 'node:fs';

export interface ProcMemory {
  pid: number;
  name: string;
  rssKib: number;
  hwmKib: number;
  /** Proportional set size: shared pages split between the processes that map them. */
  pssKib: number;
}

function pssOf(pid: number): number {
  try {
    return parseInt(/^Pss:\s*(\d+)/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))?.[1] ?? '0', 10);
  } catch {
    return 0;
  }
}

function procStatus(pid: number): { name: string; ppid: number; rssKib: number; hwmKib: number } | null {
  try {
    const text = readFileSync(`/proc/${pid}/status`, 'utf8');
    const field = (k: string): string => new RegExp(`^${k}:\\s*(.*)$`, 'm').exec(text)?.[1] ?? '';
    return {
      name: field('Name'),
      ppid: Number(field('PPid')),
      rssKib: parseInt(field('VmRSS'), 10) || 0,
      hwmKib: parseInt(field('VmHWM'), 10) || 0,
    };
  } catch {
    return null; // gone meanwhile
  }
}

/** The process and all its descendants (WebKitWebProcess, WebKitNetworkProcess, …). */
export function processTree(root: number): ProcMemory[] {
  const parentOf = new Map<number, number>();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const status = procStatus(Number(entry));
    if (status) parentOf.set(Number(entry), status.ppid);
  }
  const tree = new Set<number>([root]);
  for (let grew = true; grew;) {
    grew = false;
    for (const [pid, ppid] of parentOf) {
      if (!tree.has(pid) && tree.has(ppid)) {
        tree.add(pid);
        grew = true;
      }
    }
  }
  const out: ProcMemory[] = [];
  for (const pid of tree) {
    const s = procStatus(pid);
    if (s) out.push({ pid, name: s.name, rssKib: s.rssKib, hwmKib: s.hwmKib, pssKib: pssOf(pid) });
  }
  return out;
}

/** PSS of the process and its descendants (KiB). */
export function treePssKib(root: number): number {
  return processTree(root).reduce((sum, p) => sum + p.pssKib, 0);
}
