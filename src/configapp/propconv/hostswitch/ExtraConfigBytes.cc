#include "configapp/propconv/hostswitch/ExtraConfigBytes.h"

#include <climits>
#include <cstddef>
#include <string>

#include "ostrad/xal/cairndb.pb.h"

namespace Havlo {

namespace {

namespace db = ostrad::xal::cairndb;

constexpr unsigned char kElementTag = (db::LogSwitchPortConfigMsg::kExtraConfigsFieldNumber << 3) | 2;
constexpr unsigned char kKeyTag = (db::KeyValuePairMsg::kKeyFieldNumber << 3) | 2;
constexpr unsigned char kValueTag = (db::KeyValuePairMsg::kValueFieldNumber << 3) | 2;
static_assert(kElementTag < 0x80 && kKeyTag < 0x80 && kValueTag < 0x80, "one-byte tags");
// Larger values go through protobuf: its limits on sizes stay its own.
constexpr size_t kReadLimit = size_t{1} << 28;

// A length in its shortest varint form (at most 4 bytes under kReadLimit) whose bytes lie
// within [p, end): advances p past it.
bool ReadLength(const unsigned char*& p, const unsigned char* end, size_t& n) {
  size_t v = 0;
  for (int shift = 0; shift < 28 && p < end; shift += 7) {
    const unsigned char b = *p++;
    v |= static_cast<size_t>(b & 0x7f) << shift;
    if (b < 0x80) {
      if (b == 0 && shift != 0) return false;
      n = v;
      return true;
    }
  }
  return false;
}

// A length-delimited field of tag at p, if any, whose contents lie within [p, end): its
// contents in text, p past it. False for a lying length.
bool ReadText(const unsigned char*& p, const unsigned char* end, unsigned char tag, std::string_view& text) {
  if (p == end || *p != tag) return true;
  ++p;
  size_t n = 0;
  if (!ReadLength(p, end, n) || n > static_cast<size_t>(end - p)) return false;
  text = std::string_view(reinterpret_cast<const char*>(p), n);
  p += n;
  return true;
}

bool Plain(std::string_view text) {
#ifndef NDEBUG
  // protobuf checks a string field's UTF-8 (and logs) in such builds: it reads those itself.
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
#else
  (void)text;
#endif
  return true;
}

// f(key, value) for each element of the database's form; false (at any point) for another.
template <class F>
bool ForEachPair(std::string_view bytes, F&& f) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char* const end = p + bytes.size();
  while (p != end) {
    if (*p++ != kElementTag) return false;
    size_t n = 0;
    if (!ReadLength(p, end, n) || n > static_cast<size_t>(end - p)) return false;
    const unsigned char* const elementEnd = p + n;
    std::string_view key, value;
    if (!ReadText(p, elementEnd, kKeyTag, key) || !ReadText(p, elementEnd, kValueTag, value) || p != elementEnd ||
        !Plain(key) || !Plain(value))
      return false;
    f(key, value);
  }
  return true;
}

}  // namespace

bool ParsePortExtraConfigs(std::string_view bytes, ExtraConfigPairs& pairs) {
  // The pairs' texts are written over those held (their room is kept), the rest dropped.
  size_t n = 0;
  const auto put = [&pairs, &n](std::string_view key, std::string_view value) {
    if (n < pairs.size()) {
      pairs[n].first.assign(key);
      pairs[n].second.assign(value);
    } else {
      pairs.emplace_back(key, value);
    }
    ++n;
  };
  const auto end = [&pairs, &n] { pairs.erase(pairs.begin() + static_cast<std::ptrdiff_t>(n), pairs.end()); };
  size_t count = 0;
  if (bytes.size() < kReadLimit && ForEachPair(bytes, [&count](std::string_view, std::string_view) { ++count; })) {
    pairs.reserve(count);
    ForEachPair(bytes, put);
    end();
    return true;
  }
  db::LogSwitchPortConfigMsg msg;
  const bool ok = bytes.size() <= static_cast<size_t>(INT_MAX)
                      ? msg.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))
                      : msg.ParseFromString(std::string(bytes));
  pairs.reserve(msg.extra_configs_size());
  for (const auto& kv : msg.extra_configs()) put(kv.key(), kv.value());
  end();
  return ok;
}

}  // namespace Havlo
