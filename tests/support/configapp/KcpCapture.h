// What the switch configuration code sends to the datapath, captured and decoded for tests:
// a KCP sink that keeps every message, and a decoder of the agent's Update messages (entity
// properties, switch properties and lists).
//
// Contract: single-threaded use by a test; the sink frees nothing until Clear or destruction.
#pragma once

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "link/KCPMsgConvertor.h"
#include "link/KcpMessage.h"

namespace Havlo::test {

using ByteString = std::string;

struct DecodedUpdate {
  uint16_t dataType = 0;
  bool more = false;
  uint8_t op = 0;
  // Port or pyxnic entities: id -> properties (type, value) in message order.
  std::vector<std::pair<std::string, std::vector<std::pair<uint16_t, ByteString>>>> entities;
  // List updates: the entries.
  std::vector<std::string> list;
};

inline std::string FieldText(const unsigned char* p, size_t width) {
  size_t n = 0;
  while (n < width && p[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

// Decodes an Update message of the agent; dataType 0 when it is not one.
inline DecodedUpdate DecodeUpdate(const ByteString& msg) {
  using namespace kcp;
  DecodedUpdate d;
  const auto* m = reinterpret_cast<const unsigned char*>(msg.data());
  if (msg.size() < kUpdateFixedSize || GetBe16(m) != kMsgUpdate) return d;
  d.more = m[4] & kMoreFlag;
  d.dataType = GetBe16(m + 5);
  const size_t end = std::min<size_t>(msg.size(), 5 + GetBe16(m + 7));
  if (d.dataType == kPortPropertyUpdate || d.dataType == kPyxnicPropertyUpdate) {
    const size_t idSize = d.dataType == kPortPropertyUpdate ? kPortIdSize : kPyxnicNameSize;
    d.op = m[9];
    for (size_t at = 10; at + idSize + 2 <= end;) {
      const size_t elen = GetBe16(m + at + idSize);
      if (elen < idSize + 2) break;
      std::vector<std::pair<uint16_t, ByteString>> props;
      for (size_t p = at + idSize + 2; p + 4 <= at + elen;) {
        const size_t plen = GetBe16(m + p + 2);
        if (plen < 4) break;
        props.emplace_back(GetBe16(m + p), ByteString(reinterpret_cast<const char*>(m + p + 4), plen - 4));
        p += plen;
      }
      d.entities.emplace_back(FieldText(m + at, idSize), std::move(props));
      at += elen;
    }
  } else if (d.dataType == kPortListUpdate || d.dataType == kPyxnicListUpdate ||
             d.dataType == kContainerListUpdate || d.dataType == kQswListUpdate) {
    const size_t w = d.dataType == kPortListUpdate        ? kPortIdSize
                     : d.dataType == kPyxnicListUpdate    ? kPyxnicNameSize
                     : d.dataType == kContainerListUpdate ? kVifIdSize
                                                          : kSwitchIdSize;
    for (size_t at = kUpdateFixedSize; at + w <= end; at += w) d.list.push_back(FieldText(m + at, w));
  }
  return d;
}

class RecordingSink : public IKCPMsgSink {
 public:
  void SendMsg(const unsigned char* msg) override {
    messages.emplace_back(reinterpret_cast<const char*>(msg), kcp::MsgLength(msg));
    std::free(const_cast<unsigned char*>(msg));
  }
  std::vector<DecodedUpdate> Updates() const {
    std::vector<DecodedUpdate> out;
    for (const auto& m : messages) out.push_back(DecodeUpdate(m));
    return out;
  }
  // The port property updates only.
  std::vector<DecodedUpdate> PortUpdates() const {
    std::vector<DecodedUpdate> out;
    for (const auto& u : Updates())
      if (u.dataType == kcp::kPortPropertyUpdate) out.push_back(u);
    return out;
  }
  void Clear() { messages.clear(); }

  std::vector<ByteString> messages;
};

}  // namespace Havlo::test
