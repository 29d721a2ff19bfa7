// A text kept in place when short, on the heap only when long.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/codec.hpp"

namespace kiv::zov_store {

// Texts of up to `kInlineBytes` bytes (most relative paths of warehouse
// copies) live inside the value; longer ones take one heap block. A listing
// of many copies so costs no allocation for most of their paths.
class InlineText {
 public:
  static constexpr std::size_t kInlineBytes = 48;

  InlineText() noexcept {}
  explicit InlineText(std::string_view text) { assign(text); }
  InlineText(const InlineText& other) { assign(other.view()); }
  InlineText& operator=(const InlineText& other) {
    if (this != &other) assign(other.view());
    return *this;
  }
  InlineText(InlineText&& other) noexcept { take(other); }
  InlineText& operator=(InlineText&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }
  ~InlineText() { release(); }

  // `text` may be a part of this value's own text.
  void assign(std::string_view text);

  std::string_view view() const noexcept { return {on_heap() ? heap_ : inline_, size_}; }
  std::string str() const { return std::string(view()); }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }

  friend bool operator==(const InlineText& a, const InlineText& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const InlineText& a, std::string_view b) noexcept { return a.view() == b; }

 private:
  bool on_heap() const noexcept { return size_ > kInlineBytes; }
  void release() noexcept;
  // Takes `other`'s text and leaves it empty.
  void take(InlineText& other) noexcept;

  union {
    char inline_[kInlineBytes];
    char* heap_;
  };
  std::size_t size_ = 0;
};
// Written and read as its text.
KIV_JSON_CODEC(InlineText);

}  // namespace kiv::zov_store
