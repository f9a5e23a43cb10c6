#include "link/KCPMsgConvertor.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "link/KcpDump.h"
#include "link/KernelMsgAlloc.h"
#include "runtime/Logger.h"

namespace Havlo {
namespace {

using namespace kcp;

// A property, or one piece of a property's value, as it goes into a message.
struct PropRef {
  uint16_t type;
  const char* data;
  size_t len;
  size_t Encoded() const { return kTlvHeaderSize + len; }
};

std::string_view ValueOf(const PropRef& p) { return {p.data, p.len}; }
std::string_view ValueOf(const KCPProperty& p) { return p.value; }

struct EntityRef {
  const std::string* id;
  std::vector<PropRef> props;
  size_t length;  // header plus encoded properties
};

using Chunk = std::vector<EntityRef>;

uint8_t WireOp(uint8_t op) { return op == kOpUpdate || op == kOpDelete ? op : uint8_t{kOpFullSync}; }

void PutText(unsigned char* field, const std::string& text, size_t maxLen) {
  std::memcpy(field, text.data(), std::min(text.size(), maxLen));
}

// Cuts an entity update into chunks of at most kEntityRoom bytes of entities. An entity
// that fits goes whole into the current chunk; one that does not is spread over chunks at
// property boundaries, and a property that does not fit in the room left travels alone, in
// pieces of at most kEntityRoom - header - 4 bytes.
std::vector<Chunk> SplitEntities(const QVSEntityUpdate& update) {
  const size_t h = update.entityType == 1 ? kPortEntityHeader : kPyxnicEntityHeader;
  const size_t room = KCPMsgConvertor::kEntityRoom;
  const size_t maxPiece = room - h - kTlvHeaderSize;
  std::vector<Chunk> out;
  Chunk cur;
  size_t b = room;
  auto close = [&] {
    if (!cur.empty()) out.push_back(std::move(cur));
    cur.clear();
  };
  for (const auto& [id, entity] : update.entities) {
    size_t p = 0;
    bool tooLong = false;
    for (const auto& prop : entity.props) {
      p += kTlvHeaderSize + prop.value.size();
      if (p > kMaxMsgLength) tooLong = true;
    }
    if (!tooLong && b >= h + p) {
      EntityRef e{&id, {}, h + p};
      for (const auto& prop : entity.props) e.props.push_back({prop.type, prop.value.data(), prop.value.size()});
      cur.push_back(std::move(e));
      b -= h + p;
      continue;
    }
    if (b <= h) {
      close();
      b = room;
    }
    b -= h;
    EntityRef pending{&id, {}, h};
    for (const auto& prop : entity.props) {
      const PropRef whole{prop.type, prop.value.data(), prop.value.size()};
      if (b >= whole.Encoded()) {
        pending.props.push_back(whole);
        pending.length += whole.Encoded();
        b -= whole.Encoded();
        continue;
      }
      if (!pending.props.empty()) cur.push_back(pending);
      close();
      pending.props.clear();
      pending.length = h;
      b = room - h;
      size_t off = 0;
      do {
        const size_t n = std::min(maxPiece, whole.len - off);
        out.push_back(Chunk{EntityRef{&id, {PropRef{whole.type, whole.data + off, n}}, h + kTlvHeaderSize + n}});
        off += n;
      } while (off < whole.len);
    }
    if (!pending.props.empty() || entity.props.empty()) cur.push_back(std::move(pending));
  }
  close();
  return out;
}

// A Port (ports) or Pyxnic Property Update of s bytes of entities; its entities follow at +10.
unsigned char* StartEntityMsg(size_t s, bool port, uint8_t op, bool more) {
  unsigned char* msg = AllocKernelMsg(s + 10);
  PutBe16(msg, kMsgUpdate);
  PutBe16(msg + 2, static_cast<uint16_t>(s + 10));
  msg[4] = more ? kMoreFlag : 0;
  PutBe16(msg + 5, port ? kPortPropertyUpdate : kPyxnicPropertyUpdate);
  PutBe16(msg + 7, static_cast<uint16_t>(s + 5));
  msg[9] = WireOp(op);
  return msg;
}

// One entity's header and properties at w; the end.
template <class Props>
unsigned char* WriteEntity(unsigned char* w, const std::string& id, size_t idSize, size_t length, const Props& props) {
  PutText(w, id, idSize);
  PutBe16(w + idSize, static_cast<uint16_t>(length));
  w += idSize + 2;
  for (const auto& prop : props) {
    const std::string_view value = ValueOf(prop);
    PutBe16(w, prop.type);
    PutBe16(w + 2, static_cast<uint16_t>(kTlvHeaderSize + value.size()));
    if (!value.empty()) std::memcpy(w + 4, value.data(), value.size());
    w += kTlvHeaderSize + value.size();
  }
  return w;
}

// A Port (ports) or Pyxnic Property Update of one chunk; null when it would not fit a message.
unsigned char* BuildEntityMsg(const Chunk& chunk, bool port, uint8_t op, bool more) {
  const size_t idSize = port ? kPortIdSize : kPyxnicNameSize;
  size_t s = 0;
  for (const auto& e : chunk) {
    s += e.length;
    if (s > kMaxMsgLength) return nullptr;
  }
  if (s + 5 > 65530) return nullptr;
  unsigned char* msg = StartEntityMsg(s, port, op, more);
  unsigned char* w = msg + 10;
  for (const auto& e : chunk) w = WriteEntity(w, *e.id, idSize, e.length, e.props);
  return msg;
}

// The update as one message when all its entities fit one whole (as SplitEntities would leave
// them); null when they do not, or there are none.
unsigned char* BuildWholeEntityMsg(const QVSEntityUpdate& update) {
  const bool port = update.entityType == 1;
  const size_t h = port ? kPortEntityHeader : kPyxnicEntityHeader;
  const auto length = [h](const QVSEntity& entity) {
    size_t n = h;
    for (const auto& prop : entity.props) n += kTlvHeaderSize + prop.value.size();
    return n;
  };
  size_t s = 0;
  for (const auto& [id, entity] : update.entities) {
    s += length(entity);
    if (s > KCPMsgConvertor::kEntityRoom) return nullptr;
  }
  if (s == 0) return nullptr;
  unsigned char* msg = StartEntityMsg(s, port, update.op, false);
  unsigned char* w = msg + 10;
  for (const auto& [id, entity] : update.entities)
    w = WriteEntity(w, id, port ? kPortIdSize : kPyxnicNameSize, length(entity), entity.props);
  return msg;
}

// A list update of n fixed-width, terminated entries.
template <class It>
unsigned char* BuildListMsg(uint16_t dataType, It first, size_t n, unsigned width, bool more) {
  const size_t body = size_t{width} * n;
  if (kUpdateFixedSize + body > kMaxMsgLength) return nullptr;
  unsigned char* msg = AllocKernelMsg(kUpdateFixedSize + body);
  PutBe16(msg, kMsgUpdate);
  PutBe16(msg + 2, static_cast<uint16_t>(kUpdateFixedSize + body));
  msg[4] = more ? kMoreFlag : 0;
  PutBe16(msg + 5, dataType);
  PutBe16(msg + 7, static_cast<uint16_t>(kTlvHeaderSize + body));
  unsigned char* w = msg + kUpdateFixedSize;
  for (size_t i = 0; i < n; ++i, ++first, w += width) PutText(w, *first, width - 1);
  return msg;
}

size_t ContainerEntryLength(const ContainerRecord& r) {
  return kContainerEntrySize + size_t{kIpMacEntrySize} * r.ipMacs.size();
}

unsigned char* WriteContainerEntry(unsigned char* w, const ContainerRecord& r) {
  PutText(w, r.cifId, 47);
  PutText(w + 48, r.portId, 47);
  PutText(w + 96, r.vmPortId, 47);
  PutText(w + 144, r.vmVifId, 48);
  PutBe16(w + 192, r.vlanId);
  std::memcpy(w + 194, r.mac, 6);
  PutBe16(w + 200, static_cast<uint16_t>(r.ipMacs.size()));
  w += kContainerEntrySize;
  for (const auto& item : r.ipMacs) {
    w[0] = item.kind;
    if (item.kind == 0)
      std::memcpy(w + 1, item.ipv6, 16);
    else
      PutBe32(w + 1, item.ipv4);
    std::memcpy(w + 17, item.mac, 6);
    w += kIpMacEntrySize;
  }
  return w;
}

}  // namespace

void KCPMsgConvertor::SendMsg(const unsigned char* msg) {
  HAVLO_LOG(kLogDebug, "KCPMsgConvertor sends message to dataplane");
  DumpKCPMsg(kLogInfo, msg);
  if (sink_)
    sink_->SendMsg(msg);
  else
    std::free(const_cast<unsigned char*>(msg));
}

bool KCPMsgConvertor::SendQVSEntityUpdate(const QVSEntityUpdate& update) {
  if (unsigned char* whole = BuildWholeEntityMsg(update)) {
    SendMsg(whole);
    return true;
  }
  const bool port = update.entityType == 1;
  const std::vector<Chunk> chunks = SplitEntities(update);
  for (size_t i = 0; i < chunks.size(); ++i) {
    unsigned char* msg = BuildEntityMsg(chunks[i], port, update.op, i + 1 < chunks.size());
    if (msg == nullptr) return false;
    SendMsg(msg);
  }
  return true;
}

bool KCPMsgConvertor::SendQSWPropertyUpdate(uint8_t op, std::list<QSWPropertyItem>& items) {
  struct Piece {
    const std::string* switchId;
    const unsigned char* tlv;  // type at tlv[0..1]
    const unsigned char* value;
    size_t valueLen;
  };
  bool ok = true;
  std::vector<Piece> pieces;
  for (const auto& item : items) {
    if (item.switchId.size() > kSwitchIdSize) {
      HAVLO_LOG(kLogError, "KCPMsgConvertor: switch ID %1 is longer than %2 bytes, QSW property not sent",
                Outside(item.switchId), kSwitchIdSize)
          .AddTag("errorCode:LCP00502");
      ok = false;
      continue;
    }
    if (item.tlv == nullptr || item.tlvLength < kTlvHeaderSize) {
      if (item.tlv != nullptr) {
        HAVLO_LOG(kLogError, "KCPMsgConvertor: QSW property of switch %1 has a TLV of %2 bytes, not sent",
                  Outside(item.switchId), item.tlvLength)
            .AddTag("errorCode:LCP00502");
        ok = false;
        continue;
      }
      pieces.push_back({&item.switchId, nullptr, nullptr, 0});
      continue;
    }
    const unsigned char* value = item.tlv + kTlvHeaderSize;
    const size_t valueLen = item.tlvLength - kTlvHeaderSize;
    if (item.tlvLength < kQswSplitTlvLength) {
      pieces.push_back({&item.switchId, item.tlv, value, valueLen});
      continue;
    }
    for (size_t off = 0; off < valueLen; off += kQswPieceSize)
      pieces.push_back({&item.switchId, item.tlv, value + off, std::min<size_t>(kQswPieceSize, valueLen - off)});
  }
  for (size_t i = 0; i < pieces.size(); ++i) {
    const Piece& pc = pieces[i];
    const size_t tlvLen = pc.tlv ? kTlvHeaderSize + pc.valueLen : 0;
    const size_t total = kUpdateFixedSize + kQswEntityHeader + tlvLen;
    unsigned char* msg = AllocKernelMsg(total);
    PutBe16(msg, kMsgUpdate);
    PutBe16(msg + 2, static_cast<uint16_t>(total));
    msg[4] = i + 1 < pieces.size() ? kMoreFlag : 0;
    PutBe16(msg + 5, kQswPropertyUpdate);
    PutBe16(msg + 7, static_cast<uint16_t>(kTlvHeaderSize + kQswEntityHeader + tlvLen));
    PutText(msg + 9, *pc.switchId, kSwitchIdSize);
    msg[9 + kSwitchIdSize] = op;
    PutBe16(msg + 9 + kSwitchIdSize + 1, static_cast<uint16_t>(kQswEntityHeader + tlvLen));
    if (pc.tlv) {
      unsigned char* t = msg + 9 + kQswEntityHeader;
      std::memcpy(t, pc.tlv, 2);
      PutBe16(t + 2, static_cast<uint16_t>(tlvLen));
      if (pc.valueLen) std::memcpy(t + 4, pc.value, pc.valueLen);
    }
    SendMsg(msg);
  }
  for (auto& item : items) std::free(item.tlv);
  items.clear();
  return ok;
}

bool KCPMsgConvertor::SendContainerUpdate(std::list<ContainerRecord>& records) {
  // Whole records per message, so that no message passes what the agent advertises.
  constexpr size_t kMaxTlv = kAgentMaxMsgLength - 5;
  bool ok = true;
  while (!records.empty()) {
    size_t t = kTlvHeaderSize;
    size_t n = 0;
    for (auto it = records.begin(); it != records.end(); ++it) {
      const size_t len = ContainerEntryLength(*it);
      if (t + len > kMaxTlv) break;
      t += len;
      ++n;
    }
    if (n == 0) {
      const ContainerRecord& r = records.front();
      HAVLO_LOG(kLogError,
                "KCPMsgConvertor: container %1 of port %2 has %3 IP-MAC entries, more than one message holds; "
                "not sent",
                Outside(r.cifId), Outside(r.portId), static_cast<unsigned long>(r.ipMacs.size()))
          .AddTag("errorCode:LCP00502");
      records.pop_front();
      ok = false;
      continue;
    }
    HAVLO_LOG(kLogDebug, "Send container update itemLen %1, allocLen %2, EntryNum %3", t, t + 5, n);
    unsigned char* msg = AllocKernelMsg(t + 5);
    PutBe16(msg, kMsgUpdate);
    PutBe16(msg + 2, static_cast<uint16_t>(t + 5));
    PutBe16(msg + 5, kContainerUpdate);
    PutBe16(msg + 7, static_cast<uint16_t>(t));
    unsigned char* w = msg + kUpdateFixedSize;
    for (size_t i = 0; i < n; ++i) {
      w = WriteContainerEntry(w, records.front());
      records.pop_front();
    }
    SendMsg(msg);
  }
  return ok;
}

bool KCPMsgConvertor::SendPortContainerListUpdate(std::list<std::string>& containerVifIds,
                                                  const std::string& hostVifId) {
  do {
    const size_t k = std::min<size_t>(containerVifIds.size(), kPortContainerListChunk);
    const bool more = containerVifIds.size() > kPortContainerListChunk;
    const size_t total = kUpdateFixedSize + kVifIdSize + kVifIdSize * k;
    unsigned char* msg = AllocKernelMsg(total);
    PutBe16(msg, kMsgUpdate);
    PutBe16(msg + 2, static_cast<uint16_t>(total));
    msg[4] = more ? kMoreFlag : 0;
    PutBe16(msg + 5, kPortContainerListUpdate);
    PutBe16(msg + 7, static_cast<uint16_t>(total - 5));
    PutText(msg + kUpdateFixedSize, hostVifId, kVifIdSize - 1);
    unsigned char* w = msg + kUpdateFixedSize + kVifIdSize;
    for (size_t i = 0; i < k; ++i, w += kVifIdSize) {
      PutText(w, containerVifIds.front(), kVifIdSize - 1);
      containerVifIds.pop_front();
    }
    SendMsg(msg);
  } while (!containerVifIds.empty());
  return true;
}

bool KCPMsgConvertor::SendIdList(uint16_t dataType, const std::list<std::string>& ids, unsigned width,
                                 unsigned chunk) {
  auto it = ids.begin();
  size_t left = ids.size();
  while (left > 0) {
    const size_t n = std::min<size_t>(left, chunk);
    unsigned char* msg = BuildListMsg(dataType, it, n, width, left > n);
    if (msg == nullptr) return false;
    SendMsg(msg);
    std::advance(it, n);
    left -= n;
  }
  return true;
}

bool KCPMsgConvertor::SendQSWListFullSync(const std::list<std::string>& switchIds) {
  return SendIdList(kQswListUpdate, switchIds, kSwitchIdSize, kQswListChunk);
}

bool KCPMsgConvertor::SendPortListFullSync(const std::list<std::string>& containerVifIds,
                                           const std::list<std::string>& portIds,
                                           const std::list<std::string>& pyxnicNames) {
  if (containerVifIds.empty())
    SendEmptyListUpdate(kContainerListUpdate);
  else if (!SendIdList(kContainerListUpdate, containerVifIds, kVifIdSize, kContainerListChunk))
    return false;
  return SendIdList(kPortListUpdate, portIds, kPortIdSize, kPortListChunk) &&
         SendIdList(kPyxnicListUpdate, pyxnicNames, kPyxnicNameSize, kPyxnicListChunk);
}

bool KCPMsgConvertor::SendEmptyListUpdate(uint16_t dataType) {
  const std::list<std::string> none;
  SendMsg(BuildListMsg(dataType, none.begin(), 0, 1, false));
  return true;
}

}  // namespace Havlo
