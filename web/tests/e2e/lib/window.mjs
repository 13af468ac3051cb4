// The main window's size and pictures of it as the X server shows it.
import { decodePng, isBlank } from './png.mjs';
import { saveScreenshot } from './suite.mjs';
import { sleep, waitFor } from './webdriver.mjs';
import { grabWindow, windowsNamed } from './x11.mjs';

export const kMainWindowTitle = 'Velmora Quilex BETA';

export async function resizeWindow(session, width, height) {
  await session.cmd('POST', '/window/rect', { width, height });
  await waitFor(
    async () => {
      const [w, h] = await session.execute('return [window.innerWidth, window.innerHeight];');
      return w === width && h === height;
    },
    { timeout: 10_000, what: `a ${width}×${height} window` },
  );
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
  await session.cmd('POST', '/actions', {
    actions: [{ type: 'pointer', id: 'vq-mouse', parameters: { pointerType: 'mouse' }, actions: [move] }],
  });
  await session.cmd('DELETE', '/actions');
}

// The driver's handles of the web views whose page is the secondary view `view` ("reader",
// "about"), in the driver's order. A reader page is kept loaded ahead of each reading, so a handle
// besides the main window's says nothing by itself. The driver is left in the window it was in.
export async function viewHandles(session, view) {
  const current = await session.windowHandle().catch(() => null);
  const found = [];
  for (const handle of await session.windowHandles()) {
    if (
      !(await session.switchToWindow(handle).then(
        () => true,
        () => false,
      ))
    )
      continue;
    const address = await session.url().catch(() => '');
    if (/[?&]view=([^&#]*)/.exec(address)?.[1] === view) found.push(handle);
  }
  if (current) await session.switchToWindow(current).catch(() => undefined);
  return found;
}
