#include "pagewell/render_pool.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include <poppler/qt6/poppler-qt6.h>

#include "platform/thread_name.h"

namespace pagewell {
namespace {

// A few workers: rendering is memory-bound past that, and the cores are shared with audio.
int workerCount() {
  const unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(cores > 1 ? cores - 1 : 1u, 1u, 3u));
}

size_t bytesOf(const QImage& image) { return static_cast<size_t>(image.sizeInBytes()); }

}  // namespace

// --- cache -------------------------------------------------------------------

std::optional<QImage> TileCache::find(const TileKey& key) {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(key);
  if (found == entries_.end()) return std::nullopt;
  found->second.lastUse = ++clock_;
  return found->second.image;
}

void TileCache::insert(const TileKey& key, QImage image) {
  std::lock_guard lock(mutex_);
  const size_t size = bytesOf(image);
  auto [entry, fresh] = entries_.try_emplace(key);
  if (!fresh) bytes_ -= bytesOf(entry->second.image);
  entry->second = {std::move(image), ++clock_};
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
  std::optional<int> best;
  for (auto it = entries_.lower_bound(first); it != entries_.end(); ++it) {
    if (it->first.generation != generation || it->first.page != page) break;
    const int key = it->first.scaleKey;
    if (key == scaleKey) continue;
    if (!best || std::abs(key - scaleKey) < std::abs(*best - scaleKey)) best = key;
  }
  std::vector<std::pair<TileKey, QImage>> tiles;
  if (!best) return tiles;
  for (auto it = entries_.lower_bound({generation, page, *best, 0, 0});
       it != entries_.end() && it->first.generation == generation && it->first.page == page &&
       it->first.scaleKey == *best;
       ++it) {
    it->second.lastUse = ++clock_;
    tiles.emplace_back(it->first, it->second.image);
  }
  return tiles;
}

size_t TileCache::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

// --- pool --------------------------------------------------------------------

std::shared_ptr<RenderPool> RenderPool::shared() {
  static std::mutex mutex;
  static std::weak_ptr<RenderPool> current;
  std::lock_guard lock(mutex);
  auto pool = current.lock();
  if (!pool) {
    pool = std::make_shared<RenderPool>(workerCount(), defaultCacheBytes);
    current = pool;
  }
  return pool;
}

RenderPool::RenderPool(int workers, size_t cacheBytes) : cache_(cacheBytes) {
  for (int i = 0; i < std::max(1, workers); ++i) workers_.emplace_back([this] { work(); });
}

RenderPool::~RenderPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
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
  clients_.erase(client);
  std::erase_if(queue_, [client](const Waiting& w) { return w.client == client; });
}

void RenderPool::request(Client client, std::vector<TileJob> jobs) {
  std::vector<Waiting> fresh;
  for (TileJob& job : jobs) {
    if (!cache_.find(job.key)) fresh.push_back({client, std::move(job)});
  }
  {
    std::lock_guard lock(mutex_);
    if (!clients_.count(client)) return;
    std::erase_if(queue_, [client](const Waiting& w) { return w.client == client; });
    std::erase_if(fresh, [this](const Waiting& w) {
      return std::find(underWay_.begin(), underWay_.end(), w.job.key) != underWay_.end();
    });
    queue_.insert(queue_.begin(), std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
  }
  wake_.notify_all();
}

size_t RenderPool::waiting() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

void RenderPool::work() {
  platform::detail::nameCurrentThread("pdf-render");
  // This worker's own copy of the document it rendered last.
  std::shared_ptr<const RenderSource> openedFrom;
  std::unique_ptr<Poppler::Document> document;
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) break;
    Waiting next = std::move(queue_.front());
    queue_.pop_front();
    underWay_.push_back(next.job.key);
    lock.unlock();

    if (next.job.source != openedFrom) {
      document = PdfDocument::openCopy(*next.job.source);
      openedFrom = next.job.source;
    }
    QImage image;
    if (document) {
      image = PdfDocument::renderPart(*document, next.job.key.page, PageTiles::scaleOf(next.job.key.scaleKey),
                                      next.job.pixels);
    }
    const bool made = !image.isNull();
    if (made) cache_.insert(next.job.key, std::move(image));

    lock.lock();
    std::erase(underWay_, next.job.key);
    // A failed render is not announced: the view would only ask for it again.
    const auto client = made ? clients_.find(next.client) : clients_.end();
    Rendered rendered = client == clients_.end() ? Rendered() : client->second;
    lock.unlock();
    if (rendered) rendered();
    lock.lock();
  }
  lock.unlock();
  document.reset();
}

}  // namespace pagewell
