// The browser test of the web build: serves the site on 127.0.0.1 (its data files from the
// given data directory), opens it in headless Chromium, answers the speed prompt with a
// click on L, and checks what the page showed, wrote and played against a native headless
// run with the same seed and data: the canvas and the shown palette indexes byte for byte,
// the trace and the console text line for line, and the sound's samples and rate.
// Usage: node browser.mjs --site DIR --quaxel PROGRAM --data DIR --work DIR
// Exits 77 (skipped) when what it needs from outside the project is missing.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import zlib from 'node:zlib';

const SKIPPED = 77;
function skip(why) {
  console.log(`SKIPPED: ${why}`);
  process.exit(SKIPPED);
}
const { chromium } = await import('playwright-core').catch(() =>
  skip('playwright-core is not installed (npm ci --prefix tests/web; scripts/test does it)'));

const SEED = 1234;
const RATE = 44100;
const PIT_HZ = 1193182;
const REFRESH_HZ = 25175000 / (800 * 449);
const REFRESH_FRAMES = RATE / REFRESH_HZ;  // sound frames in one display refresh
const SNAPSHOT_EVERY_MS = 250;
const SHOW_LIMIT_MS = 150000;          // the short show at speed L lasts about 7 s, the demo's under a minute
const DATA_FILES = ['1', '2', '3', '4', '5', '6', '7', '8', '9', 'ja.pcx'];

const options = {};
for (let i = 2; i + 1 < process.argv.length; i += 2) options[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
for (const name of ['site', 'quaxel', 'data', 'work']) {
  if (!options[name]) { console.error(`browser.mjs: --${name} is missing`); process.exit(2); }
}
if (!fs.existsSync(path.join(options.site, 'quaxel.wasm'))) {
  console.error(`browser.mjs: ${options.site} holds no web build (build the quaxel_web target)`);
  process.exit(2);
}
function onPath(name) {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    const file = path.join(dir, name);
    try { fs.accessSync(file, fs.constants.X_OK); return file; } catch { /* next */ }
  }
  return null;
}
const chromiumPath = onPath('chromium') || skip('chromium is not installed (scripts/deps.sh test)');

const failures = [];
function check(ok, what) {
  if (!ok) failures.push(what);
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
}

// ---- the native reference run ----------------------------------------------------------
fs.rmSync(options.work, { recursive: true, force: true });
const framesDir = path.join(options.work, 'frames');
fs.mkdirSync(framesDir, { recursive: true });
const native = new Promise((resolve) => {
  const child = spawn(options.quaxel, ['--headless', '--speed', 'L', '--seed', String(SEED), '--data', options.data,
    '--frames', framesDir, '--trace', path.join(options.work, 'trace.jsonl'),
    '--wav', path.join(options.work, 'sound.wav')], { stdio: ['ignore', 'pipe', 'inherit'] });
  const out = [];
  child.stdout.on('data', (chunk) => out.push(chunk));
  child.on('close', (status) => resolve({ status, stdout: Buffer.concat(out).toString('utf8') }));
});

// The palette indexes and the palette of one of the native run's frames.
function readIndexedPng(file) {
  const bytes = fs.readFileSync(file);
  let width = 0, height = 0, palette = null;
  const idat = [];
  for (let at = 8; at < bytes.length;) {
    const length = bytes.readUInt32BE(at), type = bytes.toString('latin1', at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0); height = body.readUInt32BE(4);
      if (body[8] !== 8 || body[9] !== 3 || body[12] !== 0) throw new Error(`${file}: not an 8-bit indexed PNG`);
    } else if (type === 'PLTE') palette = body;
    else if (type === 'IDAT') idat.push(body);
    at += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const pixels = new Uint8Array(width * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (width + 1)];
    const row = raw.subarray(y * (width + 1) + 1, (y + 1) * (width + 1));
    for (let x = 0; x < width; x++) {
      const a = x > 0 ? pixels[y * width + x - 1] : 0;
      const b = y > 0 ? pixels[(y - 1) * width + x] : 0;
      const c = x > 0 && y > 0 ? pixels[(y - 1) * width + x - 1] : 0;
      let predictor = 0;
      if (filter === 1) predictor = a;
      else if (filter === 2) predictor = b;
      else if (filter === 3) predictor = (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      pixels[y * width + x] = (row[x] + predictor) & 255;
    }
  }
  return { width, height, pixels, palette };
}

// ---- the site on 127.0.0.1 -------------------------------------------------------------
// The page's data files come from the data directory of the native run.
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm' };
const server = http.createServer((request, response) => {
  const wanted = path.normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname));
  let file = wanted.startsWith('/data/') ? path.join(options.data, wanted.slice(6)) : path.join(options.site, wanted);
  if (file.endsWith(path.sep)) file = path.join(file, 'index.html');
  fs.readFile(file, (error, body) => {
    if (error) { response.writeHead(404); response.end(); return; }
    response.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream' });
    response.end(body);
  });
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const url = `http://127.0.0.1:${server.address().port}/?seed=${SEED}`;

// ---- the browser -----------------------------------------------------------------------
const flags = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required'];
if (process.getuid && process.getuid() === 0) flags.push('--no-sandbox');
const browser = await chromium.launch({ executablePath: chromiumPath, headless: false, args: flags });

// The refresh on the page once it has stood still for 20 animation frames (a pause or a
// seek answered): waited for, never a fixed time.
const STABLE = () => new Promise((resolve) => {
  let last = -1, same = 0;
  const look = () => {
    const shown = window.quaxel.shown, index = shown ? shown.index : -1;
    if (index === last) same++; else { same = 0; last = index; }
    if (same >= 20) resolve(index); else requestAnimationFrame(look);
  };
  look();
});

// The page's keys, on a page of their own: Space holds the picture, Right shows the next
// refresh, Page Down twice quickly goes two scenes on and lands on that scene's first
// refresh, Home goes back to the text before the show. Each waits for what it checks.
async function pageKeys(browser) {
  const page = await browser.newPage({ viewport: { width: 1000, height: 700 } });
  await page.bringToFront();  // keys and animation frames go to the page in front
  await page.goto(url);
  await page.waitForFunction(() => window.quaxel && window.quaxel.waitingForKey, null, { timeout: 30000 });
  await page.click('#speed button[data-key=L]');
  await page.waitForFunction(() => window.quaxel.mode === 0x13 && window.quaxel.shown && window.quaxel.shown.index > 20,
    null, { timeout: 30000 });
  const shown = () => page.evaluate(() => window.quaxel.shown && window.quaxel.shown.index);
  const keys = {};
  await page.keyboard.press('Space');
  await page.waitForFunction(() => window.quaxel.paused, null, { timeout: 5000 });
  const held = await page.evaluate(STABLE);
  keys.paused = [held, await page.evaluate(STABLE)];
  await page.keyboard.press('ArrowRight');
  await page.waitForFunction((h) => window.quaxel.shown.index !== h, held, { timeout: 10000 }).catch(() => {});
  keys.stepped = await page.evaluate(STABLE);
  // Every refresh shown from here on, as the page's animation frames see it.
  await page.evaluate(() => {
    window.seen = [];
    const look = () => { if (window.quaxel.shown) window.seen.push(window.quaxel.shown.index); requestAnimationFrame(look); };
    look();
  });
  await page.keyboard.press('PageDown');
  await page.keyboard.press('PageDown');
  await page.waitForFunction((s) => window.seen.some((i) => i > s + 20), keys.stepped, { timeout: 15000 }).catch(() => {});
  await page.evaluate(STABLE);
  keys.seen = await page.evaluate(() => window.seen);
  // Paused, Left goes one refresh back (a replay of the show to there).
  const landedAt = await shown();
  await page.keyboard.press('ArrowLeft');
  await page.waitForFunction((l) => window.quaxel.shown.index !== l, landedAt, { timeout: 15000 }).catch(() => {});
  keys.back = [landedAt, await page.evaluate(STABLE)];
  await page.keyboard.press('Home');
  await page.waitForFunction(() => window.quaxel.mode !== 0x13, null, { timeout: 15000 }).catch(() => {});
  keys.home = await page.evaluate(() => ({ mode: window.quaxel.mode, canvasHidden: document.getElementById('screen').hidden }));
  await page.close();
  return keys;
}

// The page on a phone (390 x 844, touch): the prompt's buttons say what they are, the keys
// are listed, a tap pauses and brings the controls, the seek bar seeks, the fullscreen
// button goes fullscreen, the picture stays 4:3, and a double tap zooms nothing.
async function phone(browser) {
  const context = await browser.newContext({ viewport: { width: 390, height: 844 }, deviceScaleFactor: 3,
    isMobile: true, hasTouch: true });
  const page = await context.newPage();
  await page.goto(url);
  const r = {};
  await page.waitForFunction(() => window.quaxel && window.quaxel.waitingForKey, null, { timeout: 30000 });
  r.loadingGone = await page.evaluate(() => document.getElementById('loading').hidden);
  r.labels = await page.evaluate(() =>
    [...document.querySelectorAll('#speed button')].map((b) => b.textContent.replace(/\s+/g, ' ').trim()));
  r.keysListed = await page.evaluate(() => document.getElementById('keys').children.length / 2);
  r.viewport = await page.evaluate(() => document.querySelector('meta[name=viewport]').content);
  await page.tap('#speed button[data-key=L]');
  await page.waitForFunction(() => window.quaxel.mode === 0x13 && window.quaxel.shown && window.quaxel.shown.index > 20,
    null, { timeout: 30000 });
  await page.tap('#screen');
  r.tapPaused = await page.waitForFunction(() => window.quaxel.paused, null, { timeout: 5000 }).then(() => true, () => false);
  r.controls = await page.evaluate(() => {
    const c = document.getElementById('controls');
    return !c.hidden && !c.classList.contains('faded');
  });
  // The seek bar, once the map's scenes are marked on it: a tap at three quarters.
  r.marks = await page.waitForFunction(() => document.querySelectorAll('#seekbar .mark').length, null, { timeout: 15000 })
    .then((h) => h.jsonValue(), () => 0);
  const before = await page.evaluate(STABLE);
  const bar = await page.locator('#seekbar .bar').boundingBox();
  await page.touchscreen.tap(bar.x + bar.width * 0.75, bar.y + bar.height / 2);
  r.seek = [before, await page.waitForFunction((b) => window.quaxel.shown.index > b + 100 && window.quaxel.shown.index,
    before, { timeout: 15000 }).then((h) => h.jsonValue(), () => null)];
  r.stillPaused = await page.evaluate(() => window.quaxel.paused);
  await page.tap('#c-full');
  r.fullscreen = await page.waitForFunction(() => document.fullscreenElement?.id === 'stage', null, { timeout: 5000 })
    .then(() => true, () => false);
  r.canvas = await page.evaluate(() => {
    const box = document.getElementById('screen').getBoundingClientRect();
    return { width: box.width, height: box.height };
  });
  const screen = await page.locator('#screen').boundingBox();
  await page.touchscreen.tap(screen.x + screen.width / 2, screen.y + screen.height / 2);
  await page.touchscreen.tap(screen.x + screen.width / 2, screen.y + screen.height / 2);
  r.scale = await page.evaluate(() => window.visualViewport.scale);
  r.touchAction = await page.evaluate(() => getComputedStyle(document.getElementById('stage')).touchAction);
  await context.close();
  return r;
}

const started = Date.now();
let run;
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 960 } });
  const pageErrors = [];
  page.on('pageerror', (error) => pageErrors.push(String(error)));
  page.on('console', (message) => { if (message.type() === 'error') pageErrors.push(message.text()); });
  await page.goto(url);
  await page.waitForFunction(() => window.quaxel && window.quaxel.waitingForKey, null, { timeout: 30000 });
  const prompt = await page.evaluate(() => window.quaxel.console);
  const buttonsShown = await page.isVisible('#speed button[data-key=L]');
  await page.click('#speed button[data-key=L]');

  // While the show runs: the shown refresh, as the page holds it and as the canvas does.
  const snapshots = [];
  let screenshot = false, layout = null;
  while (!(await page.evaluate(() => window.quaxel.ended)) && Date.now() - started < SHOW_LIMIT_MS) {
    await page.waitForTimeout(SNAPSHOT_EVERY_MS);
    const s = await page.evaluate(() => window.quaxel.snapshot());
    if (s) snapshots.push(s);
    // One picture of the show with something on it, for a person to look at.
    if (!screenshot && s && s.index > 140 && new Set(Buffer.from(s.pixels, 'base64')).size > 16) {
      await page.screenshot({ path: path.join(options.work, 'show.png') });
      screenshot = true;
      layout = await page.evaluate(() => {
        const c = document.getElementById('screen'), box = c.getBoundingClientRect();
        return { width: box.width * devicePixelRatio, height: box.height * devicePixelRatio,
          canvas: [c.width, c.height], rendering: getComputedStyle(c).imageRendering };
      });
    }
  }
  // The end: the sound played out and the closing text on the page.
  await page.waitForFunction(() => {
    const q = window.quaxel, r = q.audio.report;
    return q.ended && q.mode === 3 && q.console.length > 0 && (!r || (r.queued === 0 && r.position >= q.endFrames - 1));
  }, null, { timeout: 15000 }).catch(() => {});
  await page.screenshot({ path: path.join(options.work, 'closing.png') });
  // A wide viewport: the 4:3 picture would fill its height (its size is kept while hidden).
  await page.setViewportSize({ width: 800, height: 450 });
  await page.waitForTimeout(200);
  const wide = await page.evaluate(() => {
    const c = document.getElementById('screen');
    return { width: parseFloat(c.style.width) * devicePixelRatio, height: parseFloat(c.style.height) * devicePixelRatio };
  });
  await page.setViewportSize({ width: 1280, height: 960 });
  await page.dblclick('#stage');
  const fullscreen = await page.waitForFunction(() => document.fullscreenElement?.id === 'stage', null,
    { timeout: 5000 }).then(() => true, () => false);
  run = await page.evaluate(() => {
    const q = window.quaxel;
    return { console: q.console, log: q.log, mode: q.mode, trace: q.trace, status: q.status, endTime: q.endTime,
      endFrames: q.endFrames, rate: q.audio.rate, reports: q.audio.reports, notices: q.notices,
      canvasShown: !document.getElementById('screen').hidden };
  });
  run.prompt = prompt;
  run.layout = layout;
  if (layout) layout.wide = wide;
  run.fullscreen = fullscreen;
  run.buttonsShown = buttonsShown;
  run.snapshots = snapshots;
  run.pageErrors = pageErrors;
  run.keys = await pageKeys(browser);
  run.phone = await phone(browser);
} finally {
  await browser.close();
  server.close();
}
const wallSeconds = (Date.now() - started) / 1000;
// What the page saw, for a person to read when a check fails.
fs.writeFileSync(path.join(options.work, 'page.json'),
  JSON.stringify({ ...run, snapshots: run.snapshots.map(({ pixels, rgba, ...rest }) => rest) }, null, 1));
const reference = await native;

// ---- the checks ------------------------------------------------------------------------
check(reference.status === 0, `the native reference run ends with status 0 (${reference.status})`);
const siteData = DATA_FILES.filter((name) => !fs.existsSync(path.join(options.site, 'data', name)));
check(siteData.length === 0, `the site carries its data files (missing: ${siteData.join(', ') || 'none'})`);
check(run.pageErrors.length === 0, `no errors on the page ${JSON.stringify(run.pageErrors)}`);
check(run.notices.length === 0, `no notices from the host ${JSON.stringify(run.notices)}`);
check(run.buttonsShown, 'the speed buttons are shown at the prompt');
check(reference.stdout.startsWith(run.prompt) && run.prompt.includes('d0 y0u w\u00e4nt'),
  'the title and the prompt are on the page, as the native run writes them');
check(run.status === 0 && run.endTime > 0, `the demo ended with status 0 (${run.status})`);
check(run.log === reference.stdout, 'the console text of the whole run is the native run\'s');
check(run.mode === 3 && reference.stdout.endsWith(run.console) && run.console.startsWith('hEllO d00dz\n'),
  'the closing text is what the page shows at the end');

const nativeTrace = fs.readFileSync(path.join(options.work, 'trace.jsonl'), 'utf8').trim().split('\n');
check(JSON.stringify(run.trace) === JSON.stringify(nativeTrace),
  `the trace is the native run's, line for line (${run.trace.length} lines)`);
const scenes = run.trace.map((line) => JSON.parse(line)).filter((e) => e.event === 'scene').map((e) => e.scene);
check(scenes.at(-1) === 'fade', `the scenes reach the fade (${scenes.join(', ')})`);

// Pictures: each snapshot is a refresh the native run wrote, index for index and pixel for
// pixel, and was on the canvas while its own moment of the sound was heard.
const distinct = new Set();
let frameFailures = 0, lagFailures = 0, live = 0;
for (const s of run.snapshots) {
  const file = path.join(framesDir, `frame-${String(s.index).padStart(6, '0')}.png`);
  const png = readIndexedPng(file);
  const indexes = Buffer.from(s.pixels, 'base64'), rgba = Buffer.from(s.rgba, 'base64');
  let same = png.width === 320 && png.height === 200 && Buffer.compare(indexes, Buffer.from(png.pixels)) === 0;
  for (let i = 0; same && i < 64000; i++) {
    const c = png.pixels[i] * 3;
    same = rgba[4 * i] === png.palette[c] && rgba[4 * i + 1] === png.palette[c + 1] &&
           rgba[4 * i + 2] === png.palette[c + 2] && rgba[4 * i + 3] === 255;
  }
  if (!same) { frameFailures++; console.log(`     refresh ${s.index} differs from ${file}`); }
  if (s.live && !s.ended) live++;
  if (s.live && !s.ended && !(s.heardLag > -REFRESH_FRAMES && s.heardLag < 3 * REFRESH_FRAMES)) {
    lagFailures++;
    console.log(`     refresh ${s.index} shown ${(s.heardLag / RATE * 1000).toFixed(1)} ms after its moment was heard`);
  }
  if (new Set(indexes).size > 8) distinct.add(s.index);
}
check(run.snapshots.length >= 10 && distinct.size >= 5,
  `the canvas showed the show (${run.snapshots.length} snapshots, ${distinct.size} with a picture)`);
check(frameFailures === 0, 'every snapshot of the canvas is the native frame of the same refresh, byte for byte');
// A page whose drawing the browser held back (a machine busy with other work) shows a
// refresh late now and then; a picture out of step with the sound is late in most.
check(live >= 10 && lagFailures <= live / 10,
  `nine snapshots in ten at least were shown within three refreshes of their sound (${live - lagFailures} of ${live})`);
check(run.canvasShown === false, 'the canvas gives way to the text at the end');
check(!!run.layout && run.layout.width === 1280 && run.layout.height === 960 && run.layout.canvas[0] === 1280 &&
  run.layout.canvas[1] === 1000 && run.layout.rendering === 'auto',
  `the screen fills the 4:3 viewport, each pixel 4 x 5 and then smoothed to 4 x 4.8 (${JSON.stringify(run.layout)})`);
check(!!run.layout && run.layout.wide.width === 600 && run.layout.wide.height === 450,
  `in an 800 x 450 viewport the screen is 4:3 at its full height (${JSON.stringify(run.layout && run.layout.wide)})`);
check(run.fullscreen, 'a double-click puts the page in fullscreen');

// Sound: the worklet played the machine's stream from frame 0 to the end of the run, the
// same samples as the native run's WAV, at 44,100 frames a second of the audio clock.
const reports = run.reports;
const last = reports.at(-1);
const wav = fs.readFileSync(path.join(options.work, 'sound.wav'));
const dataAt = wav.indexOf('data', 12, 'latin1') + 8;
const samples = new Int16Array(wav.buffer.slice(wav.byteOffset + dataAt, wav.byteOffset + wav.length));
let sum = 0, sumSquares = 0, peak = 0;
if (last) {
  for (let i = 2 * last.stats.first; i < 2 * (last.stats.first + last.stats.played) && i < samples.length; i++) {
    const v = samples[i];
    sum += v; sumSquares += v * v; peak = Math.max(peak, Math.abs(v));
  }
}
check(run.rate === RATE, `the audio context runs at ${RATE} Hz (${run.rate})`);
check(!!last && last.stats.first === 0 && last.stats.played === run.endFrames && last.stats.gaps === 0,
  `the worklet played every frame of the run (${last && last.stats.played} from frame ${last && last.stats.first} of ${run.endFrames})`);
check(!!last && last.stats.sum === sum && last.stats.sumSquares === sumSquares && last.stats.peak === peak,
  'the samples played are the native run\'s, sample for sample (sums, squares, peak)');
const rms = last ? Math.sqrt(last.stats.sumSquares / (2 * Math.max(1, last.stats.played))) : 0;
check(!!last && last.stats.peak > 2000 && rms > 200, `the sound is not silence (peak ${last && last.stats.peak}, rms ${rms.toFixed(0)})`);
// The longest stretch in which the sound never ran dry, from one report to another.
let best = null, start = null;
for (const r of reports) {
  if (!start || r.dry || start.stats.played === 0 || r.stats.underruns !== start.stats.underruns) { start = r; continue; }
  const seconds = r.time - start.time;
  if (!best || seconds > best.seconds) {
    best = { seconds, frames: r.stats.played - start.stats.played, wall: (r.receivedAt - start.receivedAt) / 1000 };
  }
}
const rate = best ? best.frames / best.seconds : 0;
check(!!best && best.seconds > 4 && Math.abs(rate - RATE) < RATE * 0.005,
  `the worklet took ${rate.toFixed(0)} frames a second over ${best ? best.seconds.toFixed(1) : 0} s of the audio clock`);
check(!!best && Math.abs(best.wall / best.seconds - 1) < 0.05,
  `the audio clock kept to the wall clock (${best ? (best.wall / best.seconds).toFixed(3) : '-'})`);
const dry = last ? last.stats.dryFrames / run.rate : Infinity;
check(dry < 1, `the sound ran dry for under a second in all (${dry.toFixed(3)} s, ` +
  `${last && last.stats.underruns} times)`);
const machineSeconds = run.endTime / PIT_HZ;
check(Math.abs(run.endFrames - machineSeconds * RATE) <= 1,
  `the machine made ${RATE} frames a machine second (${run.endFrames} in ${machineSeconds.toFixed(3)} s)`);

const keys = run.keys;
check(keys.paused[0] > 0 && keys.paused[0] === keys.paused[1], `Space holds the picture (${keys.paused})`);
check(keys.stepped === keys.paused[1] + 1, `Right shows the next refresh (${keys.paused[1]}, then ${keys.stepped})`);
const sceneRefresh = (name) => {
  const line = nativeTrace.find((l) => l.includes(`"scene":"${name}"`));
  return line ? Math.round(JSON.parse(line).t * REFRESH_HZ) : -1;
};
const landed = keys.seen.find((index) => index >= sceneRefresh('tunnel'));
check(landed !== undefined && landed - sceneRefresh('parade') >= 0 && landed - sceneRefresh('parade') <= 1,
  `Page Down twice quickly shows the second scene on from its first refresh (${sceneRefresh('parade')}: ${landed})`);
check(keys.back[1] === keys.back[0] - 1, `Left while paused shows the refresh before (${keys.back[0]}, then ${keys.back[1]})`);
check(keys.home.mode !== 0x13 && keys.home.canvasHidden, `Home shows the text before the show (${JSON.stringify(keys.home)})`);

const p = run.phone;
check(p.loadingGone, 'the loading line is gone once the prompt is there');
check(JSON.stringify(p.labels) === JSON.stringify(['L fast', 'I medium', 'T slow']),
  `the prompt's buttons say what they are (${JSON.stringify(p.labels)})`);
check(p.keysListed >= 10, `the keys are listed on the page (${p.keysListed})`);
check(p.tapPaused && p.controls, `on a phone a tap pauses and brings the controls (${p.tapPaused}, ${p.controls})`);
check(p.marks === 6, `the seek bar marks the six scenes (${p.marks})`);
check(p.seek[1] !== null && p.stillPaused,
  `a tap on the seek bar seeks, and the pause holds (${JSON.stringify(p.seek)}, ${p.stillPaused})`);
check(p.fullscreen, 'the fullscreen button puts the page in fullscreen');
check(Math.abs(p.canvas.width / p.canvas.height - 4 / 3) < 0.01, `the picture stays 4:3 (${JSON.stringify(p.canvas)})`);
check(p.scale === 1 && p.touchAction === 'none' && /user-scalable=no/.test(p.viewport),
  `nothing zooms (a double tap leaves the scale ${p.scale}; touch-action ${p.touchAction})`);

console.log(`browser run: ${wallSeconds.toFixed(1)} s for ${machineSeconds.toFixed(1)} s of machine time; ` +
  `screenshots in ${options.work}`);
if (failures.length > 0) {
  console.log(`${failures.length} check(s) failed`);
  process.exit(1);
}
