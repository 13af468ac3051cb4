// Steps of the main window that several suites take on the way to a reading or a second language.
import { invoke } from './bridge.mjs';
import { catalogTexts } from './texts.mjs';
import { waitFor } from './webdriver.mjs';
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
  await waitFor(async () => (await session.execute('return localStorage.getItem("velmora.locale");')) === other, { what: 'the stored language' });
  await waitFor(async () => (await session.findAll('.qx-frame')).length > 0, { timeout: 30_000, what: 'the main frame again' });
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
  return waitFor(() => windowsNamed(title).find((w) => !before.includes(w) && geometry(w).mapState === 'IsViewable'), { what: 'the reader window on screen' });
}

// A continuous reading of the script started from its reading page; resolves with the reader's X window.
export async function startReading(session, t, scriptId) {
  await toReadingPage(session, t, scriptId);
  return readerFrom(async () => (await session.waitFind('#qx-reading-start')).click());
}
