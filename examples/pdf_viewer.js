// The PDF viewer from JavaScript: the loader's answers, a viewer showing a
// document with every message it sends printed as "message: <text>", a
// single-page view of the loaded file beside it, and a second viewer showing
// a PDF made here and handed over as a blob.
//   arbelune-run examples/pdf_viewer.js --option pdf=PATH [--option locked=PATH
//     --option password=TEXT --option owner=PATH] [--option seconds=N]
// It goes to page 3 by the "setNativePage" command once the document is
// loaded; the user's clicks, drags, double clicks and zooms report the rest.
// Exits 0 after `seconds` (default 3; 0 keeps it open).
const viewerProps = {
  page: 1, scale: 1, minScale: 1, maxScale: 3, horizontal: false,
  enablePaging: false, enableRTL: false, enableAnnotationRendering: true,
  showsHorizontalScrollIndicator: true, showsVerticalScrollIndicator: true,
  scrollEnabled: true, enableAntialiasing: true, enableDoubleTapZoom: true,
  fitPolicy: 0, spacing: 10, password: '', singlePage: false,
};

// A one-page PDF in plain ASCII, so that it survives the trip through a text part.
function tinyPdf(text) {
  const content = `BT /F1 24 Tf 20 100 Td (${text}) Tj ET`;
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R' +
      ' /Resources << /Font << /F1 5 0 R >> >> >>',
    `<< /Length ${content.length} >>\nstream\n${content}\nendstream`,
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
  ];
  let pdf = '%PDF-1.4\n';
  const offsets = objects.map((body, i) => {
    const at = pdf.length;
    pdf += `${i + 1} 0 obj\n${body}\nendobj\n`;
    return at;
  });
  const xref = pdf.length;
  pdf += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const at of offsets) pdf += `${String(at).padStart(10, '0')} 00000 n \n`;
  return pdf + `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
}

async function report(name, path, password) {
  try {
    const answer = await NativeModules.PdfManager.loadFile(path, password);
    console.log(`loadFile ${name}: ${JSON.stringify(answer)}`);
    return answer;
  } catch (e) {
    console.log(`loadFile ${name} rejected: ${e.code} ${e.message}`);
    return null;
  }
}

AppRegistry.registerApp('main', async (options) => {
  NativeModules.PGWPdfViewManager.supportPDFKit((supported) => console.log(`supportPDFKit: ${supported}`));

  const plain = await report('plain', options.pdf, null);
  if (options.locked) {
    await report('locked without a password', options.locked, null);
    await report('locked with the password', options.locked, options.password);
  }
  if (options.owner) await report('owner password only', options.owner, null);

  const viewer = NativeViews.create('PGWPdfView', {...viewerProps, path: options.pdf},
                                    {x: 0, y: 0, width: 500, height: 700});
  let movedToPage3 = false;
  NativeViews.addListener(viewer, 'change', (e) => {
    console.log(`message: ${e.message}`);
    if (!movedToPage3 && e.message.startsWith('loadComplete|')) {
      movedToPage3 = true;
      // The load's own move to page 1 runs on the main queue once its apply
      // has finished; a command sent the moment "loadComplete" arrives could
      // overtake it, so this one waits a little.
      setTimeout(() => NativeViews.command(viewer, 'setNativePage', [3]), 200);
    }
  });

  if (plain) {
    NativeViews.create('PGWPdfPageView', {fileNo: plain[0], page: 1}, {x: 520, y: 0, width: 240, height: 320});
  }

  const text = tinyPdf('Made in JavaScript');
  NativeModules.BlobModule.createFromParts([{type: 'string', data: text}], 'tiny');
  const fromBlob = NativeViews.create('PGWPdfView', {...viewerProps, path: `blob:tiny?offset=0&size=${text.length}`},
                                      {x: 520, y: 340, width: 300, height: 200});
  NativeViews.addListener(fromBlob, 'change', (e) => console.log(`blob message: ${e.message.split('\n')[0]}`));

  const seconds = options.seconds === undefined ? 3 : Number(options.seconds);
  if (seconds > 0) setTimeout(() => exit(0), seconds * 1000);
});
