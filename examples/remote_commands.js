// Waits for remote commands and reports what they did: each change of
// "getSharedState" (tempo, running, command count) and each "onUiCommand".
// The metronome plays from the first toggle on; the run ends 0.3 s after
// "section.Stats" arrives (examples/remote_commands.sh posts the names).
const audio = NativeModules.QuenlowAudio;

AppRegistry.registerApp('main', () => {
  const started = Date.now();
  const at = () => `+${Date.now() - started} ms`;
  audio.configure({bpm: 120});
  let last = JSON.stringify(audio.getSharedState());
  console.log(`ready ${last}`);
  audio.addListener('onUiCommand', (e) => {
    console.log(`${at()} onUiCommand ${JSON.stringify(e)}`);
    if (e.command === 'section.Stats') setTimeout(() => exit(0), 300);
  });
  setInterval(() => {
    const now = JSON.stringify(audio.getSharedState());
    if (now === last) return;
    console.log(`${at()} state ${last} -> ${now}`);
    last = now;
  }, 10);
});
