// Profile rules of the main frame. Pure.
import type { Profile, ProfileData, Shortcuts, TrayLabels, TrayModel } from './types';
import { trimText } from './feedback';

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

// What keeps a new profile name from being saved: nothing but white space, or the name of another
// profile (letter case aside). Null when it can be sent.
export function renameProblem(profiles: readonly Profile[], id: number, name: string): 'empty' | 'taken' | null {
  const wanted = trimText(name);
  if (wanted === '') return 'empty';
  const folded = wanted.toLocaleLowerCase();
  return profiles.some((p) => p.id !== id && trimText(p.name).toLocaleLowerCase() === folded) ? 'taken' : null;
}
