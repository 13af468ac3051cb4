// The program's windows as the X server sees them (xwininfo, xprop, ImageMagick's import).
import { execFileSync } from 'node:child_process';

const run = (cmd, args, opts = {}) => execFileSync(cmd, args, { timeout: 10_000, maxBuffer: 64 << 20, ...opts });

// Top-level and nested windows with a name: [{id, name}].
export function namedWindows() {
  const out = run('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
  const windows = [];
  for (const line of out.split('\n')) {
    const m = /^\s*(0x[0-9a-f]+) "((?:[^"\\]|\\.)*)":/.exec(line);
    if (m) windows.push({ id: m[1], name: m[2] });
  }
  return windows;
}

export function windowsNamed(name) {
  return namedWindows()
    .filter((w) => w.name === name)
    .map((w) => w.id);
}

// Absolute position and size in physical pixels of the window `id`, and the map state ("IsViewable", "IsUnMapped").
export function geometry(id) {
  const out = run('xwininfo', ['-id', id], { encoding: 'utf8' });
  const num = (label) => {
    const m = new RegExp(`${label}:\\s+(-?\\d+)`).exec(out);
    if (!m) throw new Error(`xwininfo gave no ${label} for ${id}`);
    return Number(m[1]);
  };
  return {
    x: num('Absolute upper-left X'),
    y: num('Absolute upper-left Y'),
    width: num('Width'),
    height: num('Height'),
    mapState: /Map State:\s+(\S+)/.exec(out)?.[1] ?? '',
  };
}

// The atoms of a window's _NET_WM_STATE property (GTK writes it before mapping the window, also
// without a window manager), e.g. ["_NET_WM_STATE_ABOVE"].
export function netWmState(id) {
  const out = run('xprop', ['-id', id, '_NET_WM_STATE'], { encoding: 'utf8' });
  const m = /=\s*(.*)$/m.exec(out);
  return m
    ? m[1]
        .split(',')
        .map((s) => s.trim())
        .filter(Boolean)
    : [];
}

// The process that made the window (_NET_WM_PID, which GTK sets), or null.
export function windowPid(id) {
  const out = run('xprop', ['-id', id, '_NET_WM_PID'], { encoding: 'utf8' });
  const m = /=\s*(\d+)/.exec(out);
  return m ? Number(m[1]) : null;
}

// A PNG picture of the window's contents as the X server holds them.
export function grabWindow(id) {
  // png32: eight-bit RGBA whatever the picture holds (a plain one would become a 1-bit palette).
  return run('import', ['-window', id, 'png32:-']);
}
