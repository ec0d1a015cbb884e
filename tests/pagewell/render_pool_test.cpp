// Rendering off the main thread: how pages are cut into tiles, what the
// bounded cache keeps, and the pool filling it.

#include "pagewell/render_pool.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "pdf_fixture.h"

namespace {

using pagewell::PageTiles;
using pagewell::TileCache;
using pagewell::TileKey;

QImage ofBytes(int bytes) {
  QImage image(bytes / 4, 1, QImage::Format_ARGB32);
  image.fill(Qt::white);
  return image;
}

TEST(PageTiles, SmallPagesAreOneTileLargeOnesAGridOfWhatIsInView) {
  const PageTiles letter({612, 792}, PageTiles::scaleKey(2));
  EXPECT_TRUE(letter.whole());
  EXPECT_EQ(letter.pixels(), QSize(1224, 1584));
  EXPECT_EQ(letter.tilesMeeting(QRect(0, 0, 10, 10)), std::vector<QPoint>{QPoint(0, 0)});

  const PageTiles zoomed({612, 792}, PageTiles::scaleKey(6));  // 3672 × 4752 pixels
  EXPECT_FALSE(zoomed.whole());
  EXPECT_EQ(zoomed.tileRect(7, 9), QRect(3584, 4608, 88, 144)) << "edge tiles are cut to the page";
  EXPECT_EQ(zoomed.tilesMeeting(QRect(500, 600, 100, 100)), (std::vector<QPoint>{{0, 1}, {1, 1}}));
  EXPECT_TRUE(zoomed.tilesMeeting(QRect(-200, -200, 100, 100)).empty());
  EXPECT_EQ(PageTiles::scaleKey(1.004), PageTiles::scaleKey(1.0)) << "a zoom under way reuses renders";
  EXPECT_EQ(PageTiles::scaleKey(std::nan("")), 0);
}

TEST(TileCache, KeepsTheMostRecentlyUsedWithinItsBytes) {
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
  const auto stand = cache.nearestScale(1, 0, 100);
  ASSERT_EQ(stand.size(), 1u);
  EXPECT_EQ(stand[0].first.scaleKey, 150);
  EXPECT_TRUE(cache.nearestScale(2, 0, 100).empty()) << "another generation of the document is not used";
}

TEST(RenderPool, RendersRequestedTilesAndAnnouncesThem) {
  pagewell::testing::FixtureFolder folder;
  const auto document = pagewell::PdfDocument::openFile(folder.writePdf("two.pdf", {{}, {}}));
  pagewell::RenderPool pool(2, 64 << 20);
  std::mutex mutex;
  std::condition_variable landed;
  int announced = 0;
  const auto client = pool.connect([&] {
    std::lock_guard lock(mutex);
    ++announced;
    landed.notify_all();
  });
  const auto source = document->renderSource();
  const PageTiles tiles(document->displayedSize(1), PageTiles::scaleKey(1));
  const TileKey key{source->generation, 1, PageTiles::scaleKey(1), 0, 0};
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

}  // namespace
