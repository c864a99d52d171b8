// Page pieces of the studio front end shared by the XiGua and JinRiTouTiao simulators.
// Loaded after the kit script; each piece takes its options from the page (which reads
// its knobs) and reports what the user did through callbacks.
window.bytestudio = (function () {
  const el = sim.el;
  const QR_IMAGE = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==';

  // The scan-login widget: the code image and the kit's simulated scan.
  function qrWidget(parent, onScanned) {
    const box = el(`<div class="web-login-scan-code"><div class="web-login-scan-code__content">
      <div class="web-login-scan-code__content__qrcode-wrapper">
        <img class="web-login-scan-code__content__qrcode-wrapper__qrcode" width="160" height="160" src="${QR_IMAGE}">
      </div></div></div>`);
    parent.append(box);
    sim.scanControl(box, onScanned);
    return box;
  }

  // The arco tag input. `suggest(word)` gives the drop-down's names (none: no drop-down);
  // a click on one adds it as a tag and empties the field. As in arco, Backspace in an
  // empty field removes the last tag. `onChange(tags)` after every change.
  function tagInput(parent, suggest, onChange) {
    const wrap = el(`<div class="arco-input-tag"><span class="arco-input-tag-inner">
      <input class="arco-input-tag-input" placeholder="输入话题"></span></div>`);
    const inner = wrap.querySelector('.arco-input-tag-inner');
    const input = wrap.querySelector('input');
    const tags = [];
    let menu = null;
    function render() {
      inner.querySelectorAll('.arco-input-tag-tag').forEach(n => n.remove());
      tags.forEach(t => inner.insertBefore(el(`<span class="arco-input-tag-tag">${t}</span>`), input));
      onChange && onChange(tags.slice());
    }
    function closeMenu() { if (menu) { menu.remove(); menu = null; } }
    input.addEventListener('input', () => {
      closeMenu();
      const word = input.value.trim();
      const names = word ? suggest(word) : [];
      if (!names.length) return;
      menu = el('<div class="arco-dropdown"><div class="arco-dropdown-menu"><div class="arco-dropdown-menu-inner"></div></div></div>');
      const list = menu.querySelector('.arco-dropdown-menu-inner');
      names.forEach(name => {
        const item = el(`<div class="arco-dropdown-menu-item">#${name}</div>`);
        item.addEventListener('click', () => { tags.push(name); input.value = ''; closeMenu(); render(); });
        list.append(item);
      });
      wrap.after(menu);
    });
    input.addEventListener('keydown', ev => {
      if (ev.key === 'Backspace' && input.value === '' && tags.length) { tags.pop(); render(); }
    });
    parent.append(wrap);
    return {tags: () => tags.slice()};
  }

  // The poster editor dialog. Tabs `tabs` (the first shows the proposed frames, the one
  // called "本地上传" the upload card). Options: cropShown (the crop button is shown once
  // an image is in), onUpload(file), onConfirm({source, fileName, cropped}), onCancel.
  // The confirm button is disabled until a frame was taken or an image uploaded.
  function posterEditor(opts) {
    const tabs = opts.tabs || ['截取封面', '本地上传'];
    const dlg = el(`<div class="m-poster-upgrade"><ul class="header"></ul><div class="body"></div>
      <div class="clip-btn-wrap"><div class="clip-btn-box" style="display: none;">
        <div class="clip-btn"><span class="clip-btn-content">裁剪</span></div></div></div>
      <div class="footer-btns"><button class="btn-sure" disabled>确定</button></div></div>`);
    const header = dlg.querySelector('.header');
    const body = dlg.querySelector('.body');
    const box = dlg.querySelector('.clip-btn-box');
    const sure = dlg.querySelector('.btn-sure');
    const state = {source: '', fileName: '', cropped: false};
    function ready(source) {
      state.source = source;
      sure.disabled = false;
      box.setAttribute('style', opts.cropShown ? 'display: block;' : 'display: none;');
    }
    dlg.querySelector('.clip-btn').addEventListener('click', () => {
      state.cropped = true;
      box.setAttribute('style', 'display: none;');
    });
    function show(index) {
      body.innerHTML = '';
      if (index === 0) {
        const frames = el(`<div class="m-one-peace"><img class="select-img" width="80" height="45" src="${QR_IMAGE}">
          <div class="m-select-img-footer"><button class="m-button">确定</button></div></div>`);
        frames.querySelector('.m-button').addEventListener('click', () => ready('frame'));
        body.append(frames);
      } else if (tabs[index] === '本地上传') {
        const card = el('<div class="upload-thumb-trigger-card">上传图片<input type="file" accept="image/*"></div>');
        const input = card.querySelector('input');
        input.addEventListener('change', () => {
          const file = input.files[0];
          if (!file) return;
          state.fileName = file.name;
          opts.onUpload && opts.onUpload(file);
          ready('upload');
        });
        body.append(card);
      }
    }
    tabs.forEach((name, i) => {
      const li = el(`<li>${name}</li>`);
      li.addEventListener('click', () => show(i));
      header.append(li);
    });
    sure.addEventListener('click', () => {
      if (sure.disabled) return;
      dlg.remove();
      opts.onConfirm && opts.onConfirm(Object.assign({}, state));
    });
    document.body.append(dlg);
    show(0);
    return dlg;
  }

  // A JSON request the way the studio sends it (fetch, so interception sees it).
  function sendJson(url, body) { return sim.postJson(url, body); }

  return {QR_IMAGE, qrWidget, tagInput, posterEditor, sendJson};
})();
