// The application side of QuenlowIntelligence: waits (up to option "wait" ms,
// default 5000) while the model is not ready yet, timing every synchronous
// call; reports the state and the slowest call; asks for one text and prints
// how the promise settled, then exits 0.
// Options: prompt, instructions, wait; bad = "1" passes a number as the prompt.
const ai = NativeModules.QuenlowIntelligence;

function timed(call) {
  const start = Date.now();
  const value = call();
  return [value, Date.now() - start];
}

AppRegistry.registerApp('main', async (options) => {
  const giveUpAt = Date.now() + Number(options.wait ?? 5000);
  let calls = 0;
  let slowest = 0;
  let available;
  let reason;
  for (;;) {
    const [a, ta] = timed(() => ai.isAvailable());
    const [r, tr] = timed(() => ai.availabilityReason());
    [available, reason] = [a, r];
    calls += 2;
    slowest = Math.max(slowest, ta, tr);
    if (reason !== 'modelNotReady' || Date.now() > giveUpAt) break;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  console.log(`state ${available} ${reason}`);
  console.log(`calls ${calls} slowest ${slowest} ms`);
  const prompt = options.bad === '1' ? 42 : options.prompt;
  try {
    console.log(`text ${await ai.generate(prompt, options.instructions ?? '')}`);
  } catch (e) {
    console.log(`rejected ${e.code} ${e.message}`);
  }
  exit(0);
});
