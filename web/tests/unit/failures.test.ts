import { describe, expect, it } from 'vitest';
import {
  accountFailure,
  assistantFailure,
  micFailure,
  modelFailure,
  privacyFailure,
  reasonText,
} from '../../src/lib/failures';

describe('accountFailure', () => {
  it.each([
    ['network', 'network'],
    ['invalid_code', 'invalid_code'],
    ['credential_store', 'credential_store'],
    ['not_ready', 'generic'],
    ['credential store unavailable', 'generic'],
    [new Error('network'), 'network'],
    [{ code: 'network' }, 'generic'],
    [undefined, 'generic'],
  ])('%s reduces to %s', (reason, code) => {
    expect(accountFailure(reason)).toBe(code);
  });
});

describe('privacyFailure', () => {
  it.each([
    ['rate_limited', 'rate_limited'],
    ['text_too_long', 'text_too_long'],
    ['storage', 'storage'],
    ['invalid_email', 'generic'],
    ['Network', 'generic'],
  ])('%s reduces to %s', (reason, code) => {
    expect(privacyFailure(reason)).toBe(code);
  });
});

describe('assistantFailure', () => {
  it.each([
    ['canceled', 'canceled'],
    ['no_engine', 'no_engine'],
    ['truncated', 'truncated'],
    ['network', 'failed'],
    ['', 'failed'],
  ])('%s reduces to %s', (reason, code) => {
    expect(assistantFailure(reason)).toBe(code);
  });
});

describe('modelFailure', () => {
  it.each([
    ['checksum', true, 'checksum'],
    ['disk', false, 'disk'],
    ['canceled', true, 'canceled'],
    ['canceled', false, 'unknown'],
    ['no_model', true, 'unknown'],
  ])('%s (cancelable %s) reduces to %s', (reason, cancelable, code) => {
    expect(modelFailure(reason, cancelable)).toBe(code);
  });
});

describe('micFailure', () => {
  it.each([
    ['device not found', { key: 'voice.deviceMissing' }],
    ['no input device', { key: 'voice.noDevice' }],
    ['stream failed', { key: null, text: 'stream failed' }],
  ])('%s', (reason, expected) => {
    expect(micFailure(reason)).toEqual(expected);
  });
});

describe('reasonText', () => {
  it('keeps a text and names anything else "error"', () => {
    expect([reasonText('script not found'), reasonText(new Error('x')), reasonText(null)]).toEqual([
      'script not found',
      'error',
      'error',
    ]);
  });
  it.each([
    'noise_dbfs out of range',
    'invalid args `shortcuts` for command `shortcuts_apply`: unknown field `zoom`',
    'poisoned lock: another task failed inside',
    'device_id too long',
    'sign_in_required',
  ])('shows %s as it came', (text) => {
    expect(reasonText(text)).toBe(text);
  });
});
