import { describe, expect, it } from 'vitest';
import { releaseNotesLines } from '../../src/components/account/releaseNotes';

describe('releaseNotesLines', () => {
  it('shows the section of the interface language with its markers removed', () => {
    const notes = '[es]\r\n# Novedades\n- algo\n\n[en]\n# News\n  * a **bold** word\nplain `code`\n';
    expect(releaseNotesLines(notes, 'en')).toEqual([
      { kind: 'heading', text: 'News' },
      { kind: 'item', text: 'a bold word' },
      { kind: 'text', text: 'plain code' },
    ]);
  });
  it.each([
    ['[es]\nuno\n[en]\ntwo', 'fr', ['two']],
    ['[es]\nuno', 'en', ['uno']],
    ['before\n\nmarkers', 'en', ['before', 'markers']],
    ['#no heading\n####### seven', 'en', ['#no heading', '####### seven']],
  ])('%j in %s', (notes, lang, texts) => {
    expect(releaseNotesLines(notes, lang).map((l) => l.text)).toEqual(texts);
  });
});
