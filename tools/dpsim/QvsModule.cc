/*
 * Plays the switch side of a kernel channel towards an agent: it reports configured VIFs, takes in
 * the agent's property and list updates, and renders the result as state text and a progress line.
 * OnMessage answers session opens and status queries and passes updates to HandleUpdate, which
 * gathers split ones before ApplyUpdate picks the handler by data type. Port properties live in
 * shared Name records, which Configure's vif lines must hold before updates for them are accepted.
 * The port totals are running counts, so each change to a port's properties sits between two
 * CountPort calls. VIFs, lists and properties outlive a connection; the session and half-gathered
 * pieces do not.
 */
#include "tools/dpsim/QvsModule.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "link/KcpDump.h"
#include "link/KcpMessage.h"

namespace xal::dpsim {

using namespace Havlo::kcp;

namespace {

// Longest piece of one property value the agent's encoder cuts: a message of 10240 bytes less
// its header, flags, TLV header, operation, entity header and property header.
constexpr size_t kPortPieceMax = kAgentMaxMsgLength - 10 - kPortEntityHeader - kTlvHeaderSize;
constexpr size_t kPyxnicPieceMax = kAgentMaxMsgLength - 10 - kPyxnicEntityHeader - kTlvHeaderSize;
// A switch property value of exactly this length makes ApplyQsw expect its continuation in the
// next message.
constexpr size_t kQswPieceMax = 10160;
// Switch property of the controller session state ("up" or "down").
constexpr uint16_t kQswLinkState = 1;

// A fixed-width name field: its bytes up to the first NUL.
std::string_view FieldView(const uint8_t* p, size_t width) {
  // A name that fills its field has no NUL, so the full width is taken. The view points into the
  // message and must not outlive it.
  const void* nul = std::memchr(p, 0, width);
  const size_t n = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - p) : width;
  return std::string_view(reinterpret_cast<const char*>(p), n);
}

// A copy, for names that are kept after the message is gone.
std::string FieldText(const uint8_t* p, size_t width) { return std::string(FieldView(p, width)); }

template <class T>
void AppendNumber(T v, std::string* out) {
  // The longest 64-bit integer takes 20 characters, so 24 suffice. to_chars writes no NUL, hence
  // the append up to r.ptr.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out->append(buf, r.ptr);
}

// "a.b.c.d" of the four bytes at b.
void AppendDotted(const uint8_t* b, std::string* out) {
  for (int i = 0; i < 4; ++i) {
    if (i) out->push_back('.');
    AppendNumber(static_cast<unsigned>(b[i]), out);
  }
}

// Returns false unless six hex numbers are read and each fits a byte. On failure mac may be half
// written: "1:2:3:4:5:100" stores five bytes before 0x100 is refused, so the caller must discard
// it.
bool ParseMac(const std::string& text, kcp::Mac* mac) {
  unsigned b[6];
  if (std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6) return false;
  for (int i = 0; i < 6; ++i) {
    if (b[i] > 255) return false;
    (*mac)[i] = static_cast<uint8_t>(b[i]);
  }
  return true;
}

// A value as text: a NUL-ended printable string quoted, else its hex.
void AppendPrintable(const std::string& v, std::string* out) {
  if (v.empty()) {
    out->append("(empty)");
    return;
  }
  // The NUL must be there for a value to count as text: "true" with its NUL prints quoted, the
  // same four letters without it print as hex. A lone NUL prints as "", distinct from (empty). The
  // empty check above is what makes back() and end() - 1 valid.
  const bool text = v.back() == '\0' && std::all_of(v.begin(), v.end() - 1, [](char c) { return c >= 32 && c < 127; });
  if (text) {
    out->push_back('"');
    out->append(v, 0, v.size() - 1);
    out->push_back('"');
    return;
  }
  AppendHex(reinterpret_cast<const uint8_t*>(v.data()), v.size(), out);
}

// What a port property means, where the switch module gives it a readable form.
void AppendPropertyText(uint16_t type, const std::string& v, std::string* out) {
  // Cases that need a certain length break when it does not match, and the value then goes to
  // AppendPrintable, so an odd value is still shown.
  const auto* b = reinterpret_cast<const uint8_t*>(v.data());
  switch (type) {
    case 1:
      if (v.size() == 4) {
        out->append("vni ");
        AppendNumber(GetBe32(b), out);
        return;
      }
      break;
    case 2:
      if (v.size() == 4) {
        out->append("replication ");
        AppendDotted(b, out);
        return;
      }
      break;
    case 101:
      out->append("block ");
      break;
    case 102:
      // Four 16-bit words in host order, unlike the big-endian vni: flags, VLAN, one not shown,
      // and the number of ranges. They are copied out because the string's bytes need not be
      // aligned.
      if (v.size() >= 8) {
        uint16_t f[4];
        std::memcpy(f, b, 8);
        if (f[0] & 1) {
          out->append("vlan trunk");
          // The range count comes from the message, so the value's size bounds the loop too. With
          // a count of 2 and ranges 10-20 and 30-30 in 16 bytes the text is "vlan trunk 10-20
          // 30-30"; with 12 bytes only the first range is printed.
          for (size_t i = 0; i < f[3] && 8 + 4 * i + 4 <= v.size(); ++i) {
            uint16_t r[2];
            std::memcpy(r, b + 8 + 4 * i, 4);
            out->push_back(' ');
            AppendNumber(r[0], out);
            out->push_back('-');
            AppendNumber(r[1], out);
          }
        } else if (f[1] == 0 && f[0] == 0) {
          out->append("vlan none");
        } else {
          out->append("vlan ");
          AppendNumber(f[1], out);
        }
        return;
      }
      break;
    case 7:
      out->append("eip ");
      break;
    case 202:
      out->append("teaming ");
      break;
    case 221:
      out->append("container-channel ");
      break;
    case 161:  // container channel: local address, peer address, 1 for a guest's port
      if (v.size() == 12) {
        out->append("channel ");
        AppendDotted(b, out);
        out->append(" peer ");
        AppendDotted(b + 4, out);
        if (b[8] == 1) out->append(" guest");
        return;
      }
      break;
    default:
      break;
  }
  AppendPrintable(v, out);
}

// The length field counts its own 4-byte header: a 3-byte value is written with length 7. It has
// 16 bits, so len must stay at or below 65531.
void AppendTlv(Bytes& out, uint16_t type, const uint8_t* data, size_t len) {
  const size_t at = out.size();
  out.resize(at + 4 + len);
  PutBe16(out.data() + at, type);
  PutBe16(out.data() + at + 2, static_cast<uint16_t>(4 + len));
  if (len) std::memcpy(out.data() + at + 4, data, len);
}

}  // namespace

// Slots are kept in ascending type order, which lets the search stop at the first larger type. An
// erased property still has its slot, so a match must also be live.
const std::string* QvsModule::Properties::Find(uint16_t type) const {
  for (const Slot& s : slots_) {
    if (s.type == type) return s.live ? &s.value : nullptr;
    if (s.type > type) break;
  }
  return nullptr;
}

// Returns the value for the caller to assign or append to. A live value is left as it is, which is
// what lets a later piece be appended to it.
std::string& QvsModule::Properties::Set(uint16_t type) {
  auto it = slots_.begin();
  while (it != slots_.end() && it->type < type) ++it;
  // The new slot goes in as not live, so new and revived slots share the step below and live_
  // rises once for either.
  if (it == slots_.end() || it->type != type) it = slots_.insert(it, Slot{type, false, {}});
  if (!it->live) {
    it->live = true;
    // An erased slot still holds its old text; without this, an append would continue the erased
    // value.
    it->value.clear();
    ++live_;
  }
  return it->value;
}

// Marks the slot dead and leaves it in place for a later Set. Erasing a type that is missing or
// already dead leaves live_ unchanged.
void QvsModule::Properties::Erase(uint16_t type) {
  for (Slot& s : slots_) {
    if (s.type == type && s.live) {
      s.live = false;
      --live_;
    }
    if (s.type >= type) break;
  }
}

// Slots stay for reuse, since a full sync usually sets the same types again right after.
void QvsModule::Properties::Clear() {
  for (Slot& s : slots_) s.live = false;
  live_ = 0;
}

// Returns null, with the reason in error, when an option is refused. VIFs given as options have no
// host to be announced to yet; Attach makes up for that.
std::unique_ptr<Module> QvsModule::Create(const std::string& options, std::string* error) {
  auto m = std::make_unique<QvsModule>();
  if (!ConfigureFromOptions(*m, options, error)) return nullptr;
  return m;
}

// Without a connected agent the message is dropped silently. For VIF reports nothing is lost, as
// the next session open reports all VIFs again.
void QvsModule::SendToAgent(Bytes msg) {
  if (port_ != nullptr && connected_) port_->Send(std::move(msg));
}

void QvsModule::OnConnect(ChannelPort& port) {
  port_ = &port;
  connected_ = true;
  // A new connection has no session until the agent opens one, so a VIF configured in between is
  // not reported by Configure but by the session open.
  sessionOpen_ = false;
  // The rest of a split update cannot follow on another connection, so what was gathered is
  // dropped.
  pieces_.clear();
  Changed();
}

void QvsModule::OnDisconnect(ChannelPort& /*port*/) {
  connected_ = false;
  port_ = nullptr;
  sessionOpen_ = false;
  pieces_.clear();
  Changed();
}

kdev::Reply QvsModule::OnDeviceRequest(size_t, const kdev::Request& request) {
  kdev::Reply reply = FlowCache::ServeFcDevice(flowCache_, request);
  // A refused request leaves the state text as it was, so no rewrite is triggered.
  if (reply.result == 0) Changed();
  return reply;
}

// VIFs configured before there was a host are announced now; later ones are announced by Configure
// as they come.
void QvsModule::Attach(ModuleHost& host) {
  host_ = &host;
  for (const auto& [id, vif] : vifs_) Announce(vif, true);
}

// A VIF without an lsp is announced under its port id instead.
void QvsModule::Announce(const Vif& vif, bool connected) {
  if (host_ != nullptr) host_->AnnounceVif(*this, VifEvent{connected, vif.vifId, vif.portId, vif.hostSwitch,
                                                     vif.lsp.empty() ? vif.portId : vif.lsp});
}

// Sends the VIF's status and MAC in one update, then, if it has an address, its discovered binding
// in one or more further updates. Called for every VIF at session open and by Configure for a VIF
// set while a session is open.
void QvsModule::ReportConnect(const Vif& vif) {
  kcp::VifEntry e;
  e.vifId = vif.vifId;
  e.portId = vif.portId;
  e.switchId = vif.hostSwitch;
  e.type = vif.type;
  e.properties = kcp::VifStatusProperty(1, kcp::Mac{});
  if (vif.hasMac) {
    const Bytes mac = kcp::VifMacProperty({vif.mac});
    e.properties.insert(e.properties.end(), mac.begin(), mac.end());
  }
  SendToAgent(kcp::VifUpdate(kOpUpdate, {e}));
  // Zero means no address was configured, so there is no binding to tell.
  if (vif.ip == 0) return;
  kcp::DiscoveredBinding d;
  d.kind = 1;
  PutBe32(d.address.data(), vif.ip);
  d.mac = vif.mac;
  d.vlan = vif.vlan;
  d.timestamp = vif.timestamp;
  d.method = 0x20;  // guest tools, the datapath bit of stored method 4
  const Bytes whole = kcp::VifBindingsProperty({d});
  // The header made for the whole property is skipped, because each piece below gets a header with
  // its own length.
  const uint8_t* data = whole.data() + kTlvHeaderSize;
  const size_t len = whole.size() - kTlvHeaderSize;
  // A split of 0 sends the value in one piece. With a split of 10, a 24-byte value goes out as 10,
  // 10 and 4 bytes, and the last argument of VifUpdate is true for the first two, false for the
  // third.
  const size_t piece = split_ == 0 ? len : split_;
  for (size_t off = 0; off < len; off += piece) {
    const size_t n = std::min(piece, len - off);
    kcp::VifEntry p = e;
    p.properties.clear();
    AppendTlv(p.properties, kVifPropDiscoveredBindings, data + off, n);
    SendToAgent(kcp::VifUpdate(kOpUpdate, {p}, off + n < len));
  }
}

void QvsModule::OnMessage(ChannelPort& port, const Bytes& msg) {
  port_ = &port;
  // A container list that starts a new update begins a wave: the agent's full sync with the
  // datapath opens with it (the port list follows), so what arrives from it on is that sync.
  if (msg.size() >= kUpdateFixedSize && GetBe16(msg.data()) == kMsgUpdate && pieces_.empty() &&
      GetBe16(msg.data() + 5) == kContainerListUpdate) {
    // Reset before this message is counted below, so the container list itself is part of its
    // wave's totals. Its later pieces find pieces_ filled and do not start another wave.
    waveMessages_ = 0;
    waveBytes_ = 0;
    // Names carry the number of the wave that last touched them, so raising it makes all those
    // marks old without visiting a single name.
    ++wave_;
    waveRestated_ = 0;
    waveWritten_ = 0;
  }
  ++waveMessages_;
  waveBytes_ += msg.size();
  if (msg.size() >= kHeaderSize) {
    const uint16_t type = GetBe16(msg.data());
    if (type == kMsgSessionControl && msg.size() >= 13 && GetBe16(msg.data() + 4) == kSessionTlvType &&
        msg[8] == kSessionOpen) {
      // The id follows the operation byte at offset 8 and ends at 13, the size checked above.
      sessionId_ = GetBe32(msg.data() + 9);
      sessionOpen_ = true;
      ++sessions_;
      pieces_.clear();
      // The order is the protocol's: the acknowledgement, then every VIF, then the end marker that
      // tells the agent the list is complete. A VIF sent after the marker would not belong to the
      // sync.
      SendToAgent(kcp::SessionControl(kSessionOpenAck, sessionId_));
      for (const auto& [id, vif] : vifs_) ReportConnect(vif);
      SendToAgent(kcp::SessionControl(kSessionFullSyncEnd, sessionId_));
      Changed();
      WriteProgress(true);
    } else if (type == kMsgQuery && msg.size() >= 8 && GetBe16(msg.data() + 4) == kQueryDpStatus) {
      // Answers with the status last set by the "status" setting; "outofsync" does not change it.
      SendToAgent(kcp::DpStatusNotification(status_));
    } else if (type == kMsgUpdate) {
      HandleUpdate(msg);
    }
  }
}

void QvsModule::HandleUpdate(const Bytes& msg) {
  // The length in the header must match the bytes received exactly, so the fixed fields read from
  // here on are present.
  if (msg.size() < kUpdateFixedSize || MsgLength(msg.data()) != msg.size()) return;
  const bool more = msg[4] & kMoreFlag;
  // A piece of another kind of update ends the run under way: it is dropped.
  if (!pieces_.empty() && GetBe16(pieces_.front().data() + 5) != GetBe16(msg.data() + 5)) pieces_.clear();
  // Bounds what an unfinished update can hold in memory. An update may have kMaxPieces pieces at
  // most, the last one included.
  if (pieces_.size() >= kMaxPieces) {
    std::fprintf(stderr, "qvs: split update of more than %zu pieces dropped\n", kMaxPieces);
    pieces_.clear();
    return;
  }
  if (more) {
    pieces_.push_back(msg);
    return;
  }
  if (pieces_.empty()) {
    ApplyUpdate(std::span<const Bytes>(&msg, 1));  // whole: applied where it lies
  } else {
    pieces_.push_back(msg);
    // The pieces are moved out so that pieces_ is empty for the next update, while this local
    // vector keeps alive the bytes that ApplyEntities holds views into.
    std::vector<Bytes> pieces;
    pieces.swap(pieces_);
    ApplyUpdate(pieces);
  }
  ++updatesApplied_;
  // Set before WriteProgress, which prints it.
  lastUpdate_ = std::chrono::system_clock::now();
  Changed();
  WriteProgress(false);
}

QvsModule::Name* QvsModule::FindName(std::string_view text) const {
  auto it = byName_.find(text);
  return it == byName_.end() ? nullptr : it->second;
}

// Each name remembers which one followed it last time, and that guess is tried before the map.
// After ports A, B, C came once, A leads to B and B to C, so a second pass in the same order needs
// the map for A alone. A wrong guess costs one comparison, and the link is then corrected.
QvsModule::Name* QvsModule::FindPort(std::string_view id) {
  Name* name = lastPort_ != nullptr && lastPort_->next != nullptr && lastPort_->next->text == id ? lastPort_->next
                                                                                                 : FindName(id);
  if (name == nullptr) return nullptr;
  if (lastPort_ != nullptr) lastPort_->next = name;
  lastPort_ = name;
  return name;
}

// Counts the VIFs' uses of a name, once as VIF id and once as port id, so two VIFs on one port
// hold it twice. Records are never removed, and byName_, the next links and sortedNames_ point at
// them, so names_ must not move its elements when it grows.
void QvsModule::HoldName(const std::string& text) {
  Name* name = FindName(text);
  if (name == nullptr) {
    name = &names_.emplace_back();
    name->text = text;
    byName_.emplace(name->text, name);
  }
  ++name->held;
}

// The record stays at zero holds, but ApplyEntities then ignores properties sent for it.
void QvsModule::ForgetName(const std::string& text) {
  if (Name* name = FindName(text); name != nullptr && name->held > 0) --name->held;
}

void QvsModule::RemovePort(Name& name) {
  if (!name.present) return;
  // Must come before Clear: the totals are worked out from the properties about to go.
  CountPort(name.entity, -1);
  name.entity.Clear();
  name.present = false;
}

// Called with -1 before a port's properties change and +1 after, which keeps both totals right
// without recounting all ports. Leaving out either call would shift them for good.
void QvsModule::CountPort(const Properties& entity, int sign) {
  if (entity.Find(1) != nullptr) portsWithVni_ += sign;
  const std::string* block = entity.Find(101);
  // The five bytes include the NUL; "true" without it does not count as blocked.
  if (block != nullptr && *block == std::string_view("true", 5)) portsBlocked_ += sign;
}

// Writes when forced, when the blocked count has changed, or when the count of ports with a VNI
// has changed to a multiple of 1000 or to the number of VIFs. With 2500 VIFs that is at 1000, 2000
// and 2500; an update that goes from 990 to 1010 writes nothing.
void QvsModule::WriteProgress(bool force) {
  if (progressFile_.empty()) return;
  const bool vniMilestone =
      portsWithVni_ != lastVni_ && (portsWithVni_ % 1000 == 0 || portsWithVni_ == vifs_.size());
  if (!force && !vniMilestone && portsBlocked_ == lastBlocked_) return;
  lastVni_ = portsWithVni_;
  lastBlocked_ = portsBlocked_;
  const long long us = std::chrono::duration_cast<std::chrono::microseconds>(lastUpdate_.time_since_epoch()).count();
  const std::pair<const char*, long long> fields[] = {
      {"ports-with-vni", portsWithVni_},  {"blocked", portsBlocked_},
      {"updates", updatesApplied_},       {"sessions", sessions_},
      {"last-update-us", us},             {"wave-messages", waveMessages_},
      {"wave-bytes", waveBytes_},         {"wave-restated", waveRestated_},
      {"wave-written", waveWritten_},    {"waves", static_cast<long long>(wave_)}};
  // A member string, so its capacity is reused from one write to the next.
  std::string& l = line_;
  l.clear();
  for (const auto& [key, value] : fields) {
    if (!l.empty()) l.push_back(' ');
    l.append(key).push_back(' ');
    AppendNumber(value, &l);
  }
  l.push_back('\n');
  WriteStateFile(progressFile_, l);
}

void QvsModule::ApplyUpdate(std::span<const Bytes> pieces) {
  // The first piece speaks for all, since HandleUpdate never gathers pieces of different data
  // types.
  const uint16_t dataType = GetBe16(pieces.front().data() + 5);
  switch (dataType) {
    case kPortPropertyUpdate:
      ApplyEntities(pieces, true);
      break;
    case kPyxnicPropertyUpdate:
      ApplyEntities(pieces, false);
      break;
    case kQswPropertyUpdate:
      ApplyQsw(pieces);
      break;
    case kPortListUpdate:
    case kPyxnicListUpdate:
    case kContainerListUpdate:
    case kQswListUpdate:
      ApplyList(pieces, dataType);
      break;
    default:
      break;
  }
}

// Each message has its operation at offset 9 and its entities from 10 on: a fixed-width id, a
// 2-byte length that also covers the id and itself, then the properties. A value too long for one
// message arrives in several, and the last* variables carry what is needed to recognise the next
// part.
void QvsModule::ApplyEntities(std::span<const Bytes> pieces, bool port) {
  const size_t idSize = port ? kPortIdSize : kPyxnicNameSize;
  const size_t pieceMax = port ? kPortPieceMax : kPyxnicPieceMax;
  std::string_view lastId;  // into the pieces, which outlive the call
  uint16_t lastType = 0;
  bool lastWasPiece = false;  // the previous message held one property of exactly pieceMax bytes
  for (const Bytes& m : pieces) {
    // The data length is counted from offset 5. The end is capped at the bytes really there.
    const size_t end = std::min<size_t>(m.size(), 5 + GetBe16(m.data() + 7));
    if (end < 10) continue;
    const uint8_t op = m[9];
    size_t at = 10;
    unsigned entities = 0, props = 0;
    std::string_view id;
    uint16_t type = 0;
    size_t valueLen = 0;
    while (at + idSize + 2 <= end) {
      id = FieldView(m.data() + at, idSize);
      const size_t elen = GetBe16(m.data() + at + idSize);
      // A length that is too small or runs past the end leaves no way to find the next entity, so
      // the rest of this message is skipped.
      if (elen < idSize + 2 || at + elen > end) break;
      ++entities;
      Name* name = nullptr;
      Properties* entity = nullptr;
      if (port) {
        name = FindPort(id);
        if (name == nullptr || name->held == 0) {
          // The switch module takes port properties only for the ports of its VIFs.
          ++ignoredEntities_;
          at += elen;
          continue;
        }
        name->present = true;
        entity = &name->entity;
        // Takes the port out of the totals before its properties change; the +1 after the property
        // loop puts it back. Nothing in between may leave the entity loop.
        CountPort(*entity, -1);
        // Counts a port once per wave, however many updates touch it.
        if (name->writtenWave != wave_) {
          name->writtenWave = wave_;
          ++waveWritten_;
        }
      } else {
        auto it = pyxnics_.find(id);
        if (it == pyxnics_.end()) it = pyxnics_.emplace(std::string(id), Properties{}).first;
        entity = &it->second;
      }
      // True when the previous message ended in a cut value of this same entity. A full sync must
      // then not clear, or the part already stored would be lost.
      const bool continued = lastWasPiece && id == lastId;
      if (op == kOpFullSync) {
        // A full sync of the entity restates it: what it does not carry is gone.
        if (!continued) entity->Clear();
        if (port && name->restatedWave != wave_) {
          name->restatedWave = wave_;
          ++waveRestated_;
        }
      }
      for (size_t p = at + idSize + 2; p + kTlvHeaderSize <= at + elen;) {
        type = GetBe16(m.data() + p);
        const size_t plen = GetBe16(m.data() + p + 2);
        if (plen < kTlvHeaderSize || p + plen > at + elen) break;
        ++props;
        valueLen = plen - kTlvHeaderSize;
        const char* value = reinterpret_cast<const char*>(m.data() + p + 4);
        if (op == kOpDelete) {
          entity->Erase(type);
        } else if (continued && type == lastType && entities == 1) {
          // For a value of pieceMax + 100 bytes, the first message assigns pieceMax bytes and the
          // second appends 100 here.
          entity->Set(type).append(value, valueLen);
        } else {
          entity->Set(type).assign(value, valueLen);
        }
        p += plen;
      }
      if (port) CountPort(*entity, +1);
      // Deleting the last property removes the entity itself. For a port only the present flag
      // falls, as its Name record is shared with the VIFs.
      if (op == kOpDelete && entity->Empty()) {
        if (port)
          name->present = false;
        else
          pyxnics_.erase(pyxnics_.find(id));
      }
      at += elen;
    }
    // The sign of a cut value is one entity with one property that fills the message to the byte.
    // A shorter last part makes this false again and ends the run.
    lastWasPiece = entities == 1 && props == 1 && valueLen == pieceMax;
    lastId = id;
    lastType = type;
  }
}

// Unlike the other property updates, a message here has one entity with one property, and the
// operation stands inside the entity, after the switch id.
void QvsModule::ApplyQsw(std::span<const Bytes> pieces) {
  std::string lastId;
  uint16_t lastType = 0;
  bool lastWasPiece = false;
  for (const Bytes& m : pieces) {
    const size_t end = std::min<size_t>(m.size(), 5 + GetBe16(m.data() + 7));
    if (end < 9 + kQswEntityHeader) continue;
    const std::string id = FieldText(m.data() + 9, kSwitchIdSize);
    const uint8_t op = m[9 + kSwitchIdSize];
    const size_t elen = std::min<size_t>(GetBe16(m.data() + 9 + kSwitchIdSize + 1), end - 9);
    const size_t p = 9 + kQswEntityHeader;
    // An empty id addresses all switches; its properties are kept under a key of their own and not
    // copied to the named ones.
    Properties& sw = switches_[id.empty() ? "(every switch)" : id];
    // An entity without a property still creates the switch's entry above, and ends a run of cut
    // values.
    if (elen < kQswEntityHeader + kTlvHeaderSize) {
      lastWasPiece = false;
      continue;
    }
    const uint16_t type = GetBe16(m.data() + p);
    const size_t plen = std::min<size_t>(GetBe16(m.data() + p + 2), 9 + elen - p);
    if (plen < kTlvHeaderSize) continue;
    const char* value = reinterpret_cast<const char*>(m.data() + p + 4);
    const size_t valueLen = plen - kTlvHeaderSize;
    if (op == kOpDelete) {
      sw.Erase(type);
    } else if (lastWasPiece && id == lastId && type == lastType) {
      sw.Set(type).append(value, valueLen);
    } else {
      sw.Set(type).assign(value, valueLen);
      // Kept as a history: each new state is added at the end, while the property holds just the
      // latest.
      if (id.empty() && type == kQswLinkState) linkStates_.push_back(FieldText(m.data() + p + 4, valueLen));
    }
    lastWasPiece = valueLen == kQswPieceMax;
    lastId = id;
    lastType = type;
  }
}

// Picks the entry width and the target list by data type, then reads the pieces as one run of
// fixed-width names. n runs on across the pieces; a partial entry at the end of a piece is
// ignored.
void QvsModule::ApplyList(std::span<const Bytes> pieces, uint16_t dataType) {
  size_t width = kPortIdSize;
  std::vector<std::string>* list = &portList_;
  if (dataType == kPyxnicListUpdate) width = kPyxnicNameSize, list = &pyxnicList_;
  if (dataType == kContainerListUpdate) width = kVifIdSize, list = &containerList_;
  if (dataType == kQswListUpdate) width = kSwitchIdSize, list = &switchList_;
  // The new list replaces the old in place: its strings' capacity is kept.
  size_t n = 0;
  for (const Bytes& m : pieces) {
    const size_t end = std::min<size_t>(m.size(), 5 + GetBe16(m.data() + 7));
    for (size_t at = kUpdateFixedSize; at + width <= end; at += width, ++n) {
      const std::string_view entry = FieldView(m.data() + at, width);
      if (n < list->size())
        (*list)[n].assign(entry);
      else
        list->emplace_back(entry);
    }
  }
  // Drops what is left of a longer old list: after 3 new names over 5 old ones, the last 2 go.
  list->resize(n);
  if (dataType == kPortListUpdate) {
    // A port entity is only ever made for a name, so the names the list holds are all it keeps.
    ++portLists_;
    // Stamps the listed names with this list's number, then removes the port of every name with an
    // older stamp. That takes one pass over each and no lookup set; an empty list removes all
    // ports.
    for (const std::string& id : portList_)
      if (Name* name = FindPort(id)) name->listed = portLists_;
    for (Name& name : names_)
      if (name.listed != portLists_) RemovePort(name);
  }
}

bool QvsModule::Configure(const std::string& line, std::string* error) {
  std::istringstream in(line);
  std::string key;
  in >> key;
  if (key == "vif") {
    Vif v;
    in >> v.vifId >> v.portId >> v.hostSwitch;
    // The host switch is read last, so it is empty whenever any of the three words is missing.
    if (v.hostSwitch.empty()) {
      *error = "qvs: vif needs <vif> <port> <host switch>";
      return false;
    }
    std::string opt;
    while (in >> opt) {
      if (opt.rfind("type=", 0) == 0) {
        v.type = static_cast<uint8_t>(std::atoi(opt.c_str() + 5));
      } else if (opt.rfind("mac=", 0) == 0 && ParseMac(opt.substr(4), &v.mac)) {
        v.hasMac = true;
      } else if (opt.rfind("ip=", 0) == 0) {
        in_addr a{};
        if (inet_pton(AF_INET, opt.c_str() + 3, &a) != 1) {
          *error = "qvs: bad address " + opt;
          return false;
        }
        // Held in host order; ReportConnect writes it back big-endian.
        v.ip = ntohl(a.s_addr);
      } else if (opt.rfind("vlan=", 0) == 0) {
        v.vlan = static_cast<uint16_t>(std::atoi(opt.c_str() + 5));
      } else if (opt.rfind("ts=", 0) == 0) {
        v.timestamp = std::strtoull(opt.c_str() + 3, nullptr, 10);
      } else if (opt.rfind("lsp=", 0) == 0 && opt.size() > 4) {
        v.lsp = opt.substr(4);
      } else {
        *error = "qvs: unknown vif option " + opt;
        return false;
      }
    }
    // A known VIF is being replaced: its old port name is released before the entry is
    // overwritten, and its own id is already held. Moving v1 from p1 to p2 lowers p1, raises p2
    // and leaves v1 at one, which the single release at disconnect relies on.
    if (auto held = vifs_.find(v.vifId); held != vifs_.end()) {
      ForgetName(held->second.portId);
    } else {
      HoldName(v.vifId);
    }
    vifs_[v.vifId] = v;
    HoldName(v.portId);
    // Without an open session nothing is sent now; the next session open reports it.
    if (sessionOpen_) ReportConnect(v);
    Announce(v, true);
    Changed();
    return true;
  }
  if (key == "disconnect") {
    std::string vif, flag;
    in >> vif >> flag;
    auto it = vifs_.find(vif);
    if (it == vifs_.end()) {
      *error = "qvs: no VIF " + vif;
      return false;
    }
    kcp::VifEntry e;
    e.vifId = it->second.vifId;
    e.portId = it->second.portId;
    e.switchId = it->second.hostSwitch;
    e.type = it->second.type;
    e.travant = flag == "travant" ? 1 : 0;
    SendToAgent(kcp::VifUpdate(kOpDelete, {e}));
    // The VIF's port goes with it, by either of its names.
    for (const std::string& text : {it->second.vifId, it->second.portId})
      if (Name* name = FindName(text)) RemovePort(*name);
    // Releases the two holds taken when the VIF was set. The entry is read up to the announcement
    // below, so the erase has to come last.
    ForgetName(it->second.portId);
    ForgetName(it->second.vifId);
    Announce(it->second, false);
    vifs_.erase(it);
    Changed();
    return true;
  }
  if (key == "split") {
    long n = -1;
    // Zero means no splitting. The upper limit keeps a piece with its header, at most 60004 bytes,
    // within the 16-bit length AppendTlv writes.
    if (!(in >> n) || n < 0 || n > 60000) {
      *error = "qvs: split takes a byte count";
      return false;
    }
    split_ = static_cast<size_t>(n);
    return true;
  }
  if (key == "progress-now" && !progressFile_.empty()) {
    WriteProgress(true);
    return true;
  }
  if (key == "outofsync") {
    // Sent at once or refused: a report no agent can receive is not dropped as if it went out.
    if (port_ == nullptr || !connected_) {
      *error = "qvs: no agent connected";
      return false;
    }
    // A single notification; status_ stays as it is, so a later query may still answer that all is
    // in sync.
    SendToAgent(kcp::DpStatusNotification(kDpStatusOutOfSync));
    return true;
  }
  std::string value;
  // Takes the rest of the line, so a path may contain spaces.
  std::getline(in >> std::ws, value);
  if (key == "status" && (value == "sync" || value == "outofsync")) {
    // Nothing is sent here; the value is the answer to later status queries.
    status_ = value == "sync" ? kDpStatusSync : kDpStatusOutOfSync;
    return true;
  }
  // An empty result means the key is not one of the state file's, and the search goes on;
  // otherwise its success or failure is final.
  if (auto taken = stateFile_.Configure(key, value, error)) return *taken;
  if (key == "progress" && !value.empty()) {
    progressFile_ = value;
    // Forced, so the file exists with the present counts before the first update arrives.
    WriteProgress(true);
    return true;
  }
  *error = "qvs: unknown setting: " + line;
  return false;
}

std::string QvsModule::Describe(const Bytes& msg) const { return Havlo::FormatKCPMsg(msg.data(), msg.size()); }

// Builds the full text anew on each call: channel and counters, VIFs, the lists, the flow cache,
// then the properties of ports, pyxnics and switches.
std::string QvsModule::StateText() const {
  std::string out;
  out.append("channel ").append(connected_ ? "connected" : "closed").append(", session ");
  AppendNumber(sessionId_, &out);
  out.append(sessionOpen_ ? " open" : " none").append(", sessions ");
  AppendNumber(sessions_, &out);
  out.append(", updates ");
  AppendNumber(updatesApplied_, &out);
  out.push_back('\n');
  for (const auto& [id, v] : vifs_) {
    out.append("vif ").append(id).append(" port ").append(v.portId).append(" host-switch ").append(v.hostSwitch);
    out.append(" type ");
    AppendNumber(static_cast<unsigned>(v.type), &out);
    if (v.hasMac) {
      char mac[32];
      const int n = std::snprintf(mac, sizeof mac, " mac %02x:%02x:%02x:%02x:%02x:%02x", v.mac[0], v.mac[1], v.mac[2],
                                  v.mac[3], v.mac[4], v.mac[5]);
      // The text is always 22 characters, 5 for " mac " and 17 for the address, so it fits the
      // buffer and n is its true length.
      out.append(mac, static_cast<size_t>(n));
    }
    if (!v.lsp.empty()) out.append(" lsp ").append(v.lsp);
    out.push_back('\n');
  }
  auto list = [&](const char* name, const std::vector<std::string>& l) {
    out.append(name).append(" (");
    AppendNumber(l.size(), &out);
    out.append("):");
    for (const auto& e : l) out.append(1, ' ').append(e);
    out.push_back('\n');
  };
  list("port-list", portList_);
  list("pyxnic-list", pyxnicList_);
  list("container-list", containerList_);
  list("switch-list", switchList_);
  list("link-states", linkStates_);
  if (const std::string fc = flowCache_.Dump(); !fc.empty()) out.append(fc).push_back('\n');
  auto entity = [&](const char* kind, const std::string& id, const Properties& props) {
    out.append(kind).append(1, ' ').append(id).push_back('\n');
    props.ForEach([&](uint16_t type, const std::string& value) {
      out.append("  ");
      AppendNumber(type, &out);
      out.append(": ");
      AppendPropertyText(type, value, &out);
      out.push_back('\n');
    });
  };
  // Names are only ever added and their text does not change, so the sorted pointers stay valid
  // between calls. Just the new ones are sorted and then merged in: with 1000 sorted and 3 new, 3
  // are sorted, not 1003.
  if (sortedNames_.size() < names_.size()) {
    const auto byText = [](const Name* a, const Name* b) { return a->text < b->text; };
    const size_t sorted = sortedNames_.size();
    for (size_t i = sorted; i < names_.size(); ++i) sortedNames_.push_back(&names_[i]);
    std::sort(sortedNames_.begin() + static_cast<ptrdiff_t>(sorted), sortedNames_.end(), byText);
    std::inplace_merge(sortedNames_.begin(), sortedNames_.begin() + static_cast<ptrdiff_t>(sorted),
                       sortedNames_.end(), byText);
  }
  // All names are in the sorted list, VIF ids included; those without a port at present are passed
  // over.
  for (const Name* name : sortedNames_)
    if (name->present) entity("port", name->text, name->entity);
  for (const auto& [id, props] : pyxnics_) entity("pyxnic", id, props);
  for (const auto& [id, props] : switches_) entity("switch", id, props);
  return out;
}

}  // namespace xal::dpsim
