#pragma once
// The frames of one video player, fanned out to every view that shows it:
// each frame becomes one QImage, shared by all subscribers, so N views cost
// one conversion, never one decode each. Main thread only.

#include <QImage>
#include <QVideoFrame>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

class FrameSource {
 public:
  using Image = std::shared_ptr<const QImage>;
  using Handler = std::function<void(const Image&)>;

  // Ends its subscription when destroyed; it may outlive the source.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(Subscription&&) noexcept = default;
    Subscription& operator=(Subscription&&) noexcept;
    ~Subscription();

   private:
    friend class FrameSource;
    using Handlers = std::map<uint64_t, Handler>;
    Subscription(std::weak_ptr<Handlers> handlers, uint64_t id) : handlers_(std::move(handlers)), id_(id) {}
    void end();
    std::weak_ptr<Handlers> handlers_;
    uint64_t id_ = 0;
  };

  [[nodiscard]] Subscription subscribe(Handler handler);
  // The frame shown now (nothing before the first), for a view that has
  // just bound to a paused player.
  Image latest();
  // Called by the player for every frame its sink receives.
  void deliver(const QVideoFrame& frame);

 private:
  std::shared_ptr<Subscription::Handlers> handlers_ = std::make_shared<Subscription::Handlers>();
  uint64_t nextId_ = 1;
  QVideoFrame frame_;
  Image image_;  // frame_ as an image, made on first demand
};
