// Shared pieces of the libFuzzer targets: quiet logs that are still formatted, exact-size heap
// copies of outside bytes, the kernel stream's framing, the agent's threads and a temporary
// XAL_ROOT.
//
// Contract: every target calls FuzzInit once (from LLVMFuzzerInitialize or a function-local
// static) before it touches the code under test. Everything else is per input and keeps no
// state between inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Havlo::fuzz {

struct FuzzOptions {
  bool threads = false;   // start the work group and the shared event loops
  bool tempRoot = false;  // export XAL_ROOT as a fresh directory (in /dev/shm if it can)
  bool tracer = false;    // install a tracer that reads every span and tag and keeps none
  bool quietStdout = false;  // standard output to /dev/null (code that prints banners)
};

// Logs at trace level into a sink that drops every line (records are still built and
// escaped, so their code runs), both the agent's and the platform libraries' records.
void FuzzInit(const FuzzOptions& options = {});

// The XAL_ROOT of FuzzInit({.tempRoot = true}); empty otherwise.
const std::string& FuzzRoot();

// A malloc block of exactly the given bytes, so that AddressSanitizer sees a one-byte
// over-read; freed with std::free.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
using HeapBytes = std::unique_ptr<unsigned char[], FreeDeleter>;
HeapBytes HeapCopy(const uint8_t* data, size_t size);

// Reads the input front to back; reads past the end give zeros and an empty rest.
class InputReader {
 public:
  InputReader(const uint8_t* data, size_t size) : p_(data), n_(size) {}
  bool Empty() const { return n_ == 0; }
  size_t Left() const { return n_; }
  uint8_t U8();
  uint16_t Be16();
  uint32_t Be32();
  // Up to n bytes.
  std::string Bytes(size_t n);
  // A u8 or u16 length, then that many bytes (fewer at the end).
  std::string ShortText();
  std::string Text16();
  const uint8_t* Rest() const { return p_; }

 private:
  const uint8_t* p_;
  size_t n_;
};

// Splits a kernel channel's byte stream into messages as the channel frames them: each
// message is as long as the u16 in its bytes 2-3 (a length below 4 ends the stream), the last
// one may come short. Calls deliver(message bytes, size) with an exact-size heap copy.
void ForEachKernelMessage(const uint8_t* data, size_t size,
                          const std::function<void(const unsigned char*, size_t)>& deliver);

// Splits the input into frames of a 4-byte big-endian length and its body (the last one may
// come short); calls deliver(body) for each.
void ForEachLengthPrefixed(const uint8_t* data, size_t size, const std::function<void(const std::string&)>& deliver);

}  // namespace Havlo::fuzz
