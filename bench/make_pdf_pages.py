#!/usr/bin/env python3
"""Writes the PDF files the viewer's benchmarks run on, into OUT_DIR:

  score.pdf   an engraved piano score, four pages (LilyPond, Debian package lilypond)
  photo.pdf   one page holding a 3000 x 4200 JPEG: fine grain over a gradient,
              as much to decode as a detailed photograph (cjpeg, Debian
              package libjpeg-turbo-progs)
  vector.pdf  three pages of 150 000 stroked Bezier curves each

Everything is generated from fixed seeds, so two runs give the same files.
  bench/make_pdf_pages.py OUT_DIR
"""

import os
import random
import shutil
import subprocess
import sys
import tempfile
import zlib


def write_pdf(path, pages, images=()):
    """pages: list of (width, height, content bytes, image names used);
    images: list of (name, dict text, stream bytes) shared by every page."""
    objects = []  # bodies, numbered from 1

    def add(body):
        objects.append(body)
        return len(objects)

    image_refs = {}
    for name, head, data in images:
        image_refs[name] = add(b"<< " + head.encode() + b" /Length %d >>\nstream\n" % len(data) + data +
                               b"\nendstream")
    pages_id = len(objects) + 1 + 2 * len(pages)
    page_ids = []
    for width, height, content, used in pages:
        packed = zlib.compress(content, 6)
        content_id = add(b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(packed) + packed +
                         b"\nendstream")
        xobjects = " ".join("/%s %d 0 R" % (n, image_refs[n]) for n in used)
        page_ids.append(add(("<< /Type /Page /Parent %d 0 R /MediaBox [0 0 %g %g] /Contents %d 0 R "
                             "/Resources << /XObject << %s >> >> >>" %
                             (pages_id, width, height, content_id, xobjects)).encode()))
    assert add(("<< /Type /Pages /Kids [%s] /Count %d >>" %
                (" ".join("%d 0 R" % p for p in page_ids), len(page_ids))).encode()) == pages_id
    catalog_id = add(b"<< /Type /Catalog /Pages %d 0 R >>" % pages_id)

    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, catalog_id, xref)
    with open(path, "wb") as f:
        f.write(out)


def vector_page(seed, curves=150_000, width=612, height=792):
    """Short curves in many colours and widths, scattered over the page, as a
    dense map or a scanned drawing turned to vectors would hold them."""
    rng = random.Random(seed)
    parts = [b"1 J 1 j\n"]
    for i in range(curves):
        if i % 20 == 0:
            parts.append(b"%.3f %.3f %.3f RG %.2f w\n" % (rng.random(), rng.random(), rng.random(),
                                                          rng.uniform(0.2, 1.5)))
        x, y = rng.uniform(0, width), rng.uniform(0, height)
        pts = [x, y]
        for _ in range(3):
            x += rng.uniform(-12, 12)
            y += rng.uniform(-12, 12)
            pts += [x, y]
        parts.append(b"%.2f %.2f m %.2f %.2f %.2f %.2f %.2f %.2f c S\n" % tuple(pts))
    return b"".join(parts)


def photo_rows(width, height, seed):
    """A gradient with grain, built a row at a time from a few noisy rows."""
    rng = random.Random(seed)
    grain = [bytes(rng.randrange(256) for _ in range(width * 3)) for _ in range(8)]
    for y in range(height):
        shade = 0.35 + 0.5 * y / height
        table = bytes(min(255, int(40 + v * shade)) for v in range(256))
        row = grain[y % 8]
        shift = (y * 7) % (width * 3)
        yield (row[shift:] + row[:shift]).translate(table)


def photo_jpeg(work, width=3000, height=4200):
    ppm = os.path.join(work, "photo.ppm")
    with open(ppm, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, height))
        for row in photo_rows(width, height, 3):
            f.write(row)
    jpeg = os.path.join(work, "photo.jpg")
    subprocess.run(["cjpeg", "-quality", "90", "-outfile", jpeg, ppm], check=True)
    with open(jpeg, "rb") as f:
        return f.read()


def score_source(seed, bars=96):
    """Two hands of a piano piece: sixteenth runs over chords, with slurs,
    dynamics and the odd accidental; about four pages."""
    rng = random.Random(seed)
    steps = ["c", "d", "e", "f", "g", "a", "b"]
    accidentals = ["", "", "", "is", "es"]

    def note(octave_marks):
        return rng.choice(steps) + rng.choice(accidentals) + octave_marks

    right, left = [], []
    for bar in range(bars):
        run = " ".join(note(rng.choice(["'", "''"])) + ("16" if i == 0 else "") for i in range(8))
        right.append("%s( %s) %s8-. %s8-." % (run.split(" ", 1)[0], run.split(" ", 1)[1], note("''"), note("'")))
        chord = "<%s %s %s>" % (note(""), note(""), note("'"))
        left.append("%s4%s %s4 %s2" % (chord, rng.choice(["\\p", "\\mf", "\\f", ""]), chord, note(",")))
        if bar % 16 == 15:
            right[-1] += ' \\bar "||"'
    return r"""\version "2.24.0"
\header { title = "Etude" composer = "Benchmark" tagline = ##f }
\paper { #(set-paper-size "a4") }
\score {
  \new PianoStaff <<
    \new Staff { \clef treble \time 4/4 \key g \major %s }
    \new Staff { \clef bass \time 4/4 \key g \major %s }
  >>
  \layout { }
}
""" % (" | ".join(right), " | ".join(left))


def score_pdf(work, out):
    source = os.path.join(work, "score.ly")
    with open(source, "w") as f:
        f.write(score_source(5))
    subprocess.run(["lilypond", "-s", "-o", os.path.join(work, "score"), source], check=True)
    shutil.move(os.path.join(work, "score.pdf"), out)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for tool, package in (("lilypond", "lilypond"), ("cjpeg", "libjpeg-turbo-progs")):
        if not shutil.which(tool):
            sys.exit("%s is missing: apt-get install %s" % (tool, package))
    with tempfile.TemporaryDirectory() as work:
        score_pdf(work, os.path.join(out, "score.pdf"))
        width, height = 720, 1008  # the picture at 300 dots per inch
        write_pdf(os.path.join(out, "photo.pdf"),
                  [(width, height, b"q %d 0 0 %d 0 0 cm /Im0 Do Q\n" % (width, height), ["Im0"])],
                  [("Im0", "/Type /XObject /Subtype /Image /Width 3000 /Height 4200 /ColorSpace /DeviceRGB "
                    "/BitsPerComponent 8 /Filter /DCTDecode", photo_jpeg(work))])
    write_pdf(os.path.join(out, "vector.pdf"), [(612, 792, vector_page(seed), []) for seed in (11, 12, 13)])
    for name in ("score.pdf", "photo.pdf", "vector.pdf"):
        print(os.path.join(out, name))


if __name__ == "__main__":
    main()
