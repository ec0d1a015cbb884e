// What bench/outside_input.sh runs: one call chosen by --option case, timed
// from JavaScript; "start" only starts. Exits 0.
//   case=start | parts | accents | pageView | viewer   (pdf=PATH for the views)
AppRegistry.registerApp('main', async (options) => {
  const timed = (what, call) => {
    const t0 = Date.now();
    try {
      call();
      console.log(`${what}: accepted in ${Date.now() - t0} ms`);
    } catch (e) {
      console.log(`${what}: refused in ${Date.now() - t0} ms (${e.message})`);
    }
  };
  const views = {pageView: 'PGWPdfPageView', viewer: 'PGWPdfView'};
  if (options.case === 'parts') {
    const parts = [];
    parts.length = 2 ** 24;
    timed('2^24-element sparse part list', () => NativeModules.BlobModule.createFromParts(parts, 'b'));
  } else if (options.case === 'accents') {
    const accents = new Array(2 ** 24).fill(2);
    timed('2^24 accents', () => NativeModules.QuenlowAudio.configure({accentsEnabled: true, accents}));
  } else if (views[options.case]) {
    const [fileNo] = await NativeModules.PdfManager.loadFile(options.pdf, null);
    const props = options.case === 'pageView' ? {fileNo, page: 1} : {
      path: options.pdf, page: 1, scale: 1, minScale: 1, maxScale: 3, horizontal: false, enablePaging: false,
      enableRTL: false, enableAnnotationRendering: true, showsHorizontalScrollIndicator: true,
      showsVerticalScrollIndicator: true, scrollEnabled: true, enableAntialiasing: true, enableDoubleTapZoom: true,
      fitPolicy: 0, spacing: 10, password: '', singlePage: false};
    timed(`${views[options.case]} of 40000 x 40000`,
          () => NativeViews.create(views[options.case], props, {x: 0, y: 0, width: 40000, height: 40000}));
    await new Promise((drawn) => setTimeout(drawn, 3000));
  }
  console.log('started');
  exit(0);
});
