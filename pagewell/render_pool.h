#pragma once
// Pages rendered off the main thread. Worker threads take tile jobs and put
// the images into a cache bounded in bytes, least recently used first out.
// Each worker opens its own copy of a document once and keeps it for every
// tile it draws from it: the library draws one page of a document on one
// thread at a time (a second thread drawing the same page waits for the
// first), and a copy of our own keeps the main thread's document free for
// its text and links. The main thread never waits for a render: it paints
// what the cache holds and asks for the rest.
//
// The tiles in view share the workers by how much of the view each covers,
// and the tile covering most goes first. A tile in view that takes long to
// draw is cut in bands, rows of it drawn on several workers at once: as many
// as its share of the workers, and no more than a few, as every band repeats
// part of the work. The bands land in one image, the same pixels as one
// render of the whole tile. When the bands of a tile find no worker free,
// tiles covering less of the view that started after it (a sliver of the
// next page) stop for them and start over once it is done.
// While a tile takes long, the cache holds what it has drawn so far, renewed
// a few times a second, for the view to paint meanwhile.
//
// Views share one pool; each is a client whose latest request replaces the
// jobs it still had waiting, and the newest request is served first. A tile
// that no client asks for any more stops drawing.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <QImage>

#include "pagewell/page_tiles.h"
#include "pagewell/pdf_document.h"

namespace pagewell {

// Any thread.
class TileCache {
 public:
  explicit TileCache(size_t byteLimit) : byteLimit_(byteLimit) {}

  // A finished tile.
  std::optional<QImage> find(const TileKey& key);
  // What a tile still drawing shows so far.
  std::optional<QImage> findPartial(const TileKey& key);
  void insert(const TileKey& key, QImage image);
  // Replaced by later partial images and by the finished tile, never over it.
  void insertPartial(const TileKey& key, QImage image);
  // Every finished tile of a page at the one other scale nearest `scaleKey`,
  // for painting in place of tiles not rendered yet.
  std::vector<std::pair<TileKey, QImage>> nearestScale(uint64_t generation, int page, int scaleKey);
  size_t bytes() const;

 private:
  struct Entry {
    QImage image;
    bool finished = true;
    uint64_t lastUse = 0;
  };
  std::optional<QImage> lookUp(const TileKey& key, bool finished);
  void put(const TileKey& key, QImage image, bool finished);
  void evict();

  const size_t byteLimit_;
  mutable std::mutex mutex_;
  std::map<TileKey, Entry> entries_;
  size_t bytes_ = 0;
  uint64_t clock_ = 0;
};

struct TileJob {
  std::shared_ptr<const RenderSource> source;
  TileKey key;
  QRect pixels;  // of the page at the key's scale
  // How many of its pixels are in view. None for a tile wanted ahead of
  // need: drawn in one piece, once no tile in view is drawing.
  int64_t pixelsInView = 0;
};

struct RenderTiming {
  // How often a tile still drawing shows its progress; the first time comes
  // this long after it starts.
  std::chrono::milliseconds partialEvery{200};
  // A tile in view still drawing after this much processor time is cut in
  // bands, when its share of the workers is more than one. Tiles drawn
  // quicker stay whole: bands repeat some of the work.
  std::chrono::milliseconds cutAfter{150};
};

class RenderPool {
 public:
  using Client = uint64_t;
  // A tile landed, finished or partly drawn; called on a worker thread.
  using Rendered = std::function<void()>;

  static constexpr size_t defaultCacheBytes = size_t(256) << 20;
  // The pool views share, a worker for every core this process may run on,
  // at most sixteen; it lives while a view holds it.
  static std::shared_ptr<RenderPool> shared();

  RenderPool(int workers, size_t cacheBytes, RenderTiming timing = {});
  ~RenderPool();  // stops the renders under way and joins the workers
  RenderPool(const RenderPool&) = delete;
  RenderPool& operator=(const RenderPool&) = delete;

  TileCache& cache() { return cache_; }
  int workers() const { return static_cast<int>(workers_.size()); }
  Client connect(Rendered rendered);
  // Drops the client's waiting jobs. Renders already under way may still
  // call its callback after this returns, once from each worker drawing one
  // of its tiles or a band of one.
  void disconnect(Client client);
  // Any thread. Jobs already cached are skipped; one under way for any
  // client goes on and is announced to this one too.
  void request(Client client, std::vector<TileJob> jobs);
  // Bands waiting, all clients together.
  size_t waiting() const;
  // Tiles cut in bands so far.
  size_t cuts() const;

 private:
  struct Tile;
  struct Band {
    std::shared_ptr<Tile> tile;
    int index = 0;
  };
  void work();
  std::deque<Band>::iterator nextBand();
  void draw(const Band& band, Poppler::Document* document);
  std::vector<QRect> bandsFor(const Tile& tile);
  void landed(const Band& band, QImage image);
  void showProgress(const Band& band, const QImage& image);
  void forget(Client client, const std::vector<TileJob>& keep);
  void queueFront(std::vector<Band> bands);
  void queueByShare(const std::shared_ptr<Tile>& tile, const std::vector<int>& indices);
  void makeWayFor(const Tile& tile);
  std::vector<Rendered> callbacksOf(const Tile& tile) const;
  static void announce(const std::vector<Rendered>& calls);

  TileCache cache_;
  const RenderTiming timing_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Band> queue_;
  std::map<TileKey, std::shared_ptr<Tile>> drawing_;
  std::map<Client, Rendered> clients_;
  Client nextClient_ = 1;
  size_t cuts_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace pagewell
