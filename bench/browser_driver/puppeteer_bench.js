// The reference side of the browser driver benchmark: the same four measurements with
// puppeteer-core on the same Chromium over the same kind of pipe. Prints one JSON line.
'use strict';
const path = require('path');
const root = path.resolve(__dirname, '..', '..');
const puppeteer = require(require.resolve('puppeteer-core', { paths: [root] }));

const exe = process.env.CHROME || '/usr/bin/chromium';
const runs = Number(process.env.RUNS || 5);
const trips = Number(process.env.TRIPS || 1000);
const waits = Number(process.env.WAITS || 20);
const insertDelay = 50;

const ms = (t0) => Number(process.hrtime.bigint() - t0) / 1e6;

(async () => {
  const out = { launch: [], close: [], roundTrips: [], wait: [] };
  for (let r = 0; r < runs; r++) {
    let t0 = process.hrtime.bigint();
    const browser = await puppeteer.launch({
      executablePath: exe, pipe: true, headless: true,
      args: process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [],
    });
    const [page] = await browser.pages();
    await page.evaluate('1');
    out.launch.push(ms(t0));

    t0 = process.hrtime.bigint();
    for (let i = 0; i < trips; i++) await page.evaluate('1');
    out.roundTrips.push(ms(t0));

    for (let i = 0; i < waits; i++) {
      await page.evaluate('document.body.innerHTML = ""');
      t0 = process.hrtime.bigint();
      await page.evaluate(`setTimeout(() => { const d = document.createElement('div'); d.id = 'el'; d.textContent = 'x';
        document.body.appendChild(d); }, ${insertDelay})`);
      await page.waitForSelector('#el', { visible: true });
      out.wait.push(ms(t0) - insertDelay);
    }

    t0 = process.hrtime.bigint();
    await browser.close();
    out.close.push(ms(t0));
  }
  console.log(JSON.stringify(out));
})().catch((e) => { console.error(e); process.exit(1); });
