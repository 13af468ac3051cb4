// Build-time data of this version: its release notes and its news entries.
import news from '../../data/news.json';
import notes from '../../data/release-notes.json';
import type { NewsEntry } from '../../lib/onboarding';

export const NEWS: readonly NewsEntry[] = news;
export const RELEASE_NOTES: Readonly<Record<string, string>> = notes;
