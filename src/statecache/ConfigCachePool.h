// Havlo::ConfigCachePool: the storage of one kind of config-cache element (a half's entries, its
// objects), in chunks of elements side by side instead of an allocation each. The chunks grow
// from kFirstChunk to kLastChunk elements, so that a small half stays small and a full sync's
// hundreds of thousands of elements take few allocations; an element's place, once it is
// deleted, is taken by the next one made. The pages of a chunk's unused cells are asked of the
// system a window (kWindowBytes) at a time as the cells are handed out, in one call instead of
// a fault per page; the window ahead is the most that is mapped before it is used.
//
// Contract: internal to the config cache, under its lock. Elements never move; the pool frees
// its chunks, not the elements left in them: the owner deletes each live element first. Under
// AddressSanitizer a cell is poisoned from its delete (all but its free-list link) and a chunk's
// cells until they are handed out, so that a use after delete is reported as with malloc's.
#pragma once

#include <sanitizer/asan_interface.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace Havlo {

template <class T>
class ConfigCachePool {
 public:
  static constexpr size_t kFirstChunk = 16;
  static constexpr size_t kLastChunk = 4096;
  static constexpr size_t kWindowBytes = size_t(128) << 10;

  ConfigCachePool() = default;
  ConfigCachePool(const ConfigCachePool&) = delete;
  ConfigCachePool& operator=(const ConfigCachePool&) = delete;

  template <class... Args>
  T* New(Args&&... args) {
    Cell* const cell = Take();
    try {
      return ::new (static_cast<void*>(cell->bytes)) T(std::forward<Args>(args)...);
    } catch (...) {
      Give(cell);
      throw;
    }
  }
  void Delete(T* element) {
    element->~T();
    Give(reinterpret_cast<Cell*>(element));
  }

 private:
  union Cell {
    Cell* next;  // while free
    alignas(T) unsigned char bytes[sizeof(T)];
  };
  static constexpr size_t kWindow = kWindowBytes / sizeof(Cell);  // cells

  Cell* Take() {
    if (free_ != nullptr) {
      Cell* const cell = std::exchange(free_, free_->next);
      ASAN_UNPOISON_MEMORY_REGION(cell, sizeof(Cell));
      return cell;
    }
    if (used_ == chunkSize_) {
      chunkSize_ = chunks_.empty() ? kFirstChunk : std::min(chunkSize_ * 2, kLastChunk);
      chunks_.push_back(std::make_unique_for_overwrite<Cell[]>(chunkSize_));
      ASAN_POISON_MEMORY_REGION(chunks_.back().get(), chunkSize_ * sizeof(Cell));
      used_ = 0;
      mapped_ = chunkSize_ < kWindow ? chunkSize_ : 0;  // a small chunk's pages come as they are met
    }
    if (used_ == mapped_) MapWindow();
    Cell* const cell = &chunks_.back()[used_++];
    ASAN_UNPOISON_MEMORY_REGION(cell, sizeof(Cell));
    return cell;
  }
  void Give(Cell* cell) {
    cell->next = free_;
    free_ = cell;
    ASAN_POISON_MEMORY_REGION(reinterpret_cast<unsigned char*>(cell) + sizeof(Cell*), sizeof(Cell) - sizeof(Cell*));
  }
  // Maps the whole pages of the next window of the last chunk (a hint: on failure each page
  // comes at its first write).
  void MapWindow() {
    Cell* const chunk = chunks_.back().get();
    const size_t end = std::min(chunkSize_, used_ + kWindow);
    constexpr uintptr_t kPage = 4096;
    const uintptr_t from = (reinterpret_cast<uintptr_t>(chunk + used_) + kPage - 1) & ~(kPage - 1);
    const uintptr_t to = reinterpret_cast<uintptr_t>(chunk + end) & ~(kPage - 1);
    if (to > from) (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
    mapped_ = end;
  }

  std::vector<std::unique_ptr<Cell[]>> chunks_;
  size_t chunkSize_ = 0;  // of the last chunk
  size_t used_ = 0;       // cells of the last chunk handed out at least once
  size_t mapped_ = 0;     // cells of the last chunk whose pages were asked for
  Cell* free_ = nullptr;  // the deleted elements' cells
};

}  // namespace Havlo
