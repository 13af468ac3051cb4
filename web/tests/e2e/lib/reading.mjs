// Steps of the main window that several suites take on the way to a reading or a second language.
import { invoke } from './bridge.mjs';
import { catalogTexts } from './texts.mjs';
import { waitFor } from './webdriver.mjs';
import { viewHandles } from './window.mjs';
import { geometry, windowsNamed } from './x11.mjs';

// On the reading page: the active profile set to scroll on its own.
export async function chooseContinuous(session, t) {
  const continuous = await session.waitFind(
    `//div[@id="qx-reading-mode"]//button[@role="radio"][.//span[@class="vk-choice-label" and normalize-space(text())="${t.app('reading.scrollContinuous')}"]]`,
    { using: 'xpath' },
  );
  await continuous.click();
}

// The interface switched to the other language through the preferences and the main window loaded
// again in it; resolves with that language's texts.
export async function switchLanguage(session, t) {
  const prefs = await invoke(session, 'prefs_get');
  const other = t.lang === 'es' ? 'en' : 'es';
  await invoke(session, 'prefs_set', { prefs: { ...prefs, locale: other } });
  await session.execute('location.reload();');
  await waitFor(async () => (await session.execute('return localStorage.getItem("velmora.locale");')) === other, {
    what: 'the stored language',
  });
  await waitFor(async () => (await session.findAll('.qx-frame')).length > 0, {
    timeout: 30_000,
    what: 'the main frame again',
  });
  return catalogTexts(other);
}

// From the script's editor to the reading page, set to scroll on its own.
export async function toReadingPage(session, t, scriptId) {
  await (await session.waitFind('.vk-sidebar-nav [data-tour="nav-scripts"]')).click();
  await (await session.waitFind(`tr[data-script-id="${scriptId}"] .qx-script-open`)).click();
  await (await session.waitFind('#qx-script-read')).click();
  await session.waitFind('#qx-reading-start');
  await chooseContinuous(session, t);
}

// Runs `start` and resolves with the X window of the reader (titled `title`) that it put on screen.
export async function readerFrom(start, title = 'Velmora Quilex') {
  const before = windowsNamed(title);
  await start();
  return waitFor(() => windowsNamed(title).find((w) => !before.includes(w) && geometry(w).mapState === 'IsViewable'), {
    what: 'the reader window on screen',
  });
}

// A continuous reading of the script started from its reading page; resolves with the reader's X window.
export async function startReading(session, t, scriptId) {
  await toReadingPage(session, t, scriptId);
  return readerFrom(async () => (await session.waitFind('#qx-reading-start')).click());
}

// The X windows titled `title` on screen now.
export function viewableNamed(title = 'Velmora Quilex') {
  return windowsNamed(title).filter((w) => {
    try {
      return geometry(w).mapState === 'IsViewable';
    } catch {
      return false; // gone between the listing and the look
    }
  });
}

// One reading's reader opened through the bridge and closed again, as the main window does at a
// reading's start and end: resolves once its window has been on screen with the page showing the
// script's first line, and is gone again, with its geometry and the milliseconds it took to show.
// The driver is left in `mainHandle`.
export async function readerOpenAndClose(session, mainHandle, script, settings) {
  const askedAt = Date.now();
  await invoke(session, 'reader_open', { script, settings });
  const window = await waitFor(
    () => {
      const shown = viewableNamed();
      return shown.length === 1 ? shown[0] : null;
    },
    { timeout: 20_000, interval: 10, what: 'the reader on screen' },
  );
  const shownAfter = Date.now() - askedAt;
  const at = geometry(window);
  const [reader] = await viewHandles(session, 'reader');
  await session.switchToWindow(reader);
  let line;
  try {
    line = await session.execute("return document.querySelector('.qx-reader-line')?.textContent ?? '';");
  } finally {
    await session.switchToWindow(mainHandle);
  }
  await invoke(session, 'reader_close');
  await waitFor(() => viewableNamed().length === 0, { timeout: 20_000, interval: 10, what: 'the reader gone' });
  return { line, geometry: at, shownAfter };
}
