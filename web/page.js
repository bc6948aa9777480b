// The page around the machine: the text console, the canvas, keys, taps and buttons, the
// sound output, and the timeline that shows what the machine made in step with what is
// heard. What the viewer's keys and controls do is the viewer's (viewer/viewer.h, through
// main.cpp): the page sends it the keys and carries out its answers.
'use strict';

(() => {
  // The machine's facts the page needs (its sound's frame rate, its timer's input clock, the
  // default sound port, the data set's file names), asked of the module once it has loaded
  // (see start-up); nothing reads the clock before then.
  let facts = null;
  let RATE = 0;    // the machine's sound frames a second
  let PIT_HZ = 0;  // the machine's clock, in timer input cycles a second
  const SPEED_KEYS = { L: 76, I: 73, T: 84 };

  const params = new URLSearchParams(location.search);
  const byId = (id) => document.getElementById(id);
  const stage = byId('stage'), consoleBox = byId('console'), text = byId('text');
  const canvas = byId('screen');
  const buttons = byId('speed'), statusLine = byId('status'), loading = byId('loading');
  const overlayBox = byId('overlay'), controls = byId('controls'), again = byId('again');
  const screen = canvas.getContext('2d');
  // The refresh as it is (320 x 200); the canvas shows it scaled (see layout).
  const source = document.createElement('canvas');
  source.width = 320;
  source.height = 200;
  const sourceContext = source.getContext('2d');
  const image = sourceContext.createImageData(320, 200);

  // What the page has seen, for a person at the console and for the page's own tests.
  const state = {
    console: '', log: '', mode: 3, trace: [], notices: [], shown: null, waitingForKey: false,
    ended: false, status: null, endTime: 0, endFrames: 0, paused: false, overlay: null, muted: false,
    audio: { rate: 0, report: null, live: false, reports: [] },
    snapshot,
  };
  window.quaxel = state;

  // ---- clocks --------------------------------------------------------------------------
  // The machine's sound frames the listener has reached: the worklet's position while it
  // plays, the wall clock otherwise (no sound, or not yet unlocked).
  const audio = { context: null, node: null, pending: [], postedEnd: 0, report: null, starting: null };
  const pause = { on: false, frames: 0, landing: false, jumped: false };  // see togglePause
  let wallBase = performance.now();
  let machineFrames = 0;

  function audioLive() {
    const r = audio.report;
    return !!(audio.node && audio.context.state === 'running' && r && r.position >= 0 &&
              performance.now() - r.receivedAt < 250);
  }

  function clockFrames() {
    if (!facts) return 0;  // the module has not loaded: the machine has not started
    const now = performance.now();
    // The first look after a jump: the clock starts at the scene's start, whatever time
    // the quiet replay took.
    if (rejoined) {
      rejoined = false;
      wallBase = now - machineFrames * 1000 / RATE;
    }
    // Paused, the clock stands where the sound stopped (the worklet holds its position).
    if (pause.on) {
      // Held across a jump, the clock is the refresh landed on (and each step from it): the
      // worklet's stream starts again there, and holds.
      if (audioLive() && !pause.jumped) return Math.min(audio.report.position, audio.postedEnd);
      wallBase = now - pause.frames * 1000 / RATE;
      return pause.frames;
    }
    if (audioLive()) {
      const r = audio.report;
      const since = r.dry ? 0 : Math.max(0, audio.context.currentTime - r.time);
      const frames = Math.min(r.position + since * RATE, audio.postedEnd);
      wallBase = now - frames * 1000 / RATE;
      return frames;
    }
    let frames = (now - wallBase) * RATE / 1000;
    // A machine far behind (a wait for a key, a hidden tab) starts level again, rather
    // than racing to catch up.
    if (frames > machineFrames + 0.25 * RATE) {
      wallBase = now - machineFrames * 1000 / RATE;
      frames = machineFrames;
    }
    return frames;
  }

  // What is heard now: the worklet runs ahead of the speaker by the output latency.
  function heardFrames() {
    const frames = clockFrames();
    if (!audioLive() || (pause.on && pause.jumped)) return frames;
    const c = audio.context;
    let latency = (c.baseLatency || 0) + (c.outputLatency || 0);
    if (c.getOutputTimestamp) {
      const t = c.getOutputTimestamp();
      if (t.contextTime > 0) latency = Math.max(0, c.currentTime - t.contextTime);
    }
    return frames - latency * RATE;
  }

  // ---- the timeline --------------------------------------------------------------------
  // The machine runs a little ahead; what it shows and writes waits here for its moment.
  const timeline = [];
  const toFrames = (time) => time * RATE / PIT_HZ;

  function showDue(all) {
    const due = all ? Infinity : heardFrames();
    let frame = null;
    while (timeline.length > 0 && timeline[0].frames <= due) {
      const item = timeline.shift();
      if (item.refresh) { frame = item.refresh; continue; }
      if (frame) { draw(frame); frame = null; }
      item.apply();
    }
    if (frame) draw(frame);
  }

  function tick() {
    showDue(false);
    requestAnimationFrame(tick);
  }

  function draw(refresh) {
    const rgb = new Uint8Array(768);
    for (let i = 0; i < 768; i++) {
      const v = refresh.dac[i] & 63;
      rgb[i] = (v << 2) | (v >> 4);
    }
    const d = image.data, p = refresh.pixels;
    for (let i = 0, o = 0; i < 64000; i++, o += 4) {
      const c = p[i] * 3;
      d[o] = rgb[c]; d[o + 1] = rgb[c + 1]; d[o + 2] = rgb[c + 2]; d[o + 3] = 255;
    }
    sourceContext.putImageData(image, 0, 0);
    paint();
    state.shown = refresh;
  }

  function paint() {
    screen.imageSmoothingEnabled = false;
    screen.drawImage(source, 0, 0, canvas.width, canvas.height);
  }

  function setMode(mode) {
    state.mode = mode;
    const graphics = mode === 0x13;
    canvas.hidden = !graphics;
    consoleBox.hidden = graphics;
    if (!graphics) { overlayBox.hidden = true; controls.hidden = true; }
    if (graphics) {
      sourceContext.fillStyle = '#000';
      sourceContext.fillRect(0, 0, 320, 200);
      paint();
      state.shown = null;
    }
    layout();
    if (graphics) drawOverlay();
  }

  function writeText(s) {
    state.console += s;
    state.log += s;
    text.textContent = state.console;
  }

  // ---- the host object the machine calls -----------------------------------------------
  const keys = [];
  const viewerKeys = [];  // codes of the viewer's keys (main.cpp: a viewer::Key, 8 + 16 n: scene n)
  let mapWanted = false;
  let rejoined = false;  // a jump was made: the clock starts again at its first look
  const host = {
    consoleText(time, s) { timeline.push({ frames: toFrames(time), apply: () => writeText(s) }); },
    consoleClear(time) {
      timeline.push({ frames: toFrames(time), apply: () => { state.console = ''; text.textContent = ''; } });
    },
    videoMode(time, mode) { timeline.push({ frames: toFrames(time), apply: () => setMode(mode) }); },
    refresh(index, time, pixels, dac) {
      machineFrames = Math.max(machineFrames, toFrames(time));
      if (pause.landing) {
        // Paused across a jump: held at the first refresh it lands on, with its sound.
        pause.landing = false;
        pause.jumped = true;
        pause.frames = toFrames(time);
        if (audio.node) audio.node.port.postMessage({ holdAt: Math.ceil(pause.frames) });
      }
      timeline.push({ frames: toFrames(time), refresh: { index, time, frames: toFrames(time), pixels, dac } });
    },
    audio(first, data) {
      const end = first + data.length / 2;
      machineFrames = Math.max(machineFrames, end);
      audio.postedEnd = end;
      if (audio.node) {
        audio.node.port.postMessage({ first, data }, [data.buffer]);
      } else {
        audio.pending.push({ first, data });
        while (audio.pending.length > 0 && audio.pending[0].first < end - RATE) audio.pending.shift();
      }
    },
    clockFrames(made) {
      machineFrames = Math.max(machineFrames, made);
      return clockFrames();
    },
    // A key that unlocks the sound waits until the sound is ready (for a second at most),
    // so the show's sound is heard from its first sample.
    // A viewer's key or control pressed on the page (see the keys below), or -1.
    takeViewerKey() { return viewerKeys.length > 0 ? viewerKeys.shift() : -1; },
    heardTime() { return heardFrames() * PIT_HZ / RATE; },
    shownTime() { return state.shown ? state.shown.time : -1; },
    wantMap() { return mapWanted; },
    // What the viewer answered a key: 1 pause, 2 go on, 3 one refresh on (5, the key help,
    // comes with the display).
    viewerAnswer(action) {
      if ((action === 1 && !pause.on) || (action === 2 && pause.on)) togglePause();
      if (action === 3) step();
    },
    overlay(o) { state.overlay = o; drawOverlay(); },
    keys(list) { keyList = list; listKeys(); },
    // The machine goes quietly to machine time time (ahead on the same machine, or from its
    // start again): what waits to be shown or played is of the run before. Paused, the
    // page stays paused there, holding the sound at that frame.
    jumped(time) {
      timeline.length = 0;
      const frames = toFrames(time);
      machineFrames = frames;
      audio.postedEnd = frames;
      audio.pending = [];
      if (audio.node) {
        audio.node.port.postMessage({ flush: true });
        if (pause.on) audio.node.port.postMessage({ holdAt: Math.round(frames) });
      }
      audio.report = null;
      wallBase = performance.now() - frames * 1000 / RATE;
      if (pause.on) { pause.frames = frames; pause.landing = true; }
      rejoined = true;
    },
    takeKey() {
      if (audio.starting !== null && performance.now() - audio.starting < 1000) return -1;
      return keys.length > 0 ? keys.shift() : -1;
    },
    waitingForKey(waiting) {
      state.waitingForKey = waiting;
      buttons.hidden = !waiting;
      if (!waiting) wallBase = performance.now() - machineFrames * 1000 / RATE;
    },
    notice(line) { notice(line); },
    trace(line) { state.trace.push(line); },
    exit(status, time, frames) {
      state.ended = true;
      state.status = status;
      state.endTime = time;
      state.endFrames = frames;
      if (audio.node) audio.node.port.postMessage({ end: true });
      // What is left shows once the sound has played out, and the show can be seen again.
      const finish = () => {
        const r = audio.report;
        if (audioLive() && r && r.queued > 0) { setTimeout(finish, 50); return; }
        showDue(true);
        // A program that ends in graphics mode (a run-time error) leaves its last words
        // on the console, as a terminal would keep them.
        if (state.mode !== 3) { canvas.hidden = true; consoleBox.hidden = false; }
        overlayBox.hidden = true;
        controls.hidden = true;
        again.hidden = false;
      };
      setTimeout(finish, 50);
    },
  };

  function notice(line) {
    state.notices.push(line);
    console.warn('quaxel: ' + line);
    statusLine.textContent = line;
    statusLine.hidden = false;
  }

  // ---- sound ---------------------------------------------------------------------------
  // Browsers start sound only from a click or a key: the first one unlocks it.
  let audioWanted = false;  // a click or key came before the module had loaded
  function startAudio() {
    if (audio.context || params.has('nosound')) return;
    if (!facts) { audioWanted = true; return; }
    const Context = window.AudioContext || window.webkitAudioContext;
    if (!Context) { notice('this browser has no Web Audio: the show runs without sound'); return; }
    let context;
    try {
      context = new Context({ sampleRate: RATE, latencyHint: 'interactive' });
    } catch (e) {
      context = new Context({ latencyHint: 'interactive' });
    }
    audio.context = context;
    state.audio.rate = context.sampleRate;
    if (!context.audioWorklet) {
      notice('sound needs a secure page (https, or http from localhost or 127.0.0.1): the show runs without sound');
      return;
    }
    context.resume();
    audio.starting = performance.now();
    context.audioWorklet.addModule('audio.js').then(() => {
      const node = new AudioWorkletNode(context, 'quaxel-audio', { numberOfInputs: 0, outputChannelCount: [2] });
      node.port.onmessage = (event) => {
        const r = event.data;
        r.receivedAt = performance.now();
        audio.report = r;
        state.audio.report = r;
        state.audio.live = audioLive();
        // A tenth of a second apart, and every change of state, for the page's tests.
        const kept = state.audio.reports, previous = kept[kept.length - 1];
        if (!previous || r.time - previous.time >= 0.1 || r.dry !== previous.dry) kept.push(r);
      };
      audio.gain = context.createGain();
      audio.gain.gain.value = state.muted ? 0 : 1;
      node.connect(audio.gain);
      audio.gain.connect(context.destination);
      audio.node = node;
      // Blocks the listener has not yet reached go to the worklet; older ones would be late.
      const from = clockFrames();
      for (const block of audio.pending) {
        if (block.first + block.data.length / 2 > from) node.port.postMessage(block, [block.data.buffer]);
      }
      audio.pending = [];
      audio.starting = null;
      if (state.ended) node.port.postMessage({ end: true });
    }).catch((error) => {
      audio.starting = null;
      notice('sound could not start (' + error + '): the show runs without sound');
    });
  }

  // ---- keys, buttons, fullscreen, layout -----------------------------------------------
  function keyCode(event) {
    if (event.key === 'Enter') return 13;
    if (event.key === 'Escape') return 27;
    if (event.key === 'Backspace') return 8;
    if (event.key.length === 1 && event.key.charCodeAt(0) < 128) return event.key.charCodeAt(0);
    return null;
  }

  // ---- pause ---------------------------------------------------------------------------
  // Paused, the machine is not run (its clock stands still), the worklet fades the sound
  // out and holds it, and the picture holds; resumed, everything goes on from there. A
  // step plays one refresh (630 frames) and holds again.
  const REFRESH_FRAMES = 630;

  let playIcon = null;  // the pause sign the play button shows while the show plays
  function togglePause() {
    const frames = clockFrames();
    pause.on = !pause.on;
    pause.landing = false;
    pause.jumped = false;
    pause.frames = frames;
    if (audio.node) audio.node.port.postMessage({ hold: pause.on });
    if (!pause.on) wallBase = performance.now() - pause.frames * 1000 / RATE;
    state.paused = pause.on;
    if (!playIcon) playIcon = byId('c-play').innerHTML;
    byId('c-play').innerHTML = pause.on ? '<svg viewBox="0 0 24 24" width="24" height="24" fill="currentColor" aria-hidden="true"><path d="M7 5v14l12-7z"/></svg>' : playIcon;
    byId('c-play').setAttribute('aria-label', pause.on ? 'play' : 'pause');
  }

  function step() {
    if (!pause.on) return;
    if (pause.jumped) {
      pause.frames += REFRESH_FRAMES;
      if (audio.node) audio.node.port.postMessage({ hold: true, play: REFRESH_FRAMES });
    } else if (audio.node && audioLive()) {
      audio.node.port.postMessage({ hold: true, play: REFRESH_FRAMES });
    } else {
      pause.frames += REFRESH_FRAMES;
    }
  }

  // The viewer's keys while the show is on the screen (the show swallows every key): the
  // same as the window's. Esc is the browser's (it leaves fullscreen).
  const VIEWER_KEYS = { ' ': 0, Pause: 0, ArrowLeft: 1, ArrowRight: 2, ArrowDown: 3, ArrowUp: 4,
    PageDown: 5, PageUp: 6, Home: 7, F1: 9, h: 9, H: 9 };
  const REPEATING = new Set([1, 2, 3, 4]);
  function viewerKey(code) {
    viewerKeys.push(code);
    mapWanted = true;
  }

  document.addEventListener('keydown', (event) => {
    if (event.key === 'F11') { event.preventDefault(); toggleFullscreen(); return; }
    if (event.ctrlKey || event.altKey || event.metaKey) return;
    if (state.mode === 0x13 && !state.ended) {
      let code = VIEWER_KEYS[event.key];
      if (code === undefined && event.key >= '1' && event.key <= '6') code = 8 + 16 * Number(event.key);
      if (code !== undefined) {
        event.preventDefault();
        if (!event.repeat || REPEATING.has(code)) viewerKey(code);
        return;
      }
    }
    const c = keyCode(event);
    if (c === null) return;
    event.preventDefault();
    startAudio();
    keys.push(c);
  });

  for (const button of buttons.querySelectorAll('button')) {
    button.addEventListener('click', () => {
      startAudio();
      keys.push(SPEED_KEYS[button.dataset.key]);
      button.blur();
    });
  }

  // ---- the display, the controls, the keys on the page ----------------------------------
  let keyList = [];
  function listKeys() {
    const fill = (box) => {
      box.textContent = '';
      for (const [key, what] of keyList) {
        const k = document.createElement('span'), w = document.createElement('span');
        k.textContent = key;
        w.textContent = what;
        box.append(k, w);
      }
    };
    fill(byId('keys'));
    fill(byId('help'));
  }

  function fillBar(bar, o) {
    bar.querySelector('.seen').style.width = (100 * o.done) + '%';
    for (const mark of bar.querySelectorAll('.mark')) mark.remove();
    for (const m of o.marks) {
      const mark = document.createElement('div');
      mark.className = 'mark';
      mark.style.left = (100 * m) + '%';
      bar.appendChild(mark);
    }
  }

  function drawOverlay() {
    const o = state.overlay;
    if (!o) return;
    const graphics = state.mode === 0x13 && !state.ended;
    overlayBox.hidden = !graphics;
    byId('osd').hidden = !o.shown;
    byId('osd-note').textContent = o.note || '\u00a0';
    byId('osd-where').textContent = [o.scene, o.place].filter(Boolean).join('   ');
    byId('osd-time').textContent = o.time;
    byId('pausesign').hidden = !o.paused;
    byId('help').hidden = !o.help;
    fillBar(byId('osd-bar'), o);
    fillBar(byId('seekbar').querySelector('.bar'), o);
  }

  // The controls come with a tap or a mouse move over the show and fade after a while.
  let controlsTimer = 0;
  function showControls() {
    if (state.mode !== 0x13 || state.ended) return;
    controls.hidden = false;
    controls.classList.remove('faded');
    mapWanted = true;  // the seek bar shows the scenes
    clearTimeout(controlsTimer);
    controlsTimer = setTimeout(() => controls.classList.add('faded'), 3000);
  }
  stage.addEventListener('pointermove', (event) => { if (event.pointerType === 'mouse') showControls(); });
  controls.addEventListener('pointermove', showControls);
  // A tap (or a click) on the picture pauses and goes on, and brings the controls.
  canvas.addEventListener('click', () => {
    if (state.mode !== 0x13 || state.ended) return;
    showControls();
    viewerKey(0);
  });
  const control = (id, action) => byId(id).addEventListener('click', (event) => {
    event.stopPropagation();
    showControls();
    action();
  });
  control('c-play', () => viewerKey(0));
  control('c-prev', () => viewerKey(6));
  control('c-next', () => viewerKey(5));
  control('c-full', () => toggleFullscreen());
  control('c-sound', () => {
    state.muted = !state.muted;
    if (audio.gain) audio.gain.gain.value = state.muted ? 0 : 1;
    byId('c-sound').classList.toggle('off', state.muted);
    byId('c-sound').setAttribute('aria-label', state.muted ? 'sound on' : 'sound off');
  });
  byId('seekbar').addEventListener('pointerdown', (event) => {
    event.stopPropagation();
    showControls();
    const box = byId('seekbar').querySelector('.bar').getBoundingClientRect();
    const share = Math.min(1, Math.max(0, (event.clientX - box.left) / box.width));
    viewerKey(1000 + Math.round(share * 10000));
  });
  again.addEventListener('click', () => location.reload());

  function toggleFullscreen() {
    if (document.fullscreenElement) document.exitFullscreen();
    else if (stage.requestFullscreen) stage.requestFullscreen().catch(() => {});
  }
  stage.addEventListener('dblclick', toggleFullscreen);

  // 320 x 200 shown as the window shows it: the largest 4:3 rectangle of device pixels,
  // drawn into a canvas of whole multiples of 320 x 200 each pixel taken whole, which the
  // browser then scales to the rectangle smoothly; exact multiples need no smoothing.
  function layout() {
    const dpr = window.devicePixelRatio || 1;
    const width = Math.max(1, Math.round(stage.clientWidth * dpr)), height = Math.max(1, Math.round(stage.clientHeight * dpr));
    let w = width, h = height;
    if (width * 3 <= height * 4) h = Math.min(height, Math.round(width * 3 / 4));
    else w = Math.min(width, Math.round(height * 4 / 3));
    const sx = Math.min(25, Math.max(1, Math.ceil(w / 320))), sy = Math.min(40, Math.max(1, Math.ceil(h / 200)));
    const whole = w === 320 * sx && h === 200 * sy;
    if (canvas.width !== 320 * sx || canvas.height !== 200 * sy) {
      canvas.width = 320 * sx;
      canvas.height = 200 * sy;
    }
    canvas.style.width = (w / dpr) + 'px';
    canvas.style.height = (h / dpr) + 'px';
    canvas.style.imageRendering = whole ? 'pixelated' : 'auto';
    // The display lies over the picture, at its size.
    const box = canvas.getBoundingClientRect();
    Object.assign(overlayBox.style, { left: box.left + 'px', top: box.top + 'px', width: box.width + 'px',
      height: box.height + 'px', fontSize: Math.max(9, Math.min(18, box.height / 26)) + 'px' });
    paint();
  }
  window.addEventListener('resize', layout);
  document.addEventListener('fullscreenchange', layout);
  layout();

  // The shown refresh as palette indexes and as the canvas holds it, for the page's tests.
  function snapshot() {
    const s = state.shown;
    if (!s) return null;
    const toBase64 = (bytes) => {
      let binary = '';
      for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
      return btoa(binary);
    };
    const rgba = sourceContext.getImageData(0, 0, 320, 200).data;
    return {
      index: s.index, time: s.time, heardLag: heardFrames() - s.frames, live: audioLive(), ended: state.ended,
      pixels: toBase64(s.pixels), rgba: toBase64(new Uint8Array(rgba.buffer)),
    };
  }

  // ---- start-up ------------------------------------------------------------------------
  // The module loads first; it does not start main on its own (INVOKE_RUN=0). The page asks
  // it for its facts, fetches the data set's files into the machine's data directory (one
  // that cannot be fetched is missing there, and the demo reports it as it would on a PC)
  // and then starts main with the seed, the frame rate and the sound port.
  // The BIOS time of day at boot: the local time in whole seconds, as the machine counts it.
  function ticksNow() {
    const d = new Date();
    return String(window.Module._quaxel_boot_ticks(d.getHours() * 3600 + d.getMinutes() * 60 + d.getSeconds()) >>> 0);
  }

  const fps = params.has('fps') ? String(Number(params.get('fps')) || 0) : '0';

  function fetchAndStart() {
    const Module = window.Module;
    facts = JSON.parse(Module.UTF8ToString(Module._quaxel_page_facts()));
    RATE = facts.audioRate;
    PIT_HZ = facts.pitHz;
    if (audioWanted) startAudio();
    const files = facts.dataFiles;
    let fetched = 0;
    const loadingLine = () => { loading.textContent = `loading the data files: ${fetched} of ${files.length}`; };
    loadingLine();
    Promise.all(files.map((name) =>
      fetch('data/' + name).then((r) => (r.ok ? r.arrayBuffer() : null)).catch(() => null)
        .then((body) => { fetched++; loadingLine(); return body; })))
      .then((contents) => {
        Module.FS.mkdir('/data');
        files.forEach((name, i) => { if (contents[i]) Module.FS.writeFile('/data/' + name, new Uint8Array(contents[i])); });
        loading.hidden = true;
        const seed = params.has('seed') ? String(parseInt(params.get('seed'), 10) >>> 0) : ticksNow();
        const port = params.has('nosound') ? '0' : '0x' + facts.soundPort.toString(16);
        Module.callMain([seed, fps, port]);
      });
  }

  loading.textContent = 'loading the program';
  window.Module = {
    quaxelHost: host,
    print: (line) => console.log(line),
    printErr: (line) => console.warn(line),
    onAbort: (what) => notice('the machine stopped: ' + what),
    onRuntimeInitialized: fetchAndStart,
  };
  const script = document.createElement('script');
  script.src = 'quaxel.js';
  script.onerror = () => { loading.hidden = true; notice('quaxel.js could not be loaded'); };
  document.body.appendChild(script);
  requestAnimationFrame(tick);
})();
