// One column of the rows that passes over ranges of row ids read side by
// side, kept in row id order without copying every row into place once the
// passes are done.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/process_heap.hpp"
#include "zov-store/library_copy_scan.hpp"

namespace kiv::acquisition::library_view {

// The allocator of the large arrays of plain values the listing keeps: a
// vector grown by resizing leaves its new elements uninitialised (room made
// for rows written later costs no memory until they are written), and an
// array of a large page or more is aligned to the large page size and offered
// large pages (far fewer faults when its rows are first written; aligned,
// all of it but its last part of a page can be large pages).
template <class T>
struct ColumnAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = ColumnAllocator<U>;
  };
  ColumnAllocator() = default;
  template <class U>
  ColumnAllocator(const ColumnAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
    const std::size_t large_page = large_page_for(n);
    if (large_page == 0) return std::allocator<T>::allocate(n);
    void* data = ::operator new(n * sizeof(T), std::align_val_t{large_page});
    platform::advise_large_pages(data, n * sizeof(T));
    return static_cast<T*>(data);
  }
  void deallocate(T* data, std::size_t n) {
    const std::size_t large_page = large_page_for(n);
    if (large_page == 0) {
      std::allocator<T>::deallocate(data, n);
    } else {
      ::operator delete(data, std::align_val_t{large_page});
    }
  }
  template <class U, class... Args>
  void construct(U* at, Args&&... args) {
    if constexpr (sizeof...(Args) == 0) {
      ::new (static_cast<void*>(at)) U;
    } else {
      ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
  }

 private:
  // The alignment of an array of `n`: the large page size for an array of
  // at least one large page where large pages are asked for, else none of
  // its own (0).
  static std::size_t large_page_for(std::size_t n) {
    const std::size_t page = platform::large_page_bytes();
    return page != 0 && n * sizeof(T) >= page ? page : 0;
  }
};

template <class T>
using Column = std::vector<T, ColumnAllocator<T>>;

// Each range writes its rows into its own region of one array while the
// region lasts, then into an array of its own. A range holds at most its
// span of row ids, so the regions are the ranges' spans, up to a bound on
// the room reserved in all (a file with few rows over a wide span of row
// ids gets little room and goes on in the ranges' own arrays). `take` then
// closes the regions up in place; only when a range went past its region
// are the rows copied into a new array.
template <class T>
class RangeColumn {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  // A range's writer, used by one thread at a time.
  class alignas(64) Region {
   public:
    void push(const T& value) {
      if (next_ != end_) {
        *next_++ = value;
      } else {
        rest_.push_back(value);
      }
    }
    std::size_t size() const { return static_cast<std::size_t>(next_ - begin_) + rest_.size(); }

   private:
    friend class RangeColumn;
    T* begin_ = nullptr;
    T* next_ = nullptr;
    T* end_ = nullptr;
    std::vector<T> rest_;
  };

  // Room for the rows of `ranges` (in row id order), at most `most_rows` in all.
  RangeColumn(const std::vector<zov_store::RowidRange>& ranges, std::size_t most_rows) : regions_(ranges.size()) {
    std::vector<std::size_t> lengths;
    std::size_t room = 0;
    for (const zov_store::RowidRange& range : ranges) {
      const auto length =
          static_cast<std::size_t>(std::min<std::uint64_t>(zov_store::rowid_span(range), most_rows - room));
      lengths.push_back(length);
      room += length;
    }
    rows_.resize(room);
    T* at = rows_.data();
    for (std::size_t r = 0; r < regions_.size(); ++r) {
      regions_[r].begin_ = regions_[r].next_ = at;
      at += lengths[r];
      regions_[r].end_ = at;
    }
  }
  RangeColumn(const RangeColumn&) = delete;
  RangeColumn& operator=(const RangeColumn&) = delete;

  Region& region(std::size_t r) { return regions_[r]; }

  // The rows of every range in order; the writers are done.
  Column<T> take() {
    std::size_t total = 0;
    bool spilled = false;
    for (const Region& region : regions_) {
      total += region.size();
      spilled = spilled || !region.rest_.empty();
    }
    if (!spilled) {
      T* to = rows_.data();
      for (const Region& region : regions_) {
        const std::size_t count = static_cast<std::size_t>(region.next_ - region.begin_);
        if (to != region.begin_ && count != 0) std::memmove(to, region.begin_, count * sizeof(T));
        to += count;
      }
      rows_.resize(total);
      // Room mostly left unwritten (a sparse span of ids) is given back
      // rather than kept with the rows: it costs no memory here, but counts
      // against the system's commit limit where room is committed up front.
      const std::size_t unused = (rows_.capacity() - total) * sizeof(T);
      if (unused > kMostUnusedBytes && rows_.capacity() - total > total) rows_.shrink_to_fit();
      return std::move(rows_);
    }
    Column<T> out;
    out.reserve(total);
    for (const Region& region : regions_) {
      out.insert(out.end(), region.begin_, region.next_);
      out.insert(out.end(), region.rest_.begin(), region.rest_.end());
    }
    rows_ = {};
    return out;
  }

 private:
  static constexpr std::size_t kMostUnusedBytes = std::size_t{1} << 20;

  Column<T> rows_;
  std::vector<Region> regions_;
};

}  // namespace kiv::acquisition::library_view
