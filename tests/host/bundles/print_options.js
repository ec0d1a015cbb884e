// Prints the launch options the runner gave the "main" app, then exits 0.
AppRegistry.registerApp('main', (options) => {
  const {bundlePath, ...given} = options;
  console.log(`options ${JSON.stringify(given)} bundle ${bundlePath.endsWith('print_options.js')}`);
  exit(0);
});
