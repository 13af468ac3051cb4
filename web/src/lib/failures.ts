// Reduction of a native failure text to a code the page has a message for. Pure.

export const ACCOUNT_CODES = [
  'network',
  'invalid_email',
  'invalid_code',
  'request_code_first',
  'device_revoked',
  'reauth_required',
  'unauthorized',
  'rejected',
  'rate_limited',
  'server',
  'age_required',
  'write_failed',
  'credential_store',
] as const;

export const PRIVACY_CODES = [
  'network',
  'unauthorized',
  'rejected',
  'rate_limited',
  'server',
  'not_ready',
  'not_configured',
  'no_consent',
  'empty_text',
  'text_too_long',
  'storage',
] as const;

export const ASSISTANT_CODES = [
  'disabled',
  'no_model',
  'no_engine',
  'busy',
  'canceled',
  'empty',
  'too_long',
  'target',
  'engine',
  'timeout',
  'truncated',
] as const;

export const MODEL_CODES = ['busy', 'network', 'checksum', 'disk', 'unsupported'] as const;

export type AccountCode = (typeof ACCOUNT_CODES)[number] | 'generic';
export type PrivacyCode = (typeof PRIVACY_CODES)[number] | 'generic';
export type AssistantCode = (typeof ASSISTANT_CODES)[number] | 'failed';
export type ModelCode = (typeof MODEL_CODES)[number] | 'canceled' | 'unknown';

// A rejection may carry anything; only a text can name a code.
export function failureText(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  return '';
}

function pick<C extends string, F extends string>(codes: readonly C[], fallback: F, reason: unknown): C | F {
  const text = failureText(reason);
  return (codes as readonly string[]).includes(text) ? (text as C) : fallback;
}

export const accountFailure = (r: unknown): AccountCode => pick(ACCOUNT_CODES, 'generic', r);
export const privacyFailure = (r: unknown): PrivacyCode => pick(PRIVACY_CODES, 'generic', r);
export const assistantFailure = (r: unknown): AssistantCode => pick(ASSISTANT_CODES, 'failed', r);

export function modelFailure(r: unknown, cancelable: boolean): ModelCode {
  if (cancelable && failureText(r) === 'canceled') return 'canceled';
  return pick(MODEL_CODES, 'unknown', r);
}

// The key under models.error that a failed download shows; null for a cancellation, which the
// user asked for and which shows nothing.
export function shownModelFailure(r: unknown): Exclude<ModelCode, 'canceled'> | null {
  const code = modelFailure(r, true);
  return code === 'canceled' ? null : code;
}

// Microphone texts with a message of their own; any other text goes inside the view's general message.
export type MicFailure = { key: 'voice.deviceMissing' } | { key: 'voice.noDevice' } | { key: null; text: string };

export function micFailure(r: unknown): MicFailure {
  const text = failureText(r);
  if (text === 'device not found') return { key: 'voice.deviceMissing' };
  if (text === 'no input device') return { key: 'voice.noDevice' };
  return { key: null, text };
}

// The reason shown inside "Could not complete: {reason}": the failure text as it came.
export function reasonText(r: unknown): string {
  return typeof r === 'string' ? r : 'error';
}
