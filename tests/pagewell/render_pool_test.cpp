// Rendering off the main thread: how pages are cut into tiles, what the
// bounded cache keeps, and the pool filling it.

#include "pagewell/render_pool.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

#include <poppler/qt6/poppler-qt6.h>

#include "pdf_fixture.h"

namespace {

using pagewell::PageTiles;
using pagewell::TileCache;
using pagewell::TileKey;

QImage ofBytes(int bytes) {
  // Width is bytes / 4 because ARGB32 takes four bytes a pixel: ofBytes(400) is a 100 by 1 image
  // of 400 bytes.
  QImage image(bytes / 4, 1, QImage::Format_ARGB32);
  image.fill(Qt::white);
  return image;
}

TEST(PageTiles, SmallPagesAreOneTileLargeOnesAGridOfWhatIsInView) {
  // At scale 2 the 612 by 792 page is 1224 by 1584 pixels, small enough for one tile covering all
  // of it.
  const PageTiles letter({612, 792}, PageTiles::scaleKey(2));
  EXPECT_TRUE(letter.whole());
  EXPECT_EQ(letter.pixels(), QSize(1224, 1584));
  EXPECT_EQ(letter.tilesMeeting(QRect(0, 0, 10, 10)), std::vector<QPoint>{QPoint(0, 0)});

  const PageTiles zoomed({612, 792}, PageTiles::scaleKey(6));  // 3672 × 4752 pixels
  EXPECT_FALSE(zoomed.whole());
  // The tiles are 512 pixels a side: column 7 starts at 7 × 512 = 3584 and keeps 3672 − 3584 = 88
  // pixels; row 9 starts at 4608 and keeps 4752 − 4608 = 144.
  EXPECT_EQ(zoomed.tileRect(7, 9), QRect(3584, 4608, 88, 144)) << "edge tiles are cut to the page";
  // Points are column then row: x from 500 to 599 meets columns 0 and 1, the second starting at
  // 512, and y from 600 to 699 meets only row 1, rows 512 to 1023.
  EXPECT_EQ(zoomed.tilesMeeting(QRect(500, 600, 100, 100)), (std::vector<QPoint>{{0, 1}, {1, 1}}));
  // A rectangle wholly above and left of the page meets no tile.
  EXPECT_TRUE(zoomed.tilesMeeting(QRect(-200, -200, 100, 100)).empty());
  EXPECT_EQ(PageTiles::scaleKey(1.004), PageTiles::scaleKey(1.0)) << "a zoom under way reuses renders";
  // A NaN scale maps to key 0.
  EXPECT_EQ(PageTiles::scaleKey(std::nan("")), 0);

  // Bands: whole rows, top to bottom, covering the tile once, none thinner than the limit.
  const QRect tile(512, 1024, 300, 1000);
  // 1000 rows in seven bands of 142 or 143 must be six of 143 and one of 142: 6 × 143 + 142 =
  // 1000.
  const auto bands = PageTiles::bands(tile, 7);
  ASSERT_EQ(bands.size(), 7u);
  int top = tile.top();
  for (const QRect& band : bands) {
    EXPECT_EQ(band.top(), top);
    EXPECT_EQ(band.left(), tile.left());
    EXPECT_EQ(band.width(), tile.width());
    EXPECT_GE(band.height(), 142);
    EXPECT_LE(band.height(), 143);
    top += band.height();
  }
  EXPECT_EQ(top, tile.top() + tile.height());
  EXPECT_EQ(PageTiles::bands({0, 0, 600, 100}, 8).size(), 2u) << "a short tile takes fewer bands";
  EXPECT_EQ(PageTiles::bands({0, 0, 600, 20}, 8), std::vector<QRect>{QRect(0, 0, 600, 20)});
}

TEST(TileCache, KeepsTheMostRecentlyUsedWithinItsBytes) {
  // Trace: two 400-byte tiles fill 800 of the 1000 bytes; adding c would make 1200, so one tile
  // must go, and after the find of a that is b.
  TileCache cache(1000);
  const TileKey a{1, 0, 100, 0, 0}, b{1, 1, 100, 0, 0}, c{1, 2, 100, 0, 0};
  cache.insert(a, ofBytes(400));
  cache.insert(b, ofBytes(400));
  ASSERT_TRUE(cache.find(a));  // a is now the more recent
  cache.insert(c, ofBytes(400));
  EXPECT_TRUE(cache.find(a));
  EXPECT_FALSE(cache.find(b)) << "the least recently used goes first";
  EXPECT_TRUE(cache.find(c));
  EXPECT_LE(cache.bytes(), 1000u);

  // Another scale of the same page, the nearest one, stands in.
  cache.insert({1, 0, 150, 0, 0}, ofBytes(40));
  cache.insert({1, 0, 400, 0, 0}, ofBytes(40));
  // Page 0 holds keys 100, 150 and 400; the requested key itself is not offered, and 150 lies 50
  // from 100 while 400 lies 300 away, so only 150 stands in.
  const auto stand = cache.nearestScale(1, 0, 100);
  ASSERT_EQ(stand.size(), 1u);
  EXPECT_EQ(stand[0].first.scaleKey, 150);
  EXPECT_TRUE(cache.nearestScale(2, 0, 100).empty()) << "another generation of the document is not used";

  // A tile still drawing: found as partial only, never a stand-in, never over its finished self.
  const TileKey d{1, 3, 100, 0, 0};
  // A partial tile stays out of find and out of nearestScale, even when another scale of its page
  // is asked for.
  cache.insertPartial(d, ofBytes(40));
  EXPECT_FALSE(cache.find(d));
  EXPECT_TRUE(cache.findPartial(d));
  EXPECT_TRUE(cache.nearestScale(1, 3, 200).empty());
  cache.insert(d, ofBytes(80));
  // Once the finished 80-byte tile is in, the later partial neither replaces it nor can be found.
  cache.insertPartial(d, ofBytes(40));
  ASSERT_TRUE(cache.find(d));
  EXPECT_EQ(cache.find(d)->sizeInBytes(), 80);
  EXPECT_FALSE(cache.findPartial(d));
}

TEST(RenderPool, RendersRequestedTilesAndAnnouncesThem) {
  pagewell::testing::FixtureFolder folder;
  const auto document = pagewell::PdfDocument::openFile(folder.writePdf("two.pdf", {{}, {}}));
  // Two workers; the requests below go to both.
  pagewell::RenderPool pool(2, 64 << 20);
  std::mutex mutex;
  std::condition_variable landed;
  int announced = 0;
  // The counter is read by the test thread while waiting, so the announcement changes it under the
  // mutex and wakes the waiter.
  const auto client = pool.connect([&] {
    std::lock_guard lock(mutex);
    ++announced;
    landed.notify_all();
  });
  const auto source = document->renderSource();
  const PageTiles tiles(document->displayedSize(1), PageTiles::scaleKey(1));
  const TileKey key{source->generation, 1, PageTiles::scaleKey(1), 0, 0};
  // The second request names page 7 of a two-page document; only the first tile should ever be
  // announced.
  pool.request(client, {{source, key, tiles.tileRect(0, 0)}, {source, {source->generation, 7, 100, 0, 0}, {0, 0, 5, 5}}});
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(landed.wait_for(lock, std::chrono::seconds(10), [&] { return announced >= 1; }));
  }
  const auto image = pool.cache().find(key);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->size(), QSize(200, 300));
  EXPECT_EQ(image->pixelColor(5, 295), QColor(128, 128, 128)) << "the page's grey square, bottom left";
  pool.disconnect(client);
  EXPECT_EQ(announced, 1) << "a page that does not exist is not announced";
}

// Waits for the pool's announcements and records what the cache held for
// one tile at each of them.
struct Landings {
  // The pool calls this object through std::ref, so every announcement lands in the same fields;
  // its mutex makes it uncopyable anyway.
  pagewell::RenderPool& pool;
  TileKey key;
  std::mutex mutex;
  std::condition_variable landed;
  std::vector<QImage> partials;
  std::optional<QImage> finished;

  // Runs at every announcement, for whichever tile it concerns, and records only the state of key.
  void operator()() {
    // A partial image comes from a band still drawing, so the tile cannot have finished meanwhile.
    auto partial = pool.cache().findPartial(key);
    // Read after the partial, so a tile that finishes between the two reads is recorded as
    // finished, and a partial is kept only when no finished tile is found.
    auto done = pool.cache().find(key);
    std::lock_guard lock(mutex);
    if (done) finished = std::move(done);
    else if (partial) partials.push_back(std::move(*partial));
    landed.notify_all();
  }
  bool waitFinished() {
    std::unique_lock lock(mutex);
    // Gives false if no finished image arrives within 120 seconds.
    return landed.wait_for(lock, std::chrono::seconds(120), [&] { return finished.has_value(); });
  }
};

// Counts pixels that are not pure white; a partial with less ink than the finished tile shows only
// part of the page drawn.
int inkOf(const QImage& image) {
  int ink = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) ink += image.pixel(x, y) != qRgb(255, 255, 255);
  }
  return ink;
}

// One render of the whole tile, on a copy of the document as the workers have it.
QImage onePass(const pagewell::RenderSource& source, int page, double scale, const QRect& pixels) {
  // The copy is opened from the same render source the workers use, so both renders draw the same
  // document state.
  const auto copy = pagewell::PdfDocument::openCopy(source);
  return pagewell::PdfDocument::renderPart(*copy.document(), page, scale, pixels);
}

TEST(RenderPool, BandsDrawnSideBySideJoinIntoTheSamePixelsAsOnePass) {
  pagewell::testing::FixtureFolder folder;
  pagewell::testing::FixturePage page;
  page.tinted = true;
  page.picture = true;
  page.curves = 8000;  // enough for the library to offer progress, where the pool cuts the tile
  page.text = "Bands join without seams";
  const auto document = pagewell::PdfDocument::openFile(folder.writePdf("bands.pdf", {page}));
  const auto source = document->renderSource();
  // Four workers, cutting tiles and showing progress at every chance.
  pagewell::RenderPool pool(4, 256 << 20, {std::chrono::milliseconds(0), std::chrono::milliseconds(0)});
  // cuts is the pool's count of tiles drawn in bands so far; each scale below must add exactly
  // one.
  size_t cuts = 0;
  // Two scales, so the joined bands are compared at more than one tile size.
  for (double scale : {1.0, 1.37}) {
    SCOPED_TRACE(scale);
    const int scaleKey = PageTiles::scaleKey(scale);
    const PageTiles tiles(document->displayedSize(0), scaleKey);
    // Guards the premise: with the pool's workers this tile splits into at least four bands.
    ASSERT_GE(PageTiles::bands(tiles.tileRect(0, 0), pool.workers()).size(), 4u) << "the tile is cut in bands";
    Landings landings{pool, {source->generation, 0, scaleKey, 0, 0}};
    const auto client = pool.connect(std::ref(landings));
    pool.request(client, {{source, landings.key, tiles.tileRect(0, 0)}});
    ASSERT_TRUE(landings.waitFinished());
    pool.disconnect(client);
    EXPECT_EQ(pool.cuts(), cuts + 1) << "the tile was drawn in bands";
    cuts = pool.cuts();
    const QImage single = onePass(*source, 0, PageTiles::scaleOf(scaleKey), tiles.tileRect(0, 0));
    ASSERT_EQ(landings.finished->size(), single.size());
    // Converted first so the comparison is of pixels, not of image formats.
    EXPECT_EQ(landings.finished->convertToFormat(single.format()), single) << "every pixel as in one pass";
  }
}

TEST(RenderPool, ASlowTileShowsWhatItHasDrawnBeforeItFinishes) {
  pagewell::testing::FixtureFolder folder;
  pagewell::testing::FixturePage page;
  page.curves = 20000;  // the library hands over progress every few thousand curves
  const auto document = pagewell::PdfDocument::openFile(folder.writePdf("slow.pdf", {page}));
  const auto source = document->renderSource();
  pagewell::RenderPool pool(2, 256 << 20, {std::chrono::milliseconds(0), std::chrono::milliseconds(0)});
  // Scale 2 gives a larger tile, so progress arrives while it is still drawing.
  const int scaleKey = PageTiles::scaleKey(2);
  const PageTiles tiles(document->displayedSize(0), scaleKey);
  Landings landings{pool, {source->generation, 0, scaleKey, 0, 0}};
  const auto client = pool.connect(std::ref(landings));
  pool.request(client, {{source, landings.key, tiles.tileRect(0, 0)}});
  ASSERT_TRUE(landings.waitFinished());
  pool.disconnect(client);
  // With zero delays the pool announces every partial the library hands over.
  ASSERT_FALSE(landings.partials.empty()) << "progress was shown before the tile was done";
  const int first = inkOf(landings.partials.front());
  EXPECT_GT(first, 0) << "something of the page was drawn";
  EXPECT_LT(first, inkOf(*landings.finished)) << "and not all of it";
  // A partial has the full tile's size, with only part of it drawn.
  EXPECT_EQ(landings.partials.front().size(), landings.finished->size());
}

TEST(RenderPool, ATileNobodyWantsAnyMoreStopsDrawing) {
  pagewell::testing::FixtureFolder folder;
  pagewell::testing::FixturePage slowPage;
  slowPage.curves = 100000;
  const auto document = pagewell::PdfDocument::openFile(folder.writePdf("two.pdf", {slowPage, {}}));
  const auto source = document->renderSource();
  // One worker: the small page can only be drawn once the slow one has stopped or finished.
  pagewell::RenderPool pool(1, 256 << 20, {std::chrono::milliseconds(0), std::chrono::milliseconds(0)});
  const int scaleKey = PageTiles::scaleKey(1);
  Landings slow{pool, {source->generation, 0, scaleKey, 0, 0}};
  const auto waiter = pool.connect(std::ref(slow));
  // The slow page's tile is requested first and takes the one worker.
  pool.request(waiter, {{source, slow.key, PageTiles(document->displayedSize(0), scaleKey).tileRect(0, 0)}});
  {
    std::unique_lock lock(slow.mutex);
    // Waits for a partial, which shows the slow tile is being drawn.
    ASSERT_TRUE(slow.landed.wait_for(lock, std::chrono::seconds(120), [&] { return !slow.partials.empty(); }));
  }
  // An empty list from the same client withdraws every tile it wanted.
  pool.request(waiter, {});  // scrolled away
  Landings small{pool, {source->generation, 1, scaleKey, 0, 0}};
  const auto other = pool.connect(std::ref(small));
  pool.request(other, {{source, small.key, PageTiles(document->displayedSize(1), scaleKey).tileRect(0, 0)}});
  // With one worker this finishes only after the slow tile has stopped or finished.
  ASSERT_TRUE(small.waitFinished());
  // No finished slow tile in the cache, so it stopped instead of completing.
  EXPECT_FALSE(pool.cache().find(slow.key)) << "the slow tile stopped when it was no longer wanted";
  pool.disconnect(waiter);
  pool.disconnect(other);
}

}  // namespace
