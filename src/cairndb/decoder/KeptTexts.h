// Texts a decoding thread keeps so that the records of many objects that carry equal bytes (one
// tenant's context, a switch's id in its ports, an admin state) share one block.
//
// Contract: one per thread (each decoding thread keeps its own, thread_local); not shared
// between threads. Text(bytes) gives a SharedText equal to bytes: a kept one when it holds the
// same bytes, else a new one that it keeps, in sets of four ways by the bytes' hash (a fifth text
// of a set replaces the one used longest ago). A record keeps its text whatever the thread keeps
// or drops. Nothing is allocated before the first text. Clear lets every kept text go: after a
// few texts (a small transaction's) it empties the sets they went to and keeps the table, after
// more it frees the table too. A text of 48 to 63 bytes is held with room for 64, out of the
// allocator's size class of the update records' list nodes (KeptTexts.cc).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "cairndb/decoder/SharedText.h"

namespace Havlo {

class KeptTexts {
 public:
  static constexpr size_t kWays = 4;
  // Keeps up to `kept` texts (a multiple of kWays).
  explicit KeptTexts(size_t kept);
  ~KeptTexts();
  KeptTexts(const KeptTexts&) = delete;
  KeptTexts& operator=(const KeptTexts&) = delete;

  // An empty text for empty bytes.
  SharedText Text(std::string_view bytes);
  // Lets every kept text go: the next Text starts afresh.
  void Clear();

 private:
  struct Set;
  static constexpr size_t kFewTexts = 64;
  const size_t sets_;
  std::unique_ptr<Set[]> kept_;
  // The sets of the texts kept since the table was empty, while there are few of them.
  std::array<uint32_t, kFewTexts> filled_{};
  size_t newTexts_ = 0;
};

}  // namespace Havlo
