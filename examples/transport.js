// The two-track player on a timeline: a 440 Hz tone at offset 0 and a track
// of bursts at offset 0.5 s, played at rate 0.75 and +200 cents with a loop
// from 1.0 to 3.0 s, while a video follows the transport; then a thumbnail.
//   arbelune-run examples/transport.js --option fixtures=DIR [--option thumbnailSize=N]
// DIR is written by examples/fixtures/make-transport. With the null device
// and ARBELUNE_NULL_OUTPUT, bench_transport_output_check reads the seams and
// the pitch from the output. Exits 0 when the reported positions advanced at
// 0.75 of real time and wrapped to the loop start three times, and a
// thumbnail came back.
const audio = NativeModules.QuenlowAudio;
const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const kRate = 0.75;
const kLoop = [1.0, 3.0];
const kWraps = 3;

// The slope of reported position over wall time within one pass of the loop:
// the median of the slopes between every two deliveries, so that deliveries
// the JavaScript thread took late on a busy machine do not decide it.
function slope(pass) {
  const inside = pass.filter((e) => e.positionSec > kLoop[0] + 0.05);
  if (inside.length < 10) return NaN;
  const slopes = [];
  for (let i = 0; i < inside.length; ++i) {
    for (let j = i + 1; j < inside.length; ++j) {
      const dt = (inside[j].at - inside[i].at) / 1000;
      if (dt > 0.1) slopes.push((inside[j].positionSec - inside[i].positionSec) / dt);
    }
  }
  slopes.sort((a, b) => a - b);
  return slopes.length ? slopes[slopes.length >> 1] : NaN;
}

AppRegistry.registerApp('main', async (options) => {
  const dir = options.fixtures;
  const tone = await audio.loadPlayerTrack(0, `${dir}/tone.wav`);
  const bursts = await audio.loadPlayerTrack(1, `${dir}/bursts.wav`);
  console.log(`loaded: tone ${tone} s, bursts ${bursts} s`);
  audio.setTrackOffset(1, 0.5);
  audio.setPlayerRate(kRate);
  audio.setPitchSemitones(2);
  audio.setLoop(kLoop[0], kLoop[1], true);
  audio.videoAttach(`${dir}/clip.mp4`);

  const passes = [[]];
  let wraps = 0;
  let last = -1;
  const sub = audio.addListener('onTransport', (e) => {
    const at = Date.now();
    if (!e.isPlaying) return;
    if (e.positionSec < last) {
      ++wraps;
      console.log(`wrap ${wraps}: ${last.toFixed(3)} -> ${e.positionSec.toFixed(3)} s`);
      passes.push([]);
    }
    last = e.positionSec;
    passes[passes.length - 1].push({positionSec: e.positionSec, at});
    console.log(`onTransport ${JSON.stringify(e)}`);
  });
  audio.playTransport();
  while (wraps < kWraps) await wait(20);
  await wait(500);
  audio.stopTransport();
  audio.videoDetach();
  sub.remove();

  const slopes = passes.slice(1, kWraps + 1).map(slope);
  const wrappedToStart = passes.slice(1).every((p) => p.length > 0 && p[0].positionSec === kLoop[0]);
  const steady = slopes.every((s) => Math.abs(s - kRate) < 0.02);
  console.log(`positions advance at ${slopes.map((s) => s.toFixed(4)).join(', ')} of real time`);

  const size = Number(options.thumbnailSize || 100);
  const thumbnail = await audio.videoThumbnail(`${dir}/clip.mp4`, size);
  console.log(`thumbnail (max ${size}): ${thumbnail}`);

  const ok = steady && wrappedToStart && thumbnail !== null;
  console.log(ok ? 'transport run: as expected' : 'transport run: unexpected');
  setTimeout(() => exit(ok ? 0 : 1), 200);
});
