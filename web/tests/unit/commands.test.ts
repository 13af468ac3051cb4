import { describe, expect, it } from 'vitest';
import { api, onDataLocked } from '../../src/bridge/commands';
import { ListenerScope } from '../../src/bridge/events';
import { answerWith, calls, listeners, useFakeBridge } from './fakeBridge';

useFakeBridge();

describe('command wrappers', () => {
  it.each([
    [() => api.assistantRun('ideas', 'text'), 'assistant_run', { task: 'ideas', text: 'text', ratioPermille: null }],
    [() => api.assistantFitPlan('t'), 'assistant_fit_plan', { text: 't', targetSecs: null }],
    [() => api.proposalCompare('a', 'b'), 'proposal_compare', { original: 'a', proposed: 'b', unit: null }],
    [
      () => api.privacySave(true, false, true),
      'privacy_save',
      { usageStats: true, errorReports: false, surveys: true },
    ],
    [() => api.scriptUpdate(3, 'T', 'B', 'table'), 'script_update', { id: 3, title: 'T', body: 'B', base: 'table' }],
    [() => api.trayGate({ open: 'o', quit: 'q' }), 'tray_gate', { gate: { open: 'o', quit: 'q' } }],
    [() => api.prefsGet(), 'prefs_get', {}],
    [() => api.recognitionLang(null, 'es'), 'recognition_lang', { scriptId: null, interfaceLocale: 'es' }],
  ] as const)('%#: sends exactly its keys', async (call, name, args) => {
    await call();
    expect(calls).toEqual([{ name, args }]);
    expect(Object.keys(calls[0]!.args)).toEqual(Object.keys(args));
  });

  it.each([
    [null, null],
    ['data_locked', 'data_locked'],
    ['something else', 'data_unavailable'],
  ])('startup_status answer %s reaches the views as %s', async (raw, expected) => {
    answerWith(() => Promise.resolve(raw));
    await expect(api.startupStatus()).resolves.toBe(expected);
  });

  it('passes a failure text through untouched', async () => {
    answerWith(() => Promise.reject('sign_in_required'));
    await expect(api.scriptsList('')).rejects.toBe('sign_in_required');
  });
});

describe('a failure no view handles', () => {
  // Node's own report of an unhandled rejection stands for the page's: the runner's handler is
  // set aside while the case listens.
  const unhandled = async (act: () => void) => {
    const seen: unknown[] = [];
    const runner = process.listeners('unhandledRejection');
    process.removeAllListeners('unhandledRejection');
    const mine = (reason: unknown) => seen.push(reason);
    process.on('unhandledRejection', mine);
    try {
      act();
      await new Promise((r) => setTimeout(r, 20));
    } finally {
      process.off('unhandledRejection', mine);
      for (const l of runner) process.on('unhandledRejection', l);
    }
    return seen;
  };

  it.each([
    ['left unhandled', (p: Promise<unknown>): void => void p, ['documents_unavailable']],
    ['caught by the view', (p: Promise<unknown>): void => void p.catch(() => undefined), []],
    ['handled by a then', (p: Promise<unknown>): void => void p.then(undefined, () => undefined), []],
  ] as const)('is reported when %s', async (_, use, reported) => {
    answerWith(() => Promise.reject('documents_unavailable'));
    expect(await unhandled(() => use(api.documentsInfo()))).toEqual(reported);
  });

  it('tells the entry of a damaged database even when the caller ignores it', async () => {
    let told = 0;
    const stop = onDataLocked(() => (told += 1));
    answerWith(() => Promise.reject('data_locked'));
    expect(await unhandled(() => void api.scriptsList(''))).toEqual(['data_locked']);
    expect(told).toBe(1);
    stop();
  });
});

describe('ListenerScope', () => {
  it('removes every listener, including one registered after the view went away', async () => {
    const scope = new ListenerScope();
    const got: unknown[] = [];
    scope.add('route', (r) => got.push(r));
    await Promise.resolve();
    scope.dispose();
    scope.add('tray-profile', (id) => got.push(id));
    await new Promise((r) => setTimeout(r, 0));
    for (const set of listeners.values()) expect(set.size).toBe(0);
    expect(got).toEqual([]);
  });
});

describe('a damaged database', () => {
  it('tells the entry when any command answers data_locked, and the caller still sees the failure', async () => {
    let told = 0;
    const stop = onDataLocked(() => (told += 1));
    answerWith((name) =>
      name === 'scripts_list' ? Promise.reject('data_locked') : Promise.reject('documents_unavailable'),
    );
    await expect(api.scriptsList('')).rejects.toBe('data_locked');
    await expect(api.documentsInfo()).rejects.toBe('documents_unavailable');
    expect(told).toBe(1);
    stop();
    await expect(api.scriptsList('')).rejects.toBe('data_locked');
    expect(told).toBe(1);
  });
});
