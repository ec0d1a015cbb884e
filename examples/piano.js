// The piano: a C major chord, then a two-chord chart comped over two bars of
// the metronome at 100 bpm, then A4 at A = 440 Hz and at A = 415 Hz.
//   arbelune-run examples/piano.js [--option soundfont=PATH]
// The downbeats carry no click, so the chords there can be read from the
// output on their own (examples/piano.sh). Exits 0 when the chart has played.
const audio = NativeModules.QuenlowAudio;
const chart = JSON.stringify([{at: 0, notes: [48, 55, 64]}, {at: 4, notes: [53, 60, 69]}]);

const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function play(notes, ms) {
  for (const note of notes) audio.pianoNoteOn(note, 100);
  await wait(ms);
  for (const note of notes) audio.pianoNoteOff(note);
}

AppRegistry.registerApp('main', async (options) => {
  audio.pianoSetup(options.soundfont || '/usr/share/sounds/sf2/FluidR3_GM.sf2');
  audio.pianoSetTuning(440);
  await play([60, 64, 67], 600);
  await wait(1500);

  audio.configure({bpm: 100, accentsEnabled: true, accents: [0, 1, 1, 1]});
  let beats = 0;
  let anchored = false;
  const sub = audio.addListener('onBeat', (e) => {
    if (e.compingAnchor) anchored = true;
    console.log(`beat ${e.beatIndex} (bar position ${e.beatInBar})${e.compingAnchor ? ' comping anchored' : ''}`);
    beats += 1;
    // Started while the metronome runs, comping waits for the next downbeat.
    if (e.beatIndex === 1) audio.compingStart(chart, 0, 8);
  });
  audio.start();
  while (beats < 12) await wait(20);  // the first bar, then the chart's two bars
  await wait(300);
  const held = audio.compingDetach();
  console.log(`comping left sounding: ${JSON.stringify(held)}`);
  sub.remove();
  audio.stop();
  for (const note of held) audio.pianoNoteOff(note);
  await wait(1500);

  await play([69], 1000);
  await wait(1000);
  audio.pianoSetTuning(415);
  await play([69], 1000);
  await wait(500);
  audio.pianoTeardown();
  const ok = anchored && held.join() === '53,60,69';
  console.log(ok ? 'piano run: chart played' : 'piano run: unexpected');
  setTimeout(() => exit(ok ? 0 : 1), 100);
});
