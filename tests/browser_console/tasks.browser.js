// Browser test of the release task pages in headless Chromium (playwright-core,
// /usr/bin/chromium): a new task for two accounts chosen in the two-list selector, the
// refusal of an empty choice, the retry option sent as its own key, the two tasks in the
// list, and a task's queue and read-only view. The console is the task console server
// (logins trusted while the account's session record exists) with the cloud emulator.
// Usage: node tasks.browser.js <source dir> <binary dir>
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { start, copyDir, check, assertEqual, contentReady, login, run } = require('./harness');

const [srcDir, binDir] = process.argv.slice(2);

async function startTasksConsole() {
  const { chromium } = require(path.join(srcDir, 'node_modules', 'playwright-core'));
  const shots = path.join(binDir, 'screenshots');
  fs.mkdirSync(shots, { recursive: true });
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'vorelink-tasks-browser-'));
  process.on('exit', () => fs.rmSync(tmp, { recursive: true, force: true }));
  const cloud = await start(path.join(binDir, 'cloud-emulator'), ['-port', '0', '-user', '13800000000:secret'],
    { cwd: tmp });
  fs.writeFileSync(path.join(tmp, 'vorelink.json'), JSON.stringify({ endpoints: { cloud } }));
  const views = path.join(tmp, 'views', 'user');
  copyDir(path.join(srcDir, 'views', 'user'), views);
  const videos = path.join(tmp, 'videos');
  fs.mkdirSync(videos);
  fs.writeFileSync(path.join(videos, '1@第一条@描述一.mp4'), Buffer.alloc(2048, 1));
  fs.writeFileSync(path.join(videos, '2@第二条@描述二.mp4'), Buffer.alloc(4096, 2));
  const base = await start(path.join(binDir, 'tests', 'browser_console', 'browser_console_server'),
    ['-seed-accounts', '-views', views, '-static', path.join(srcDir, 'static', 'dist')],
    { cwd: tmp, env: { ...process.env, VORELINK_NO_BROWSER: '1' } });
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
  return { base, browser, shots, videos };
}

async function api(page, url, init) {
  return page.evaluate(async ([u, i]) => (await fetch(u, i)).json(), [url, init || {}]);
}

async function main() {
  const { base, browser, shots, videos } = await startTasksConsole();
  try {
    const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
    const pageErrors = [];
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    await login(page, base);
    const seeded = await api(page, '/fixture/tasks/seed', { method: 'POST' });
    assertEqual(seeded.Code, 0, 'seeding accounts');

    let dialog;
    await check('the task list opens the new-task form with both accounts on the left', async () => {
      await page.click('.vl-menu-link:has-text("发布任务")');
      await page.waitForSelector('.layui-tab-title li.layui-this:has-text("发布任务")');
      await contentReady(page);
      const list = page.frameLocator('.layui-show iframe');
      await list.locator('text=暂无数据').waitFor();
      await list.locator('a:has-text("添加")').click();
      dialog = page.frameLocator('.layui-layer-iframe iframe');
      await dialog.locator('.layui-transfer-box[data-index="0"] .layui-transfer-header:has-text("可选账户")').waitFor();
      await dialog.locator('.layui-transfer-box[data-index="1"] .layui-transfer-header:has-text("已选账户")').waitFor();
      const left = await dialog.locator('.layui-transfer-box[data-index="0"] .layui-transfer-data li').allTextContents();
      assertEqual(left.map((t) => t.trim()).sort(), ['抖音(视频+图文) - 乙账号', '抖音(视频+图文) - 甲账号'].sort(),
        'accounts offered');
    });

    await check('an empty choice is refused with "未选择媒体账户"', async () => {
      await dialog.locator('input[name="ExecPath"]').fill(videos);
      await dialog.locator('button:has-text("立即提交")').click();
      await dialog.locator('.layui-layer-content:has-text("未选择媒体账户")').waitFor({ timeout: 5000 });
      await dialog.locator('.layui-layer-btn0').click();
      const list = await api(page, '/mediaReleaseTasks/list?API=1');
      assertEqual(list.Data.Content.List.length, 0, 'tasks after the refusal');
    });

    await check('two accounts moved to the right make two tasks, each with the retry option', async () => {
      const leftBox = dialog.locator('.layui-transfer-box[data-index="0"]');
      for (const name of ['甲账号', '乙账号']) {
        await leftBox.locator(`.layui-transfer-data li:has-text("${name}") .layui-form-checkbox`).click();
      }
      await dialog.locator('.layui-transfer-active button[data-index="0"]').click();
      const right = await dialog.locator('.layui-transfer-box[data-index="1"] .layui-transfer-data li').count();
      assertEqual(right, 2, 'accounts chosen');
      // The "是" option of the retry radio sends its own key, 1.
      await dialog.locator('input[name="FailItemReset"][value="1"] + .layui-form-radio').click();
      await page.screenshot({ path: path.join(shots, 'tasks-form.png') });
      await dialog.locator('button:has-text("立即提交")').click();
      await dialog.locator('text=操作成功').waitFor({ timeout: 10000 });
      // The dialog closes and the list reloads after a second.
      await page.waitForSelector('.layui-layer-iframe', { state: 'detached', timeout: 10000 });
      await contentReady(page);
      const listFrame = page.frameLocator('.layui-show iframe');
      await listFrame.locator('.vl-task-list tbody tr[data-id]').nth(1).waitFor({ timeout: 5000 });
      const rows = await listFrame.locator('.vl-task-list tbody tr[data-id]').allTextContents();
      assertEqual(rows.length, 2, 'rows in the list');
      assertEqual(rows.some((r) => r.includes('甲账号')) && rows.some((r) => r.includes('乙账号')), true,
        'one row per account');
      await page.screenshot({ path: path.join(shots, 'tasks-list.png') });

      const tasks = (await api(page, '/mediaReleaseTasks/list?API=1')).Data.Content.List;
      assertEqual(tasks.map((t) => t.MediaAccountID).sort(), [...seeded.Data.IDs].sort(), 'accounts of the tasks');
      assertEqual(tasks.map((t) => [t.FailItemReset, t.TotalCount, t.Interval, t.IntervalMax]),
        [[1, 2, 60, 120], [1, 2, 60, 120]], 'retry option, items and form defaults');
    });

    await check('a task\'s queue lists its two items and its read-only view has no submit', async () => {
      const tasks = (await api(page, '/mediaReleaseTasks/list?API=1')).Data.Content.List;
      const listFrame = page.frameLocator('.layui-show iframe');
      await listFrame.locator(`tr[data-id="${tasks[0].ID}"] a:has-text("队列")`).click();
      const queue = page.frameLocator('.layui-layer-iframe iframe');
      await queue.locator('.vl-item-list tbody tr[data-id]').nth(1).waitFor({ timeout: 5000 });
      assertEqual(await queue.locator('.vl-item-list tbody tr[data-id]').count(), 2, 'items in the queue');
      const queueFrame = await (await page.$('.layui-layer-iframe iframe')).contentFrame();
      await queueFrame.waitForFunction(() => document.readyState === 'complete' && window.handleEnvelope);
      await page.waitForTimeout(200);
      await page.screenshot({ path: path.join(shots, 'tasks-queue.png') });

      await page.goto(`${base}/mediaReleaseTasks/item?ID=${tasks[0].ID}&form-disabled=1`);
      await page.waitForFunction(() => window.handleEnvelope);
      assertEqual(await page.isVisible('button:has-text("立即提交")'), false, 'submit hidden');
      assertEqual(await page.isDisabled('input[name="ExecPath"]'), true, 'fields disabled');
    });

    await check('the import template downloads under its Chinese file name', async () => {
      await page.goto(`${base}/mediaReleaseTasks/list`);
      await page.fill('.vl-import-template input[name="Path"]', videos);
      const [download] = await Promise.all([
        page.waitForEvent('download', { timeout: 10000 }),
        page.click('.vl-import-template button:has-text("下载导入模板")'),
      ]);
      assertEqual(download.suggestedFilename(), 'Vorelink任务导入模板.xlsx', 'file name');
      const file = await download.path();
      assertEqual(fs.readFileSync(file).subarray(0, 2).toString(), 'PK', 'a zip container');
    });

    await check('saving for a logged-out account opens that account\'s login in a layer', async () => {
      const expired = await api(page, '/fixture/tasks/seed', {
        method: 'POST', headers: { 'Content-Type': 'application/x-www-form-urlencoded' }, body: 'Expired=1',
      });
      const id = expired.Data.IDs[0];
      await page.goto(`${base}/mediaReleaseTasks/item`);
      await page.locator('.layui-transfer-box[data-index="0"] .layui-transfer-data li:has-text("丙账号") .layui-form-checkbox').click();
      await page.click('.layui-transfer-active button[data-index="0"]');
      await page.fill('input[name="ExecPath"]', videos);
      await page.click('button:has-text("立即提交")');
      await page.locator('.layui-layer-content:has-text("该媒体账户登录已失效")').waitFor({ timeout: 5000 });
      await page.locator('.layui-layer-title:has-text("账户登录")').waitFor({ timeout: 5000 });
      const src = await page.getAttribute('.layui-layer-iframe iframe', 'src');
      assertEqual(src, `/mediaAccount/item?ReloadSelf=true&ID=${id}`, 'login layer address');
      const tasks = (await api(page, '/mediaReleaseTasks/list?API=1')).Data.Content.List;
      assertEqual(tasks.length, 2, 'nothing saved for the logged-out account');
    });

    await check('no script errors on the task pages', async () => {
      assertEqual(pageErrors, [], 'page errors');
    });
  } finally {
    await browser.close();
  }
}

run(main);
