// Display form of an accelerator text. Pure.

const ARROWS: Record<string, string> = { Up: '↑', Down: '↓', Left: '←', Right: '→' };

export function displayAccelerator(accelerator: string, locale: string): string {
  const english = locale.startsWith('en');
  return accelerator
    .split('+')
    .map((part) => {
      if (part in ARROWS) return ARROWS[part]!;
      if (part === 'PageUp') return english ? 'PgUp' : 'RePág';
      if (part === 'PageDown') return english ? 'PgDn' : 'AvPág';
      return part;
    })
    .join('+');
}
