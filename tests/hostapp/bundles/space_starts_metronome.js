// A keys view over the window whose space bar starts the metronome; the
// bundle exits 0 once the metronome has played for a second and a half, or
// 3 when no space arrives within ten seconds of "ready".
const audio = NativeModules.QuenlowAudio;

AppRegistry.registerApp('main', () => {
  const keys = NativeViews.create('QuenlowKeysView', {keys: ['space']}, {x: 0, y: 0, width: 640, height: 480});
  NativeViews.addListener(keys, 'onKey', () => {
    if (audio.isRunning()) return;
    audio.start();
    console.log('space: metronome started');
    setTimeout(() => exit(0), 1500);
  });
  audio.configure({bpm: 120, beatsPerBar: 4, denominator: 4});
  setTimeout(() => exit(3), 10000);
  console.log('ready');
});
