// A counted hold on one version of a value, shared by the threads that read
// it: the version lives while one hold does, and the holder that finds it
// holds the version alone may change it in place.
//
// Unlike a shared pointer's use count (a relaxed read), `alone` reads the
// count with acquire order, and every let-go releases: a holder that finds
// itself alone has seen every read the others made before they let go, and
// a race detector sees that too (it cannot see the same order when it comes
// from a fence after a relaxed read). A new hold is only ever made from an
// existing one, so once alone, a holder stays alone until it shares the
// version itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

namespace kiv::acquisition::library_view {

template <class T>
class HeldVersion {
 public:
  HeldVersion() = default;

  template <class... Args>
  static HeldVersion make(Args&&... args) {
    return HeldVersion(new Box(std::forward<Args>(args)...));
  }

  HeldVersion(const HeldVersion& other) noexcept : box_(other.box_) {
    if (box_ != nullptr) box_->holders.fetch_add(1, std::memory_order_relaxed);
  }
  HeldVersion(HeldVersion&& other) noexcept : box_(std::exchange(other.box_, nullptr)) {}
  HeldVersion& operator=(HeldVersion other) noexcept {
    std::swap(box_, other.box_);
    return *this;
  }
  ~HeldVersion() { reset(); }

  void reset() noexcept {
    Box* box = std::exchange(box_, nullptr);
    // The last holder deletes the version after every other holder's reads.
    if (box != nullptr && box->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete box;
  }

  explicit operator bool() const { return box_ != nullptr; }
  T& operator*() { return box_->value; }
  const T& operator*() const { return box_->value; }
  T* operator->() { return &box_->value; }
  const T* operator->() const { return &box_->value; }

  // Whether this is the version's only hold: then no other thread reads it,
  // and all that the others read of it came before.
  bool alone() const { return box_->holders.load(std::memory_order_acquire) == 1; }

 private:
  struct Box {
    template <class... Args>
    explicit Box(Args&&... args) : value(std::forward<Args>(args)...) {}
    T value;
    std::atomic<std::uint32_t> holders{1};
  };
  explicit HeldVersion(Box* box) : box_(box) {}

  Box* box_ = nullptr;
};

}  // namespace kiv::acquisition::library_view
