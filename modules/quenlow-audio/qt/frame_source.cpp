#include "modules/quenlow-audio/qt/frame_source.h"

#include <vector>

FrameSource::Subscription& FrameSource::Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    end();
    handlers_ = std::move(other.handlers_);
    id_ = other.id_;
  }
  return *this;
}

FrameSource::Subscription::~Subscription() { end(); }

void FrameSource::Subscription::end() {
  if (auto handlers = handlers_.lock()) handlers->erase(id_);
  handlers_.reset();
}

FrameSource::Subscription FrameSource::subscribe(Handler handler) {
  const uint64_t id = nextId_++;
  handlers_->emplace(id, std::move(handler));
  return Subscription(handlers_, id);
}

FrameSource::Image FrameSource::latest() {
  if (!image_ && frame_.isValid()) {
    QImage image = frame_.toImage();
    if (!image.isNull()) image_ = std::make_shared<const QImage>(std::move(image));
  }
  return image_;
}

void FrameSource::deliver(const QVideoFrame& frame) {
  // An empty frame (a backend clearing its sink on stop) keeps the last picture.
  if (!frame.isValid()) return;
  frame_ = frame;
  image_.reset();
  if (handlers_->empty()) return;  // converted only when someone looks
  const Image image = latest();
  if (!image) return;
  // A handler may end subscriptions, its own included, while we deliver.
  std::vector<uint64_t> ids;
  for (const auto& [id, handler] : *handlers_) ids.push_back(id);
  for (const uint64_t id : ids) {
    const auto found = handlers_->find(id);
    if (found == handlers_->end()) continue;
    const Handler handler = found->second;  // survives its own unsubscription
    handler(image);
  }
}
