// An immutable byte string that copies share: the ids, contexts and property values of update
// records, made once by a decoder and carried by the records and the config cache's entries.
//
// Contract: a value. Copies share one block whose text never changes; assigning a text to a
// copy gives it a block of its own, so no copy sees another's assignment. The block's count is
// atomic: copies may be made and dropped on any thread. An empty text holds no block. Reads
// give the text as a `const std::string&` (an empty one for no block); comparison is byte for
// byte (copies of one block are equal without reading it).
#pragma once

#include <atomic>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace Havlo {

class SharedText {
 public:
  SharedText() = default;
  SharedText(const std::string& text) : block_(Make(std::string(text))) {}  // NOLINT: a string stands for its text
  SharedText(std::string&& text) : block_(Make(std::move(text))) {}         // NOLINT
  SharedText(const char* text) : block_(Make(std::string(text))) {}         // NOLINT
  SharedText(const SharedText& other) noexcept : block_(other.block_) {
    if (block_ != nullptr) block_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  SharedText(SharedText&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  ~SharedText() { Release(block_); }

  SharedText& operator=(const SharedText& other) noexcept {
    SharedText copy(other);
    std::swap(block_, copy.block_);
    return *this;
  }
  SharedText& operator=(SharedText&& other) noexcept {
    std::swap(block_, other.block_);
    return *this;
  }
  SharedText& operator=(const std::string& text) { return *this = SharedText(text); }
  SharedText& operator=(std::string&& text) { return *this = SharedText(std::move(text)); }
  SharedText& operator=(const char* text) { return *this = SharedText(text); }

  const std::string& str() const { return block_ != nullptr ? block_->text : Empty(); }
  operator const std::string&() const { return str(); }  // NOLINT: reads as the string it holds
  operator std::string_view() const { return str(); }     // NOLINT
  bool empty() const { return block_ == nullptr; }
  size_t size() const { return str().size(); }
  const char* data() const { return str().data(); }
  void clear() { *this = SharedText(); }
  // Whether the two share one block (both empty: true).
  bool SharesWith(const SharedText& other) const { return block_ == other.block_; }
  // Hints for a read to come; they change nothing. PrefetchBlock starts fetching the block
  // (reading only this text's pointer); PrefetchText the first and last line of the text
  // (held apart from the block when over 15 bytes), reading the block: it is best asked some
  // time after PrefetchBlock.
  void PrefetchBlock() const {
    if (block_ == nullptr) return;
    const char* const bytes = reinterpret_cast<const char*>(block_);
    Fetch(bytes);
    Fetch(bytes + sizeof(Block) - 1);  // a block may straddle two lines
  }
  void PrefetchText() const {
    if (block_ == nullptr) return;
    const std::string& text = block_->text;
    Fetch(text.data());
    Fetch(text.data() + text.size() - 1);  // not empty: no block holds an empty text
  }
  // The compiler counts a prefetch as no effect, so that it drops whole a call of a function
  // made of hints alone: the empty volatile statement (it emits nothing) keeps the call.
  static void Fetch(const void* address) {
    __asm__ volatile("");
    __builtin_prefetch(address);
  }

  friend bool operator==(const SharedText& a, const SharedText& b) {
    return a.block_ == b.block_ || a.str() == b.str();
  }
  friend bool operator==(const SharedText& a, const std::string& b) { return a.str() == b; }
  friend bool operator==(const SharedText& a, const char* b) { return a.str() == b; }
  friend std::string operator+(const std::string& a, const SharedText& b) { return a + b.str(); }
  friend std::string operator+(const SharedText& a, const std::string& b) { return a.str() + b; }
  friend std::ostream& operator<<(std::ostream& os, const SharedText& t) { return os << t.str(); }

 private:
  struct Block {
    explicit Block(std::string&& t) : text(std::move(t)) {}
    std::atomic<uint32_t> refs{1};
    const std::string text;
  };

  static Block* Make(std::string&& text) { return text.empty() ? nullptr : new Block(std::move(text)); }
  static void Release(Block* block) {
    if (block != nullptr && block->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete block;
  }
  static const std::string& Empty() {
    static const std::string kEmpty;
    return kEmpty;
  }

  Block* block_ = nullptr;
};

}  // namespace Havlo
