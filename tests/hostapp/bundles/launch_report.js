// Reports what the host gave the bundle and exits with a status that says
// it got that far: 7 after an opened URL arrives, 5 without one.
AppRegistry.registerApp('main', (options) => {
  console.log(`options ${JSON.stringify(options)}`);
  console.log(`modules ${Object.keys(NativeModules).join(',')}`);
  if (!options || !options.url) {
    exit(5);
    return;
  }
  NativeModules.Linking.addListener('url', (e) => {
    console.log(`url event ${e.url}`);
    exit(7);
  });
});
