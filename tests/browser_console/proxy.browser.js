// Browser test of the proxy console: a proxy added through the form, started from the list,
// relays plain requests and tunnels through a real upstream (a small recording proxy here),
// and stops from the list again.
// Usage: node proxy.browser.js <source dir> <binary dir>
'use strict';
const http = require('http');
const net = require('net');
const path = require('path');
const { check, assertEqual, contentReady, dialogReady, startConsole, login, run } = require('./harness');

const [srcDir, binDir] = process.argv.slice(2);

function listen(server) {
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server.address().port)));
}

async function freePort() {
  const server = net.createServer();
  const port = await listen(server);
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// An upstream proxy that records what it was asked and sends every request, whatever its
// host, to the local origin.
function startUpstream(originPort, seen) {
  const server = http.createServer((req, res) => {
    seen.push({ line: `${req.method} ${req.url}`, auth: req.headers['proxy-authorization'] || '' });
    const target = new URL(req.url);
    const up = http.request({ host: '127.0.0.1', port: originPort, path: target.pathname + target.search,
      method: req.method, headers: req.headers }, (r) => { res.writeHead(r.statusCode, r.headers); r.pipe(res); });
    up.on('error', () => { res.writeHead(502); res.end(); });
    req.pipe(up);
  });
  server.on('connect', (req, socket, head) => {
    seen.push({ line: `CONNECT ${req.url}`, auth: req.headers['proxy-authorization'] || '' });
    const out = net.connect(originPort, '127.0.0.1', () => {
      socket.write('HTTP/1.1 200 Connection Established\r\n\r\n');
      out.write(head);
      out.pipe(socket);
      socket.pipe(out);
    });
    out.on('error', () => socket.destroy());
  });
  return listen(server).then((port) => ({ server, port }));
}

// A plain request through the forwarder in absolute form.
function getThrough(proxyPort, url) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port: proxyPort, path: url, headers: { Host: new URL(url).host } },
      (res) => { let body = ''; res.on('data', (d) => { body += d; }); res.on('end', () => resolve({ status: res.statusCode, body })); });
    req.on('error', reject);
    req.setTimeout(5000, () => req.destroy(new Error('timed out')));
    req.end();
  });
}

// A tunnel through the forwarder carrying one HTTP exchange.
function tunnelThrough(proxyPort, hostPort) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(proxyPort, '127.0.0.1', () => socket.write(`CONNECT ${hostPort} HTTP/1.1\r\nHost: ${hostPort}\r\n\r\n`));
    let data = '';
    let sent = false;
    socket.on('data', (d) => {
      data += d;
      if (!sent && data.includes('\r\n\r\n')) {
        sent = true;
        if (!/^HTTP\/1\.[01] 200/.test(data)) { socket.destroy(); reject(new Error(`CONNECT answered ${data.split('\r\n')[0]}`)); return; }
        data = '';
        socket.write(`GET /tunnelled HTTP/1.1\r\nHost: ${hostPort}\r\nConnection: close\r\n\r\n`);
      }
    });
    socket.on('end', () => resolve(data));
    socket.on('error', reject);
    socket.setTimeout(5000, () => socket.destroy(new Error('timed out')));
  });
}

async function main() {
  const origin = http.createServer((req, res) => { res.end(`origin saw ${req.url}`); });
  const originPort = await listen(origin);
  const seen = [];
  const upstream = await startUpstream(originPort, seen);
  const localPort = await freePort();

  const { base, browser, shots } = await startConsole(srcDir, binDir);
  try {
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    const pageErrors = [];
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    await login(page, base);
    // The list lives in the frame's content tab, the dialogs in the frame itself.
    const tab = () => page.frameLocator('.layui-show iframe');
    const row = () => tab().locator('.vl-proxy-list tbody tr[data-id]').first();
    const onlineIs = async (text) => {
      for (let i = 0; i < 100; i++) {
        const cell = row().locator('.vl-online');
        if (await cell.count() && (await cell.textContent()).trim() === text) return;
        await page.waitForTimeout(100);
      }
      throw new Error(`running never became ${text}`);
    };

    await check('a proxy added through the form is listed, not running', async () => {
      await page.click('.vl-menu-link:has-text("代理设置")');
      await contentReady(page);
      await tab().locator('a:has-text("添加")').click();
      const form = await dialogReady(page, '/proxy/item');
      await form.locator('input[name="Addr"]').fill('127.0.0.1');
      await form.locator('input[name="Port"]').fill(String(upstream.port));
      await form.locator('input[name="LocalPort"]').fill(String(localPort));
      await form.locator('input[name="Username"]').fill('alice');
      await form.locator('input[name="Password"]').fill('s3cret');
      await form.locator('textarea[name="Remark"]').fill('浏览器测试');
      // Auto-start would start the forwarder on saving: this proxy is started by hand.
      await form.locator('input[name="AutoEnable"] + .layui-form-radio:has-text("否")').click();
      await form.locator('button:has-text("立即提交")').click();
      await page.locator('.layui-layer-content:has-text("操作成功")').first().waitFor({ timeout: 5000 }).catch(() => {});
      await page.screenshot({ path: path.join(shots, 'proxy-added.png') });
      await row().waitFor({ timeout: 10000 });
      const cells = await row().locator('td').allTextContents();
      assertEqual(cells[2].trim(), `127.0.0.1:${upstream.port}`, 'address');
      assertEqual(cells[3].trim(), String(localPort), 'local port');
      assertEqual(cells[5].includes('s3cret'), false, 'password shown in the clear');
      assertEqual(cells[6].trim(), '否', 'running');
    });

    await check('starting from the list runs a forwarder that relays and tunnels through the upstream', async () => {
      await contentReady(page);
      await row().locator('.vl-start-stop').click();
      await tab().locator('.layui-layer-btn0').click();
      await onlineIs('是');
      await page.screenshot({ path: path.join(shots, 'proxy-started.png') });
      const plain = await getThrough(localPort, 'http://example.test/page?x=1');
      assertEqual(plain, { status: 200, body: 'origin saw /page?x=1' }, 'plain request');
      const tunnelled = await tunnelThrough(localPort, 'example.test:443');
      if (!tunnelled.includes('origin saw /tunnelled')) throw new Error(`tunnel answered ${tunnelled}`);
      const auth = `Basic ${Buffer.from('alice:s3cret').toString('base64')}`;
      assertEqual(seen.map((s) => [s.line, s.auth]),
        [['GET http://example.test/page?x=1', auth], ['CONNECT example.test:443', auth]], 'upstream saw');
    });

    await check('a browser set to the forwarder loads pages through the upstream', async () => {
      const ctx = await browser.newContext({ proxy: { server: `http://127.0.0.1:${localPort}` } });
      try {
        const p = await ctx.newPage();
        await p.goto('http://example.test/from-browser');
        assertEqual((await p.textContent('body')).trim(), 'origin saw /from-browser', 'page body');
      } finally {
        await ctx.close();
      }
    });

    await check('stopping from the list closes the forwarder', async () => {
      await contentReady(page);
      await row().locator('.vl-start-stop').click();
      await tab().locator('.layui-layer-btn0').click();
      await onlineIs('否');
      let refused = false;
      await getThrough(localPort, 'http://example.test/').catch(() => { refused = true; });
      assertEqual(refused, true, 'forwarder still answering');
    });

    await check('no script errors on the pages', async () => { assertEqual(pageErrors, [], 'page errors'); });
  } finally {
    await browser.close();
    upstream.server.close();
    origin.close();
  }
}

run(main);
