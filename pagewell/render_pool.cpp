#include "pagewell/render_pool.h"

#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numeric>

#include <poppler/qt6/poppler-qt6.h>

#include "platform/thread_name.h"

namespace pagewell {
namespace {

// The shared pool's workers at most. No tile takes more than mostBands of
// them; the rest draw whole tiles side by side, each worker holding its own
// copy of the document.
constexpr int mostWorkers = 16;
// Each band goes through all of the page's drawing operations and paints only
// its own rows: on a page of many curves, eight bands cost twice the processor
// time of one pass, four about one and a half. Past four, a machine busy with
// other work loses more to the repeated work than the bands gain.
constexpr int mostBands = 4;
// The library asks whether to stop every dozen drawing operations or so.
// Questions asked before a tile counts as one of many operations, and after
// it offered progress before it counts as still drawing.
constexpr int manyOperations = 100;
constexpr int stillDrawing = 12;

// The cores this process may run on, which a CPU affinity mask may limit.
int usableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

size_t bytesOf(const QImage& image) { return static_cast<size_t>(image.sizeInBytes()); }

// The processor time the calling thread has had: what a render has cost,
// however busy the machine is with other work.
std::chrono::nanoseconds threadTime() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace

// --- cache -------------------------------------------------------------------

std::optional<QImage> TileCache::find(const TileKey& key) { return lookUp(key, true); }

std::optional<QImage> TileCache::findPartial(const TileKey& key) { return lookUp(key, false); }

std::optional<QImage> TileCache::lookUp(const TileKey& key, bool finished) {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(key);
  if (found == entries_.end() || found->second.finished != finished) return std::nullopt;
  found->second.lastUse = ++clock_;
  return found->second.image;
}

void TileCache::insert(const TileKey& key, QImage image) { put(key, std::move(image), true); }

void TileCache::insertPartial(const TileKey& key, QImage image) { put(key, std::move(image), false); }

void TileCache::put(const TileKey& key, QImage image, bool finished) {
  std::lock_guard lock(mutex_);
  const size_t size = bytesOf(image);
  auto [entry, fresh] = entries_.try_emplace(key);
  if (!fresh) {
    if (!finished && entry->second.finished) return;
    bytes_ -= bytesOf(entry->second.image);
  }
  entry->second = {std::move(image), finished, ++clock_};
  bytes_ += size;
  evict();
}

// Least recently used first; the tile just used stays even when it alone is over the limit.
void TileCache::evict() {
  while (bytes_ > byteLimit_ && entries_.size() > 1) {
    auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                   [](const auto& a, const auto& b) { return a.second.lastUse < b.second.lastUse; });
    bytes_ -= bytesOf(oldest->second.image);
    entries_.erase(oldest);
  }
}

std::vector<std::pair<TileKey, QImage>> TileCache::nearestScale(uint64_t generation, int page, int scaleKey) {
  std::lock_guard lock(mutex_);
  const TileKey first{generation, page, std::numeric_limits<int>::min(), 0, 0};
  const auto ofPage = [&](const auto& it) {
    return it != entries_.end() && it->first.generation == generation && it->first.page == page;
  };
  std::optional<int> best;
  for (auto it = entries_.lower_bound(first); ofPage(it); ++it) {
    const int key = it->first.scaleKey;
    if (key == scaleKey || !it->second.finished) continue;
    if (!best || std::abs(key - scaleKey) < std::abs(*best - scaleKey)) best = key;
  }
  std::vector<std::pair<TileKey, QImage>> tiles;
  if (!best) return tiles;
  for (auto it = entries_.lower_bound({generation, page, *best, 0, 0}); ofPage(it) && it->first.scaleKey == *best;
       ++it) {
    if (!it->second.finished) continue;
    it->second.lastUse = ++clock_;
    tiles.emplace_back(it->first, it->second.image);
  }
  return tiles;
}

size_t TileCache::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

// --- a tile drawn in bands ------------------------------------------------------

struct RenderPool::Tile {
  explicit Tile(TileJob j) : job(std::move(j)), bands{job.pixels}, started(1, false) {}

  // Its pixelsInView is under the pool's mutex, as the latest request for it says.
  TileJob job;
  // Under the pool's mutex. The bands change once, when the tile is cut,
  // while none of them draws.
  std::vector<QRect> bands;  // in page pixels, like job.pixels
  std::vector<bool> started;
  int running = 0;
  size_t finished = 0;
  bool failed = false;
  std::vector<Client> clients;  // whose latest request holds this tile
  std::chrono::steady_clock::time_point startedAt;  // when it last started to draw whole
  // Set under the pool's mutex, read by the bands drawing.
  std::atomic<bool> unwanted{false};
  std::atomic<bool> givingWay{false};  // stops for the bands of a tile covering more of the view

  // Where the bands land, over what the tile showed before it was cut; white
  // where nothing was drawn yet.
  std::mutex imageMutex;
  QImage image;

  // Under imageMutex. False when the band does not fit the tile.
  bool paste(const QRect& band, const QImage& drawn) {
    if (drawn.width() != job.pixels.width() || drawn.height() != band.height()) return false;
    if (image.isNull()) {
      image = QImage(job.pixels.size(), drawn.format());
      image.fill(Qt::white);
    }
    const QImage rows = drawn.format() == image.format() ? drawn : drawn.convertToFormat(image.format());
    const int top = band.top() - job.pixels.top();
    const size_t length = std::min<size_t>(rows.bytesPerLine(), image.bytesPerLine());
    for (int y = 0; y < rows.height(); ++y) std::memcpy(image.scanLine(top + y), rows.constScanLine(y), length);
    return true;
  }
};

// --- pool --------------------------------------------------------------------

std::shared_ptr<RenderPool> RenderPool::shared() {
  static std::mutex mutex;
  static std::weak_ptr<RenderPool> current;
  std::lock_guard lock(mutex);
  auto pool = current.lock();
  if (!pool) {
    pool = std::make_shared<RenderPool>(std::min(usableCores(), mostWorkers), defaultCacheBytes);
    current = pool;
  }
  return pool;
}

RenderPool::RenderPool(int workers, size_t cacheBytes, RenderTiming timing) : cache_(cacheBytes), timing_(timing) {
  for (int i = 0; i < std::max(1, workers); ++i) workers_.emplace_back([this] { work(); });
}

RenderPool::~RenderPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
    for (auto& [key, tile] : drawing_) tile->unwanted = true;
  }
  wake_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

RenderPool::Client RenderPool::connect(Rendered rendered) {
  std::lock_guard lock(mutex_);
  const Client client = nextClient_++;
  clients_.emplace(client, std::move(rendered));
  return client;
}

void RenderPool::disconnect(Client client) {
  std::lock_guard lock(mutex_);
  forget(client, {});
  clients_.erase(client);
}

void RenderPool::request(Client client, std::vector<TileJob> jobs) {
  std::erase_if(jobs, [this](const TileJob& job) { return cache_.find(job.key).has_value(); });
  // The tiles covering most of the view first, those ahead of need last.
  std::stable_sort(jobs.begin(), jobs.end(),
                   [](const TileJob& a, const TileJob& b) { return a.pixelsInView > b.pixelsInView; });
  {
    std::lock_guard lock(mutex_);
    if (!clients_.count(client)) return;
    forget(client, jobs);
    std::vector<Band> bands;
    for (TileJob& job : jobs) {
      auto& tile = drawing_[job.key];
      if (!tile) {
        tile = std::make_shared<Tile>(std::move(job));
      } else {
        tile->job.pixelsInView = job.pixelsInView;
      }
      if (tile->failed) continue;
      tile->unwanted = false;
      if (std::find(tile->clients.begin(), tile->clients.end(), client) == tile->clients.end()) {
        tile->clients.push_back(client);
      }
      for (size_t i = 0; i < tile->bands.size(); ++i) {
        if (!tile->started[i]) bands.push_back({tile, static_cast<int>(i)});
      }
    }
    queueFront(std::move(bands));
  }
  wake_.notify_all();
}

// Under the mutex. The client no longer wants the tiles it asked for before
// and not in `keep`; tiles nobody wants stop drawing.
void RenderPool::forget(Client client, const std::vector<TileJob>& keep) {
  for (auto it = drawing_.begin(); it != drawing_.end();) {
    Tile& tile = *it->second;
    const bool kept = std::any_of(keep.begin(), keep.end(), [&](const TileJob& job) { return job.key == it->first; });
    if (!kept) std::erase(tile.clients, client);
    if (!tile.clients.empty()) {
      ++it;
      continue;
    }
    tile.unwanted = true;
    std::erase_if(queue_, [&](const Band& band) { return band.tile.get() == &tile; });
    it = tile.running == 0 ? drawing_.erase(it) : std::next(it);
    wake_.notify_all();  // tiles ahead of view may go now
  }
}

// Under the mutex: `bands` go first, in their order, and only once in the queue.
void RenderPool::queueFront(std::vector<Band> bands) {
  std::erase_if(queue_, [&](const Band& queued) {
    return std::any_of(bands.begin(), bands.end(),
                       [&](const Band& b) { return b.tile == queued.tile && b.index == queued.index; });
  });
  queue_.insert(queue_.begin(), std::make_move_iterator(bands.begin()), std::make_move_iterator(bands.end()));
}

// Under the mutex: bands of `tile` not queued yet go behind the bands of
// tiles covering as much of the view or more, ahead of the rest.
void RenderPool::queueByShare(const std::shared_ptr<Tile>& tile, const std::vector<int>& indices) {
  auto at = std::find_if(queue_.begin(), queue_.end(),
                         [&](const Band& queued) { return queued.tile->job.pixelsInView < tile->job.pixelsInView; });
  for (int index : indices) at = std::next(queue_.insert(at, {tile, index}));
}

// Under the mutex, with the bands of `tile` just queued. When they and the
// bands ahead of them find too few workers free, tiles drawing whole that
// cover less of the view and started after it stop for them, the least in
// view first. The work they throw away is no more than what `tile` had done
// before it was cut.
void RenderPool::makeWayFor(const Tile& tile) {
  ptrdiff_t busy = 0;
  std::vector<Tile*> later;
  for (const auto& [key, other] : drawing_) {
    busy += other->running;
    if (other->running == 1 && other->bands.size() == 1 && other->job.pixelsInView < tile.job.pixelsInView &&
        other->startedAt >= tile.startedAt && !other->givingWay) {
      later.push_back(other.get());
    }
  }
  const auto ahead = std::count_if(queue_.begin(), queue_.end(), [&](const Band& queued) {
    return queued.tile->job.pixelsInView >= tile.job.pixelsInView;
  });
  ptrdiff_t lacking = ahead - (workers() - busy);
  std::sort(later.begin(), later.end(),
            [](const Tile* a, const Tile* b) { return a->job.pixelsInView < b->job.pixelsInView; });
  for (Tile* other : later) {
    if (lacking-- <= 0) break;
    other->givingWay = true;
  }
}

// The bands `tile` is cut into now: as many as its share of the workers, by
// the pixels in view of the tiles in view that may yet take a worker (not
// those already cut with no band left waiting), and at most mostBands.
std::vector<QRect> RenderPool::bandsFor(const Tile& tile) {
  std::lock_guard lock(mutex_);
  if (tile.job.pixelsInView <= 0) return {tile.job.pixels};
  int64_t inView = 0;
  for (const auto& [key, other] : drawing_) {
    const bool noneWaiting = other->bands.size() > 1 && other->running + other->finished == other->bands.size();
    const int64_t theirs = other->job.pixelsInView;
    if (theirs > 0 && !other->unwanted && !other->failed && !noneWaiting) inView += theirs;
  }
  const int64_t ours = tile.job.pixelsInView;
  const double share = static_cast<double>(ours) / static_cast<double>(std::max(inView, ours));
  const int count = std::clamp(static_cast<int>(std::lround(workers() * share)), 1, std::min(workers(), mostBands));
  return PageTiles::bands(tile.job.pixels, count);
}

size_t RenderPool::waiting() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

size_t RenderPool::cuts() const {
  std::lock_guard lock(mutex_);
  return cuts_;
}

void RenderPool::work() {
  platform::detail::nameCurrentThread("pdf-render");
  // This worker's own copy of the document it rendered last.
  std::shared_ptr<const RenderSource> openedFrom;
  OpenedPdf document;
  std::unique_lock lock(mutex_);
  for (;;) {
    std::deque<Band>::iterator picked;
    wake_.wait(lock, [&] { return stopping_ || (picked = nextBand()) != queue_.end(); });
    if (stopping_) break;
    Band next = std::move(*picked);
    queue_.erase(picked);
    Tile& tile = *next.tile;
    tile.started[next.index] = true;
    if (tile.running++ == 0 && tile.bands.size() == 1) tile.startedAt = std::chrono::steady_clock::now();
    tile.givingWay = false;
    lock.unlock();

    if (tile.job.source != openedFrom) {
      document = PdfDocument::openCopy(*tile.job.source);
      openedFrom = tile.job.source;
    }
    draw(next, document.document());
    lock.lock();
  }
  lock.unlock();
  document = {};
}

// Under the mutex. Tiles ahead of view wait while tiles in view draw, which
// may yet be cut in bands for every worker. Tiles covering less of the view
// wait while a tile covering more draws in bands: on a busy machine their
// threads would take the cores its bands share.
std::deque<RenderPool::Band>::iterator RenderPool::nextBand() {
  bool inViewDrawing = false;
  int64_t widestInBands = 0;  // pixels in view of the tile covering most that draws in bands
  for (const auto& [key, tile] : drawing_) {
    if (tile->job.pixelsInView <= 0 || tile->unwanted || tile->failed) continue;
    inViewDrawing = true;
    if (tile->bands.size() > 1) widestInBands = std::max(widestInBands, tile->job.pixelsInView);
  }
  return std::find_if(queue_.begin(), queue_.end(), [&](const Band& band) {
    const int64_t covers = band.tile->job.pixelsInView;
    return covers > 0 ? covers >= widestInBands : !inViewDrawing;
  });
}

void RenderPool::draw(const Band& band, Poppler::Document* document) {
  Tile& tile = *band.tile;
  QImage image;
  bool stopped = false;
  bool cut = false;
  std::vector<QRect> bands;  // the tile's, once it is to be cut
  if (document) {
    const auto begun = threadTime();
    auto shown = std::chrono::steady_clock::now();
    bool mayCut = tile.bands.size() == 1;
    // The library offers progress after so many drawing operations, and at
    // the end of the page's content; between operations it asks whether to
    // stop. A tile that has gone through many operations, has cost a while
    // of processor time, and goes on asking after it offered progress has
    // much left to draw: it stops there and is cut in bands, when its share
    // of the workers is more than one (decided once, there). A page of one
    // big picture asks only a few times and stays whole, as every band would
    // decode the whole picture again; so does a page that offered progress
    // at its end, before its last question.
    RenderProgress progress;
    int asked = 0;
    std::optional<int> askedAtCut;
    progress.wantsPartial = [&] {
      if (mayCut && asked >= manyOperations && threadTime() - begun >= timing_.cutAfter) {
        mayCut = false;
        bands = bandsFor(tile);
        if (bands.size() > 1) askedAtCut = asked;
      }
      return askedAtCut.has_value() || std::chrono::steady_clock::now() - shown >= timing_.partialEvery;
    };
    progress.partial = [&](const QImage& soFar) {
      shown = std::chrono::steady_clock::now();
      showProgress(band, soFar);
    };
    // Once stopped, stopped for good: the library asks again at the end and
    // must not take a render cut short for a finished one.
    progress.cancelled = [&] {
      ++asked;
      cut = cut || (askedAtCut && asked - *askedAtCut >= stillDrawing);
      return stopped = stopped || cut || tile.unwanted.load(std::memory_order_relaxed) ||
                       tile.givingWay.load(std::memory_order_relaxed);
    };
    const TileKey& key = tile.job.key;
    image = PdfDocument::renderPart(*document, key.page, PageTiles::scaleOf(key.scaleKey), tile.bands[band.index],
                                    progress);
  }

  if (!image.isNull() && tile.bands.size() > 1) {
    std::lock_guard drawn(tile.imageMutex);
    if (!tile.paste(tile.bands[band.index], image)) image = QImage();
  }
  std::unique_lock lock(mutex_);
  --tile.running;
  // A tile with a band drawing or waiting keeps its place in drawing_.
  const auto drop = [&] {
    if (tile.running == 0) {
      drawing_.erase(tile.job.key);
      wake_.notify_all();  // tiles ahead of view may go now
    }
  };
  if (stopped) {
    const bool wanted = !tile.unwanted && !stopping_;
    if (cut && wanted) {
      ++cuts_;
      tile.bands = std::move(bands);
      tile.started.assign(tile.bands.size(), false);
      std::vector<int> indices(tile.bands.size());
      std::iota(indices.begin(), indices.end(), 0);
      queueByShare(band.tile, indices);
      makeWayFor(tile);
      wake_.notify_all();
    } else if (wanted) {
      // It gave way to another tile, or is wanted again since it stopped: it starts over.
      tile.started[band.index] = false;
      queueByShare(band.tile, {band.index});
      wake_.notify_one();
    } else {
      tile.started[band.index] = false;
      drop();
    }
    return;
  }
  if (image.isNull()) {
    // A failed render is not announced: the view would only ask for it again.
    tile.failed = true;
    std::erase_if(queue_, [&](const Band& queued) { return queued.tile == band.tile; });
  }
  if (!tile.failed && ++tile.finished == tile.bands.size()) {
    landed(band, std::move(image));
    const std::vector<Rendered> calls = callbacksOf(tile);
    drop();
    lock.unlock();
    announce(calls);
    return;
  }
  if (tile.failed || tile.unwanted) drop();
}

// Under the mutex: the last band of the tile is in.
void RenderPool::landed(const Band& band, QImage image) {
  Tile& tile = *band.tile;
  if (tile.bands.size() > 1) {
    std::lock_guard drawn(tile.imageMutex);
    image = std::move(tile.image);
  }
  cache_.insert(tile.job.key, std::move(image));
}

void RenderPool::showProgress(const Band& band, const QImage& soFar) {
  Tile& tile = *band.tile;
  QImage shown = soFar;
  {
    std::lock_guard drawn(tile.imageMutex);
    if (tile.bands.size() == 1) {
      tile.image = soFar;  // what the bands start from, should the tile be cut
    } else {
      if (!tile.paste(tile.bands[band.index], soFar)) return;
      shown = tile.image.copy();
    }
  }
  cache_.insertPartial(tile.job.key, std::move(shown));
  std::vector<Rendered> calls;
  {
    std::lock_guard lock(mutex_);
    calls = callbacksOf(tile);
  }
  announce(calls);
}

// Under the mutex: the callbacks of the clients asking for `tile`.
std::vector<RenderPool::Rendered> RenderPool::callbacksOf(const Tile& tile) const {
  std::vector<Rendered> calls;
  for (Client client : tile.clients) {
    if (const auto found = clients_.find(client); found != clients_.end()) calls.push_back(found->second);
  }
  return calls;
}

// Outside the mutex, so that a callback may call the pool.
void RenderPool::announce(const std::vector<Rendered>& calls) {
  for (const Rendered& call : calls) {
    if (call) call();
  }
}

}  // namespace pagewell
