// The memory of the program and the processes it started, read from /proc.
import { readdirSync, readFileSync } from 'node:fs';

// `root` and every process below it.
export function processTree(root) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {
      // gone
    }
  }
  const out = [];
  for (const todo = [root]; todo.length > 0;) {
    const pid = todo.pop();
    out.push(pid);
    todo.push(...(children.get(pid) ?? []));
  }
  return out;
}

// Resident and proportional set sizes in MiB, summed over `pids`, with each process's share.
export function memoryOf(pids) {
  const total = { rss: 0, pss: 0, parts: [] };
  for (const pid of pids) {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(rollup)?.[1] ?? 0) / 1024;
      const name = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      const part = { name, rss: field('Rss'), pss: field('Pss') };
      total.rss += part.rss;
      total.pss += part.pss;
      if (part.rss > 1) total.parts.push(part);
    } catch {
      // gone, or a kernel thread
    }
  }
  return total;
}
