// Havlo::ConfigCachePool: the storage of one kind of config-cache element (a half's entries, its
// objects), in chunks of elements side by side instead of an allocation each. The chunks grow
// from kFirstChunk to kLastChunk elements, so that a small half stays small and a full sync's
// hundreds of thousands of elements take few allocations; an element's place, once it is
// deleted, is taken by the next one made. The pages of a chunk's unused cells are asked of the
// system a window (kWindowBytes) at a time as the cells are handed out, in one call instead of
// a fault per page; the window ahead is the most that is mapped before it is used.
//
// Each cell has a 32-bit index (Index: 1 + the cell's number in the order the chunks were made;
// 0 is none), so that the lists and tables that link elements hold half a pointer per link:
// At(index) is the element, Make hands out an element with its index.
//
// Contract: not thread-safe; its owner's alone (the config cache's, under its lock; an object
// table's, ConfigCacheObjects.h). Elements never move; the pool frees its chunks, not the
// elements left in them: the owner deletes each live element first. Under AddressSanitizer a
// cell is poisoned from its delete (all but its free-list link) and a chunk's cells until they
// are handed out, so that a use after delete is reported as with malloc's.
#pragma once

#include <sanitizer/asan_interface.h>
#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

namespace Havlo {

template <class T>
class ConfigCachePool {
 public:
  using Index = uint32_t;
  static constexpr Index kNone = 0;
  static constexpr size_t kFirstChunk = 16;
  static constexpr size_t kLastChunk = 4096;
  static constexpr size_t kWindowBytes = size_t(128) << 10;

  ConfigCachePool() = default;
  ConfigCachePool(const ConfigCachePool&) = delete;
  ConfigCachePool& operator=(const ConfigCachePool&) = delete;

  // A new element and its index.
  template <class... Args>
  std::pair<T*, Index> Make(Args&&... args) {
    const Index index = Take();
    Cell* const cell = CellAt(index);
    try {
      return {::new (static_cast<void*>(cell->bytes)) T(std::forward<Args>(args)...), index};
    } catch (...) {
      Give(index);
      throw;
    }
  }
  template <class... Args>
  T* New(Args&&... args) {
    return Make(std::forward<Args>(args)...).first;
  }
  // The element of a live index (not kNone).
  T* At(Index index) const { return std::launder(reinterpret_cast<T*>(CellAt(index)->bytes)); }
  // The index of a live element: a search of the chunks (the owners delete by index).
  Index IndexOf(const T* element) const {
    const auto* cell = reinterpret_cast<const Cell*>(element);
    auto it = std::upper_bound(byAddress_.begin(), byAddress_.end(), cell,
                               [](const Cell* c, const ChunkAt& chunk) { return c < chunk.cells; });
    --it;
    return static_cast<Index>(FirstCellOf(it->chunk) + static_cast<size_t>(cell - it->cells) + 1);
  }
  void Delete(T* element, Index index) {
    element->~T();
    Give(index);
  }
  void Delete(T* element) { Delete(element, IndexOf(element)); }

 private:
  union Cell {
    Index next;  // while free: the next free cell's index
    alignas(T) unsigned char bytes[sizeof(T)];
  };
  struct ChunkAt {
    const Cell* cells;
    size_t chunk;
  };
  static constexpr size_t kWindow = kWindowBytes / sizeof(Cell);  // cells
  // The chunks grow by doubling up to kLastChunk: the cells before the first of that size.
  static constexpr size_t kGrowing = std::countr_zero(kLastChunk / kFirstChunk);  // chunks
  static constexpr size_t kGrowingCells = kLastChunk - kFirstChunk;

  static size_t ChunkSize(size_t chunk) { return chunk < kGrowing ? kFirstChunk << chunk : kLastChunk; }
  static size_t FirstCellOf(size_t chunk) {
    return chunk < kGrowing ? kFirstChunk * ((size_t{1} << chunk) - 1) : kGrowingCells + (chunk - kGrowing) * kLastChunk;
  }
  Cell* CellAt(Index index) const {
    const size_t n = index - 1;
    if (n < kGrowingCells) {
      const size_t chunk = std::bit_width(n / kFirstChunk + 1) - 1;
      return &chunks_[chunk][n - FirstCellOf(chunk)];
    }
    const size_t beyond = n - kGrowingCells;
    return &chunks_[kGrowing + beyond / kLastChunk][beyond % kLastChunk];
  }

  Index Take() {
    if (free_ != kNone) {
      const Index index = free_;
      Cell* const cell = CellAt(index);
      ASAN_UNPOISON_MEMORY_REGION(cell, sizeof(Cell));
      free_ = cell->next;
      return index;
    }
    if (chunks_.empty() || used_ == ChunkSize(chunks_.size() - 1)) {
      const size_t chunk = chunks_.size();
      if (FirstCellOf(chunk) + ChunkSize(chunk) >= size_t{UINT32_MAX}) throw std::length_error("config cache pool");
      chunks_.push_back(std::make_unique_for_overwrite<Cell[]>(ChunkSize(chunk)));
      const Cell* cells = chunks_.back().get();
      byAddress_.insert(std::upper_bound(byAddress_.begin(), byAddress_.end(), cells,
                                         [](const Cell* c, const ChunkAt& at) { return c < at.cells; }),
                        ChunkAt{cells, chunk});
      ASAN_POISON_MEMORY_REGION(chunks_.back().get(), ChunkSize(chunk) * sizeof(Cell));
      used_ = 0;
      mapped_ = ChunkSize(chunk) < kWindow ? ChunkSize(chunk) : 0;  // a small chunk's pages come as they are met
    }
    if (used_ == mapped_) MapWindow();
    Cell* const cell = &chunks_.back()[used_];
    ASAN_UNPOISON_MEMORY_REGION(cell, sizeof(Cell));
    return static_cast<Index>(FirstCellOf(chunks_.size() - 1) + used_++ + 1);
  }
  void Give(Index index) {
    Cell* const cell = CellAt(index);
    cell->next = free_;
    free_ = index;
    ASAN_POISON_MEMORY_REGION(reinterpret_cast<unsigned char*>(cell) + sizeof(Index), sizeof(Cell) - sizeof(Index));
  }
  // Maps the whole pages of the next window of the last chunk (a hint: on failure each page
  // comes at its first write).
  void MapWindow() {
    Cell* const chunk = chunks_.back().get();
    const size_t end = std::min(ChunkSize(chunks_.size() - 1), used_ + kWindow);
    constexpr uintptr_t kPage = 4096;
    const uintptr_t from = (reinterpret_cast<uintptr_t>(chunk + used_) + kPage - 1) & ~(kPage - 1);
    const uintptr_t to = reinterpret_cast<uintptr_t>(chunk + end) & ~(kPage - 1);
    if (to > from) (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
    mapped_ = end;
  }

  std::vector<std::unique_ptr<Cell[]>> chunks_;
  std::vector<ChunkAt> byAddress_;  // the chunks by the address of their cells
  size_t used_ = 0;                 // cells of the last chunk handed out at least once
  size_t mapped_ = 0;               // cells of the last chunk whose pages were asked for
  Index free_ = kNone;              // the deleted elements' cells
};

}  // namespace Havlo
