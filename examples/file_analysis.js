// The file analyses and a backing render as the application calls them.
// Options: files = paths separated by "|"; render_in, render_out, rate,
// cents, format for one "renderBackingFmt" call (skipped without render_in).
// For each file it prints one line per analysis with its answer and the
// milliseconds it took; "null" and "[]" are the failure values. Exits 0 when
// every promise settled without a rejection.
const audio = NativeModules.QuenlowAudio;

async function timed(call) {
  const start = Date.now();
  const value = await call();
  return [value, Date.now() - start];
}

const fixed = (v, digits) => (typeof v === 'number' ? v.toFixed(digits) : String(v));

async function analyse(path) {
  const name = path.split('/').pop();
  const [wave, tw] = await timed(() => audio.getWaveform(path, 100));
  const loud = wave.length ? Math.max(...wave) : 0;
  console.log(`${name} getWaveform ${wave.length ? `${wave.length} buckets, max ${fixed(loud, 3)}` : '[]'} (${tw} ms)`);
  const [peaks, tp] = await timed(() => audio.buildWaveformPeaks(path, 512));
  console.log(`${name} buildWaveformPeaks ${peaks === null ? 'null'
      : `rate ${peaks.sampleRate} length ${peaks.length} bins ${peaks.bins} present ${Math.floor(
          peaks.data.replace(/=+$/, '').length * 3 / 4 / 6)}`} (${tp} ms)`);
  const [tuning, tt] = await timed(() => audio.detectTuningCents(path));
  console.log(`${name} detectTuningCents ${tuning === null ? 'null'
      : `cents ${fixed(tuning.centsOffset, 2)} a4 ${fixed(tuning.a4Hz, 2)} confidence ${fixed(tuning.confidence, 3)} peaks ${tuning.peaks}`} (${tt} ms)`);
  const [tempo, tb] = await timed(() => audio.detectTempo(path));
  console.log(`${name} detectTempo ${tempo === null ? 'null'
      : `bpm ${fixed(tempo.bpm, 2)} confidence ${fixed(tempo.confidence, 3)}`} (${tb} ms)`);
}

AppRegistry.registerApp('main', async (options) => {
  try {
    for (const path of (options.files ?? '').split('|').filter(Boolean)) await analyse(path);
    if (options.render_in) {
      const [r, ms] = await timed(() => audio.renderBackingFmt(options.render_in, options.render_out,
          Number(options.rate ?? 1), Number(options.cents ?? 0), options.format ?? 'wav'));
      console.log(`renderBackingFmt ${r === null ? 'null' : `${r.uri} durationSec ${fixed(r.durationSec, 6)}`} (${ms} ms)`);
    }
    exit(0);
  } catch (e) {
    console.log(`rejected ${e.code} ${e.message}`);
    exit(1);
  }
});
