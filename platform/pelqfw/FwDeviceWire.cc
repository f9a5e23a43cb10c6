#include "platform/pelqfw/FwDeviceWire.h"

#include <cerrno>
#include <cstring>

#include "platform/pelqfw/PelqDevice.h"

namespace PelqFirewall {

using xal::kdev::Bytes;
using xal::kdev::kMaxPayload;
using xal::kdev::Reply;
using xal::kdev::Request;
using xal::kdev::WireReader;
using xal::kdev::WireWriter;

namespace {

constexpr size_t kTextMin = 4;  // a text's length field
// The least bytes of one command and of one listed set on the wire.
constexpr size_t kCommandMin = 1 + 4 * kTextMin + 1 + 4 + 4 + 4 + 1 + 8 + 16 + 4 + 4 + 4 + kTextMin;
constexpr size_t kListedSetMin = kTextMin + 1 + 4 + 4 + 4 + 8;

bool IsQuery(uint32_t command) {
  return command == kFwIoctlFilterCount || command == kFwIoctlReadFilters || command == kFwIoctlFilterRefresh;
}

void PutPort(WireWriter& w, const qvs_port_& port) { w.Raw(&port, sizeof port); }

qvs_port_ GetPort(WireReader& r) {
  qvs_port_ port;
  r.Raw(&port, sizeof port);
  return port;
}

void Put(WireWriter& w, uint8_t v) { w.U8(v); }
void Put(WireWriter& w, uint32_t v) { w.U32(v); }
template <class Block>
void Put(WireWriter& w, const Block& block) {
  w.Raw(&block, sizeof block);
}

// A port and the fields after it.
template <class... Fields>
Bytes PortPayload(const qvs_port_& port, const Fields&... fields) {
  Bytes b;
  WireWriter w(b);
  PutPort(w, port);
  (Put(w, fields), ...);
  return b;
}

void PutTexts(WireWriter& w, const std::vector<std::string>& texts) {
  w.U32(static_cast<uint32_t>(texts.size()));
  for (const std::string& t : texts) w.Text(t);
}

std::vector<std::string> GetTexts(WireReader& r) {
  const uint32_t n = r.Count(kTextMin);
  std::vector<std::string> out;
  out.reserve(n);
  for (uint32_t i = 0; i < n && r.ok(); ++i) out.push_back(r.Text(kMaxPayload));
  return out;
}

void PutLie(WireWriter& w, const FwListLie& lie) {
  w.U32(lie.extra);
  w.U8(lie.unterminated ? 1 : 0);
  w.U8(lie.repeatFirst ? 1 : 0);
}

FwListLie GetLie(WireReader& r) {
  FwListLie lie;
  lie.extra = r.U32();
  lie.unterminated = r.U8() != 0;
  lie.repeatFirst = r.U8() != 0;
  return lie;
}

void PutCommands(WireWriter& w, const std::vector<FwEvalCommand>& commands) {
  w.U32(static_cast<uint32_t>(commands.size()));
  for (const FwEvalCommand& c : commands) {
    w.U8(static_cast<uint8_t>(c.type));
    w.Text(c.name);
    w.Text(c.parent);
    w.U8(c.detach ? 1 : 0);
    w.Text(c.layer3);
    w.Text(c.layer2);
    w.U32(c.setType);
    PutTexts(w, c.texts);
    PutTexts(w, c.references);
    w.U8(c.lastModified ? 1 : 0);
    w.U64(c.lastModified.value_or(0));
    w.Raw(c.chunkId.data(), c.chunkId.size());
    w.I32(c.bucket);
    w.Blob(c.entries);
    w.U32(c.index);
    w.Text(c.refusal);
  }
}

std::optional<std::vector<FwEvalCommand>> GetCommands(WireReader& r) {
  const uint32_t n = r.Count(kCommandMin);
  std::vector<FwEvalCommand> out;
  out.reserve(n);
  for (uint32_t i = 0; i < n && r.ok(); ++i) {
    FwEvalCommand c;
    const uint8_t type = r.U8();
    if (type > static_cast<uint8_t>(FWCmdType::kDestroyIpRepChunk)) return std::nullopt;
    c.type = static_cast<FWCmdType>(type);
    c.name = r.Text(kMaxPayload);
    c.parent = r.Text(kMaxPayload);
    c.detach = r.U8() != 0;
    c.layer3 = r.Text(kMaxPayload);
    c.layer2 = r.Text(kMaxPayload);
    c.setType = r.U32();
    c.texts = GetTexts(r);
    c.references = GetTexts(r);
    const bool hasLastModified = r.U8() != 0;
    const uint64_t lastModified = r.U64();
    if (hasLastModified) c.lastModified = lastModified;
    r.Raw(c.chunkId.data(), c.chunkId.size());
    c.bucket = r.I32();
    c.entries = r.Blob(kMaxPayload);
    if (c.entries.size() % kFwIpRepEntryBytes != 0) return std::nullopt;
    c.index = r.U32();
    c.refusal = r.Text(kMaxPayload);
    out.push_back(std::move(c));
  }
  if (!r.Done()) return std::nullopt;
  return out;
}

Reply StatusReply(FWStatus_t status, Bytes payload = {}) { return Reply{status, 0, std::move(payload)}; }

Reply Malformed(uint32_t command) {
  if (command < kFwRequestOpen) return Reply{-1, EINVAL, {}};
  return StatusReply(FW_STATUS_INVALID_ARG);
}

// FW_Ioctl on the device's side: the request rebuilt in the device's memory, its payload and
// the records buffer of a filter query where the caller gave one.
Reply ServeIoctl(FwDevice& device, const Request& request) {
  WireReader r(request.payload);
  FwIoctlRequestHeader header;
  r.Raw(&header, sizeof header);
  const bool hasData = r.U8() != 0;
  Bytes data;
  if (hasData) {
    if (header.length > r.left()) return Malformed(request.command);  // before anything is made for it
    data.resize(header.length);
    r.Raw(data.data(), data.size());
  }
  if (!r.Done()) return Malformed(request.command);
  header.data = hasData ? static_cast<uint64_t>(reinterpret_cast<uintptr_t>(data.data())) : 0;
  Bytes records;
  const bool query = IsQuery(request.command) && hasData && data.size() == sizeof(FwFilterQueryPayload);
  if (query) {
    FwFilterQueryPayload q;
    std::memcpy(&q, data.data(), sizeof q);
    if (q.buffer != 0) {
      // The device writes at most `count` records, those it holds, and only when the buffer
      // has room for `count`.
      const size_t written = std::min<size_t>(q.count, device.FilterCount());
      const size_t wanted = q.bufferLength / sizeof(FwFilterInfo) >= q.count ? written * sizeof(FwFilterInfo) : 0;
      if (wanted > kMaxPayload / 2) return Reply{-1, E2BIG, {}};
      records.assign(wanted, 0);
      static uint8_t none;  // a buffer the device is not to write (it holds no record)
      q.buffer = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(wanted != 0 ? records.data() : &none));
      std::memcpy(data.data(), &q, sizeof q);
    }
  }
  errno = 0;
  const int result = device.Ioctl(request.command, &header);
  const int error = result < 0 ? errno : 0;
  Reply reply{result, error, {}};
  WireWriter w(reply.payload);
  w.Raw(&header, sizeof header);
  w.Raw(data.data(), data.size());
  if (query && request.command == kFwIoctlReadFilters && !records.empty()) w.Blob(records);
  return reply;
}

}  // namespace

Reply ServeFwDevice(FwDevice& device, const Request& request) {
  if (request.command < kFwRequestOpen) return ServeIoctl(device, request);
  WireReader r(request.payload);
  auto portCall = [&](auto&& call) {
    const qvs_port_ port = GetPort(r);
    const uint32_t value = r.U32();
    if (!r.Done()) return Malformed(request.command);
    return StatusReply(call(port, value));
  };
  switch (request.command) {
    case kFwRequestOpen: {
      const std::string path = r.Text(kMaxPayload);
      if (!r.Done()) return Malformed(request.command);
      return StatusReply(device.Open(path));
    }
    case kFwRequestExportVersion:
      return portCall([&](const qvs_port_& p, uint32_t v) { return device.SetExportVersion(p, v); });
    case kFwRequestFastPath:
      return portCall([&](const qvs_port_& p, uint32_t v) { return device.SetFastPath(p, v); });
    case kFwRequestSharedAddrSets:
      return portCall([&](const qvs_port_& p, uint32_t v) { return device.SetSharedAddrSets(p, v != 0); });
    case kFwRequestIdsMode:
      return portCall([&](const qvs_port_& p, uint32_t v) { return device.SetIdsMode(p, v != 0); });
    case kFwRequestOversubscription:
      return portCall([&](const qvs_port_& p, uint32_t v) { return device.SetOversubscription(p, v != 0); });
    case kFwRequestFlood: {
      const qvs_port_ port = GetPort(r);
      FWFloodCfg cfg;
      r.Raw(&cfg, sizeof cfg);
      if (!r.Done()) return Malformed(request.command);
      return StatusReply(device.SetFloodCfg(port, cfg));
    }
    case kFwRequestTimeout: {
      const qvs_port_ port = GetPort(r);
      FWTimeoutCfg cfg;
      r.Raw(&cfg, sizeof cfg);
      if (!r.Done()) return Malformed(request.command);
      return StatusReply(device.SetTimeout(port, cfg));
    }
    case kFwRequestDns: {
      const qvs_port_ port = GetPort(r);
      const uint8_t flag = r.U8();
      const uint32_t ttl = r.U32();
      if (!r.Done()) return Malformed(request.command);
      return StatusReply(device.SetDnsConfigProfile(port, flag, ttl));
    }
    case kFwRequestMac: {
      const qvs_port_ port = GetPort(r);
      FwMacAddr mac;
      r.Raw(mac.octet, sizeof mac.octet);
      if (!r.Done()) return Malformed(request.command);
      return StatusReply(device.SetMac(port, mac));
    }
    case kFwRequestActivate: {
      const qvs_port_ port = GetPort(r);
      if (!r.Done()) return Malformed(request.command);
      FwActivateResult result{};
      const FWStatus_t status = device.Activate(port, &result);
      Bytes out;
      WireWriter(out).Raw(&result, sizeof result);
      return StatusReply(status, std::move(out));
    }
    case kFwRequestCleanup: {
      const qvs_port_ port = GetPort(r);
      if (!r.Done()) return Malformed(request.command);
      uint32_t deleted = 0;
      const FWStatus_t status = device.CleanupShared(port, &deleted);
      Bytes out;
      WireWriter(out).U32(deleted);
      return StatusReply(status, std::move(out));
    }
    case kFwRequestGetLibLevel: {
      const uint32_t component = r.U32();
      if (!r.Done()) return Malformed(request.command);
      uint32_t level = 0;
      const FWStatus_t status = device.GetLibLevel(component, &level);
      Bytes out;
      WireWriter(out).U32(level);
      return StatusReply(status, std::move(out));
    }
    case kFwRequestSetLibLevel: {
      const uint32_t component = r.U32();
      const uint32_t level = r.U32();
      if (!r.Done()) return Malformed(request.command);
      return StatusReply(device.SetLibLevel(component, level));
    }
    case kFwRequestAddrSets:
    case kFwRequestRuleSets: {
      const qvs_port_ port = GetPort(r);
      const uint8_t call = r.U8();
      if (!r.Done()) return Malformed(request.command);
      const bool addrSets = request.command == kFwRequestAddrSets;
      const bool known = addrSets ? (call == static_cast<uint8_t>(FwCall::kAddrSetCount) ||
                                     call == static_cast<uint8_t>(FwCall::kAddrSetList) ||
                                     call == static_cast<uint8_t>(FwCall::kAddrSetStatList))
                                  : (call == static_cast<uint8_t>(FwCall::kRuleSetCount) ||
                                     call == static_cast<uint8_t>(FwCall::kRuleSetList));
      if (!known) return Malformed(request.command);
      FwListLie lie;
      Bytes out;
      WireWriter w(out);
      FWStatus_t status;
      if (addrSets) {
        std::vector<FwListedSet> sets;
        status = device.ListAddrSets(port, static_cast<FwCall>(call), &sets, &lie);
        PutLie(w, lie);
        w.U32(static_cast<uint32_t>(sets.size()));
        for (const FwListedSet& s : sets) {
          w.Text(s.name);
          w.U8(s.container ? 1 : 0);
          w.U32(s.type);
          w.U32(s.elements);
          w.U32(s.anchorRefs);
          w.U64(s.lastModified);
        }
      } else {
        std::vector<std::string> names;
        status = device.ListRuleSets(port, static_cast<FwCall>(call), &names, &lie);
        PutLie(w, lie);
        PutTexts(w, names);
      }
      return StatusReply(status, std::move(out));
    }
    case kFwRequestEvaluate: {
      const qvs_port_ port = GetPort(r);
      std::optional<std::vector<FwEvalCommand>> commands = GetCommands(r);
      if (!commands) return Malformed(request.command);
      const FwEvaluation e = device.Evaluate(*commands, port);
      Bytes out;
      WireWriter w(out);
      w.U32(e.failed);
      w.Text(e.why);
      return StatusReply(e.status, std::move(out));
    }
    default:
      return StatusReply(FW_STATUS_BAD_COMMAND);
  }
}

FwDeviceClient& FwDeviceClient::Instance() {
  static FwDeviceClient* client = new FwDeviceClient();
  return *client;
}

bool FwDeviceClient::Call(uint32_t command, const Bytes& payload, Reply* reply, int* error) {
  if (!opened_.load()) device_.SetPath(xal::kdev::RootedDevicePath(kFwDevicePath));
  return device_.Call(command, payload, reply, error);
}

template <class Read>
FWStatus_t FwDeviceClient::ReadingCall(uint32_t command, const Bytes& payload, Read&& read) {
  Reply reply;
  int error = 0;
  if (!Call(command, payload, &reply, &error)) return FW_STATUS_NO_DEVICE;
  WireReader r(reply.payload);
  read(r);
  return r.Done() ? reply.result : FW_STATUS_NO_DEVICE;
}

FWStatus_t FwDeviceClient::StatusCall(uint32_t command, const Bytes& payload) {
  return ReadingCall(command, payload, [](WireReader&) {});
}

FWStatus_t FwDeviceClient::Open(const std::string& path) {
  device_.SetPath(path);
  opened_.store(true);
  Bytes b;
  WireWriter(b).Text(path);
  return StatusCall(kFwRequestOpen, b);
}

int FwDeviceClient::Ioctl(uint32_t command, void* request) {
  auto* header = static_cast<FwIoctlRequestHeader*>(request);
  if (header == nullptr) {
    errno = EFAULT;
    return -1;
  }
  const bool hasData = header->data != 0;
  if (hasData && header->length > kMaxPayload / 2) {
    header->status = FW_STATUS_INVALID_ARG;
    errno = EINVAL;
    return -1;
  }
  auto* data = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(header->data));
  const bool query = IsQuery(command) && hasData && header->length == sizeof(FwFilterQueryPayload);
  Bytes payload;
  WireWriter w(payload);
  w.Raw(header, sizeof *header);
  w.U8(hasData ? 1 : 0);
  if (hasData) w.Raw(data, header->length);
  Reply reply;
  int error = 0;
  if (!Call(command, payload, &reply, &error)) {
    header->status = FW_STATUS_NO_DEVICE;
    errno = error;
    return -1;
  }
  WireReader r(reply.payload);
  FwIoctlRequestHeader after;
  r.Raw(&after, sizeof after);
  Bytes dataAfter(hasData ? header->length : 0);
  r.Raw(dataAfter.data(), dataAfter.size());
  Bytes records;
  if (query && command == kFwIoctlReadFilters && r.left() != 0) records = r.Blob(kMaxPayload);
  if (!r.Done()) {
    header->status = FW_STATUS_NO_DEVICE;
    errno = EPROTO;
    return -1;
  }
  header->status = after.status;
  if (hasData) {
    FwFilterQueryPayload q{};
    if (query) std::memcpy(&q, data, sizeof q);
    if (!dataAfter.empty()) std::memcpy(data, dataAfter.data(), dataAfter.size());
    if (query) {
      // The records go to the caller's buffer, whose address the payload keeps.
      std::memcpy(data + offsetof(FwFilterQueryPayload, buffer), &q.buffer, sizeof q.buffer);
      auto* buffer = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(q.buffer));
      const size_t n = std::min<size_t>(records.size(), q.bufferLength);
      if (buffer != nullptr && n != 0) std::memcpy(buffer, records.data(), n);
    }
  }
  if (reply.result < 0) errno = reply.error;
  return reply.result;
}

FWStatus_t FwDeviceClient::SetExportVersion(const qvs_port_& port, uint32_t version) {
  return StatusCall(kFwRequestExportVersion, PortPayload(port, version));
}

FWStatus_t FwDeviceClient::SetFastPath(const qvs_port_& port, uint32_t flag) {
  return StatusCall(kFwRequestFastPath, PortPayload(port, flag));
}

FWStatus_t FwDeviceClient::SetSharedAddrSets(const qvs_port_& port, bool shared) {
  return StatusCall(kFwRequestSharedAddrSets, PortPayload(port, uint32_t{shared}));
}

FWStatus_t FwDeviceClient::SetIdsMode(const qvs_port_& port, bool enable) {
  return StatusCall(kFwRequestIdsMode, PortPayload(port, uint32_t{enable}));
}

FWStatus_t FwDeviceClient::SetOversubscription(const qvs_port_& port, bool enable) {
  return StatusCall(kFwRequestOversubscription, PortPayload(port, uint32_t{enable}));
}

FWStatus_t FwDeviceClient::SetFloodCfg(const qvs_port_& port, const FWFloodCfg& cfg) {
  return StatusCall(kFwRequestFlood, PortPayload(port, cfg));
}

FWStatus_t FwDeviceClient::SetTimeout(const qvs_port_& port, const FWTimeoutCfg& cfg) {
  return StatusCall(kFwRequestTimeout, PortPayload(port, cfg));
}

FWStatus_t FwDeviceClient::SetDnsConfigProfile(const qvs_port_& port, uint8_t flag, uint32_t ttl) {
  return StatusCall(kFwRequestDns, PortPayload(port, flag, ttl));
}

FWStatus_t FwDeviceClient::SetMac(const qvs_port_& port, const FwMacAddr& mac) {
  return StatusCall(kFwRequestMac, PortPayload(port, mac));
}

FWStatus_t FwDeviceClient::Activate(const qvs_port_& port, FwActivateResult* result) {
  FwActivateResult got{};
  const FWStatus_t status =
      ReadingCall(kFwRequestActivate, PortPayload(port), [&](WireReader& r) { r.Raw(&got, sizeof got); });
  if (status == FW_STATUS_OK) *result = got;
  return status;
}

FWStatus_t FwDeviceClient::CleanupShared(const qvs_port_& port, uint32_t* deleted) {
  uint32_t got = 0;
  const FWStatus_t status = ReadingCall(kFwRequestCleanup, PortPayload(port), [&](WireReader& r) { got = r.U32(); });
  if (status == FW_STATUS_OK) *deleted = got;
  return status;
}

FWStatus_t FwDeviceClient::GetLibLevel(uint32_t component, uint32_t* level) {
  Bytes b;
  WireWriter(b).U32(component);
  uint32_t got = 0;
  const FWStatus_t status = ReadingCall(kFwRequestGetLibLevel, b, [&](WireReader& r) { got = r.U32(); });
  if (status == FW_STATUS_OK) *level = got;
  return status;
}

FWStatus_t FwDeviceClient::SetLibLevel(uint32_t component, uint32_t level) {
  Bytes b;
  WireWriter w(b);
  w.U32(component);
  w.U32(level);
  return StatusCall(kFwRequestSetLibLevel, b);
}

FWStatus_t FwDeviceClient::ListAddrSets(const qvs_port_& port, FwCall call, std::vector<FwListedSet>* out,
                                        FwListLie* lie) {
  return ReadingCall(kFwRequestAddrSets, PortPayload(port, static_cast<uint8_t>(call)), [&](WireReader& r) {
    *lie = GetLie(r);
    const uint32_t n = r.Count(kListedSetMin);
    out->reserve(n);
    for (uint32_t i = 0; i < n && r.ok(); ++i) {
      FwListedSet s;
      s.name = r.Text(kMaxPayload);
      s.container = r.U8() != 0;
      s.type = r.U32();
      s.elements = r.U32();
      s.anchorRefs = r.U32();
      s.lastModified = r.U64();
      out->push_back(std::move(s));
    }
  });
}

FWStatus_t FwDeviceClient::ListRuleSets(const qvs_port_& port, FwCall call, std::vector<std::string>* out,
                                        FwListLie* lie) {
  return ReadingCall(kFwRequestRuleSets, PortPayload(port, static_cast<uint8_t>(call)), [&](WireReader& r) {
    *lie = GetLie(r);
    *out = GetTexts(r);
  });
}

FwEvaluation FwDeviceClient::Evaluate(const std::vector<FwEvalCommand>& commands, const qvs_port_& port) {
  Bytes b;
  WireWriter w(b);
  PutPort(w, port);
  PutCommands(w, commands);
  FwEvaluation e;
  Reply reply;
  int error = 0;
  if (b.size() > kMaxPayload) {
    e.status = FW_STATUS_NO_MEMORY;
    e.why = "command list too large for the device";
    return e;
  }
  if (!Call(kFwRequestEvaluate, b, &reply, &error)) {
    e.status = FW_STATUS_NO_DEVICE;
    e.why = std::string("device ") + device_.Path() + ": " + std::strerror(error);
    return e;
  }
  WireReader r(reply.payload);
  e.failed = r.U32();
  e.why = r.Text(kMaxPayload);
  if (!r.Done() || e.failed > commands.size()) {
    e = FwEvaluation{FW_STATUS_NO_DEVICE, 0, "malformed reply of the device"};
    return e;
  }
  e.status = reply.result;
  return e;
}

}  // namespace PelqFirewall
