// Draws the six slide illustrations on a canvas in Debian's Chromium and writes them as WebP into
// src/assets/illustrations/. Run by hand when the drawings change: node tools/draw-illustrations.mjs
import { writeFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
const out = join(here, '..', 'src', 'assets', 'illustrations');

function draw(kind) {
  const W = 960,
    H = 600;
  const c = document.createElement('canvas');
  c.width = W;
  c.height = H;
  const g = c.getContext('2d');
  const bg = g.createLinearGradient(0, 0, W, H);
  bg.addColorStop(0, '#0b3d91');
  bg.addColorStop(1, '#145baf');
  g.fillStyle = bg;
  g.fillRect(0, 0, W, H);
  // soft glow
  const glow = g.createRadialGradient(W * 0.75, H * 0.25, 10, W * 0.75, H * 0.25, 420);
  glow.addColorStop(0, 'rgba(0,194,255,0.45)');
  glow.addColorStop(1, 'rgba(0,194,255,0)');
  g.fillStyle = glow;
  g.fillRect(0, 0, W, H);
  const rr = (x, y, w, h, r, fill) => {
    g.beginPath();
    g.roundRect(x, y, w, h, r);
    g.fillStyle = fill;
    g.fill();
  };
  const line = (x, y, w, a = 0.9) => rr(x, y, w, 14, 7, `rgba(255,255,255,${a})`);
  const cyan = '#00c2ff';
  if (kind === 'camera') {
    rr(230, 150, 500, 320, 28, 'rgba(255,255,255,0.12)');
    rr(250, 170, 460, 60, 14, 'rgba(255,255,255,0.9)');
    line(280, 193, 300, 0.0);
    g.fillStyle = '#0b3d91';
    g.fillRect(280, 193, 260, 14);
    g.beginPath();
    g.arc(480, 120, 26, 0, Math.PI * 2);
    g.fillStyle = '#0a1f45';
    g.fill();
    g.beginPath();
    g.arc(480, 120, 12, 0, Math.PI * 2);
    g.fillStyle = cyan;
    g.fill();
    line(290, 270, 380);
    line(290, 300, 320, 0.6);
    line(290, 330, 350, 0.6);
    line(290, 360, 260, 0.4);
  } else if (kind === 'device') {
    rr(220, 140, 520, 320, 24, 'rgba(255,255,255,0.14)');
    rr(250, 170, 460, 260, 12, 'rgba(10,31,69,0.6)');
    rr(180, 460, 600, 24, 12, 'rgba(255,255,255,0.5)');
    for (let i = 0; i < 5; i++)
      rr(290 + i * 80, 330 - i * 30, 50, 70 + i * 30, 8, i === 4 ? cyan : 'rgba(255,255,255,0.75)');
  } else if (kind === 'prepare') {
    rr(200, 120, 360, 380, 24, 'rgba(255,255,255,0.92)');
    for (let i = 0; i < 8; i++) {
      g.fillStyle = i % 3 === 1 ? cyan : '#9fb6da';
      g.fillRect(240, 170 + i * 38, 280 - (i % 4) * 40, 14);
    }
    g.beginPath();
    g.moveTo(640, 190);
    g.lineTo(660, 240);
    g.lineTo(710, 260);
    g.lineTo(660, 280);
    g.lineTo(640, 330);
    g.lineTo(620, 280);
    g.lineTo(570, 260);
    g.lineTo(620, 240);
    g.closePath();
    g.fillStyle = cyan;
    g.fill();
    g.beginPath();
    g.arc(700, 380, 18, 0, Math.PI * 2);
    g.fillStyle = 'rgba(255,255,255,0.8)';
    g.fill();
  } else if (kind === 'privacy') {
    g.beginPath();
    g.moveTo(480, 110);
    g.lineTo(650, 170);
    g.lineTo(640, 330);
    g.quadraticCurveTo(600, 450, 480, 500);
    g.quadraticCurveTo(360, 450, 320, 330);
    g.lineTo(310, 170);
    g.closePath();
    g.fillStyle = 'rgba(255,255,255,0.9)';
    g.fill();
    rr(420, 290, 120, 100, 14, '#0b3d91');
    g.beginPath();
    g.arc(480, 290, 38, Math.PI, 0);
    g.lineWidth = 16;
    g.strokeStyle = '#0b3d91';
    g.stroke();
    g.beginPath();
    g.arc(480, 335, 12, 0, Math.PI * 2);
    g.fillStyle = cyan;
    g.fill();
  } else if (kind === 'scripts') {
    for (let i = 2; i >= 0; i--) {
      rr(
        270 + i * 50,
        130 + i * 30,
        330,
        380,
        20,
        i === 0 ? 'rgba(255,255,255,0.95)' : `rgba(255,255,255,${0.25 + 0.15 * (2 - i)})`,
      );
    }
    g.fillStyle = '#0b3d91';
    g.fillRect(310, 180, 160, 22);
    for (let i = 0; i < 7; i++) {
      g.fillStyle = i === 2 ? cyan : '#9fb6da';
      g.fillRect(310, 230 + i * 36, 250 - (i % 3) * 50, 14);
    }
  } else if (kind === 'voice') {
    const bars = [60, 120, 200, 280, 200, 320, 240, 160, 260, 180, 110, 70];
    bars.forEach((h, i) => rr(190 + i * 50, 300 - h / 2, 28, h, 14, i % 4 === 1 ? cyan : 'rgba(255,255,255,0.85)'));
  }
  return c.toDataURL('image/webp', 0.86);
}

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  // Playwright gives the browser a fresh temporary profile of its own.
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
});
try {
  const page = await browser.newPage();
  await page.setContent('<!doctype html><title>draw</title>');
  for (const kind of ['camera', 'device', 'prepare', 'privacy', 'scripts', 'voice']) {
    const url = await page.evaluate(draw, kind);
    const data = Buffer.from(url.slice(url.indexOf(',') + 1), 'base64');
    writeFileSync(join(out, `${kind}.webp`), data);
    console.log(kind, data.length);
  }
} finally {
  await browser.close();
}
