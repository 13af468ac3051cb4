// Rules for the values the page keeps in local storage. Pure; state/storage.ts does the access.

export const STORAGE_KEYS = {
  locale: 'velmora.locale',
  theme: 'velmora.theme',
  welcomeIntro: 'velmora.welcomeIntro',
  firstRun: 'velmora.firstRun',
  noticesRead: 'velmora.noticesRead',
  noticesAnnounced: 'velmora.noticesAnnounced',
  trayHintSeen: 'velmora.trayHintSeen',
  sidebarCollapsed: 'velmora.sidebarCollapsed',
  practiceScript: 'velmora.practiceScript',
} as const;

// A JSON array of texts; anything that does not parse or is not an array is empty.
export function parseTextList(value: string | null): string[] {
  if (value === null) return [];
  try {
    const parsed: unknown = JSON.parse(value);
    return Array.isArray(parsed) ? parsed.filter((v): v is string => typeof v === 'string') : [];
  } catch {
    return [];
  }
}

// 1 to 15 decimal digits, above 0.
export function parsePracticeScript(value: string | null): number | null {
  if (value === null || !/^[0-9]{1,15}$/.test(value)) return null;
  const id = Number(value);
  return id > 0 ? id : null;
}
