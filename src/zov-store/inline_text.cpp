/*
 * Moves a text between the in-place buffer and a heap block as its length crosses `kInlineBytes`;
 * `size_` alone tells which is in use.
 */
#include "zov-store/inline_text.hpp"

#include <cstring>

namespace kiv::zov_store {

void InlineText::assign(std::string_view text) {
  // The old block goes only after the copy: `text` may lie inside it.
  char* old = on_heap() ? heap_ : nullptr;
  if (text.size() <= kInlineBytes) {
    // `text` may overlap `inline_` itself, hence memmove. This write also overwrites `heap_`,
    // which shares the storage.
    if (!text.empty()) std::memmove(inline_, text.data(), text.size());
  } else {
    char* block = new char[text.size()];
    std::memcpy(block, text.data(), text.size());
    heap_ = block;
  }
  size_ = text.size();
  delete[] old;
}

void InlineText::release() noexcept {
  if (on_heap()) delete[] heap_;
  size_ = 0;
}

void InlineText::take(InlineText& other) noexcept {
  if (other.on_heap()) {
    heap_ = other.heap_;
  } else if (other.size_ != 0) {
    std::memcpy(inline_, other.inline_, other.size_);
  }
  size_ = other.size_;
  other.size_ = 0;
}

}  // namespace kiv::zov_store
