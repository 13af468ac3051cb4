// Rules of the models section: the catalogue entries and the assistant plan as the native side
// reports them, sizes and percentages. Pure; every page part reads these answers through here.

export type ModelTier = 'live' | 'accurate' | 'assistant';
export type InstallState = 'installed' | 'partial' | 'missing' | 'unavailable';

export interface CatalogEntry {
  id: string;
  tier: ModelTier;
  language: string | null;
  totalBytes: number;
  downloading: boolean;
  state: InstallState;
  credit: string;
}

export interface AiPlan {
  ramBytes: number;
  gpus: { name: string; vramBytes: number }[];
  gpu: string | null;
  disabled: 'not_enough_ram' | null;
  recommended: string | null;
  allowed: string[];
}

const TIERS: readonly string[] = ['live', 'accurate', 'assistant'];
const STATES: readonly string[] = ['installed', 'partial', 'missing', 'unavailable'];

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);
const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) && v >= 0 ? v : 0);

// Null when the answer is not a list of entries; entries that do not read are left out.
export function catalogOf(value: unknown): CatalogEntry[] | null {
  if (!Array.isArray(value)) return null;
  const out: CatalogEntry[] = [];
  for (const m of value) {
    if (!isObj(m) || typeof m.id !== 'string' || typeof m.tier !== 'string' || !TIERS.includes(m.tier)) continue;
    const state =
      isObj(m.status) && typeof m.status.state === 'string' && STATES.includes(m.status.state)
        ? m.status.state
        : 'missing';
    out.push({
      id: m.id,
      tier: m.tier as ModelTier,
      language: typeof m.language === 'string' ? m.language : null,
      totalBytes: num(m.totalBytes),
      downloading: m.downloading === true,
      state: state as InstallState,
      credit: typeof m.credit === 'string' ? m.credit : '',
    });
  }
  return out;
}

export function planOf(value: unknown): AiPlan | null {
  if (!isObj(value) || !isObj(value.hardware) || !Array.isArray(value.allowed)) return null;
  const gpus = Array.isArray(value.hardware.gpus) ? value.hardware.gpus : [];
  return {
    ramBytes: num(value.hardware.ramBytes),
    gpus: gpus
      .filter(isObj)
      .map((g) => ({ name: typeof g.name === 'string' ? g.name : '', vramBytes: num(g.vramBytes) })),
    gpu: typeof value.gpu === 'string' ? value.gpu : null,
    disabled: value.disabled === 'not_enough_ram' ? 'not_enough_ram' : null,
    recommended: typeof value.recommended === 'string' ? value.recommended : null,
    allowed: value.allowed.filter((id): id is string => typeof id === 'string'),
  };
}

// Whole megabytes, rounded up: 1,000,001 bytes are 2 MB.
export function sizeMegabytes(bytes: number): number {
  return Math.ceil(bytes / 1_000_000);
}

export function downloadPercent(downloaded: number, total: number): number {
  if (!(total > 0)) return 0;
  return Math.min(100, Math.max(0, Math.floor((downloaded * 100) / total)));
}

// Memory in GiB with one decimal, written the way the locale writes numbers.
export function ramGigabytes(bytes: number, locale: string): string {
  return new Intl.NumberFormat(locale, { minimumFractionDigits: 1, maximumFractionDigits: 1 }).format(bytes / 2 ** 30);
}

export type RowAction = 'cancel' | 'remove' | 'resume' | 'download' | null;

export function rowAction(entry: CatalogEntry): RowAction {
  if (entry.downloading) return 'cancel';
  if (entry.state === 'installed') return 'remove';
  if (entry.state === 'partial') return 'resume';
  if (entry.state === 'missing') return 'download';
  return null;
}

const NAMED: readonly string[] = ['fastconformer-es', 'fastconformer-en', 'parakeet-v3', 'gemma-4-e2b', 'gemma-4-e4b'];

export function hasDisplayName(id: string): boolean {
  return NAMED.includes(id);
}
