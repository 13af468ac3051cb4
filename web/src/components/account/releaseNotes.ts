// Release notes as short lines for the update banner and the what's-new dialog. Pure.

import { isBlank, trimText, WHITE_SPACE_CLASS } from '../../lib/text';

export interface NotesLine {
  kind: 'heading' | 'item' | 'text';
  text: string;
}

const WS = `[${WHITE_SPACE_CLASS}]`;
const MARKER = new RegExp(`^${WS}*\\[(es|en)\\]${WS}*$`, 'u');
const HEADING = new RegExp(`^${WS}*#{1,6}${WS}+`, 'u');
const ITEM = new RegExp(`^${WS}*[-*+]${WS}+`, 'u');

function stripEmphasis(s: string): string {
  return s
    .replace(/\*\*(.+?)\*\*/g, '$1')
    .replace(/__(.+?)__/g, '$1')
    .replace(/\*(.+?)\*/g, '$1')
    .replace(/_(.+?)_/g, '$1')
    .replace(/`(.+?)`/g, '$1');
}

// The section of `language`, else "en", else the first section, else the lines before any marker.
export function releaseNotesLines(notes: string, language: string): NotesLine[] {
  const unnamed: string[] = [];
  const sections: { lang: string; lines: string[] }[] = [];
  for (const raw of notes.split('\n')) {
    const line = raw.endsWith('\r') ? raw.slice(0, -1) : raw;
    const m = MARKER.exec(line);
    const current = sections[sections.length - 1];
    if (m) {
      sections.push({ lang: m[1] ?? '', lines: [] });
    } else if (current) {
      current.lines.push(line);
    } else {
      unnamed.push(line);
    }
  }
  const chosen = sections.find((s) => s.lang === language) ?? sections.find((s) => s.lang === 'en') ?? sections[0];
  const lines = chosen ? chosen.lines : unnamed;
  const out: NotesLine[] = [];
  for (const line of lines) {
    if (isBlank(line)) continue;
    let kind: NotesLine['kind'] = 'text';
    let rest = line;
    if (HEADING.test(rest)) {
      kind = 'heading';
      rest = rest.replace(HEADING, '');
    } else if (ITEM.test(rest)) {
      kind = 'item';
      rest = rest.replace(ITEM, '');
    }
    out.push({ kind, text: trimText(stripEmphasis(rest)) });
  }
  return out;
}
