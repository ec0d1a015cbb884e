// A spoken count-in and a two-bar drum groove at 96 bpm in 4/4.
//   arbelune-run examples/count_in_groove.js --option fixtures=DIR
// DIR is written by examples/fixtures/make-count-in-groove. The groove plays
// one drum per eighth (kick on 1 and 3, snare on 2 and 4, hi-hat between) so
// that each hit's onset can be read from the output on its own. Exits 0 when
// the count-in bar's four events carried "isCountIn" and the two bars after
// it did not.
const audio = NativeModules.QuenlowAudio;
const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const bar = {kick: [1, 0, 0, 0, 0.8, 0, 0, 0], snare: [0, 0, 1, 0, 0, 0, 0.9, 0], hihat: [0, 0.7, 0, 0.5, 0, 0.7, 0, 0.5]};
const pattern = Object.fromEntries(Object.entries(bar).map(([k, steps]) => [k, steps.concat(steps)]));

AppRegistry.registerApp('main', async (options) => {
  const dir = options.fixtures;
  audio.configureGroove({
    enabled: true, stepsPerBeat: 2, bars: 2, patternJson: JSON.stringify(pattern), volume: 0.9,
    kickLoudPath: `${dir}/kick.flac`, kickSoftPath: `${dir}/kick.flac`, snarePath: `${dir}/snare.flac`,
    hihatKickPath: `${dir}/hihat.flac`, hihatSnarePath: `${dir}/hihat.flac`, hihatAlonePath: `${dir}/hihat.flac`,
  });
  audio.configure({
    bpm: 96, beatsPerBar: 4, denominator: 4,
    countInEnabled: true, countInMode: 'voice',
    countInVoicePaths: ['one', 'two', 'three', 'four'].map((w) => `${dir}/${w}.wav`),
  });
  const events = [];
  const sub = audio.addListener('onBeat', (e) => {
    events.push(e);
    console.log(`onBeat ${JSON.stringify(e)}`);
  });
  audio.start();
  while (events.length < 12) await wait(50);  // the count-in bar and two bars of groove
  await wait(700);  // let the last beat's hits ring into the output
  audio.stop();
  sub.remove();
  const countIn = events.slice(0, 4).every((e, i) => e.isCountIn === true && e.beatInBar === i);
  const groove = events.slice(4, 12).every((e) => e.isCountIn === undefined);
  console.log(countIn && groove ? 'count-in and groove: events as expected' : 'count-in and groove: unexpected events');
  setTimeout(() => exit(countIn && groove ? 0 : 1), 100);
});
