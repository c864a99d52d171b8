// Browser test: record texts that come from outside (nicknames from the cloud or a
// platform, remarks, task and item titles, proxy remarks, error texts) carry markup that
// would run script if a page or a widget inserted them as HTML. Every page that shows
// them, and the dialogs they open, must show the text and run nothing; the update dialog
// links only to web addresses.
// Usage: node escaping.browser.js <source dir> <binary dir>
'use strict';
const path = require('path');
const { execFileSync } = require('child_process');
const { check, assertEqual, startConsole, run } = require('./harness');

const [srcDir, binDir] = process.argv.slice(2);
const PAYLOAD = '"><img src=x onerror=top.__pwned=(top.__pwned||[]).concat(location.pathname)>';

function sql(tmp, statement) {
  return execFileSync('sqlite3', [path.join(tmp, 'vorelink.db'), statement], { encoding: 'utf8' }).trim();
}

function seed(tmp) {
  const q = (s) => `'${s.replace(/'/g, "''")}'`;
  const p = q(PAYLOAD);
  const userID = Number(sql(tmp, 'SELECT id FROM user LIMIT 1'));
  const now = Math.floor(Date.now() / 1000);
  sql(tmp, 'INSERT INTO media_account (unique_id, chrome_data_id, user_id, user_unique_id, fans_count, media_type, ' +
    'media_unique_id, media_nick_name, media_avatar, last_login_at, sync_status, remark, proxy_id, extra_data, ' +
    `created_at, updated_at) VALUES ('c1', 0, ${userID}, '', 0, 'DouYin', 'm1', ${p}, '', 0, 1, ${p}, 0, '{}', ` +
    `${now}, ${now})`);
  const accountID = Number(sql(tmp, 'SELECT id FROM media_account LIMIT 1'));
  sql(tmp, 'INSERT INTO proxy (user_id, addr, port, err, remark, created_at, updated_at) ' +
    `VALUES (${userID}, '127.0.0.1', 9, ${p}, ${p}, ${now}, ${now})`);
  sql(tmp, 'INSERT INTO media_release_tasks (user_id, media_account_id, media_type, title, exec_path, err, ' +
    `created_at, updated_at) VALUES (${userID}, ${accountID}, 'DouYin', ${p}, ${p}, ${p}, ${now}, ${now})`);
  const taskID = Number(sql(tmp, 'SELECT id FROM media_release_tasks LIMIT 1'));
  sql(tmp, 'INSERT INTO media_release_tasks_items (user_id, tasks_id, title, file_path, err, status, created_at, ' +
    `updated_at) VALUES (${userID}, ${taskID}, ${p}, ${p}, ${p}, 3, ${now}, ${now})`);
  return { accountID, taskID };
}

// The login form, waiting for the frame's menu rather than for every frame to load: the
// machine may be busy.
async function login(page, base) {
  await page.goto(`${base}/login`);
  await page.fill('input[name="Username"]', '13800000000');
  await page.fill('input[name="Password"]', 'secret');
  await page.click('button:has-text("登 入")');
  await page.waitForURL(`${base}/`, { timeout: 30000, waitUntil: 'commit' });
  await page.waitForSelector('.vl-menu', { timeout: 30000 });
}

async function pwned(page) {
  return page.evaluate(() => window.__pwned || null);
}

async function main() {
  const con = await startConsole(srcDir, binDir);
  try {
    const page = await con.browser.newPage({ viewport: { width: 1400, height: 900 } });
    await login(page, con.base);
    const { taskID } = seed(con.tmp);

    // Each page directly (a dialog opens in the page itself then), with the dialogs that
    // put a record text into a title or a widget.
    const pages = [
      { url: '/mediaAccount/list', dialogs: ['a.vl-account-remark-btn'] },
      { url: '/mediaReleaseTasks/list', dialogs: ['a[data-action="input"]:has-text("刷新")'] },
      { url: `/mediaReleaseTasksItems/list?TaskID=${taskID}`, dialogs: [] },
      { url: '/proxy/list', dialogs: [] },
      { url: '/mediaAccount/proxy?ID=1', dialogs: [] },
      { url: '/mediaReleaseTasks/item', dialogs: [] },
    ];
    for (const p of pages) {
      await check(`${p.url} shows the texts and runs none of them`, async () => {
        await page.goto(con.base + p.url, { waitUntil: 'commit' });
        await page.waitForFunction(() => document.readyState === 'complete' && window.handleEnvelope, null,
          { timeout: 30000 });
        await page.waitForTimeout(300);  // images fail (and would fire) asynchronously
        for (const sel of p.dialogs) {
          await page.click(sel);
          await page.waitForSelector('.layui-layer');
          await page.waitForTimeout(300);
          await page.evaluate(() => layui.layer.closeAll());
        }
        assertEqual(await pwned(page), null, 'scripts run from record texts');
        // Long texts are cut short in lists, the whole text kept in the cell's title.
        const shown = await page.evaluate(() => document.body.innerText.includes('onerror=top') ||
          [...document.querySelectorAll('[title]')].some((e) => e.title.includes('onerror=top')));
        if (!shown) throw new Error('the record text is not shown as text');
      });
    }

    await check('the account picker of the task form shows nicknames as text', async () => {
      await page.goto(`${con.base}/mediaReleaseTasks/item`);
      await page.waitForSelector('.layui-transfer-data li');
      await page.waitForTimeout(300);
      const items = await page.$$eval('.layui-transfer-data li', (lis) => lis.map((li) => li.innerText));
      if (!items.some((t) => t.includes(PAYLOAD))) throw new Error(`picker shows ${JSON.stringify(items)}`);
      assertEqual(await page.$$eval('.layui-transfer-data img', (imgs) => imgs.length), 0, 'images in the picker');
      assertEqual(await pwned(page), null, 'scripts run from nicknames');
    });

    await check('an error text naming an account is shown as text', async () => {
      await page.goto(`${con.base}/mediaAccount/list`);
      await page.waitForFunction(() => window.alertError);
      await page.evaluate((t) => alertError('账户' + t + ' 任务还在进行中'), PAYLOAD);
      await page.waitForSelector('.layui-layer-dialog');
      await page.waitForTimeout(300);
      assertEqual(await pwned(page), null, 'scripts run from an error text');
    });

    await check('the update dialog links only to web addresses', async () => {
      const setVersion = async (url) => {
        const res = await fetch(`${con.cloud}/control/version`, {
          method: 'POST', body: JSON.stringify({ id: 999999, title: '9.9.9', url, content: PAYLOAD }) });
        if (!res.ok) throw new Error(`emulator version: ${res.status}`);
      };
      const links = async () => {
        await page.goto(`${con.base}/`, { waitUntil: 'commit' });
        await page.waitForFunction(() => window.VorelinkUpdate && window.layui && layui.layer, null, { timeout: 30000 });
        await page.evaluate(() => VorelinkUpdate.checkNow());
        await page.waitForSelector('.layui-layer-dialog:has-text("发现新版本")', { timeout: 30000 });
        await page.waitForTimeout(300);
        return page.$$eval('.layui-layer-dialog a', (as) => as.map((a) => a.getAttribute('href')).filter(Boolean));
      };
      await setVersion('javascript:top.__pwned=1');
      assertEqual(await links(), [], 'links for a script address');
      await setVersion('https://example.com/vorelink.zip');
      assertEqual(await links(), ['https://example.com/vorelink.zip'], 'links for a web address');
      assertEqual(await pwned(page), null, 'scripts run from the version text');
    });
  } finally {
    await con.browser.close();
  }
}

run(main);
