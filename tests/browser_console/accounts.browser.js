// Browser test of the account pages in headless Chromium (playwright-core): the list with
// search, the "[需重新登录]" mark, remark editing, proxy switching and batch delete on
// accounts seeded in the database, then the QR dialog polling a login against the DouYin
// simulator that stays pending until the simulated scan. The login window itself is a
// visible Chromium, so an Xvfb display is started when none is set.
// Usage: node accounts.browser.js <source dir> <binary dir>
'use strict';
const fs = require('fs');
const path = require('path');
const { spawn, execFileSync } = require('child_process');
const { start, check, assertEqual, contentReady, startConsole, run, children } = require('./harness');

const [srcDir, binDir] = process.argv.slice(2);

async function ensureDisplay() {
  if (process.env.DISPLAY) return;
  const display = 600 + (process.pid % 300);
  const xvfb = spawn('Xvfb', [`:${display}`, '-screen', '0', '1280x1024x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
  children.push(xvfb);
  for (let i = 0; i < 100 && !fs.existsSync(`/tmp/.X11-unix/X${display}`); i++) {
    await new Promise((r) => setTimeout(r, 50));
  }
  process.env.DISPLAY = `:${display}`;
}

function sql(tmp, statement) {
  return execFileSync('sqlite3', [path.join(tmp, 'vorelink.db'), statement], { encoding: 'utf8' }).trim();
}

// Three accounts of the logged-in user (only 贝塔 has a session) and one of another user.
function seedAccounts(tmp) {
  const userID = Number(sql(tmp, 'SELECT id FROM user LIMIT 1'));
  const now = Math.floor(Date.now() / 1000);
  const rows = [
    [userID, 'dy_alpha', '阿尔法', 0, now - 30],
    [userID, 'dy_beta', '贝塔', 7, now - 20],
    [userID, 'dy_gamma', '伽马', 0, now - 10],
    [userID + 1, 'dy_other', '贝塔分身', 0, now],
  ];
  const values = rows.map(([uid, mid, nick, chrome, t]) =>
    `('cloud_${mid}', ${chrome}, ${uid}, '', 0, 'DouYin', '${mid}', '${nick}', '', 0, 1, '', 0, '{}', ${t}, ${t})`);
  sql(tmp, 'INSERT INTO media_account (unique_id, chrome_data_id, user_id, user_unique_id, fans_count, media_type, ' +
    'media_unique_id, media_nick_name, media_avatar, last_login_at, sync_status, remark, proxy_id, extra_data, ' +
    `created_at, updated_at) VALUES ${values.join(', ')}`);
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
  await page.waitForFunction(() => window.VorelinkFrame, null, { timeout: 30000 });
}

// Runs `action`, which makes the content tab load a new page, and waits until that page
// has run its scripts (the old page is marked so that it cannot pass for the new one).
async function contentReloaded(page, action) {
  await page.evaluate(() => { document.querySelector('.layui-show iframe').contentWindow.vlOldPage = true; });
  await action();
  await page.waitForFunction(() => {
    const f = document.querySelector('.layui-show iframe');
    return f && !f.contentWindow.vlOldPage && f.contentDocument.readyState === 'complete' && f.contentWindow.handleEnvelope;
  }, null, { timeout: 20000 });
}

// The topmost dialog's page has run its scripts (the form handlers are bound at the end).
async function dialogReady(page) {
  await page.waitForFunction(() => {
    const fs = document.querySelectorAll('.layui-layer-iframe iframe');
    const f = fs[fs.length - 1];
    return f && f.contentDocument && f.contentDocument.readyState === 'complete' && f.contentWindow.handleEnvelope;
  }, null, { timeout: 20000 });
}

async function rows(frame) {
  return frame.locator('table.vl-account-list tbody tr[data-id]').evaluateAll((trs) => trs.map((tr) => ({
    nick: tr.querySelector('.vl-account-nick').textContent.trim(),
    relogin: !!tr.querySelector('.vl-relogin'),
    remark: tr.querySelector('.vl-account-remark span').getAttribute('title') || '',
    proxy: (tr.querySelector('.vl-account-proxy span') || { getAttribute: () => '' }).getAttribute('title') || '',
  })));
}

async function main() {
  process.env.VORELINK_PAGE_SLEEP_SCALE = process.env.VORELINK_PAGE_SLEEP_SCALE || '0.05';
  await ensureDisplay();
  const sim = await start(path.join(binDir, 'platform-simulator'),
    ['douyin', '-port', '0'], {});
  const { tmp, base, browser, shots } = await startConsole(srcDir, binDir, {
    endpoints: { 'douyin.creator': sim, 'douyin.imageService': sim },
  });
  try {
    const page = await browser.newPage({ viewport: { width: 1366, height: 900 } });
    const pageErrors = [];
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    await login(page, base);
    // The login's background pull from the cloud runs first; then the rows go in.
    await page.waitForTimeout(500);
    seedAccounts(tmp);
    const frame = page.frameLocator('.layui-show iframe');
    // A failing check leaves a screenshot named after it.
    let shot = 0;
    const checkShot = (name, fn) => check(name, async () => {
      try { await fn(); } catch (e) {
        await page.screenshot({ path: path.join(shots, `accounts-fail-${++shot}.png`) }).catch(() => {});
        throw e;
      }
    });
    // The first call opens the tab from the menu; later calls load the plain list in it.
    const openList = async () => {
      if (await page.locator('.layui-tab-title li:has-text("账号管理")').count()) {
        await contentReloaded(page, () => page.evaluate(() => {
          document.querySelector('.layui-show iframe').contentWindow.location.href = '/mediaAccount/list';
        }));
      } else {
        await page.click('.vl-menu-link:has-text("账号管理")');
        await page.waitForSelector('.layui-tab-title li.layui-this:has-text("账号管理")');
      }
      await contentReady(page);
    };

    await checkShot('the list shows own accounts, newest first, with the re-login mark', async () => {
      await openList();
      const list = await rows(frame);
      assertEqual(list.map((r) => r.nick), ['伽马', '贝塔', '阿尔法'], 'accounts');
      assertEqual(list.map((r) => r.relogin), [true, false, true], '[需重新登录] marks');
      const mark = frame.locator('tr:has-text("阿尔法") .vl-relogin');
      assertEqual(await mark.textContent(), '[需重新登录]', 'mark text');
      assertEqual(await mark.evaluate((e) => getComputedStyle(e).color), 'rgb(255, 87, 34)', 'mark colour');
      assertEqual(await frame.locator('tr:has-text("阿尔法") a.vl-account-login').textContent(), '登录', 'login action');
      assertEqual(await frame.locator('tr:has-text("贝塔") a.vl-account-login').textContent(), '重置登录', 'relogin action');
      await page.screenshot({ path: path.join(shots, 'accounts-list.png') });
    });

    await checkShot('search by nickname keeps the query in the form', async () => {
      await frame.locator('input[name="MediaNickNameLike"]').fill('贝');
      await contentReloaded(page, () => frame.locator('form.list-search button[type="submit"]').click());
      assertEqual((await rows(frame)).map((r) => r.nick), ['贝塔'], 'found');
      assertEqual(await frame.locator('input[name="MediaNickNameLike"]').inputValue(), '贝', 'search box');
    });

    await checkShot('a remark is set through the prompt and shown trimmed', async () => {
      await openList();
      await frame.locator('tr:has-text("阿尔法") a.vl-account-remark-btn').click();
      await frame.locator('.layui-layer-prompt .layui-layer-input').fill('  主力号  ');
      await contentReloaded(page, async () => {
        await frame.locator('.layui-layer-prompt .layui-layer-btn0').click();
        await frame.locator('text=操作成功').waitFor({ timeout: 5000 });
      });
      const alpha = (await rows(frame)).find((r) => r.nick === '阿尔法');
      assertEqual(alpha.remark, '主力号', 'remark');
    });

    await checkShot('the proxy dialog binds a running proxy and the list shows it', async () => {
      const localPort = 20000 + (process.pid % 20000);
      const saved = await (await page.request.post(`${base}/proxy/edit`, {
        headers: { 'X-Requested-With': 'XMLHttpRequest' },
        form: { ID: '0', PType: '1', Addr: '127.0.0.1', Port: '3128', LocalPort: String(localPort), AutoEnable: '1', Remark: '线路一' },
      })).json();
      assertEqual(saved.Code, 0, `proxy saved (${saved.Msg})`);
      await openList();
      await frame.locator('tr:has-text("阿尔法") a.vl-account-proxy-btn').click();
      await dialogReady(page);
      const dialog = page.frameLocator('.layui-layer-iframe iframe');
      await dialog.locator('select[name="ProxyID"]').selectOption(String(saved.Data.ID));
      await page.screenshot({ path: path.join(shots, 'accounts-proxy.png') });
      await contentReloaded(page, () => dialog.locator('button:has-text("确认提交")').click());
      await page.waitForSelector('.layui-layer-iframe', { state: 'detached', timeout: 5000 });
      const alpha = (await rows(frame)).find((r) => r.nick === '阿尔法');
      assertEqual(alpha.proxy, `http://127.0.0.1:3128-线路一`, 'bound proxy');
    });

    await checkShot('batch delete removes exactly the checked accounts', async () => {
      await frame.locator('tr:has-text("阿尔法") input.vl-account-check').check();
      await frame.locator('tr:has-text("伽马") input.vl-account-check').check();
      await frame.locator('a:has-text("批量删除")').click();
      await contentReloaded(page, async () => {
        await frame.locator('.layui-layer-dialog:has-text("您确定要删除选中的数据吗？") .layui-layer-btn0').click();
        await frame.locator('text=操作成功').waitFor({ timeout: 5000 });
      });
      assertEqual((await rows(frame)).map((r) => r.nick), ['贝塔'], 'left');
      assertEqual(sql(tmp, "SELECT count(*) FROM media_account WHERE media_unique_id = 'dy_other'"), '1', 'other user');
    });

    await checkShot('the QR dialog keeps polling a pending login and reports its success', async () => {
      const polls = [];
      page.on('response', async (r) => {
        if (!r.url().includes('/mediaAccount/login-select')) return;
        try { polls.push({ at: Date.now(), body: await r.json() }); } catch (e) { /* page gone */ }
      });
      await frame.locator('a:has-text("登录账号")').click();
      await dialogReady(page);
      const dialog = page.frameLocator('.layui-layer-iframe iframe').first();
      await dialog.locator('select[name="MediaType"]').selectOption('DouYin');
      await dialog.locator('button:has-text("扫码登录")').click();
      await page.waitForSelector('.layui-layer-title:has-text("扫码登录")', { timeout: 30000 });
      for (let i = 0; i < 100 && polls.length < 3; i++) await page.waitForTimeout(200);
      if (polls.length < 3) throw new Error(`only ${polls.length} polls`);
      for (const p of polls.slice(0, 3)) assertEqual([p.body.Msg, p.body.Data], ['login wait.', { ShowErr: false }], 'pending');
      const gap = polls[1].at - polls[0].at;
      if (gap < 1200 || gap > 4000) throw new Error(`poll gap ${gap} ms`);
      assertEqual(await page.locator('.layui-layer-title:has-text("扫码登录")').count(), 1, 'dialog still open');
      await page.screenshot({ path: path.join(shots, 'accounts-qr-dialog.png') });

      await contentReloaded(page, async () => {
        const scan = await fetch(`${sim}/sim/scan`, { method: 'POST' });
        assertEqual(scan.status, 200, 'scan');
        await page.frameLocator('.layui-layer-iframe iframe').first().locator('text=登录成功').waitFor({ timeout: 60000 });
      });
      await page.waitForSelector('.layui-layer-iframe', { state: 'detached', timeout: 10000 });
      assertEqual(polls.filter((p) => p.body.Code === 0).length, 1, 'one success');
      const list = await rows(frame);
      if (list.length !== 2) throw new Error(`rows after login: ${JSON.stringify(list)}`);
      const added = list.find((r) => r.nick !== '贝塔');
      assertEqual(added.relogin, false, 'new account has a session');
      await page.screenshot({ path: path.join(shots, 'accounts-after-login.png') });
    });

    await checkShot('a login again as another platform user ends the polling with the error', async () => {
      await frame.locator('tr:has-text("贝塔") a.vl-account-login').click();
      await dialogReady(page);
      const dialog = page.frameLocator('.layui-layer-iframe iframe').first();
      assertEqual(await dialog.locator('select[name="MediaType"]').isDisabled(), true, 'type fixed');
      await dialog.locator('button:has-text("扫码登录")').click();
      await page.waitForSelector('.layui-layer-title:has-text("扫码登录")', { timeout: 30000 });
      await page.waitForTimeout(1500);
      const scan = await fetch(`${sim}/sim/scan`, { method: 'POST' });
      assertEqual(scan.status, 200, 'scan');
      await dialog.locator('.layui-layer-dialog:has-text("登录账户必须是：dy_beta - 贝塔")').waitFor({ timeout: 60000 });
      await page.waitForSelector('.layui-layer-title:has-text("扫码登录")', { state: 'detached', timeout: 5000 });
      await page.screenshot({ path: path.join(shots, 'accounts-login-other-user.png') });
    });

    await checkShot('no script errors on the account pages', async () => {
      assertEqual(pageErrors, [], 'page errors');
    });
  } finally {
    await browser.close();
  }
}

run(main);
