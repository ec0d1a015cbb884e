// Arguments far larger than any use they can have, each bounded before the
// work: a part list of 2^24 holes, 2^24 accents for a bar of at most 64
// beats, a single-page view of 40000 × 40000 points. Prints one line per
// call, then exits 0 once the page view has had time to draw.
AppRegistry.registerApp('main', async (options) => {
  let touched = false;
  // 2^24 elements after `prefix`, of which only the one at `at` exists, and tells when it is read.
  const trapped = (prefix, at) => {
    const a = [...prefix];
    a.length = 2 ** 24;
    Object.defineProperty(a, at, {get: () => { touched = true; return 1; }});
    return a;
  };

  try {
    NativeModules.BlobModule.createFromParts(trapped([], 1), 'huge');
    console.log('parts accepted');
  } catch (e) {
    console.log(`parts refused: ${e.message}${touched ? ', after reading them all' : ''}`);
  }

  touched = false;
  NativeModules.QuenlowAudio.configure({accentsEnabled: true, accents: trapped(new Array(64).fill(2), 64)});
  console.log(`accents accepted${touched ? ', all of them read' : ', the first 64 read'}`);

  const [fileNo] = await NativeModules.PdfManager.loadFile(options.pdf, null);
  NativeViews.create('PGWPdfPageView', {fileNo, page: 1}, {x: 0, y: 0, width: 40000, height: 40000});
  console.log('page view made');
  setTimeout(() => exit(0), 2000);
});
