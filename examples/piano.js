// The piano: a C major chord, then a two-chord chart comped over two bars of
// the metronome at 100 bpm. Exits 0 when the chart has played.
const audio = NativeModules.QuenlowAudio;
const soundfont = '/usr/share/sounds/sf2/TimGM6mb.sf2';
const chart = JSON.stringify([{at: 0, notes: [48, 55, 64]}, {at: 4, notes: [53, 60, 69]}]);

const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

AppRegistry.registerApp('main', async () => {
  audio.pianoSetup(soundfont);
  audio.pianoSetTuning(440);
  for (const note of [60, 64, 67]) audio.pianoNoteOn(note, 100);
  await wait(600);
  for (const note of [60, 64, 67]) audio.pianoNoteOff(note);

  audio.configure({bpm: 100});
  audio.compingStart(chart, 0, 8);
  let beats = 0;
  let anchored = false;
  const sub = audio.addListener('onBeat', (e) => {
    if (e.compingAnchor) anchored = true;
    console.log(`beat ${e.beatIndex} (bar position ${e.beatInBar})${e.compingAnchor ? ' comping anchored' : ''}`);
    beats += 1;
  });
  audio.start();
  await wait(2 * 4 * 600 + 300);  // two bars of 600 ms beats
  const held = audio.compingDetach();
  console.log(`comping left sounding: ${JSON.stringify(held)}`);
  sub.remove();
  audio.stop();
  audio.pianoTeardown();
  const ok = anchored && beats >= 8 && held.join() === '53,60,69';
  console.log(ok ? 'piano run: chart played' : 'piano run: unexpected');
  setTimeout(() => exit(ok ? 0 : 1), 100);
});
