export default function register({ test, openPage, baseAnswers, prefs }) {
  test('explore typing cost', async () => {
    const nowSecs = Math.floor(Date.now() / 1000);
    const { page, context } = await openPage('', { answers: baseAnswers({ prefs_get: { ...prefs, activeProfile: 11 }, feedback_list: [], documents_info: { dir: '/x', isDefault: true, sync: null, noticeSeen: true }, scripts_list: [{ id: 7, title: 'Charla', words: 2, updatedAt: nowSecs }], script_get: { id: 7, title: 'Charla', body: 'hola', recognitionLang: null, version: 'v1', updatedAt: nowSecs }, script_update: { version: 'v2', updatedAt: nowSecs }, reading_counts: [], script_sections: [] }) });
    await page.getByRole('heading', { name: 'Hola' }).waitFor();
    const cdp = await context.newCDPSession(page);
    await cdp.send('Emulation.setCPUThrottlingRate', { rate: 8 });
    const probe = async (sel) => {
      await page.evaluate((s) => {
        window.__lat = []; window.__mut = 0;
        new MutationObserver((m) => { window.__mut += m.length; }).observe(document.body, { childList: true, subtree: true, attributes: true, characterData: true });
        document.querySelector(s).addEventListener('keydown', () => { const t = performance.now(); requestAnimationFrame(() => setTimeout(() => window.__lat.push(performance.now() - t), 0)); });
      }, sel);
      await page.locator(sel).focus();
      await page.keyboard.type('Second message typed at a normal pace.', { delay: 80 });
      await page.waitForTimeout(500);
      return page.evaluate(() => ({ mean: window.__lat.reduce((a, b) => a + b, 0) / window.__lat.length, max: Math.max(...window.__lat), mut: window.__mut }));
    };
    await page.getByRole('button', { name: 'Ayuda', exact: true }).click();
    await page.getByRole('menuitem', { name: 'Enviar comentarios' }).click();
    await page.getByRole('heading', { name: 'Enviar comentarios', level: 1 }).waitFor();
    console.log('feedback', JSON.stringify(await probe('.qx-feedback-form textarea')));
    await page.getByRole('button', { name: 'Guiones', exact: true }).click();
    await page.locator('tr[data-script-id="7"] .qx-script-open').click();
    await page.locator('#qx-script-title').waitFor();
    console.log('editor', JSON.stringify(await probe('textarea')));
    await context.close();
  });
}
