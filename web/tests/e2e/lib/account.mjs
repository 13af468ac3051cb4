// The local account service of the test session: the one-time codes it prints to its log.
import { randomBytes } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { sessionDir } from './program.mjs';
import { waitFor } from './webdriver.mjs';

export function accountServiceLog() {
  return join(sessionDir(), 'account-service.log');
}

// An address no other suite of the session uses, so codes never mix.
export function freshEmail(tag = 'e2e') {
  return `${tag}-${Date.now().toString(36)}-${randomBytes(3).toString('hex')}@example.com`;
}

function codesFor(email) {
  let text = '';
  try {
    text = readFileSync(accountServiceLog(), 'utf8');
  } catch {
    return [];
  }
  const line = `[account-service] one-time code for ${email}: `;
  const codes = [];
  for (const l of text.split('\n')) {
    if (l.startsWith(line) && /^\d{6}$/.test(l.slice(line.length))) codes.push(l.slice(line.length));
  }
  return codes;
}

// Call before the code is requested; `next()` then waits (bounded) for the code printed after that
// moment, so an older code for the same address is never taken.
export function watchOneTimeCode(email) {
  const before = codesFor(email).length;
  return {
    next: ({ timeout = 15_000 } = {}) =>
      waitFor(() => codesFor(email)[before], {
        timeout,
        what: `the one-time code for ${email} in ${accountServiceLog()}`,
      }),
  };
}
