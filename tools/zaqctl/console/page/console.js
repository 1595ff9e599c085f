// SPDX-License-Identifier: Apache-2.0
// The console's page: every view reads the unit through the console's API
// (docs/CONSOLE.md), whose answers are zaqctl's own JSON documents, and every
// failure the API reports is shown in the message area.
'use strict';

(function () {
  const DAYS = ['Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday', 'Sunday'];
  // vars get names go in the query string: batches keep the URL short.
  const NAMES_PER_REQUEST = 50;
  const JOB_POLL_MS = 200;
  const LIVE_PERIOD_MS = 1000;
  const MAX_OK_MESSAGES = 4;

  const $ = (id) => document.getElementById(id);

  // ---- Building elements without HTML text: nothing from the unit is ever
  // parsed as markup.

  function el(tag, props, children) {
    const node = document.createElement(tag);
    if (props) {
      for (const [key, value] of Object.entries(props)) {
        if (value === undefined || value === null) continue;
        if (key === 'text') node.textContent = value;
        else if (key === 'class') node.className = value;
        else if (key === 'data') Object.entries(value).forEach(([k, v]) => { node.dataset[k] = v; });
        else if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
        else node.setAttribute(key, value);
      }
    }
    for (const child of children || []) {
      if (child === null || child === undefined) continue;
      node.append(child instanceof Node ? child : String(child));
    }
    return node;
  }

  function clear(node) {
    while (node.firstChild) node.removeChild(node.firstChild);
    return node;
  }

  function show(node, visible) {
    node.classList.toggle('hidden', !visible);
  }

  // ---- Messages

  function showMessage(kind, text) {
    const box = $('messages');
    const close = el('button', { type: 'button', class: 'close', title: 'Dismiss', text: '\u00d7' });
    const message = el('div', { class: 'msg ' + kind }, [el('span', { class: 'msg-text', text }), close]);
    close.addEventListener('click', () => message.remove());
    box.prepend(message);
    // Failures stay until they are dismissed; of the reports of what went
    // well only the last few are kept.
    const oks = box.querySelectorAll('.msg.ok');
    for (let i = MAX_OK_MESSAGES; i < oks.length; ++i) oks[i].remove();
  }

  const showOk = (text) => showMessage('ok', text);
  const showError = (label, error) => showMessage('error', label + ': ' + (error && error.message ? error.message : String(error)));

  // ---- The session

  // The address zaqctl console printed carries a token that is good for one
  // exchange, for this tab's session secret. The secret is sent in a header
  // on every request, never in a cookie (the browser would send that to
  // every port of this host) nor in a URL. It is kept in sessionStorage:
  // a reload of this tab keeps working, no other tab, site or port sees it,
  // and it goes with the tab.
  const SESSION_KEY = 'zaq-session';
  let session = null;

  async function openSession() {
    const token = new URLSearchParams(location.search).get('token');
    // The address leaves the address bar at once; what the history keeps of
    // it is dead once it is exchanged.
    if (location.search) history.replaceState(null, '', '/');
    if (token) {
      try {
        const response = await fetch('/api/session', {
          method: 'POST', credentials: 'omit', cache: 'no-store', headers: { 'X-Zaq-Token': token },
        });
        if (response.ok) {
          session = (await response.json()).session;
          sessionStorage.setItem(SESSION_KEY, session);
          return;
        }
      } catch (e) {
        // The stored session, if any, is tried below.
      }
    }
    session = sessionStorage.getItem(SESSION_KEY);
    if (!session) {
      showMessage('error', 'This tab has no session: open the newest address zaqctl console printed ' +
        '(each address opens the console once, in one tab).');
    }
  }

  // ---- The API

  class ApiError extends Error {
    constructor(message, status, body) {
      super(message);
      this.status = status;
      this.body = body;
    }
  }

  function query(path, params) {
    const search = new URLSearchParams();
    for (const [key, value] of params || []) search.append(key, value);
    const text = search.toString();
    return text ? path + '?' + text : path;
  }

  // Sends one request; answers the document (200 or 202), or when raw the
  // bytes with the file name the console gives them. Anything else throws
  // an ApiError carrying the console's error text.
  async function request(method, path, body, raw) {
    const init = { method, credentials: 'omit', cache: 'no-store', headers: {} };
    if (session) init.headers['X-Zaq-Session'] = session;
    if (body !== undefined) {
      init.headers['Content-Type'] = 'application/json';
      init.body = JSON.stringify(body);
    }
    let response;
    try {
      response = await fetch(path, init);
    } catch (e) {
      throw new ApiError('the console did not answer (' + e.message + '); is it still running?', 0, null);
    }
    if (response.ok && raw) {
      const disposition = /filename="([^"]*)"/.exec(response.headers.get('Content-Disposition') || '');
      return { bytes: new Uint8Array(await response.arrayBuffer()), fileName: disposition ? disposition[1] : null };
    }
    const text = await response.text();
    let doc;
    let parsed = false;
    try {
      doc = JSON.parse(text);
      parsed = true;
    } catch (e) {
      doc = null;
    }
    if (!response.ok) {
      const message = (doc && typeof doc.error === 'string' ? doc.error : text).trim() || response.statusText;
      throw new ApiError('HTTP ' + response.status + ': ' + message, response.status, doc);
    }
    if (!parsed) throw new ApiError('HTTP ' + response.status + ': the answer is no JSON document', response.status, null);
    return doc;
  }

  const get = (path, params) => request('GET', query(path, params));
  const post = (path, body) => request('POST', path, body);

  // Runs one user action: its failure goes to the message area, and the
  // link's counters are read again after it.
  async function run(label, action) {
    try {
      return await action();
    } catch (e) {
      showError(label, e);
      return undefined;
    } finally {
      refreshStatsSoon();
    }
  }

  // ---- Bytes

  function hexToBytes(hex) {
    if (typeof hex !== 'string' || hex.length % 2 !== 0 || /[^0-9A-Fa-f]/.test(hex)) {
      throw new Error('not a hexadecimal byte string: ' + String(hex).slice(0, 40));
    }
    const bytes = new Uint8Array(hex.length / 2);
    for (let i = 0; i < bytes.length; ++i) bytes[i] = parseInt(hex.substr(i * 2, 2), 16);
    return bytes;
  }

  function bytesToHex(bytes) {
    let hex = '';
    for (const b of bytes) hex += (b < 16 ? '0' : '') + b.toString(16);
    return hex.toUpperCase();
  }

  // The unit's texts are Windows-1252. Bytes that are controls there (but
  // tab, line feed, form feed and carriage return) or have no character at
  // all mean the file is not text.
  const NOT_IN_1252 = new Set([0x81, 0x8D, 0x8F, 0x90, 0x9D]);
  function looksLikeText(bytes) {
    for (const b of bytes) {
      if ((b < 0x20 && b !== 0x09 && b !== 0x0A && b !== 0x0C && b !== 0x0D) || b === 0x7F || NOT_IN_1252.has(b)) return false;
    }
    return true;
  }

  function decode1252(bytes) {
    // CSS shows a lone carriage return as a space: the unit's CR line ends
    // become line feeds.
    return new TextDecoder('windows-1252').decode(bytes).replace(/\r\n?/g, '\n');
  }

  function hexDump(bytes) {
    const lines = [];
    for (let offset = 0; offset < bytes.length; offset += 16) {
      const row = bytes.subarray(offset, offset + 16);
      let hex = '';
      let ascii = '';
      for (let i = 0; i < 16; ++i) {
        if (i < row.length) {
          hex += (row[i] < 16 ? '0' : '') + row[i].toString(16).toUpperCase() + ' ';
          ascii += row[i] >= 0x20 && row[i] < 0x7F ? String.fromCharCode(row[i]) : '.';
        } else {
          hex += '   ';
        }
        if (i === 7) hex += ' ';
      }
      lines.push(offset.toString(16).toUpperCase().padStart(8, '0') + '  ' + hex + ' ' + ascii);
    }
    return lines.join('\n');
  }

  function saveBytes(bytes, fileName) {
    const url = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
    const link = el('a', { href: url, download: fileName, class: 'hidden' });
    document.body.append(link);
    link.click();
    link.remove();
    // The download has its own reference by now; the URL only keeps the
    // bytes alive.
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  }

  async function readLocalFile(input) {
    const file = input.files && input.files[0];
    if (!file) throw new Error('choose a file first');
    return { name: file.name, bytes: new Uint8Array(await file.arrayBuffer()) };
  }

  // Paths of the unit use backslashes; the root is "\".
  function joinPath(folder, name) {
    return (folder.endsWith('\\') ? folder : folder + '\\') + name;
  }

  function lastPart(path) {
    const parts = path.split('\\');
    return parts[parts.length - 1] || path;
  }

  function sizeText(n) {
    if (n < 1024) return n + ' B';
    if (n < 1024 * 1024) return (n / 1024).toFixed(1) + ' KiB';
    return (n / 1024 / 1024).toFixed(1) + ' MiB';
  }

  function timeText(us) {
    if (us < 1000) return us + ' \u00b5s';
    if (us < 10000000) return (us / 1000).toFixed(1) + ' ms';
    return (us / 1000000).toFixed(1) + ' s';
  }

  function flagsText(flags) {
    if (!flags) return '';
    const names = [];
    if (flags & 0x20) names.push('encrypted');
    if (flags & 0x10) names.push('part');
    return '0x' + flags.toString(16).toUpperCase().padStart(2, '0') + (names.length ? ' ' + names.join(', ') : '');
  }

  function addFacts(list, facts) {
    clear(list);
    for (const [term, value] of facts) {
      list.append(el('dt', { text: term }), el('dd', { text: value === null || value === undefined ? '\u2014' : String(value) }));
    }
  }

  function versionText(part) {
    if (!part) return null;
    const type = part.type === null ? '?' : part.type;
    return 'type ' + type + ', version ' + (part.version === null ? '?' : part.version);
  }

  // ---- Tabs

  const loaders = {};
  const loaded = new Set();

  function showTab(name) {
    for (const button of $('tabs').querySelectorAll('button')) button.classList.toggle('active', button.dataset.tab === name);
    for (const section of document.querySelectorAll('section.tab')) show(section, section.id === 'tab-' + name);
    if (!loaded.has(name) && loaders[name]) {
      loaded.add(name);
      loaders[name]();
    } else if (name === 'meters') {
      scheduleMeters(0);
    }
  }

  // A view that another action changed is read again now if it was read
  // before, else when it is first shown.
  function invalidate(name) {
    if (loaded.has(name)) loaders[name]();
  }

  // ---- Unit

  let statsTimer = null;

  function refreshStatsSoon() {
    if (statsTimer !== null) return;
    statsTimer = setTimeout(() => {
      statsTimer = null;
      loadStats();
    }, 50);
  }

  async function loadInfo() {
    const info = await run('Unit identity', () => get('/api/info'));
    if (!info) return;
    const title = [info.product, info.sub_name].filter(Boolean).join(' ');
    $('unit-title').textContent = title + (info.serial_number ? ' \u2014 ' + info.serial_number : '');
    document.title = title + ' \u2014 zaqctl console';
    addFacts($('unit-info'), [
      ['Product', info.product],
      ['Sub name', info.sub_name],
      ['Project type', info.project_type],
      ['Serial number', info.serial_number],
      ['Protocol version', info.protocol_version],
      ['Kernel', versionText(info.kernel)],
      ['Hardware', versionText(info.hardware)],
      ['Flash', versionText(info.flash)],
      ['Upgrader compatibility', info.compatibility ? info.compatibility.upgrader : null],
      ['Software compatibility', info.compatibility ? info.compatibility.software : null],
      ['PC files', info.pc_files],
      ['User presets', info.user_presets],
      ['Factory presets', info.factory_presets],
      ['Description file', info.description_file || info.host_description],
    ]);
  }

  function ageText(seconds) {
    if (seconds < 90) return seconds + ' s ago';
    if (seconds < 90 * 60) return Math.round(seconds / 60) + ' min ago';
    if (seconds < 48 * 3600) return Math.round(seconds / 3600) + ' h ago';
    return Math.round(seconds / 86400) + ' days ago';
  }

  function lastCopyText(copy) {
    if (!copy) return 'none made from this PC';
    return copy.kind + ' to ' + copy.pc_folder + ', ' + copy.time.replace('T', ' ') +
      (copy.user ? ' by ' + copy.user : '') + ' (' + ageText(copy.age_s) + ')';
  }

  function lockText(lock) {
    if (!lock || lock.kind === 'none') return 'none';
    return lock.kind + ', held by ' + lock.holder + ' since ' + lock.since.replace('T', ' ');
  }

  // The console's status: who the unit is, what the link cost so far, the
  // last copy of its presets or of the whole unit, and who holds and who
  // waits for it.
  async function loadStats() {
    let status;
    try {
      status = await get('/api/status');
    } catch (e) {
      showError('Status', e);
      return;
    }
    const waiting = status.lock ? status.lock.waiting : [];
    addFacts($('unit-status'), [
      ['Unit', status.unit],
      ['Serial number', status.serial],
      ['Product', status.product],
      ['Last copy', lastCopyText(status.last_copy)],
      ['Lock', lockText(status.lock)],
      ['Waiting for it', waiting.length ? waiting.join('; ') : 'no other zaqctl'],
    ]);
    $('unit-status').classList.toggle('waiters', waiting.length > 0);
    const stats = status.link;
    addFacts($('unit-stats'), [
      ['Calls', stats.calls],
      ['Bytes read', stats.bytes_read],
      ['Bytes written', stats.bytes_written],
      ['Time in calls', timeText(stats.call_time_us)],
      ['Errors', stats.errors],
    ]);
    const body = clear($('unit-members').tBodies[0]);
    for (const member of stats.members || []) {
      body.append(el('tr', null, [
        el('td', { text: member.member }),
        el('td', { class: 'num', text: member.calls }),
        el('td', { class: 'num', text: member.bytes }),
      ]));
    }
  }

  // run() reads the link's counters after the identity.
  loaders.unit = loadInfo;

  // ---- Files

  const files = { root: null, folder: '\\', expanded: new Set(['\\']), open: null };

  async function loadFiles() {
    const tree = await run('File tree', () => get('/api/files/tree'));
    if (!tree) return;
    files.root = tree.root;
    if (!findFolder(tree.root, files.folder)) setFolder('\\');
    renderTree();
  }

  function findFolder(node, path) {
    if (node.path === path) return node;
    for (const child of node.folders || []) {
      const found = findFolder(child, path);
      if (found) return found;
    }
    return null;
  }

  function setFolder(path) {
    files.folder = path;
    $('files-folder').textContent = path;
    for (const item of $('file-tree').querySelectorAll('li.folder')) item.classList.toggle('current', item.dataset.path === path);
  }

  function renderTree() {
    const tree = clear($('file-tree'));
    if (files.root) tree.append(folderItem(files.root));
    setFolder(files.folder);
  }

  function folderItem(node) {
    const open = files.expanded.has(node.path);
    const name = node.path === '\\' ? '\\' : node.name;
    const item = el('li', { class: 'folder' + (open ? ' open' : ''), data: { path: node.path } }, [
      el('button', { type: 'button', class: 'name', text: (open ? '\u25be ' : '\u25b8 ') + name, onclick: () => toggleFolder(node.path) }),
      node.flags ? el('span', { class: 'flags', text: flagsText(node.flags) }) : null,
    ]);
    if (open) {
      const children = el('ul');
      for (const child of node.folders || []) children.append(folderItem(child));
      for (const file of node.files || []) {
        children.append(el('li', { class: 'file' + (files.open && files.open.path === file.path ? ' current' : ''), data: { path: file.path } }, [
          el('button', { type: 'button', class: 'name', text: file.name, onclick: () => openFile(file.path) }),
          el('span', { class: 'size', text: sizeText(file.size) }),
          file.flags ? el('span', { class: 'flags', text: flagsText(file.flags) }) : null,
          file.parts > 1 ? el('span', { class: 'flags', text: file.parts + ' parts' }) : null,
        ]));
      }
      if (!children.firstChild) children.append(el('li', { class: 'empty', text: '(empty)' }));
      item.append(children);
    }
    return item;
  }

  function toggleFolder(path) {
    // A click on a closed folder opens it and brings it into view; a click
    // on the folder in view closes it.
    if (files.expanded.has(path) && files.folder === path && path !== '\\') files.expanded.delete(path);
    else files.expanded.add(path);
    files.folder = path;
    renderTree();
  }

  async function openFile(path) {
    const doc = await run('Read ' + path, () => get('/api/files/get', [['path', path]]));
    if (!doc) return;
    let bytes;
    try {
      bytes = hexToBytes(doc.hex);
    } catch (e) {
      showError('Read ' + path, e);
      return;
    }
    files.open = { path: doc.path, bytes };
    const text = $('file-text');
    const isText = looksLikeText(bytes);
    text.classList.toggle('hex', !isText);
    text.textContent = bytes.length === 0 ? '(empty file)' : isText ? decode1252(bytes) : hexDump(bytes);
    $('file-view-path').textContent = doc.path;
    const meta = [sizeText(doc.size), 'stored ' + sizeText(doc.stored_size), isText ? 'text' : 'binary, in hex'];
    if (doc.flags) meta.push('flags ' + flagsText(doc.flags));
    $('file-view-meta').textContent = '(' + meta.join(', ') + ')';
    disarm($('file-remove'));
    show($('file-view'), true);
    renderTree();
  }

  // A button that does something that cannot be undone asks for a second
  // click within a few seconds.
  function armed(button, label) {
    if (button.dataset.armed === '1') {
      disarm(button);
      return true;
    }
    button.dataset.armed = '1';
    button.dataset.label = button.textContent;
    button.textContent = label;
    button.classList.add('armed');
    button.disarmTimer = setTimeout(() => disarm(button), 5000);
    return false;
  }

  function disarm(button) {
    if (button.dataset.armed !== '1') return;
    clearTimeout(button.disarmTimer);
    button.dataset.armed = '0';
    button.textContent = button.dataset.label;
    button.classList.remove('armed');
  }

  async function removeFile() {
    if (!files.open) return;
    const path = files.open.path;
    if (!armed($('file-remove'), 'Click again to remove ' + lastPart(path))) return;
    const doc = await run('Remove ' + path, () => post('/api/files/rm', { path }));
    if (!doc) return;
    showOk('Removed ' + doc.path);
    files.open = null;
    show($('file-view'), false);
    loadFiles();
  }

  async function uploadFile() {
    const done = await run('Upload', async () => {
      const local = await readLocalFile($('files-upload-input'));
      const path = joinPath(files.folder, local.name);
      const doc = await post('/api/files/put', { path, hex: bytesToHex(local.bytes) });
      showOk((doc.replaced ? 'Replaced ' : 'Stored ') + doc.path + ' (' + sizeText(doc.size) + ')');
      return doc;
    });
    if (!done) return;
    $('files-upload-input').value = '';
    files.expanded.add(files.folder);
    loadFiles();
  }

  async function makeFolder() {
    const name = $('files-mkdir-name').value.trim();
    if (!name) {
      showError('Make folder', 'give the new folder a name');
      return;
    }
    const path = joinPath(files.folder, name);
    const doc = await run('Make folder ' + path, () => post('/api/files/mkdir', { path }));
    if (!doc) return;
    showOk('Made folder ' + doc.path);
    $('files-mkdir-name').value = '';
    files.expanded.add(files.folder);
    loadFiles();
  }

  loaders.files = loadFiles;

  // ---- Variables

  const vars = { groups: [], list: [], values: new Map(), live: false, liveTimer: null };

  // The groups and the variable table, which the meters and the week's
  // pickers take too.
  async function readVarTable() {
    const [groups, list] = await Promise.all([get('/api/vars/groups'), get('/api/vars/ls')]);
    vars.groups = groups;
    vars.list = list;
    return true;
  }

  async function loadVars() {
    const ok = await run('Variables', readVarTable);
    if (!ok) return;
    renderGroups();
    renderVars();
    const names = clear($('var-names'));
    for (const v of vars.list) names.append(el('option', { value: v.name }));
    await readValues(vars.list.map((v) => v.name), 'Read values');
  }

  // The values of the names given, in their order, asked for in batches.
  async function fetchValues(names) {
    const values = [];
    for (let i = 0; i < names.length; i += NAMES_PER_REQUEST) {
      values.push(...await get('/api/vars/get', names.slice(i, i + NAMES_PER_REQUEST).map((name) => ['name', name])));
    }
    return values;
  }

  // Reads the values of the names given into the table; true when all came.
  async function readValues(names, label) {
    const ok = await run(label, async () => {
      for (const value of await fetchValues(names)) vars.values.set(value.name, value);
      return true;
    });
    renderVars();
    return ok === true;
  }

  function renderGroups() {
    const body = clear($('vars-groups').tBodies[0]);
    const select = $('live-group');
    const chosen = select.value;
    clear(select);
    for (const g of vars.groups) {
      body.append(el('tr', { data: { group: g.name } }, [
        el('td', { class: 'num', text: g.index }),
        el('td', { text: g.name }),
        el('td', { class: 'num', text: g.loc }),
        el('td', { class: 'num', text: '0x' + g.adr.toString(16).toUpperCase().padStart(4, '0') }),
        el('td', { class: 'num', text: g.size }),
        el('td', { class: 'num', text: g.variables }),
      ]));
      select.append(el('option', { value: g.name, text: g.name }));
    }
    if (chosen) select.value = chosen;
  }

  function integerCells(value) {
    const reading = value && value.integer ? value.integer.little_endian : null;
    return [
      el('td', { class: 'num', text: reading ? reading.unsigned : '' }),
      el('td', { class: 'num', text: reading ? reading.signed : '' }),
    ];
  }

  function renderVars() {
    const filter = $('vars-filter').value.trim().toLowerCase();
    const body = clear($('vars-table').tBodies[0]);
    for (const v of vars.list) {
      if (filter && !v.name.toLowerCase().includes(filter) && !v.group.toLowerCase().includes(filter)) continue;
      const value = vars.values.get(v.name);
      body.append(el('tr', { data: { var: v.name } }, [
        el('td', { text: v.name }),
        el('td', { text: v.group }),
        el('td', { class: 'num', text: v.loc }),
        el('td', { class: 'num', text: '0x' + v.adr.toString(16).toUpperCase().padStart(4, '0') }),
        el('td', { class: 'num', text: v.size }),
        el('td', { class: 'hex', text: value ? value.hex : '' }),
        ...integerCells(value),
      ]));
    }
  }

  function groupNames(group) {
    return vars.list.filter((v) => v.group === group).sort((a, b) => a.position - b.position).map((v) => v.name);
  }

  function setLive(on) {
    vars.live = on;
    $('live-run').checked = on;
    clearTimeout(vars.liveTimer);
    vars.liveTimer = null;
    if (on) liveTick();
  }

  // One refresh of the group in view; the next one is due a second after
  // this one ended, so a slow link never piles requests up. A backup or
  // restore holds the unit: the view waits for it.
  async function liveTick() {
    if (!vars.live) return;
    if (!jobs.running) {
      const group = $('live-group').value;
      const names = groupNames(group);
      try {
        const values = await fetchValues(names);
        if (!vars.live) return;
        renderLive(values);
        $('live-stamp').textContent = 'read ' + new Date().toLocaleTimeString();
      } catch (e) {
        showError('Live view of ' + group + ' (stopped)', e);
        setLive(false);
        return;
      }
    }
    vars.liveTimer = setTimeout(liveTick, LIVE_PERIOD_MS);
  }

  function renderLive(values) {
    const body = clear($('live-table').tBodies[0]);
    for (const value of values) {
      vars.values.set(value.name, value);
      body.append(el('tr', { data: { var: value.name } }, [
        el('td', { text: value.name }),
        el('td', { class: 'hex', text: value.hex }),
        ...integerCells(value),
      ]));
    }
  }

  async function setVar(event) {
    event.preventDefault();
    const name = $('var-set-name').value.trim();
    const hex = $('var-set-hex').value.replace(/\s+/g, '').toUpperCase();
    const doc = await run('Write ' + (name || 'variable'), async () => {
      if (!name) throw new Error('give the variable a name');
      hexToBytes(hex);
      return post('/api/vars/set', { name, hex });
    });
    if (!doc) return;
    showOk('Wrote ' + doc.name + ' = ' + doc.hex);
    await readValues([doc.name], 'Read ' + doc.name);
  }

  loaders.vars = loadVars;

  // ---- Meters

  // A group drawn as bars, read every second while the tab is in view and
  // the page is not hidden. Each bar's full scale is the largest unsigned
  // value of its variable's size; the peak of each holds a few seconds, then
  // falls back towards the value.
  const PEAK_HOLD_MS = 2000;
  const PEAK_FALL_PER_READ = 0.25;
  const meters = { group: null, names: [], peaks: new Map(), timer: null, busy: false };

  function fullScale(size) {
    return size === 1 || size === 2 || size === 4 ? 2 ** (8 * size) - 1 : null;
  }

  async function loadMeters() {
    if (!vars.groups.length && !await run('Variables', readVarTable)) return;
    const select = $('meter-group');
    if (!select.options.length) {
      for (const g of vars.groups) select.append(el('option', { value: g.name, text: g.name }));
      if (vars.groups.some((g) => g.name === 'VUMeters')) select.value = 'VUMeters';
    }
    setMeterGroup(select.value);
  }

  function setMeterGroup(group) {
    meters.group = group;
    meters.peaks.clear();
    const sizes = new Map(vars.list.map((v) => [v.name, v.size]));
    meters.names = groupNames(group);
    const bars = clear($('meter-bars'));
    const table = clear($('meter-table').tBodies[0]);
    for (const name of meters.names) {
      const size = sizes.get(name);
      bars.append(el('div', { class: 'meter', data: { var: name, size } }, [
        el('span', { class: 'meter-name', text: name }),
        el('div', { class: 'meter-track' }, [el('div', { class: 'meter-fill' }), el('div', { class: 'meter-peak' })]),
        el('span', { class: 'meter-value' }),
      ]));
      table.append(el('tr', { data: { var: name } }, [
        el('td', { text: name }),
        el('td', { class: 'num', text: size }),
        el('td', { class: 'hex' }),
        el('td', { class: 'num' }),
        el('td', { class: 'num' }),
        el('td', { class: 'num', text: fullScale(size) === null ? '' : fullScale(size) }),
      ]));
    }
    scheduleMeters(0);
  }

  function metersWanted() {
    return !document.hidden && $('meter-run').checked && !$('tab-meters').classList.contains('hidden');
  }

  // Sets the next read after delay ms, or none when the meters are not
  // wanted; a read in flight sets the next one itself when it ends.
  function scheduleMeters(delay) {
    clearTimeout(meters.timer);
    meters.timer = null;
    if (metersWanted() && !meters.busy) meters.timer = setTimeout(readMeters, delay);
  }

  async function readMeters() {
    meters.timer = null;
    if (!metersWanted() || jobs.running) {
      scheduleMeters(LIVE_PERIOD_MS);
      return;
    }
    meters.busy = true;
    const group = meters.group;
    try {
      const values = await fetchValues(meters.names);
      if (group === meters.group) drawMeters(values);
    } catch (e) {
      showError('Meters of ' + group + ' (stopped)', e);
      $('meter-run').checked = false;
      return;
    } finally {
      meters.busy = false;
    }
    scheduleMeters(LIVE_PERIOD_MS);
  }

  function drawMeters(values) {
    const now = performance.now();
    const bars = new Map(Array.from($('meter-bars').children, (bar) => [bar.dataset.var, bar]));
    const rows = new Map(Array.from($('meter-table').tBodies[0].rows, (row) => [row.dataset.var, row]));
    for (const value of values) {
      vars.values.set(value.name, value);
      const bar = bars.get(value.name);
      const row = rows.get(value.name);
      if (!bar || !row) continue;
      const scale = fullScale(value.size);
      const reading = value.integer ? value.integer.little_endian.unsigned : null;
      let peak = meters.peaks.get(value.name);
      if (reading !== null) {
        if (!peak || reading >= peak.value) peak = { value: reading, at: now };
        else if (now - peak.at > PEAK_HOLD_MS) peak = { value: Math.max(reading, peak.value - PEAK_FALL_PER_READ * scale), at: peak.at };
        meters.peaks.set(value.name, peak);
      }
      const share = (n) => (scale && n !== null ? Math.min(100, (100 * n) / scale) : 0);
      bar.querySelector('.meter-fill').style.width = share(reading).toFixed(2) + '%';
      bar.querySelector('.meter-peak').style.left = share(peak ? peak.value : null).toFixed(2) + '%';
      bar.dataset.value = reading === null ? '' : reading;
      bar.dataset.peak = peak ? Math.round(peak.value) : '';
      bar.title = value.name + ': ' + (reading === null ? value.hex : reading + ' of ' + scale +
        ' (hex ' + value.hex + ', signed ' + value.integer.little_endian.signed + '), peak ' + Math.round(peak.value));
      bar.querySelector('.meter-value').textContent = reading === null ? value.hex : String(reading);
      row.cells[2].textContent = value.hex;
      row.cells[3].textContent = reading === null ? '' : reading;
      row.cells[4].textContent = peak ? Math.round(peak.value) : '';
    }
    $('meter-stamp').textContent = 'read ' + new Date().toLocaleTimeString();
  }

  loaders.meters = loadMeters;

  // ---- Presets

  const presets = { user: [], factory: [], open: null, pendingDelete: null };

  function dateText(date) {
    return date ? date.replace('T', ' ') : '';
  }

  // The words a filter matches: path, factory base, input and dates, in
  // lower case, in the forms the list shows them and the forms zaqctl gives.
  function presetKey(p) {
    return [p.preset, p.factory_base || '', p.input === null ? '' : 'input ' + p.input,
      p.created || '', dateText(p.created), p.modified || '', dateText(p.modified)].join('\n').toLowerCase();
  }

  // Both lists are drawn once a read; the filter only hides rows, so a
  // store of hundreds of presets filters as fast as a few.
  async function loadPresets() {
    const ok = await run('Presets', async () => {
      const [user, factory] = await Promise.all([get('/api/presets/ls'), get('/api/presets/ls', [['factory', '1']])]);
      presets.user = user;
      presets.factory = factory;
      return true;
    });
    if (!ok) return;
    const userBody = clear($('presets-user').tBodies[0]);
    const userRows = presets.user.map((p) => el('tr', { data: { preset: p.preset }, onclick: () => openPreset(p.preset, false) }, [
      el('td', { class: 'path', text: p.preset }),
      el('td', { class: 'num', text: p.input === null ? '' : p.input }),
      el('td', { class: 'path', text: p.factory_base || '' }),
      el('td', { text: dateText(p.modified) }),
    ]));
    presets.user.forEach((p, i) => { userRows[i].filterKey = presetKey(p); });
    userBody.append(...userRows);
    if (!presets.user.length) userBody.append(el('tr', { class: 'none' }, [el('td', { colspan: 4, class: 'empty', text: 'No user presets' })]));
    const factoryBody = clear($('presets-factory').tBodies[0]);
    const factoryRows = presets.factory.map((p) => el('tr', { data: { preset: p.preset }, onclick: () => openPreset(p.preset, true) }, [
      el('td', { class: 'path', text: p.preset }),
      el('td', { class: 'num', text: p.input === null ? '' : p.input }),
      el('td', { text: dateText(p.modified) }),
    ]));
    presets.factory.forEach((p, i) => { factoryRows[i].filterKey = presetKey(p); });
    factoryBody.append(...factoryRows);
    const names = clear($('preset-names'));
    for (const p of presets.user) names.append(el('option', { value: p.preset }));
    for (const p of presets.factory) names.append(el('option', { value: p.preset, label: p.preset + ' (factory)' }));
    filterPresets();
    markOpenPreset();
    // A preset in view that is gone (deleted, or not restored) leaves the view.
    if (presets.open && !(presets.open.factory ? presets.factory : presets.user).some((p) => p.preset === presets.open.preset)) closePreset();
  }

  // Every word of the filter must be in the preset's key; "input N" is one
  // term, the input's number whole.
  function filterTerms(text) {
    return (text.toLowerCase().match(/input\s+\d+|\S+/g) || []).map((term) => (/^input\s/.test(term) ? term.replace(/\s+/, ' ') + '\n' : term));
  }

  function filterPresets() {
    const words = filterTerms($('presets-filter').value);
    const counts = [];
    for (const table of ['presets-user', 'presets-factory']) {
      let shown = 0;
      let all = 0;
      for (const row of $(table).tBodies[0].rows) {
        if (row.filterKey === undefined) continue;
        const match = words.every((w) => row.filterKey.includes(w));
        row.classList.toggle('hidden', !match);
        all += 1;
        if (match) shown += 1;
      }
      counts.push(words.length ? shown + ' of ' + all : String(all));
    }
    $('presets-count').textContent = counts[0] + ' user, ' + counts[1] + ' factory';
  }

  function markOpenPreset() {
    for (const [table, factory] of [['presets-user', false], ['presets-factory', true]]) {
      for (const row of $(table).tBodies[0].rows) {
        row.classList.toggle('current', !!presets.open && presets.open.factory === factory && row.dataset.preset === presets.open.preset);
      }
    }
  }

  // The right-hand panel shows one preset, or one compare, or neither.
  function showSide(which) {
    show($('preset-view'), which === 'preset');
    show($('compare-view'), which === 'compare');
    show($('preset-empty'), which === null);
  }

  // The panel comes into sight however far down the list the click was.
  function bringIntoView(node) {
    const box = node.getBoundingClientRect();
    if (box.top < 0 || box.top > window.innerHeight - 80) node.scrollIntoView({ block: 'start' });
  }

  function closePreset() {
    presets.open = null;
    presets.pendingDelete = null;
    if (!$('preset-view').classList.contains('hidden')) showSide(null);
    show($('confirm-panel'), false);
    $('preset-view-name').textContent = '';
    markOpenPreset();
  }

  // The readings zaqctl gives of a value of 1, 2 or 4 bytes: the
  // little-endian ones in cells, the big-endian ones on hover.
  function readingCells(value) {
    const integer = value ? value.integer : null;
    const title = integer ? 'big-endian: unsigned ' + integer.big_endian.unsigned + ', signed ' + integer.big_endian.signed : null;
    return [
      el('td', { class: 'num', title, text: integer ? integer.little_endian.unsigned : '' }),
      el('td', { class: 'num', title, text: integer ? integer.little_endian.signed : '' }),
    ];
  }

  async function openPreset(name, factory) {
    const showBase = (base) => get('/api/presets/show', [['preset', base], ['factory', '1']]);
    const shown = await run('Open preset ' + name, async () => {
      // The base the list names is asked for beside the preset, not after
      // it; a list older than the store is put right by asking again.
      const listed = factory ? null : presets.user.find((p) => p.preset === name);
      const guess = listed && listed.factory_base ? listed.factory_base : null;
      const [doc, guessed] = await Promise.all([
        get('/api/presets/show', factory ? [['preset', name], ['factory', '1']] : [['preset', name]]),
        guess ? showBase(guess).catch(() => null) : null,
      ]);
      let base = null;
      if (!factory && doc.factory_base) base = guessed && guessed.preset === doc.factory_base ? guessed : await showBase(doc.factory_base);
      return { doc, base };
    });
    if (!shown) return;
    const { doc, base } = shown;
    presets.open = { preset: doc.preset, factory, base: doc.factory_base };
    presets.pendingDelete = null;
    show($('confirm-panel'), false);
    $('preset-view-name').textContent = doc.preset + (factory ? ' (factory)' : '');
    const baseValues = new Map((base ? base.values : []).map((v) => [v.name, v.hex]));
    const differing = factory ? 0 : doc.values.filter((v) => !v.as_factory).length;
    $('preset-view-meta').textContent = factory
      ? doc.values.length + ' values'
      : doc.factory_base
        ? doc.values.length + ' values, ' + differing + ' differ from the factory preset ' + doc.factory_base
        : doc.values.length + ' values; its factory preset is not on the unit';
    $('preset-values-head').textContent = factory ? 'Factory preset' : 'User preset';
    show($('preset-values-base'), !!base);
    show($('preset-export'), !factory);
    show($('preset-delete'), !factory);
    const body = clear($('preset-values').tBodies[0]);
    for (const v of doc.values) {
      const differs = !factory && !!doc.factory_base && !v.as_factory;
      body.append(el('tr', { class: differs ? 'diff' : null, data: { var: v.name } }, [
        el('td', { text: v.name }),
        el('td', { class: 'num', text: v.size }),
        el('td', { class: 'hex', text: v.hex }),
        ...readingCells(v),
        base ? el('td', { class: 'hex', text: baseValues.has(v.name) ? baseValues.get(v.name) : '' }) : null,
      ]));
    }
    onlyDifferences($('preset-values'), $('preset-only-diff').checked);
    showSide('preset');
    markOpenPreset();
    bringIntoView($('preset-panel'));
  }

  function onlyDifferences(table, only) {
    table.classList.toggle('only-diff', only);
  }

  // ---- Compare

  function comparePreset(side, name, factory) {
    $('compare-' + side).value = name;
    $('compare-' + side + '-factory').checked = factory;
  }

  async function comparePresets(event) {
    if (event) event.preventDefault();
    const a = $('compare-a').value.trim();
    const b = $('compare-b').value.trim();
    const aFactory = $('compare-a-factory').checked;
    const bFactory = $('compare-b-factory').checked;
    const doc = await run('Compare', () => {
      if (!a || !b) throw new Error('name both presets to compare');
      const params = [['a', a], ['b', b]];
      if (aFactory) params.push(['a_factory', '1']);
      if (bFactory) params.push(['b_factory', '1']);
      return get('/api/presets/compare', params);
    });
    if (!doc) return;
    const label = (side) => side.preset + (side.factory ? ' (factory)' : '');
    $('compare-title').textContent = label(doc.a) + ' with ' + label(doc.b);
    $('compare-head-a').textContent = 'A: ' + label(doc.a);
    $('compare-head-b').textContent = 'B: ' + label(doc.b);
    $('compare-meta').textContent = doc.differing + ' of ' + doc.values.length + ' values differ';
    const body = clear($('compare-values').tBodies[0]);
    for (const v of doc.values) {
      body.append(el('tr', { class: v.differs ? 'diff' : null, data: { var: v.name } }, [
        el('td', { text: v.name }),
        el('td', { class: 'num', text: v.size }),
        el('td', { class: 'hex', text: v.a.hex }),
        ...readingCells(v.a),
        el('td', { class: 'hex', text: v.b.hex }),
        ...readingCells(v.b),
      ]));
    }
    onlyDifferences($('compare-values'), $('compare-differences').checked);
    presets.open = null;
    markOpenPreset();
    showSide('compare');
    bringIntoView($('preset-panel'));
  }

  async function exportPreset() {
    if (!presets.open || presets.open.factory) return;
    const name = presets.open.preset;
    const file = await run('Export ' + name, () => request('GET', query('/api/presets/export', [['preset', name]]), undefined, true));
    if (!file) return;
    saveBytes(file.bytes, file.fileName || lastPart(name) + '.pst');
    showOk('Exported ' + name + ' (' + sizeText(file.bytes.length) + ')');
  }

  function recallText(recall) {
    const when = recall.day ? ' (' + recall.day + ' ' + recall.time + ')' : '';
    const what = recall.emptied ? 'emptied' : 'follows the preset to its new place';
    return recall.list + ' ' + recall.entry + when + ', ' + recall.preset + ': ' + what;
  }

  // Deleting asks the console what it would do first, and shows which
  // action and scheduler entries would be emptied before anything changes.
  async function askDeletePreset() {
    if (!presets.open || presets.open.factory) return;
    const name = presets.open.preset;
    const doc = await run('Delete ' + name + ' (dry run)', () => post('/api/presets/rm', { preset: name, dry_run: true }));
    if (!doc) return;
    presets.pendingDelete = name;
    // What the deletion empties comes first; the entries that only follow
    // their preset to its new place are counted, and listed on demand.
    const emptied = doc.recalls.filter((r) => r.emptied);
    const followers = doc.recalls.filter((r) => !r.emptied);
    $('confirm-text').textContent = 'Delete the user preset ' + name + '? ' + (emptied.length
      ? emptied.length + (emptied.length === 1 ? ' entry that recalls it is' : ' entries that recall it are') + ' emptied:'
      : 'No action or scheduled entry that recalls it is emptied.');
    const list = clear($('confirm-recalls'));
    for (const recall of emptied) {
      list.append(el('li', { class: 'emptied', data: { list: recall.list, entry: recall.entry } }, [recallText(recall)]));
    }
    const followList = clear($('confirm-followers'));
    for (const recall of followers) {
      followList.append(el('li', { class: 'follows', data: { list: recall.list, entry: recall.entry } }, [recallText(recall)]));
    }
    $('confirm-followers-count').textContent = followers.length + (followers.length === 1 ? ' entry follows its preset' : ' entries follow their preset');
    show($('confirm-followers-line'), followers.length > 0);
    show($('confirm-followers'), false);
    $('confirm-followers-toggle').textContent = 'Show them';
    show($('confirm-panel'), true);
  }

  async function confirmDeletePreset() {
    const name = presets.pendingDelete;
    if (!name) return;
    show($('confirm-panel'), false);
    presets.pendingDelete = null;
    const doc = await run('Delete ' + name, () => post('/api/presets/rm', { preset: name, dry_run: false }));
    if (!doc) return;
    const emptied = doc.recalls.filter((r) => r.emptied).length;
    showOk('Deleted ' + doc.preset + (emptied ? '; ' + emptied + ' entries that recalled it are emptied' : ''));
    closePreset();
    loadPresets();
    invalidate('schedule');
    invalidate('actions');
  }

  async function importPreset() {
    const doc = await run('Import', async () => {
      const local = await readLocalFile($('import-file'));
      const preset = $('import-name').value.trim();
      if (!preset) throw new Error('give the preset a name to be stored under');
      return post('/api/presets/import', { preset, hex: bytesToHex(local.bytes), use_factory: $('import-use-factory').checked });
    });
    if (!doc) return;
    showOk('Imported ' + doc.preset);
    $('import-file').value = '';
    loadPresets();
  }

  loaders.presets = loadPresets;

  // ---- Backup and restore jobs

  const jobs = { running: false };

  // Each job of the list's toolbar: its label, its route, whether it takes
  // the force switch.
  const JOB_KINDS = {
    backup: { label: 'Backup', path: '/api/presets/backup', force: true, button: 'backup-run' },
    restore: { label: 'Restore', path: '/api/presets/restore', force: false, button: 'restore-run' },
    'snapshot-save': { label: 'Snapshot save', path: '/api/snapshot/save', force: true, button: 'snapshot-save' },
    'snapshot-verify': { label: 'Snapshot verify', path: '/api/snapshot/verify', force: false, button: 'snapshot-verify' },
  };

  function jobButtons(enabled) {
    for (const kind of Object.values(JOB_KINDS)) $(kind.button).disabled = !enabled;
  }

  async function startJob(name) {
    const kind = JOB_KINDS[name];
    const folder = $('job-folder').value.trim();
    const label = kind.label;
    if (!folder) {
      showError(label, 'give the PC folder');
      return;
    }
    if (jobs.running) return;
    jobs.running = true;
    jobButtons(false);
    // The panel forgets the last job before this one is asked for.
    $('job-command').textContent = label + ' ' + folder;
    $('job-result').textContent = '';
    clear($('job-drift'));
    showJob({ state: 'starting', done: 0, count: 0, item: null });
    show($('job-panel'), true);
    try {
      const body = { pc_folder: folder };
      if (kind.force) body.force = $('job-force').checked;
      const started = await run(label, () => post(kind.path, body));
      if (!started) {
        showJob({ state: 'failed', done: 0, count: 0, item: null });
        return;
      }
      await followJob(started.job, label);
    } finally {
      jobs.running = false;
      jobButtons(true);
    }
    if (name === 'restore') {
      loadPresets();
      invalidate('schedule');
      invalidate('actions');
    }
  }

  function showJob(job) {
    const progress = $('job-progress');
    // count is 0 until the job knows how many presets it has.
    progress.max = Math.max(job.count, 1);
    progress.value = job.count ? job.done : job.state === 'done' ? 1 : 0;
    $('job-state').textContent = job.state;
    $('job-state').className = 'state-' + job.state;
    $('job-count').textContent = job.done + ' of ' + job.count;
    $('job-item').textContent = job.item || '';
  }

  function jobSummary(job) {
    const doc = job.document;
    if (!doc || typeof doc !== 'object') return '';
    if ('items' in doc) return 'saved ' + doc.items + ' items (' + sizeText(doc.bytes) + ') to ' + doc.pc_folder + (doc.replaced ? ', replacing the snapshot it held' : '');
    if ('differences' in doc) {
      return doc.same ? 'the unit is as the snapshot of ' + doc.date + ' saw it'
        : doc.differences.length + (doc.differences.length === 1 ? ' difference' : ' differences') + ' from the snapshot of ' + doc.date;
    }
    if ('saved' in doc) return 'saved ' + doc.saved + ' presets to ' + doc.pc_folder + (doc.left_out ? ', left out ' + doc.left_out + ' (their factory preset is not on the unit)' : '');
    if ('added' in doc) {
      const result = doc.result && doc.result.code ? '; ' + (doc.result.name || doc.result.code) + (doc.result.text ? ': ' + doc.result.text : '') : '';
      const kept = doc.kept && doc.kept.length ? ', kept ' + doc.kept.length + ' it held already (' + doc.kept.join(', ') + ')' : '';
      return 'added ' + doc.added + ' presets' + kept + ', the store holds ' + doc.presets + result;
    }
    return JSON.stringify(doc);
  }

  // A verify that found the unit changed ends as failed with exit status 1
  // and its document; a damaged snapshot gives no document. The drift is
  // listed as snapshot verify prints it, area by area.
  function showDrift(job) {
    const list = clear($('job-drift'));
    const doc = job.document;
    if (job.status !== 1 || !doc || !Array.isArray(doc.differences)) return;
    let area = null;
    for (const d of doc.differences) {
      if (d.area !== area) {
        area = d.area;
        list.append(el('li', { class: 'area', text: area }));
      }
      list.append(el('li', { class: 'difference change-' + d.change, data: { area: d.area }, text: d.text }));
    }
  }

  async function followJob(id, label) {
    for (;;) {
      let job;
      try {
        job = await get('/api/jobs/' + encodeURIComponent(id));
      } catch (e) {
        showError(label + ' (job ' + id + ')', e);
        $('job-state').textContent = 'not known';
        $('job-state').className = '';
        return;
      }
      showJob(job);
      if (job.state !== 'running') {
        const summary = jobSummary(job);
        $('job-result').textContent = summary;
        showDrift(job);
        if (job.state === 'done') showOk(label + ' done' + (summary ? ': ' + summary : ''));
        else showError(label, (job.error || 'failed') + (summary ? ' (' + summary + ')' : ''));
        refreshStatsSoon();
        return;
      }
      await new Promise((resolve) => setTimeout(resolve, JOB_POLL_MS));
    }
  }

  // ---- Actions

  function lineRows(table, lines) {
    const body = clear(table.tBodies[0]);
    lines.forEach((line, i) => {
      body.append(el('tr', { class: line.startsWith('None;') ? 'unused' : null, data: { entry: i + 1 } }, [
        el('td', { class: 'num', text: i + 1 }),
        el('td', { class: 'line', text: line }),
      ]));
    });
    if (!lines.length) body.append(el('tr', null, [el('td', { class: 'empty', colspan: 2, text: 'none' })]));
  }

  async function loadActions() {
    const doc = await run('Action table', () => get('/api/actions'));
    if (!doc) return;
    $('actions-version').textContent = 'version ' + doc.version;
    lineRows($('actions-inputs'), doc.inputs);
    lineRows($('actions-outputs'), doc.outputs);
  }

  loaders.actions = loadActions;

  // ---- Schedule

  const schedule = { entries: [], editing: null, adding: false, presets: [], nowTimer: null };

  // A scheduled entry's line: InUse;Flag;Day;Hour;Minute;Second, then the
  // action in the action table's line form, Type;Oper;LinkName;Data;Option.
  // `entry` N of schedule show is line N of schedule lines.
  const LINE_HEAD_FIELDS = 6;
  const ACTION_TYPES = ['None', 'Action', 'Test', 'NotTest'];
  const OPERATIONS = ['Commut', 'WriteVar', 'AddVar', 'SubVar', 'AnlVar', 'OrlVar', 'XrlVar', 'TstBitVar', 'EqualVar',
    'GreaterVar', 'LessVar', 'Equal2Var', 'Greater2Var', 'Less2Var', 'TstBitNum', 'SetBitNum'];
  // The only operation whose target is a user preset; the others name a variable.
  const RECALL = 'Commut';
  // The week's scale: pixels an hour, and the height of an entry.
  const HOUR_PX = 44;
  const ENTRY_PX = 20;
  const NOW_PERIOD_MS = 30000;

  async function loadSchedule() {
    const read = await run('Schedule', async () => {
      const [entries, user] = await Promise.all([get('/api/schedule'), get('/api/presets/ls')]);
      if (!vars.list.length) await readVarTable();
      return { entries, user };
    });
    if (!read) return;
    schedule.entries = read.entries;
    schedule.presets = read.user.map((p) => p.preset);
    renderWeek();
  }

  function minuteOfDay(time) {
    const [h, m] = time.split(':').map((part) => parseInt(part, 10));
    return h * 60 + m;
  }

  // Entries at one time of one day make one slot, their buttons stacked in
  // it; slots that would overlap on the scale share the day's width in lanes.
  function daySlots(entries) {
    const byTime = new Map();
    for (const entry of entries) {
      if (!byTime.has(entry.time)) byTime.set(entry.time, []);
      byTime.get(entry.time).push(entry);
    }
    const slots = [...byTime.entries()].sort((a, b) => (a[0] < b[0] ? -1 : 1)).map(([time, list]) => {
      const top = (minuteOfDay(time) * HOUR_PX) / 60;
      return { time, entries: list, top, bottom: top + list.length * ENTRY_PX, lane: 0, lanes: 1 };
    });
    let cluster = [];
    let clusterBottom = -1;
    const closeCluster = () => {
      const lanes = Math.max(1, ...cluster.map((s) => s.lane + 1));
      for (const s of cluster) s.lanes = lanes;
      cluster = [];
    };
    for (const slot of slots) {
      if (slot.top >= clusterBottom) closeCluster();
      const laneEnds = [];
      for (const s of cluster) laneEnds[s.lane] = Math.max(laneEnds[s.lane] || -1, s.bottom);
      let lane = 0;
      while (laneEnds[lane] !== undefined && laneEnds[lane] > slot.top) lane += 1;
      slot.lane = lane;
      cluster.push(slot);
      clusterBottom = Math.max(clusterBottom, slot.bottom);
    }
    closeCluster();
    return slots;
  }

  function renderWeek() {
    const week = clear($('week'));
    const head = el('div', { class: 'week-head' }, [el('div', { class: 'hours' })]);
    for (const day of DAYS) head.append(el('div', { class: 'day-name', text: day }));
    const hours = el('div', { class: 'hours' });
    for (let h = 0; h <= 24; ++h) {
      const mark = el('div', { class: 'hour', text: String(h).padStart(2, '0') + ':00' });
      mark.style.top = h * HOUR_PX + 'px';
      hours.append(mark);
    }
    const body = el('div', { class: 'week-body' }, [hours]);
    body.style.height = 24 * HOUR_PX + ENTRY_PX + 'px';
    for (const day of DAYS) {
      const column = el('div', { class: 'day', data: { day } });
      for (let h = 1; h < 24; ++h) {
        const line = el('div', { class: 'hour-line' });
        line.style.top = h * HOUR_PX + 'px';
        column.append(line);
      }
      for (const slot of daySlots(schedule.entries.filter((e) => e.day === day))) {
        const box = el('div', { class: 'slot', data: { time: slot.time, minute: minuteOfDay(slot.time) } });
        box.style.top = slot.top + 'px';
        box.style.left = (100 * slot.lane) / slot.lanes + '%';
        box.style.width = 100 / slot.lanes + '%';
        for (const entry of slot.entries) {
          box.append(el('button', {
            type: 'button',
            class: 'entry' + (schedule.editing && schedule.editing.entry === entry.entry ? ' current' : ''),
            title: entry.day + ' ' + entry.time + ': ' + entry.line,
            data: { entry: entry.entry, day: entry.day, time: entry.time },
            onclick: () => editEntry(entry),
          }, [el('span', { class: 'time', text: entry.time.replace(/:00$/, '') }), ' ', el('span', { class: 'target', text: entry.target })]));
        }
        column.append(box);
      }
      body.append(column);
    }
    week.append(head, body);
    if (!schedule.entries.length) week.append(el('p', { class: 'empty', text: 'Nothing is scheduled' }));
    drawNow();
  }

  // No unit zaq knows reports its clock: the line is the PC's time, and the
  // page says so.
  function drawNow() {
    clearTimeout(schedule.nowTimer);
    const old = document.getElementById('week-now');
    if (old) old.remove();
    const now = new Date();
    const day = DAYS[(now.getDay() + 6) % 7];
    const column = $('week').querySelector('.day[data-day="' + day + '"]');
    $('week-clock').textContent = 'now: ' + day + ' ' + now.toLocaleTimeString() + ' by the PC clock';
    if (column) {
      const line = el('div', { id: 'week-now', class: 'now', title: 'now, by the PC clock', data: { minute: now.getHours() * 60 + now.getMinutes() } });
      line.style.top = ((now.getHours() * 60 + now.getMinutes() + now.getSeconds() / 60) * HOUR_PX) / 60 + 'px';
      column.append(line);
    }
    schedule.nowTimer = setTimeout(drawNow, NOW_PERIOD_MS);
  }

  function fillSelect(select, values, chosen) {
    clear(select);
    for (const value of values) select.append(el('option', { value, text: value }));
    // A value the lists do not know (a number kept for an unknown
    // operation, a preset gone since) stays choosable as it is.
    if (chosen && !values.includes(chosen)) select.append(el('option', { value: chosen, text: chosen }));
    if (chosen) select.value = chosen;
  }

  function openEditor(title, fields) {
    $('schedule-form-entry').textContent = title;
    $('schedule-day').value = fields.day;
    $('schedule-time').value = fields.time;
    fillSelect($('schedule-type'), ACTION_TYPES, fields.type);
    fillSelect($('schedule-oper'), OPERATIONS, fields.oper);
    fillSelect($('schedule-preset'), schedule.presets, fields.oper === RECALL ? fields.target : schedule.presets[0]);
    const names = vars.list.map((v) => v.name).sort();
    fillSelect($('schedule-var'), names, fields.oper !== RECALL ? fields.target : names[0]);
    $('schedule-data').value = fields.data;
    $('schedule-option').value = fields.option;
    show($('schedule-check'), false);
    show($('schedule-form'), true);
    pickersChanged();
    renderWeek();
  }

  function editEntry(entry) {
    schedule.editing = entry;
    schedule.adding = false;
    const parts = entry.line.split(';');
    const action = parts.slice(LINE_HEAD_FIELDS);
    openEditor(entry.entry + ' (' + entry.day + ' ' + entry.time + ', ' + entry.target + ')', {
      day: entry.day,
      time: entry.time,
      type: action[0],
      oper: action[1] || RECALL,
      target: action[2] || '',
      data: action[3] || '0',
      // The action's last field keeps any further ";", as the line form reads it.
      option: action.slice(4).join(';') || '0',
    });
  }

  function addEntry() {
    schedule.editing = null;
    schedule.adding = true;
    openEditor('(new, in the first unused line)', { day: DAYS[0], time: '12:00:00', type: 'Action', oper: RECALL, target: schedule.presets[0], data: '0', option: '0' });
  }

  function closeEditor() {
    schedule.editing = null;
    schedule.adding = false;
    show($('schedule-form'), false);
    renderWeek();
  }

  function parseTime(text) {
    const match = /^\s*(\d{1,2}):(\d{1,2})(?::(\d{1,2}))?\s*$/.exec(text);
    if (!match) throw new Error('the time is not hh:mm:ss: ' + text);
    return [match[1], match[2], match[3] || '0'].map((part) => String(parseInt(part, 10)));
  }

  function byteField(id, name) {
    const text = $(id).value.trim();
    if (!/^\d{1,3}$/.test(text) || Number(text) > 255) throw new Error(name + ' is a number from 0 to 255, not ' + (text || 'nothing'));
    return String(Number(text));
  }

  // The action's line form from the pickers.
  function actionFromPickers() {
    const type = $('schedule-type').value;
    if (type === 'None') return 'None;;;;';
    const oper = $('schedule-oper').value;
    const target = oper === RECALL ? $('schedule-preset').value : $('schedule-var').value;
    return [type, oper, target, byteField('schedule-data', 'Data'), byteField('schedule-option', 'Option')].join(';');
  }

  function lineFromPickers(head) {
    const [hour, minute, second] = parseTime($('schedule-time').value);
    return [head[0], head[1], $('schedule-day').value, hour, minute, second, actionFromPickers()].join(';');
  }

  // The read-out of the line as it would be written; the pickers a type
  // of None leaves unused are off.
  function pickersChanged() {
    const none = $('schedule-type').value === 'None';
    const recall = $('schedule-oper').value === RECALL;
    for (const id of ['schedule-oper', 'schedule-preset', 'schedule-var', 'schedule-data', 'schedule-option']) $(id).disabled = none;
    show($('schedule-preset-label'), recall);
    show($('schedule-var-label'), !recall);
    let text;
    try {
      text = lineFromPickers(['1', schedule.editing ? schedule.editing.line.split(';')[1] : '0']);
    } catch (e) {
      text = e.message;
    }
    $('schedule-line').textContent = text;
  }

  function showCheck(text) {
    $('schedule-check').textContent = text;
    show($('schedule-check'), !!text);
  }

  // Saving sends every line of the table with the one line changed: first
  // as a dry run, which checks them all as load-lines does and writes
  // nothing, its refusal shown beside the form; then for real. A new entry
  // takes the first line not in use.
  async function saveEntry(event) {
    event.preventDefault();
    const entry = schedule.editing;
    if (!entry && !schedule.adding) return;
    const label = entry ? 'Save scheduled entry ' + entry.entry : 'Add a scheduled entry';
    showCheck('');
    let refused = null;
    const saved = await run(label, async () => {
      const { lines } = await get('/api/schedule/lines');
      let index;
      if (entry) {
        index = entry.entry - 1;
        if (index < 0 || index >= lines.length || lines[index] !== entry.line) {
          loadSchedule();
          throw new Error('the entry changed on the unit since the week was read; the week is read again');
        }
      } else {
        index = lines.findIndex((line) => line.split(';')[0] === '0');
        if (index < 0) throw new Error('every line of the scheduler is in use');
      }
      const head = lines[index].split(';');
      lines[index] = lineFromPickers(['1', head[1]]);
      try {
        await post('/api/schedule/load-lines', { lines, dry_run: true });
      } catch (e) {
        refused = e;
        return null;
      }
      await post('/api/schedule/load-lines', { lines, dry_run: false });
      return index + 1;
    });
    if (refused) {
      showCheck('Not written: ' + refused.message);
      return;
    }
    if (!saved) return;
    showOk((entry ? 'Saved scheduled entry ' : 'Added scheduled entry ') + saved);
    schedule.editing = null;
    schedule.adding = false;
    show($('schedule-form'), false);
    await loadSchedule();
  }

  loaders.schedule = loadSchedule;

  // ---- Change log

  async function loadLog(event) {
    if (event) event.preventDefault();
    const params = [];
    for (const [key, id] of [['since', 'log-since'], ['until', 'log-until'], ['user', 'log-user']]) {
      const value = $(id).value.trim();
      if (value) params.push([key, value]);
    }
    const doc = await run('Change log', () => get('/api/log', params));
    if (!doc) return;
    $('log-meta').textContent = doc.records.length + (doc.records.length === 1 ? ' record' : ' records') +
      (doc.serial ? ' of ' + doc.serial : '') + ', newest first' + (doc.skipped.length ? '; ' + doc.skipped.length + ' damaged lines skipped' : '');
    const body = clear($('log-table').tBodies[0]);
    for (const r of doc.records.slice().reverse()) {
      body.append(el('tr', { class: r.status ? 'failed' : null, data: { time: r.time } }, [
        el('td', { class: 'when', text: r.time.replace('T', ' ') }),
        el('td', { text: r.user }),
        el('td', { text: r.host || r.peer || '' }),
        el('td', { class: 'line', text: [r.command, ...r.arguments].join(' ') }),
        el('td', { class: 'num', text: r.status }),
        el('td', { text: r.changed.map((c) => c.what + ' ' + c.name).join(', ') }),
      ]));
    }
    if (!doc.records.length) body.append(el('tr', null, [el('td', { colspan: 6, class: 'empty', text: 'No change recorded' })]));
  }

  loaders.log = loadLog;

  // ---- Passwords

  const passwords = { doc: null };

  async function loadPasswords() {
    const reveal = $('passwords-reveal').checked;
    const doc = await run('Passwords', () => get('/api/passwords', reveal ? [['reveal', '1']] : []));
    if (!doc) return;
    passwords.doc = doc;
    $('passwords-version').textContent = 'version ' + doc.version;
    const body = clear($('passwords-table').tBodies[0]);
    for (const p of doc.passwords) {
      const derogations = p.derogations.map((d) => (d.granted ? '\u2713 ' : '\u2717 ') + d.name).join(', ');
      body.append(el('tr', { data: { type: p.type } }, [
        el('td', { text: p.type }),
        el('td', { text: p.in_force ? 'yes' : 'no' }),
        el('td', { class: 'secret', text: p.text === null ? '' : p.text }),
        el('td', { text: derogations }),
      ]));
    }
    const select = $('password-type');
    const chosen = select.value;
    clear(select);
    for (const p of doc.passwords) select.append(el('option', { value: p.type, text: p.type }));
    if (chosen && doc.passwords.some((p) => p.type === chosen)) select.value = chosen;
    renderDerogations();
  }

  function chosenPassword() {
    return passwords.doc ? passwords.doc.passwords.find((p) => p.type === $('password-type').value) : null;
  }

  function renderDerogations() {
    const box = $('password-derogations');
    for (const label of [...box.querySelectorAll('label')]) label.remove();
    const password = chosenPassword();
    const list = password ? password.derogations : [];
    for (const d of list) {
      const box2 = el('input', { type: 'checkbox', data: { derogation: d.name } });
      box2.checked = d.granted;
      box.append(el('label', { title: d.caption }, [box2, ' ' + d.name + ' \u2014 ' + d.caption]));
    }
    show(box, list.length > 0);
  }

  async function setPassword(event) {
    event.preventDefault();
    const field = $('password-text');
    const type = $('password-type').value;
    const off = $('password-off').checked;
    const text = field.value;
    const password = chosenPassword();
    const derogations = {};
    if (!off && password) {
      for (const box of $('password-derogations').querySelectorAll('input[data-derogation]')) {
        const current = password.derogations.find((d) => d.name === box.dataset.derogation);
        if (current && current.granted !== box.checked) derogations[box.dataset.derogation] = box.checked;
      }
    }
    const doc = await run('Change password ' + type, () => {
      if (!off && !text && !Object.keys(derogations).length) {
        throw new Error('nothing to change: give a new text, take it out of force or change a derogation');
      }
      const body = { type, text: off || !text ? null : text, off };
      if (Object.keys(derogations).length) body.derogations = derogations;
      return post('/api/passwords/set', body);
    });
    // Whatever the answer, the text does not stay in the page.
    field.value = '';
    $('password-off').checked = false;
    field.disabled = false;
    if (!doc) return;
    showOk('Password ' + doc.type + (doc.in_force ? ' in force' : ' out of force') + (doc.text_changed ? ', its text changed' : ''));
    loadPasswords();
  }

  loaders.passwords = loadPasswords;

  // ---- Wiring

  function init() {
    for (const button of $('tabs').querySelectorAll('button')) button.addEventListener('click', () => showTab(button.dataset.tab));
    $('stats-refresh').addEventListener('click', loadStats);

    $('files-refresh').addEventListener('click', loadFiles);
    $('files-upload').addEventListener('click', uploadFile);
    $('files-mkdir').addEventListener('click', makeFolder);
    $('file-download').addEventListener('click', () => {
      if (files.open) saveBytes(files.open.bytes, lastPart(files.open.path));
    });
    $('file-remove').addEventListener('click', removeFile);

    $('vars-refresh').addEventListener('click', () => readValues(vars.list.map((v) => v.name), 'Read values'));
    $('vars-filter').addEventListener('input', renderVars);
    $('live-run').addEventListener('change', () => setLive($('live-run').checked));
    $('live-group').addEventListener('change', () => {
      clear($('live-table').tBodies[0]);
      if (vars.live) setLive(true);
    });
    $('var-set-form').addEventListener('submit', setVar);

    $('meter-group').addEventListener('change', () => setMeterGroup($('meter-group').value));
    $('meter-run').addEventListener('change', () => scheduleMeters(0));
    $('meter-numbers').addEventListener('change', () => show($('meter-table'), $('meter-numbers').checked));
    // A hidden page reads nothing; shown again, the meters read at once.
    document.addEventListener('visibilitychange', () => scheduleMeters(0));

    $('presets-refresh').addEventListener('click', loadPresets);
    $('presets-filter').addEventListener('input', filterPresets);
    $('preset-only-diff').addEventListener('change', () => onlyDifferences($('preset-values'), $('preset-only-diff').checked));
    $('compare-differences').addEventListener('change', () => onlyDifferences($('compare-values'), $('compare-differences').checked));
    $('compare-form').addEventListener('submit', comparePresets);
    $('preset-compare').addEventListener('click', () => {
      if (!presets.open) return;
      comparePreset('a', presets.open.preset, presets.open.factory);
      if (presets.open.base) comparePreset('b', presets.open.base, true);
      $('compare-b').focus();
    });
    $('confirm-followers-toggle').addEventListener('click', () => {
      const open = $('confirm-followers').classList.contains('hidden');
      show($('confirm-followers'), open);
      $('confirm-followers-toggle').textContent = open ? 'Hide them' : 'Show them';
    });
    $('preset-export').addEventListener('click', exportPreset);
    $('preset-delete').addEventListener('click', askDeletePreset);
    $('confirm-yes').addEventListener('click', confirmDeletePreset);
    $('confirm-no').addEventListener('click', () => {
      presets.pendingDelete = null;
      show($('confirm-panel'), false);
    });
    $('import-run').addEventListener('click', importPreset);
    for (const [name, kind] of Object.entries(JOB_KINDS)) $(kind.button).addEventListener('click', () => startJob(name));

    $('actions-refresh').addEventListener('click', loadActions);

    const daySelect = $('schedule-day');
    for (const day of DAYS) daySelect.append(el('option', { value: day, text: day }));
    $('schedule-refresh').addEventListener('click', loadSchedule);
    $('schedule-add').addEventListener('click', addEntry);
    $('schedule-form').addEventListener('submit', saveEntry);
    $('schedule-form').addEventListener('input', pickersChanged);
    $('schedule-form').addEventListener('change', pickersChanged);
    $('schedule-cancel').addEventListener('click', closeEditor);

    $('log-form').addEventListener('submit', loadLog);

    $('passwords-reveal').addEventListener('change', loadPasswords);
    $('password-type').addEventListener('change', renderDerogations);
    $('password-off').addEventListener('change', () => { $('password-text').disabled = $('password-off').checked; });
    $('password-form').addEventListener('submit', setPassword);

    openSession().then(() => showTab('unit'));
  }

  init();
})();
