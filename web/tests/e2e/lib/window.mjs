// The main window's size and pictures of it as the X server shows it.
import { decodePng, isBlank } from './png.mjs';
import { saveScreenshot } from './suite.mjs';
import { sleep, waitFor } from './webdriver.mjs';
import { grabWindow, windowsNamed } from './x11.mjs';

export const kMainWindowTitle = 'Velmora Quilex BETA';

export async function resizeWindow(session, width, height) {
  await session.cmd('POST', '/window/rect', { width, height });
  await waitFor(async () => {
    const [w, h] = await session.execute('return [window.innerWidth, window.innerHeight];');
    return w === width && h === height;
  }, { timeout: 10_000, what: `a ${width}×${height} window` });
}

// `<name>-<w>x<h>.png` for each size, then back to the first size. The driver's own screenshot
// waits for a frame that a resized web view on Xvfb never reports, so the X server takes them.
export async function photographMain(session, name, sizes) {
  const [id] = windowsNamed(kMainWindowTitle);
  if (!id) throw new Error('main window not found on the X server');
  const paths = [];
  for (const [width, height] of sizes) {
    await resizeWindow(session, width, height);
    await sleep(600); // the new layout
    const png = grabWindow(id);
    const path = saveScreenshot(`${name}-${width}x${height}.png`, png);
    if (isBlank(decodePng(png))) throw new Error(`blank screenshot ${path}`);
    paths.push(path);
  }
  await resizeWindow(session, sizes[0][0], sizes[0][1]);
  return paths;
}

// The driver's pointer to the window's top left corner, off every control.
export async function movePointerAway(session) {
  const move = { type: 'pointerMove', duration: 0, origin: 'viewport', x: 0, y: 0 };
  await session.cmd('POST', '/actions', { actions: [{ type: 'pointer', id: 'vq-mouse', parameters: { pointerType: 'mouse' }, actions: [move] }] });
  await session.cmd('DELETE', '/actions');
}
