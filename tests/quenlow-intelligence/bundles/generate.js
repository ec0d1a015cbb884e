// The application side of QuenlowIntelligence: reports the model's state,
// asks for one text and prints how the promise settled, then exits 0.
// Options: prompt, instructions; bad = "1" passes a number as the prompt.
const ai = NativeModules.QuenlowIntelligence;

AppRegistry.registerApp('main', async (options) => {
  console.log(`state ${ai.isAvailable()} ${ai.availabilityReason()}`);
  const prompt = options.bad === '1' ? 42 : options.prompt;
  try {
    console.log(`text ${await ai.generate(prompt, options.instructions ?? '')}`);
  } catch (e) {
    console.log(`rejected ${e.code} ${e.message}`);
  }
  exit(0);
});
