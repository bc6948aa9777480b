// The page's sound output: an AudioWorklet that plays the machine's 44,100 Hz stereo
// stream from the blocks of samples the page posts to it, and reports how far it got.
'use strict';

const STREAM_RATE = 44100;
// After running dry, wait for this many frames before playing again, so a late block
// gives one short gap instead of a crackle.
const REFILL_FRAMES = 256;
// Report the position every few render quanta (128 frames each).
const REPORT_QUANTA = 4;
// A pause fades the sound out over this many frames, a resume in (5 ms, no click).
const FADE_FRAMES = 220;

class QuaxelAudio extends AudioWorkletProcessor {
  constructor() {
    super();
    this.blocks = [];     // {first, data: Int16Array of left, right pairs}, in stream order
    this.offset = 0;      // frames of blocks[0] already taken
    this.queued = 0;      // frames waiting in blocks
    this.position = -1;   // stream frame number of the next frame to take
    this.dry = true;
    this.silent = 0;      // output frames of silence in the present dry spell
    this.ended = false;
    // Linear interpolation when the context does not run at the stream's rate.
    this.step = STREAM_RATE / sampleRate;
    this.phase = 0;
    this.prevL = 0; this.prevR = 0; this.curL = 0; this.curR = 0;
    // What was played, for the page's own checks: frames, underruns and the output frames
    // they left silent inside the sound, the first frame, and the sum, sum of squares and peak of every
    // sample taken.
    this.stats = { first: -1, played: 0, underruns: 0, dryFrames: 0, gaps: 0, sum: 0, sumSquares: 0, peak: 0 };
    this.quanta = 0;
    // Held: the stream stops at frame stopAt (faded out just before it) and silence is
    // played without taking anything; gain is 0..FADE_FRAMES.
    this.hold = false;
    this.stopAt = 0;
    this.gain = FADE_FRAMES;
    this.port.onmessage = (event) => {
      const message = event.data;
      if (message.end) { this.ended = true; return; }
      if (message.flush) {  // a jump: the machine's stream starts again elsewhere
        this.blocks = [];
        this.queued = 0;
        this.offset = 0;
        this.position = -1;
        this.dry = true;
        this.silent = 0;
        this.hold = false;
        this.gain = 0;
        return;
      }
      if (message.holdAt !== undefined) {  // a jump while paused: held from its first frame
        this.hold = true;
        this.stopAt = message.holdAt;
        return;
      }
      if (message.hold !== undefined) {
        const at = Math.max(this.position, 0);
        if (!message.hold) {
          this.hold = false;
        } else if (message.play) {
          this.hold = true;
          this.stopAt = Math.max(this.stopAt, at) + message.play;
        } else {
          this.hold = true;
          this.stopAt = at + this.gain;
        }
        return;
      }
      this.blocks.push(message);
      this.queued += message.data.length / 2;
    };
  }

  // Takes the next frame of the stream into cur; false when none is queued.
  take() {
    while (this.blocks.length > 0) {
      const block = this.blocks[0];
      const frames = block.data.length / 2;
      if (this.position < 0) this.position = block.first;
      const want = this.position - block.first;  // the frame of this block we are at
      if (want < 0) {  // blocks were left out before this one: go on from it
        this.position = block.first + this.offset;
        this.stats.gaps++;
        continue;
      }
      if (want >= frames) {  // a block wholly behind the position
        this.queued -= frames - this.offset;
        this.blocks.shift();
        this.offset = 0;
        continue;
      }
      if (want > this.offset) {  // skip what overlaps the frames already played
        this.queued -= want - this.offset;
        this.offset = want;
      }
      const l = block.data[2 * this.offset], r = block.data[2 * this.offset + 1];
      this.offset++;
      this.queued--;
      this.position++;
      if (this.offset === frames) { this.blocks.shift(); this.offset = 0; }
      const s = this.stats;
      if (s.first < 0) s.first = this.position - 1;
      s.played++;
      s.sum += l + r;
      s.sumSquares += l * l + r * r;
      s.peak = Math.max(s.peak, Math.abs(l), Math.abs(r));
      this.prevL = this.curL; this.prevR = this.curR;
      this.curL = l / 32768; this.curR = r / 32768;
      return true;
    }
    return false;
  }

  process(inputs, outputs) {
    const out = outputs[0];
    const left = out[0], right = out.length > 1 ? out[1] : out[0];
    if (this.dry && (this.queued >= REFILL_FRAMES || (this.ended && this.queued > 0))) {
      this.dry = false;
      this.stats.dryFrames += this.silent;  // a gap inside the sound, not its end
    }
    for (let i = 0; i < left.length; i++) {
      if (this.hold && this.position >= this.stopAt) {
        this.gain = 0;
        left[i] = 0; right[i] = 0;
        continue;
      }
      if (this.dry) {
        left[i] = 0; right[i] = 0;
        if (this.stats.first >= 0) this.silent++;
        continue;
      }
      this.phase += this.step;
      while (this.phase >= 1) {
        if (!this.take()) {
          this.dry = true;
          this.silent = 0;
          this.stats.underruns++;
          this.phase = 0;
          break;
        }
        this.phase -= 1;
      }
      if (this.dry) { left[i] = 0; right[i] = 0; continue; }
      // Up a step a frame after a resume, down to nothing at the frame before a stop.
      const target = this.hold ? Math.max(0, Math.min(FADE_FRAMES, this.stopAt - this.position)) : FADE_FRAMES;
      this.gain = this.gain < target ? this.gain + 1 : target;
      const g = this.gain / FADE_FRAMES;
      // At the stream's own rate phase stays 0 and every sample is the stream's own.
      left[i] = (this.prevL + (this.curL - this.prevL) * this.phase) * g;
      right[i] = (this.prevR + (this.curR - this.prevR) * this.phase) * g;
    }
    if (++this.quanta % REPORT_QUANTA === 0) {
      this.port.postMessage({
        position: this.position, time: currentTime + left.length / sampleRate,
        queued: this.queued, dry: this.dry, stats: this.stats,
      });
    }
    return true;
  }
}

registerProcessor('quaxel-audio', QuaxelAudio);
