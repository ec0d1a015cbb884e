// MIDI keyboards play the piano. Prints every source list that comes, and
// each second the notes heard in it; chooses the source named by --option
// choose=NAME as soon as it is listed.
//   arbelune-run examples/midi.js [--option seconds=N] [--option choose=NAME] [--option soundfont=PATH]
// examples/midi.sh plays keyboards into it, takes their server away and
// brings it back. Exits 0 when notes were heard before a source list
// emptied and again after it, and no unchosen source was heard once the
// choice had taken hold.
const audio = NativeModules.QuenlowAudio;

const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const started = Date.now();
const stamp = () => ((Date.now() - started) / 1000).toFixed(1).padStart(5);
const describe = (sources) =>
  sources.length ? sources.map((s) => `${s.name} [${s.id}]${s.connected ? ' connected' : ''}`).join(', ') : 'none';

AppRegistry.registerApp('main', async (options) => {
  const seconds = Number(options.seconds || 13);
  audio.pianoSetup(options.soundfont || '/usr/share/sounds/sf2/FluidR3_GM.sf2');
  await wait(300);
  console.log(`${stamp()} s  getMidiSources: ${describe(audio.getMidiSources())}`);

  let chosen = null;  // the chosen source's id, once its choice is reported back
  let chosenAt = 0;
  let emptied = false;
  let before = 0;
  let after = 0;
  let strays = 0;
  let heard = new Map();
  audio.addListener('onMidiSources', ({sources}) => {
    console.log(`${stamp()} s  onMidiSources: ${describe(sources)}`);
    if (sources.length === 0) emptied = true;
    const wanted = sources.find((s) => s.name === options.choose);
    if (!wanted) return;
    if (chosen === null && sources.some((s) => s.connected && s.id !== wanted.id)) {
      audio.setMidiSource(wanted.id);
    } else if (wanted.connected && sources.every((s) => s.id === wanted.id || !s.connected)) {
      chosen = wanted.id;
      chosenAt = Date.now();
    }
  });
  audio.addListener('onMidiNote', ({note, velocity, on}) => {
    if (!on) return;
    heard.set(note, (heard.get(note) || 0) + 1);
    if (emptied) after += 1;
    else before += 1;
    // A note already on its way when the choice was made may still come.
    const settled = chosen !== null && Date.now() - chosenAt > 100;
    if (settled && options.strayNote && note === Number(options.strayNote)) strays += 1;
  });

  for (let s = 1; s <= seconds; s += 1) {
    await wait(1000);
    const notes = [...heard].map(([n, count]) => `${n}x${count}`).join(' ') || '-';
    console.log(`${stamp()} s  notes on: ${notes}`);
    heard = new Map();
  }
  const ok = before > 0 && emptied && after > 0 && strays === 0;
  console.log(`midi run: ${before} notes before the list emptied, ${after} after, ${strays} from unchosen sources: ` +
              (ok ? 'as expected' : 'unexpected'));
  audio.pianoTeardown();
  setTimeout(() => exit(ok ? 0 : 1), 100);
});
