#pragma once
// Pages rendered off the main thread. A few worker threads take tile jobs
// and put the images into a cache bounded in bytes, least recently used
// first out. Each worker opens its own copy of a document (the library's
// documents are not safe across threads), so the main thread never waits
// for a render: it paints what the cache holds and asks for the rest.
//
// Views share one pool; each is a client whose latest request replaces the
// jobs it still had waiting, and the newest request is served first.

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

  std::optional<QImage> find(const TileKey& key);
  void insert(const TileKey& key, QImage image);
  // Every cached tile of a page at the one other scale nearest `scaleKey`,
  // for painting in place of tiles not rendered yet.
  std::vector<std::pair<TileKey, QImage>> nearestScale(uint64_t generation, int page, int scaleKey);
  size_t bytes() const;

 private:
  struct Entry {
    QImage image;
    uint64_t lastUse = 0;
  };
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
};

class RenderPool {
 public:
  using Client = uint64_t;
  // Rendered tiles land here; called on a worker thread.
  using Rendered = std::function<void()>;

  static constexpr size_t defaultCacheBytes = size_t(256) << 20;

  // The pool views share; it lives while a view holds it.
  static std::shared_ptr<RenderPool> shared();

  RenderPool(int workers, size_t cacheBytes);
  ~RenderPool();  // finishes the renders under way and joins the workers
  RenderPool(const RenderPool&) = delete;
  RenderPool& operator=(const RenderPool&) = delete;

  TileCache& cache() { return cache_; }
  Client connect(Rendered rendered);
  // Drops the client's waiting jobs. A render already under way may still
  // call its callback once after this returns.
  void disconnect(Client client);
  // Any thread. Jobs already cached or under way are skipped.
  void request(Client client, std::vector<TileJob> jobs);
  // Jobs waiting, all clients together.
  size_t waiting() const;

 private:
  struct Waiting {
    Client client;
    TileJob job;
  };
  void work();

  TileCache cache_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Waiting> queue_;
  std::vector<TileKey> underWay_;
  std::map<Client, Rendered> clients_;
  Client nextClient_ = 1;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace pagewell
