// Profile rules of the main frame. Pure.
import type { Profile, ProfileData, Shortcuts, TrayLabels, TrayModel } from './types';

export type ProfilePatch = Partial<ProfileData>;

export function activeProfile(profiles: readonly Profile[], activeId: number | null): Profile | null {
  return profiles.find((p) => p.id === activeId) ?? profiles[0] ?? null;
}

export interface PendingEdit {
  id: number;
  data: ProfileData;
}

// A patch lands on the pending edit of the same profile, else on the profile's stored data.
export function mergeEdit(pending: PendingEdit | null, profile: Profile, patch: ProfilePatch): PendingEdit {
  const base = pending && pending.id === profile.id ? pending.data : profile.data;
  return { id: profile.id, data: { ...base, ...patch } };
}

type Fields = Record<string, unknown>;
const isFields = (v: unknown): v is Fields => typeof v === 'object' && v !== null && !Array.isArray(v);
const same = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

// An edit made on top of a record the store then refused, moved onto the stored record: only the
// fields the later edit changed itself are carried over, so nothing refused comes along.
export function rebaseEdit(stored: ProfileData, refused: ProfileData, later: ProfileData): ProfileData {
  const out: Fields = { ...stored };
  for (const [k, l] of Object.entries(later)) {
    const r: unknown = (refused as unknown as Fields)[k];
    const s = out[k];
    if (same(l, r)) continue;
    if (isFields(l) && isFields(r) && isFields(s)) {
      const fields: Fields = { ...s };
      for (const [f, v] of Object.entries(l)) if (!same(v, r[f])) fields[f] = v;
      out[k] = fields;
    } else {
      out[k] = l;
    }
  }
  return out as unknown as ProfileData;
}

export function replaceData(profiles: readonly Profile[], id: number, data: ProfileData): Profile[] {
  return profiles.map((p) => (p.id === id ? { ...p, data } : p));
}

export function trayModel(
  labels: TrayLabels,
  profiles: readonly Profile[],
  active: Profile | null,
  shortcuts: Shortcuts,
  isProtected: boolean,
  reading: boolean,
): TrayModel {
  return {
    labels,
    startKeys: shortcuts.start,
    pauseKeys: shortcuts.pause,
    profiles: profiles.map((p) => ({ id: p.id, name: p.name })),
    activeProfile: active ? active.id : null,
    protected: isProtected,
    reading,
  };
}
