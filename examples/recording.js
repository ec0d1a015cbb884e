// A scripted take: three seconds of the input recorded while the metronome
// plays, trimmed to 0.5–2.5 s, the trimmed part exported as M4A audio, then
// two seconds of the tuner on the same input (a 220 Hz harmonic tone).
// Paths come from the launch options (arbelune-run … --option take=… --option
// trimmed=… --option extracted=…). It prints the take description, the
// trimmed duration, the exported file's URL and length and the tuner's median
// error in cents against 220 Hz, and exits 0 when
// each step answered as expected.
const audio = NativeModules.QuenlowAudio;
const takeKeys = ['filePath', 'durationSec', 'sampleRate', 'latencyMs', 'takeOffsetSec', 'bpm', 'formatChanged',
                  'writeFailed'];

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const problems = [];
const expect = (ok, what) => {
  if (!ok) problems.push(what);
};

async function run(options) {
  for (const key of ['take', 'trimmed', 'extracted']) {
    if (!options[key]) throw new Error(`missing launch option "${key}"`);
  }
  const levels = [];
  const sub = audio.addListener('onRecordLevel', (e) => levels.push(e));

  audio.configure({bpm: 100});
  audio.start();
  await sleep(300);
  const started = await audio.startRecording(options.take, 0);
  console.log(`startRecording ${started}`);
  expect(started === true, 'the take did not start');
  await sleep(3000);
  const take = await audio.stopRecording();
  audio.stop();
  sub.remove();
  console.log(`take ${JSON.stringify(take)}`);
  expect(take !== null && Object.keys(take).join() === takeKeys.join(), 'take description keys');
  if (take) {
    expect(Math.abs(take.durationSec - 3) < 0.1, `take lasted ${take.durationSec} s`);
    expect(take.bpm === 100, `take bpm ${take.bpm}`);
    expect(!take.formatChanged && !take.writeFailed, 'the take lost frames');
  }
  const loudest = Math.max(0, ...levels.map((e) => e.peak));
  console.log(`onRecordLevel: ${levels.length} events, loudest peak ${loudest.toFixed(3)}`);
  expect(levels.length >= 40 && loudest > 0.1, 'level events');

  const trimmed = await audio.trimRecording(options.take, options.trimmed, 0.5, 2.5);
  console.log(`trimmed ${JSON.stringify(trimmed)}`);
  expect(trimmed !== null && trimmed.durationSec === 2, 'trimmed duration');

  const url = await audio.extractAudio(options.trimmed, options.extracted);
  const extractedSec = url ? await audio.loadPlayerTrack(0, options.extracted) : 0;
  audio.clearPlayerTrack(0);
  console.log(`extracted ${url} (${extractedSec.toFixed(3)} s)`);
  expect(typeof url === 'string' && url.startsWith('file://'), 'extracted URL');
  expect(Math.abs(extractedSec - 2) < 0.01, `extracted length ${extractedSec}`);

  const readings = [];
  const tuner = audio.addListener('onTuner', (e) => readings.push(e));
  audio.startTuner();
  await sleep(2000);
  audio.stopTuner();
  tuner.remove();
  const cents = readings.map((e) => Math.abs(1200 * Math.log2(e.hz / 220))).sort((a, b) => a - b);
  const median = cents.length ? cents[Math.floor(cents.length / 2)] : NaN;
  const refined = readings.filter((e) => e.refined).length;
  console.log(`onTuner: ${readings.length} readings (${refined} refined), median error ${median.toFixed(4)} cents`);
  expect(readings.length >= 20 && median < 1, 'tuner readings');
}

AppRegistry.registerApp('main', (options) => {
  run(options)
    .catch((e) => problems.push(String(e)))
    .finally(() => {
      problems.forEach((p) => console.error(p));
      console.log(problems.length === 0 ? 'recording run: as expected' : 'recording run: unexpected answers');
      setTimeout(() => exit(problems.length === 0 ? 0 : 1), 100);
    });
});
