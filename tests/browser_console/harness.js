// Shared pieces of the console's browser tests: child processes that print their address,
// the named checks with their summary, and a console (cloud emulator + console server +
// headless Chromium) in a temporary folder.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawn } = require('child_process');

const children = [];
const results = [];

// Starts a program and resolves with the first http:// address it prints.
function start(cmd, args, opts) {
  return new Promise((resolve, reject) => {
    const child = spawn(cmd, args, { ...opts, stdio: ['ignore', 'pipe', 'pipe'] });
    children.push(child);
    let out = '';
    let err = '';
    const timer = setTimeout(() => reject(new Error(`${cmd} printed no address: ${err}`)), 30000);
    child.stderr.on('data', (d) => { err += d; });
    child.stdout.on('data', (d) => {
      out += d;
      // Log lines may come first: the address is the first one a line names.
      const line = out.split('\n').slice(0, -1).find((l) => /http:\/\/[^\s\x1b]+/.test(l));
      if (line) {
        clearTimeout(timer);
        resolve(line.match(/http:\/\/[^\s\x1b]+/)[0]);
      }
    });
    child.on('exit', (code) => reject(new Error(`${cmd} exited with ${code}: ${err}`)));
  });
}

function copyDir(from, to) {
  fs.mkdirSync(to, { recursive: true });
  for (const entry of fs.readdirSync(from, { withFileTypes: true })) {
    const a = path.join(from, entry.name);
    const b = path.join(to, entry.name);
    if (entry.isDirectory()) copyDir(a, b); else fs.copyFileSync(a, b);
  }
}

async function check(name, fn) {
  try {
    await fn();
    results.push([name, null]);
    console.log(`ok   ${name}`);
  } catch (e) {
    results.push([name, e]);
    console.log(`FAIL ${name}\n     ${e.stack || e}`);
  }
}

function assertEqual(actual, expected, what) {
  const a = JSON.stringify(actual);
  const b = JSON.stringify(expected);
  if (a !== b) throw new Error(`${what}: got ${a}, want ${b}`);
}

// The visible content tab has loaded its page and scripts (an input shows before the
// scripts at the end of the page run).
async function contentReady(page) {
  await page.waitForFunction(() => {
    const f = document.querySelector('.layui-show iframe');
    return f && f.contentDocument && f.contentDocument.readyState === 'complete' && f.contentWindow.handleEnvelope;
  }, null, { timeout: 10000 });
}

// The dialog frame whose address contains `part`, once its page scripts are ready (a form
// filled earlier would be posted as a plain page).
async function dialogReady(page, part) {
  const deadline = Date.now() + 10000;
  for (;;) {
    const frame = page.frames().find((f) => f.url().includes(part));
    if (frame && await frame.evaluate(() => document.readyState === 'complete' && !!window.handleEnvelope).catch(() => false)) {
      return frame;
    }
    if (Date.now() > deadline) throw new Error(`no ready dialog for ${part}`);
    await page.waitForTimeout(100);
  }
}

// Starts the cloud emulator (users "phone:password"), writes vorelink.json with its address
// plus `endpoints`, and starts the console server on the source tree's pages. `beforeServer`
// may put files (a database, fixtures) into the folder first.
// Returns { tmp, cloud, base, views, browser, shots }.
async function startConsole(srcDir, binDir, { users = ['13800000000:secret'], endpoints = {}, fixtures = null,
  beforeServer = null } = {}) {
  const { chromium } = require(path.join(srcDir, 'node_modules', 'playwright-core'));
  const shots = path.join(binDir, 'screenshots');
  fs.mkdirSync(shots, { recursive: true });
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'vorelink-browser-'));
  process.on('exit', () => fs.rmSync(tmp, { recursive: true, force: true }));
  const cloud = await start(path.join(binDir, 'cloud-emulator'),
    ['-port', '0', ...users.flatMap((u) => ['-user', u])], { cwd: tmp });
  fs.writeFileSync(path.join(tmp, 'vorelink.json'), JSON.stringify({ endpoints: { cloud, ...endpoints } }));
  const views = path.join(tmp, 'views', 'user');
  copyDir(path.join(srcDir, 'views', 'user'), views);
  if (fixtures) copyDir(fixtures, views);
  if (beforeServer) await beforeServer(tmp);
  const base = await start(path.join(binDir, 'tests', 'browser_console', 'browser_console_server'),
    ['-views', views, '-static', path.join(srcDir, 'static', 'dist')],
    { cwd: tmp, env: { ...process.env, VORELINK_NO_BROWSER: '1' } });
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
  return { tmp, cloud, base, views, browser, shots };
}

// Logs in through the login form and waits for the frame.
async function login(page, base, phone = '13800000000', password = 'secret') {
  await page.goto(`${base}/login`);
  await page.fill('input[name="Username"]', phone);
  await page.fill('input[name="Password"]', password);
  await page.click('button:has-text("登 入")');
  await page.waitForURL(`${base}/`, { timeout: 10000 });
  await page.waitForSelector('.vl-menu');
}

// Runs `main`, then stops every child, prints the summary and sets the exit code.
function run(main) {
  main()
    .catch((e) => { results.push(['set-up', e]); console.log(`FAIL set-up\n     ${e.stack || e}`); })
    .finally(() => {
      for (const c of children) c.kill('SIGTERM');
      const failed = results.filter((r) => r[1]).length;
      console.log(`${results.length - failed} passed, ${failed} failed`);
      process.exitCode = failed ? 1 : 0;
    });
}

module.exports = { start, copyDir, check, assertEqual, contentReady, dialogReady, startConsole, login, run, children, results };
