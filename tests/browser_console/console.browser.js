// Browser tests of the console in headless Chromium (playwright-core, /usr/bin/chromium):
// login against the cloud emulator, the frame and its menu, the settings form, logout, and
// the list/form page scripts on fixture pages.
// Usage: node console.browser.js <source dir> <binary dir>
'use strict';
const path = require('path');
const { check, assertEqual, contentReady, startConsole, run } = require('./harness');

const [srcDir, binDir] = process.argv.slice(2);

async function main() {
  const { base, browser, shots } = await startConsole(srcDir, binDir, {
    fixtures: path.join(srcDir, 'tests', 'browser_console', 'fixtures'),
  });
  try {
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    const pageErrors = [];
    page.on('pageerror', (e) => pageErrors.push(String(e)));

    await check('an address without login lands on the login page', async () => {
      await page.goto(`${base}/`);
      assertEqual(new URL(page.url()).pathname, '/login', 'path');
      await page.waitForSelector('input[placeholder="手机号"]');
    });

    await check('login through the form opens the frame with the menu in sort order', async () => {
      await page.fill('input[name="Username"]', '13800000000');
      await page.fill('input[name="Password"]', 'secret');
      await page.click('button:has-text("登 入")');
      await page.waitForURL(`${base}/`, { timeout: 10000 });
      await page.waitForSelector('.vl-menu');
      const menu = await page.$$eval('.vl-menu .vl-menu-link', (els) => els.map((e) => e.textContent.trim()));
      assertEqual(menu, ['系统设置', '账号管理', '发布任务', '基本信息', '官网地址', '代理设置'], 'menu');
      const user = await page.textContent('.vl-user-name');
      assertEqual(user.trim(), '13800000000', 'user name');
      await page.frameLocator('.layui-show iframe').locator('text=当前版本').waitFor();
      await page.screenshot({ path: path.join(shots, 'console-frame.png') });
    });

    await check('the settings form reports a bad number and keeps a good one', async () => {
      await page.click('.vl-menu-link:has-text("系统设置")');
      await page.waitForSelector('.layui-tab-title li.layui-this:has-text("系统设置")');
      await contentReady(page);
      const frame = page.frameLocator('.layui-show iframe');
      const input = frame.locator('input[name="taskMaxNum"]');
      await input.fill('abc');
      await frame.locator('button:has-text("立即提交")').click();
      await frame.locator('.layui-layer-content:has-text("最大任务数必须是整数")').waitFor({ timeout: 5000 });
      await page.screenshot({ path: path.join(shots, 'settings-error.png') });
      await frame.locator('.layui-layer-btn0').click();
      await input.fill('3');
      await frame.locator('button:has-text("立即提交")').click();
      await frame.locator('text=操作成功').waitFor({ timeout: 5000 });
      // The content tab reloads after a second and shows the saved value.
      await page.waitForTimeout(1500);
      await contentReady(page);
      assertEqual(await page.frameLocator('.layui-show iframe').locator('input[name="taskMaxNum"]').inputValue(), '3', 'saved');
      await page.screenshot({ path: path.join(shots, 'settings-page.png') });
    });

    await check('logout from the user menu lands on the login page', async () => {
      await page.hover('.vl-user');
      await page.click('text=退出登录');
      await page.waitForURL(/\/login$/, { timeout: 10000 });
    });

    await check('a list page keeps its page size and page number', async () => {
      await page.goto(`${base}/fixture/list?Size=30&Page=2`);
      assertEqual(await page.inputValue('.vl-pager-size'), '30', 'size select');
      assertEqual(await page.inputValue('.vl-pager-page'), '2', 'jump box');
      await page.selectOption('.vl-pager-size', '10');
      await page.waitForURL(/Size=10/);
      assertEqual(new URL(page.url()).searchParams.get('Page'), '1', 'page after size change');
      await page.fill('.vl-pager-page', '4');
      await page.click('.vl-pager-go');
      await page.waitForURL(/Page=4/);
      assertEqual(await page.textContent('.vl-pager-curr'), '4', 'current page');
      await page.screenshot({ path: path.join(shots, 'pager.png') });
    });

    await check('form-disabled=1 turns a form page read-only', async () => {
      await page.goto(`${base}/fixture/item?form-disabled=1`);
      await page.waitForTimeout(300);
      const enabled = await page.$$eval('input, textarea, select', (els) => els.filter((e) => !e.disabled).length);
      assertEqual(enabled, 0, 'enabled fields');
      assertEqual(await page.isVisible('button:has-text("立即提交")'), false, 'submit visible');
      assertEqual(await page.isVisible('button:has-text("返回")'), true, 'kept button visible');
    });

    await check('a failed submit writes the field message into its mark', async () => {
      await page.goto(`${base}/fixture/item`);
      await page.click('button:has-text("立即提交")');
      await page.locator('.layui-layer-content:has-text("标题有误")').waitFor({ timeout: 5000 });
      await page.locator('[data-mark="Title"]:has-text("标题不能为空")').waitFor({ timeout: 5000 });
      const color = await page.$eval('[data-mark="Title"]', (e) => getComputedStyle(e).color);
      assertEqual(color, 'rgb(255, 0, 0)', 'mark colour');
      await page.screenshot({ path: path.join(shots, 'field-error.png') });
    });

    await check('no script errors on the pages', async () => { assertEqual(pageErrors, [], 'page errors'); });
  } finally {
    await browser.close();
  }
}

run(main);
