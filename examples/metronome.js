// A scripted metronome run: 137 bpm in 7/8 with accents and swung eighths.
// It logs the first 16 "onBeat" events, stops, and exits 0 when every event
// carried the expected keys and values.
const audio = NativeModules.QuenlowAudio;
const expectedKeys = ['beatIndex', 'beatInBar', 'isDownbeat', 'isSubdivision', 'bpm', 'compingAnchor'];
const beats = [];

function check(e, i) {
  const keys = Object.keys(e);
  if (keys.join() !== expectedKeys.join()) return `event ${i}: keys ${keys}`;
  const subdivision = i % 2 === 1;
  // On a subdivision tick the beat counter has already moved on to the next beat.
  const beat = subdivision ? (i + 1) / 2 : i / 2;
  if (e.isSubdivision !== subdivision) return `event ${i}: isSubdivision ${e.isSubdivision}`;
  if (e.beatIndex !== beat || e.beatInBar !== beat % 7) return `event ${i}: beat ${e.beatIndex}/${e.beatInBar}`;
  if (e.isDownbeat !== (!subdivision && beat % 7 === 0)) return `event ${i}: isDownbeat ${e.isDownbeat}`;
  if (e.bpm !== 137 || e.compingAnchor !== false) return `event ${i}: bpm ${e.bpm}`;
  return null;
}

AppRegistry.registerApp('main', () => {
  audio.configure({
    bpm: 137, beatsPerBar: 7, denominator: 8,
    accentsEnabled: true, accents: [3, 1, 1, 2, 1, 2, 1],
    subdivision: 2, swing: 0.5,
  });
  const started = Date.now();
  const sub = audio.addListener('onBeat', (e) => {
    beats.push(e);
    console.log(`onBeat ${JSON.stringify(e)} +${Date.now() - started} ms`);
    if (beats.length < 16) return;
    sub.remove();
    audio.stop();
    const problems = beats.map(check).filter((p) => p !== null);
    problems.forEach((p) => console.error(p));
    console.log(problems.length === 0 ? 'metronome run: 16 beats as expected' : 'metronome run: unexpected events');
    setTimeout(() => exit(problems.length === 0 ? 0 : 1), 100);
  });
  audio.start();
});
