#pragma once
// A value that is only ever reached with its mutex held: lock() answers a
// handle that holds the mutex for as long as it lives and gives the value.

#include <mutex>

namespace platform {

template <class T>
class Guarded {
 public:
  class Handle {
   public:
    explicit Handle(Guarded& owner) : lock_(owner.mutex_), value_(owner.value_) {}
    T* operator->() const { return &value_; }
    T& operator*() const { return value_; }

   private:
    std::unique_lock<std::mutex> lock_;
    T& value_;
  };

  Handle lock() { return Handle(*this); }

 private:
  std::mutex mutex_;
  T value_{};
};

}  // namespace platform
