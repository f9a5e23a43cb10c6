/*
 * Keeps an in-memory copy of what the firewall device holds and answers the library's calls from
 * it. A call on a filter port takes the mutex, consumes a pending injected fault, turns the
 * descriptor into a name/agent key, checks that the port is known and then reads or changes the
 * state under that key. Command lists run through Apply on copies of the port state and the chunk
 * table, which replace the originals when the whole list succeeds. Ioctl serves the filter list,
 * the packet-log limit and the load-balancer configuration, which belong to no port. Tests seed
 * state and arm faults or false counts through the same object, so these have to be armed before
 * the call they should affect.
 */
#include "platform/pelqfw/PelqDevice.h"

#include "platform/kdev/DeviceClient.h"
#include "platform/pelqfw/FwLbAbi.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace PelqFirewall {

namespace {

// Bounded by the field size, so a name that fills its field without a NUL gives N characters
// instead of reading on into the next member.
template <std::size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}


std::string DefaultPath() { return xal::kdev::RootedDevicePath(kFwDevicePath); }

// One command applied to copies of the port's state and of the chunk slots.
FWStatus_t Apply(const FwEvalCommand& c, FwPortState& port, std::map<uint32_t, FwIpRepChunkState>& chunks,
                 std::string* why) {
  // A command can arrive already refused, with the reason as text. The comma expression here and
  // below first stores the reason in *why, then returns the status after it.
  if (!c.refusal.empty()) return *why = c.refusal, FW_STATUS_INVALID_ARG;
  switch (c.type) {
    // Creating a name that exists replaces the whole rule set, including its rules and references.
    // The parent is stored as given, and a root that names this set stays in place.
    case FWCmdType::kCreateRuleSet: {
      if (c.name.empty()) return *why = "empty ruleset id", FW_STATUS_INVALID_ARG;
      FwRuleSetState rs;
      rs.parent = c.parent;
      rs.rules = c.texts;
      rs.references = c.references;
      port.ruleSets[c.name] = std::move(rs);
      return FW_STATUS_OK;
    }
    case FWCmdType::kDestroyRuleSet: {
      if (port.ruleSets.erase(c.name) == 0) return *why = "no ruleset " + c.name, FW_STATUS_NOT_FOUND;
      // The root is a pair of names that must both exist, so destroying either one drops the pair.
      // With root (A, B), destroying B leaves no root at all, not a root of A alone.
      if (port.root && (port.root->first == c.name || port.root->second == c.name)) port.root.reset();
      return FW_STATUS_OK;
    }
    case FWCmdType::kSetRootRuleSet: {
      if (c.detach) {
        port.root.reset();
        return FW_STATUS_OK;
      }
      // Both layers are looked up before the root changes, so a missing name leaves the old root
      // in this copy. The rule sets must come earlier in the same list or from an earlier
      // evaluation.
      for (const std::string& n : {c.layer3, c.layer2}) {
        if (port.ruleSets.count(n) == 0) return *why = "no ruleset " + n, FW_STATUS_NOT_FOUND;
      }
      port.root = std::make_pair(c.layer3, c.layer2);
      return FW_STATUS_OK;
    }
    case FWCmdType::kCreateAddrSet:
    // Address sets and containers share one map and therefore one namespace: creating a container
    // under the name of an address set replaces that set.
    case FWCmdType::kCreateContainer: {
      const bool container = c.type == FWCmdType::kCreateContainer;
      if (c.name.empty()) return *why = container ? "empty container id" : "empty addrset id", FW_STATUS_INVALID_ARG;
      FwAddrSetState as;
      as.container = container;
      as.type = c.setType;
      as.elements = c.texts;
      as.lastModified = c.lastModified;
      // The seeded count stands for filters outside the model, which keep their references when
      // the set is replaced. It is carried over here because the assignment below overwrites the
      // old entry.
      as.seededAnchorRefs = port.addrSets.count(c.name) ? port.addrSets[c.name].seededAnchorRefs : 0;
      port.addrSets[c.name] = std::move(as);
      return FW_STATUS_OK;
    }
    case FWCmdType::kDestroyAddrSet: {
      if (port.addrSets.erase(c.name) == 0) return *why = "no addrset " + c.name, FW_STATUS_NOT_FOUND;
      return FW_STATUS_OK;
    }
    case FWCmdType::kCreateIpRepChunk: {
      FwIpRepChunkState chunk;
      chunk.id = c.chunkId;
      chunk.bucket = c.bucket;
      chunk.entries = c.entries;
      // The slot count, one past the last valid index, means "not found yet". A chunk with a known
      // id goes back into its slot; a new id takes the lowest free one. With slots 0 and 2 in use,
      // a new id gets 1. When all 256 are taken, a known id can still be replaced and a new one
      // gets FW_STATUS_NO_MEMORY.
      uint32_t slot = kFwIpRepChunkSlots;
      for (const auto& [s, existing] : chunks)
        if (existing.id == chunk.id) slot = s;
      for (uint32_t s = 0; slot == kFwIpRepChunkSlots && s < kFwIpRepChunkSlots; ++s)
        if (chunks.count(s) == 0) slot = s;
      if (slot == kFwIpRepChunkSlots) return *why = "no free chunk slot", FW_STATUS_NO_MEMORY;
      chunks[slot] = std::move(chunk);
      return FW_STATUS_OK;
    }
    case FWCmdType::kDestroyIpRepChunk: {
      if (c.index >= kFwIpRepChunkSlots) return *why = "bad chunk index", FW_STATUS_INVALID_ARG;
      // Erasing an empty slot still answers OK, unlike destroying a missing rule set or address
      // set; an index of 256 or more is refused.
      chunks.erase(c.index);
      return FW_STATUS_OK;
    }
  }
  // Reached when the type is none of the enumerators, since each case above returns.
  return *why = "unknown command", FW_STATUS_BAD_COMMAND;
}

// Held outside the device and its mutex, so logging works whether or not a caller holds mu_.
std::atomic<FWLogCallback_t> logCallback{nullptr};
std::atomic<int> logLevel{0};

}  // namespace

FwPortKey PortKeyOf(const qvs_port_& port) { return FwPortKey{FieldText(port.name), FieldText(port.agent)}; }

// Zeroing first supplies the final NUL, because at most size - 1 characters are copied. PortKeyOf
// gives the same key back as long as name and agent fit their fields and contain no NUL.
qvs_port_ PortOf(const FwPortKey& key) {
  qvs_port_ port;
  std::memset(&port, 0, sizeof port);
  std::memcpy(port.name, key.name.data(), std::min<std::size_t>(key.name.size(), sizeof port.name - 1));
  std::memcpy(port.agent, key.agent.data(), std::min<std::size_t>(key.agent.size(), sizeof port.agent - 1));
  port.kind = kFwPortKindFilter;
  return port;
}

void FwLibraryLog(int level, const char* format, ...) {
  // Loaded once into a local, so a logger cleared by another thread between the check and the call
  // cannot turn this into a call through null. A message at exactly the set level passes.
  const FWLogCallback_t cb = logCallback.load();
  if (cb == nullptr || level > logLevel.load()) return;
  va_list args;
  va_start(args, format);
  cb(level, format, args);
  va_end(args);
}

void FwSetLibraryLogger(FWLogCallback_t callback, int maxLevel) {
  // The level goes in before the callback, and FwLibraryLog reads them in the opposite order, so a
  // thread that sees the new callback also sees its level.
  logLevel.store(maxLevel);
  logCallback.store(callback);
}

FwDevice& FwDevice::Instance() {
  // Allocated once and never deleted, so the model can still be used while other static objects
  // are destroyed at exit.
  static FwDevice* device = new FwDevice();
  xal::kdev::UseInProcessModels();
  return *device;
}

// The other members start from the initialisers in the class; Reset has to restore the same
// values, so a change to a default belongs in both places.
FwDevice::FwDevice() : path_(DefaultPath()) { libLevels_.fill(4); }

// Clears pending faults and false counts as well as state, so nothing armed by one test reaches
// the next. The path is computed anew, which picks up a changed root.
void FwDevice::Reset() {
  xal::LockGuard lock(mu_);
  present_ = true;
  path_ = DefaultPath();
  filters_.clear();
  ports_.clear();
  chunks_.clear();
  packetLog_ = {};
  packetLogUpdates_ = 0;
  lb_ = {};
  faults_.clear();
  lie_ = {};
  libLevels_.fill(4);
  libAnswered_ = kFwLibComponents;
  libLevelSets_ = 0;
  filterCountLie_.reset();
  filterReadLie_ = 0;
  filterQueries_.clear();
}

std::vector<FwDevice::FilterQueryCall> FwDevice::FilterQueries() const {
  xal::LockGuard lock(mu_);
  return filterQueries_;
}

void FwDevice::SetPresent(bool present) {
  xal::LockGuard lock(mu_);
  present_ = present;
}

bool FwDevice::Present() const {
  xal::LockGuard lock(mu_);
  return present_;
}

void FwDevice::SetPath(const std::string& path) {
  xal::LockGuard lock(mu_);
  path_ = path;
}

std::string FwDevice::Path() const {
  xal::LockGuard lock(mu_);
  return path_;
}

void FwDevice::AddFilter(const FwFilterInfo& filter) {
  xal::LockGuard lock(mu_);
  for (FwFilterInfo& f : filters_) {
    // Compared as text up to the first NUL, so different bytes after it do not make a second
    // record. A match is overwritten in place and keeps its position in the list that
    // kFwIoctlReadFilters returns.
    if (FieldText(f.filterName) == FieldText(filter.filterName) && FieldText(f.agentName) == FieldText(filter.agentName)) {
      f = filter;
      return;
    }
  }
  filters_.push_back(filter);
}

bool FwDevice::RemoveFilter(const std::string& name, const std::string& agent) {
  xal::LockGuard lock(mu_);
  for (auto it = filters_.begin(); it != filters_.end(); ++it) {
    if (FieldText(it->filterName) == name && FieldText(it->agentName) == agent) {
      filters_.erase(it);
      // The port's state goes with the filter, so a filter added again under the same name starts
      // empty. Chunks belong to no filter and stay.
      ports_.erase(FwPortKey{name, agent});
      return true;
    }
  }
  return false;
}

std::vector<FwFilterInfo> FwDevice::Filters() const {
  xal::LockGuard lock(mu_);
  return filters_;
}

size_t FwDevice::FilterCount() const {
  xal::LockGuard lock(mu_);
  return filters_.size();
}

FwPortState FwDevice::Port(const FwPortKey& port) const {
  xal::LockGuard lock(mu_);
  // Uses find, not operator[], so asking about a port does not create it and make it show up in
  // Ports and Dump.
  auto it = ports_.find(port);
  return it == ports_.end() ? FwPortState{} : it->second;
}

std::vector<FwPortKey> FwDevice::Ports() const {
  xal::LockGuard lock(mu_);
  std::vector<FwPortKey> out;
  for (const auto& [k, v] : ports_) out.push_back(k);
  return out;
}

void FwDevice::SeedRuleSet(const FwPortKey& port, const std::string& name) {
  xal::LockGuard lock(mu_);
  // Creates an empty rule set, or leaves an existing one as it is. Seeding does not ask for a
  // filter record, but library calls on the port still answer FW_STATUS_NO_SUCH_PORT until one is
  // added, except on the shared port.
  ports_[port].ruleSets[name];
}

void FwDevice::SeedAddrSet(const FwPortKey& port, const std::string& name, const FwAddrSetState& state) {
  xal::LockGuard lock(mu_);
  ports_[port].addrSets[name] = state;
}

uint32_t FwDevice::AnchorRefCount(const std::string& name) const {
  xal::LockGuard lock(mu_);
  return AnchorRefCountLocked(name);
}

// Separate from AnchorRefCount so that ListAddrSets can use it while it already holds mu_. It
// counts filters, not references: with 2 seeded, filter A naming the set in two rule sets, B
// naming it once, and C naming it without shared mode, the result is 2 + 1 + 1 = 4.
uint32_t FwDevice::AnchorRefCountLocked(const std::string& name) const {
  const FwPortKey shared{kFwSharedAddrSetFilterName, kFwSharedAddrSetFilterAgent};
  uint32_t count = 0;
  auto sharedPort = ports_.find(shared);
  if (sharedPort != ports_.end()) {
    auto as = sharedPort->second.addrSets.find(name);
    if (as != sharedPort->second.addrSets.end()) count += as->second.seededAnchorRefs;
  }
  for (const auto& [key, state] : ports_) {
    if (key == shared || !state.sharedAddrSets) continue;
    bool refers = false;
    for (const auto& [rsName, rs] : state.ruleSets)
      for (const std::string& r : rs.references) refers = refers || r == name;
    if (refers) ++count;
  }
  return count;
}

std::map<uint32_t, FwIpRepChunkState> FwDevice::Chunks() const {
  xal::LockGuard lock(mu_);
  return chunks_;
}

std::array<uint32_t, 5> FwDevice::PacketLog() const {
  xal::LockGuard lock(mu_);
  return packetLog_;
}

uint64_t FwDevice::PacketLogUpdates() const {
  xal::LockGuard lock(mu_);
  return packetLogUpdates_;
}

void FwDevice::FailNext(FwCall call, int32_t statusOrErrno) {
  xal::LockGuard lock(mu_);
  // One fault is held per kind of call; a second one set before the first is taken replaces it.
  faults_[call] = statusOrErrno;
}

void FwDevice::LieInNextList(uint32_t extra, bool unterminatedNames, bool repeatFirstName) {
  xal::LockGuard lock(mu_);
  lie_ = FwListLie{extra, unterminatedNames, repeatFirstName};
}

std::string FwDevice::Dump() const {
  xal::LockGuard lock(mu_);
  std::ostringstream out;
  // The maps iterate in key order, so equal states give equal text whatever the order in which
  // they were built.
  for (const auto& [key, state] : ports_) {
    out << "port " << key.name << "/" << key.agent << ":";
    if (state.root) out << " root " << state.root->first << " " << state.root->second;
    if (state.sharedAddrSets) out << " shared";
    out << "\n";
    for (const auto& [name, rs] : state.ruleSets) {
      out << "  ruleset " << name << " (" << rs.rules.size() << " rules)\n";
      for (const std::string& r : rs.rules) out << "    " << r << "\n";
    }
    for (const auto& [name, as] : state.addrSets) {
      out << "  " << (as.container ? "container " : "addrset ") << name << " type " << as.type;
      if (as.lastModified) out << " lastmod " << *as.lastModified;
      out << ":";
      for (const std::string& e : as.elements) out << " " << e;
      out << "\n";
    }
  }
  for (const auto& [slot, chunk] : chunks_) {
    // Entries are held as raw bytes, so the count is derived: 48 bytes print as count 3.
    out << "chunk " << slot << " " << FwObjectIdText(chunk.id.data()) << " bucket " << chunk.bucket << " count "
        << chunk.entries.size() / kFwIpRepEntryBytes << "\n";
  }
  if (packetLogUpdates_ != 0) {
    out << "packet log:";
    for (uint32_t v : packetLog_) out << " " << v;
    out << "\n";
  }
  return out.str();
}

FWStatus_t FwDevice::Open(const std::string& path) {
  xal::LockGuard lock(mu_);
  // The path must match character for character. An absent device and a wrong path get the same
  // answer.
  return present_ && path == path_ ? FW_STATUS_OK : FW_STATUS_NO_DEVICE;
}

namespace {

bool KnownPort(const std::vector<FwFilterInfo>& filters, const FwPortKey& key) {
  // The shared pseudo filter is known without a record in the filter list, so its address sets can
  // be managed before any filter exists.
  if (key.name == kFwSharedAddrSetFilterName && key.agent == kFwSharedAddrSetFilterAgent) return true;
  for (const FwFilterInfo& f : filters)
    if (FieldText(f.filterName) == key.name && FieldText(f.agentName) == key.agent) return true;
  return false;
}

// Only the low four bits of kind are compared: with filter kind 7, 0x17 passes and 0x18 does not.
bool ValidPort(const qvs_port_& port) { return (port.kind & 0x0f) == kFwPortKindFilter && port.name[0] != '\0'; }

bool IsSharedPort(const FwPortKey& key) {
  return key.name == kFwSharedAddrSetFilterName && key.agent == kFwSharedAddrSetFilterAgent;
}

}  // namespace

// Erasing the entry makes a fault hit one call. When none is pending, *value is left untouched.
bool FwDevice::TakeFaultLocked(FwCall call, int32_t* value) {
  auto it = faults_.find(call);
  if (it == faults_.end()) return false;
  *value = it->second;
  faults_.erase(it);
  return true;
}

template <class Set>
FWStatus_t FwDevice::OnKnownPort(FwCall call, const qvs_port_& port, Set&& set) {
  xal::LockGuard lock(mu_);
  int32_t fault = 0;
  if (TakeFaultLocked(call, &fault)) return fault;
  const FwPortKey key = PortKeyOf(port);
  if (!ValidPort(port) || !KnownPort(filters_, key)) return FW_STATUS_NO_SUCH_PORT;
  // operator[] creates the state on first use, and it stays, with default values, even if the
  // setter then refuses.
  return set(ports_[key]);
}

FWStatus_t FwDevice::SetExportVersion(const qvs_port_& port, uint32_t version) {
  return OnKnownPort(FwCall::kSetExportVersion, port, [&](FwPortState& s) {
    s.exportVersion = version;
    return FW_STATUS_OK;
  });
}

FWStatus_t FwDevice::SetFastPath(const qvs_port_& port, uint32_t flag) {
  return OnKnownPort(FwCall::kFastPath, port, [&](FwPortState& s) {
    // Refused before the assignment, so a flag of 2 leaves the earlier value in place.
    if (flag > 1) return FW_STATUS_INVALID_ARG;
    s.fastPathFlag = flag;
    return FW_STATUS_OK;
  });
}

FWStatus_t FwDevice::SetSharedAddrSets(const qvs_port_& port, bool shared) {
  return OnKnownPort(FwCall::kConfigSharedAddrSet, port, [&](FwPortState& s) {
    // A new port starts with shared mode off, so switching it off first answers
    // FW_STATUS_ALREADY_SET, not OK.
    if (s.sharedAddrSets == shared) return FW_STATUS_ALREADY_SET;
    s.sharedAddrSets = shared;
    return FW_STATUS_OK;
  });
}

FWStatus_t FwDevice::SetIdsMode(const qvs_port_& port, bool enable) {
  return OnKnownPort(FwCall::kSetIdsMode, port, [&](FwPortState& s) {
    s.idsMode = enable;
    // Counts calls, not changes: setting the same mode twice adds 2, while an injected fault or an
    // unknown port adds nothing.
    ++s.idsModeCalls;
    return FW_STATUS_OK;
  });
}

FWStatus_t FwDevice::SetOversubscription(const qvs_port_& port, bool enable) {
  return OnKnownPort(FwCall::kSetOversubscription, port, [&](FwPortState& s) {
    s.oversubscription = enable;
    ++s.oversubscriptionCalls;
    return FW_STATUS_OK;
  });
}

FWStatus_t FwDevice::SetFloodCfg(const qvs_port_& port, const FWFloodCfg& cfg) {
  return OnKnownPort(FwCall::kSetFloodCfg, port, [&](FwPortState& s) {
    s.flood = cfg;
    ++s.featureCalls;
    return FW_STATUS_OK;
  });
}

FWStatus_t FwDevice::SetTimeout(const qvs_port_& port, const FWTimeoutCfg& cfg) {
  return OnKnownPort(FwCall::kSetTimeout, port, [&](FwPortState& s) {
    s.timeout = cfg;
    ++s.featureCalls;
    return FW_STATUS_OK;
  });
}

FWStatus_t FwDevice::SetDnsConfigProfile(const qvs_port_& port, uint8_t flag, uint32_t ttl) {
  return OnKnownPort(FwCall::kSetDnsConfigProfile, port, [&](FwPortState& s) {
    s.dns = std::make_pair(flag, ttl);
    ++s.featureCalls;
    return FW_STATUS_OK;
  });
}

FWStatus_t FwDevice::SetMac(const qvs_port_& port, const FwMacAddr& mac) {
  // The fault kind taken here is kDeleteLurewatch, so that is the one to give FailNext.
  return OnKnownPort(FwCall::kDeleteLurewatch, port, [&](FwPortState& s) {
    std::array<uint8_t, 6> octets;
    std::memcpy(octets.data(), mac.octet, octets.size());
    s.mac = octets;
    return FW_STATUS_OK;
  });
}

FWStatus_t FwDevice::Activate(const qvs_port_& port, FwActivateResult* result) {
  xal::LockGuard lock(mu_);
  int32_t fault = 0;
  if (TakeFaultLocked(FwCall::kActivateAddrSets, &fault)) return fault;
  const FwPortKey key = PortKeyOf(port);
  if (!IsSharedPort(key)) return FW_STATUS_NO_SUCH_PORT;
  FwPortState& state = ports_[key];
  std::memset(result, 0, sizeof *result);
  // The number of sets the shared port holds now, not of those changed since the last activation;
  // two calls in a row report the same number. The result is written only on success.
  result->numActivated = static_cast<uint32_t>(state.addrSets.size());
  ++state.activations;
  return FW_STATUS_OK;
}

FWStatus_t FwDevice::CleanupShared(const qvs_port_& port, uint32_t* deleted) {
  xal::LockGuard lock(mu_);
  int32_t fault = 0;
  if (TakeFaultLocked(FwCall::kCleanupAddrSets, &fault)) return fault;
  const FwPortKey key = PortKeyOf(port);
  if (!IsSharedPort(key)) return FW_STATUS_NO_SUCH_PORT;
  ++ports_[key].cleanups;
  *deleted = 0;  // sets are replaced in place; nothing waits for removal
  return FW_STATUS_OK;
}

FWStatus_t FwDevice::GetLibLevel(uint32_t component, uint32_t* level) {
  xal::LockGuard lock(mu_);
  int32_t fault = 0;
  if (TakeFaultLocked(FwCall::kGetLibVerboseLevel, &fault)) return fault;
  // The limit for reading is libAnswered_, while SetLibLevel below accepts all components. A level
  // can thus be set and seen in LibVerboseLevels although this call refuses to report it.
  if (component >= libAnswered_) return FW_STATUS_INVALID_ARG;
  *level = libLevels_[component];
  return FW_STATUS_OK;
}

FWStatus_t FwDevice::SetLibLevel(uint32_t component, uint32_t level) {
  xal::LockGuard lock(mu_);
  // Counted before the range check, so refused calls are included.
  ++libLevelSets_;
  if (component >= kFwLibComponents) return FW_STATUS_INVALID_ARG;
  libLevels_[component] = level;
  return FW_STATUS_OK;
}

void FwDevice::LieInNextFilterCount(uint32_t count) {
  xal::LockGuard lock(mu_);
  // An optional, so that a false count of 0 can be told from none armed. The extra for reads needs
  // no such distinction, as 0 adds nothing.
  filterCountLie_ = count;
}

void FwDevice::LieInNextFilterRead(uint32_t extra) {
  xal::LockGuard lock(mu_);
  filterReadLie_ = extra;
}

void FwDevice::SetLibComponentsAnswered(uint32_t answered) {
  xal::LockGuard lock(mu_);
  // The clamp keeps the index in GetLibLevel inside libLevels_.
  libAnswered_ = std::min(answered, kFwLibComponents);
}

std::array<uint32_t, kFwLibComponents> FwDevice::LibVerboseLevels() const {
  xal::LockGuard lock(mu_);
  return libLevels_;
}

uint64_t FwDevice::LibVerboseLevelSets() const {
  xal::LockGuard lock(mu_);
  return libLevelSets_;
}

FWStatus_t FwDevice::ListAddrSets(const qvs_port_& port, FwCall call, std::vector<FwListedSet>* out, FwListLie* lie) {
  xal::LockGuard lock(mu_);
  int32_t fault = 0;
  if (TakeFaultLocked(call, &fault)) return fault;
  const FwPortKey key = PortKeyOf(port);
  if (!ValidPort(port) || !KnownPort(filters_, key)) return FW_STATUS_NO_SUCH_PORT;
  // A count call leaves both the armed lie and *lie alone, so a caller that counts first and then
  // lists meets the lie in the list. The exchange disarms it even when the port turns out to hold
  // nothing; a fault or an unknown port returns earlier and leaves it armed.
  if (call != FwCall::kAddrSetCount) *lie = std::exchange(lie_, FwListLie{});
  auto it = ports_.find(key);
  // A known port that was never configured is an empty list, not an error.
  if (it == ports_.end()) return FW_STATUS_OK;
  const bool shared = IsSharedPort(key);
  for (const auto& [name, state] : it->second.addrSets) {
    FwListedSet e;
    e.name = name;
    e.container = state.container;
    e.type = state.type;
    e.elements = static_cast<uint32_t>(state.elements.size());
    // References are worked out from the rules for the shared port; on other ports the seeded
    // number is all there is.
    e.anchorRefs = shared ? AnchorRefCountLocked(name) : state.seededAnchorRefs;
    // A set without a time is listed with 0, the same as one whose time is 0.
    e.lastModified = state.lastModified.value_or(0);
    out->push_back(std::move(e));
  }
  return FW_STATUS_OK;
}

FWStatus_t FwDevice::ListRuleSets(const qvs_port_& port, FwCall call, std::vector<std::string>* out, FwListLie* lie) {
  xal::LockGuard lock(mu_);
  int32_t fault = 0;
  if (TakeFaultLocked(call, &fault)) return fault;
  const FwPortKey key = PortKeyOf(port);
  if (!ValidPort(port) || !KnownPort(filters_, key)) return FW_STATUS_NO_SUCH_PORT;
  // The same lie_ serves both kinds of list, so whichever is asked for first takes it.
  if (call != FwCall::kRuleSetCount) *lie = std::exchange(lie_, FwListLie{});
  auto it = ports_.find(key);
  if (it == ports_.end()) return FW_STATUS_OK;
  for (const auto& [name, state] : it->second.ruleSets) out->push_back(name);
  return FW_STATUS_OK;
}

// All or nothing: if the second of three commands fails, failed is 2, counted from 1, and the
// effect of the first is dropped with the copies.
FwEvaluation FwDevice::Evaluate(const std::vector<FwEvalCommand>& commands, const qvs_port_& port) {
  FwEvaluation result;
  xal::LockGuard lock(mu_);
  int32_t fault = 0;
  if (TakeFaultLocked(FwCall::kEvaluate, &fault)) {
    result.status = fault;
    return result;
  }
  const FwPortKey key = PortKeyOf(port);
  if (!ValidPort(port) || !KnownPort(filters_, key)) {
    result.status = FW_STATUS_NO_SUCH_PORT;
    result.why = "no such filter";
    return result;
  }
  // Both copies are needed because one list can change rule sets, address sets and the chunk
  // table, which all ports share. Commands see the results of those before them, so a list can
  // create a rule set and then make it the root.
  FwPortState state = ports_[key];
  std::map<uint32_t, FwIpRepChunkState> chunks = chunks_;
  for (uint32_t i = 0; i < commands.size(); ++i) {
    result.status = Apply(commands[i], state, chunks, &result.why);
    if (result.status != FW_STATUS_OK) {
      result.failed = i + 1;
      return result;
    }
  }
  // Counted in the copy just before it is stored, so failed lists do not show; an empty list
  // succeeds and counts.
  ++state.evaluations;
  ports_[key] = std::move(state);
  chunks_ = std::move(chunks);
  return result;
}

int FwDevice::Ioctl(uint32_t command, void* request) {
  xal::LockGuard lock(mu_);
  int32_t fault = 0;
  if (TakeFaultLocked(FwCall::kIoctl, &fault)) {
    // An injected fault sets errno alone and leaves the request as it was, status included, unlike
    // the failures below that go through fail.
    errno = fault;
    return -1;
  }
  auto* header = static_cast<FwIoctlRequestHeader*>(request);
  if (header == nullptr) {
    errno = EFAULT;
    return -1;
  }
  auto fail = [header](int error, FWStatus_t status) {
    header->status = status;
    errno = error;
    return -1;
  };
  if (!present_) return fail(ENODEV, FW_STATUS_NO_DEVICE);
  // The command is given twice, as argument and in the header, and the two must agree before the
  // payload is read.
  if (header->command != command) return fail(EINVAL, FW_STATUS_BAD_COMMAND);
  switch (command) {
    case kFwIoctlFilterCount:
    case kFwIoctlReadFilters:
    case kFwIoctlFilterRefresh: {
      if (header->length != sizeof(FwFilterQueryPayload) || header->data == 0) {
        return fail(EINVAL, FW_STATUS_INVALID_ARG);
      }
      auto* q = reinterpret_cast<FwFilterQueryPayload*>(static_cast<uintptr_t>(header->data));
      // Recorded before count is overwritten below, so tests see the payload as sent. A read
      // refused for its buffer is recorded too; a request with a wrong length is not.
      filterQueries_.push_back({command, *q});
      if (command == kFwIoctlFilterCount) {
        q->count = filterCountLie_.value_or(static_cast<uint32_t>(filters_.size()));
        filterCountLie_.reset();
      } else if (command == kFwIoctlReadFilters) {
        // Dividing the buffer length avoids the overflow that multiplying count could cause. The
        // buffer must hold the count asked for, even if fewer filters exist: count 3 with room for
        // 2 fails although the list holds 1.
        if (q->buffer == 0 || q->bufferLength / sizeof(FwFilterInfo) < q->count) return fail(EINVAL, FW_STATUS_BUFFER_TOO_SMALL);
        const uint32_t n = std::min<uint32_t>(q->count, static_cast<uint32_t>(filters_.size()));
        auto* out = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(q->buffer));
        for (uint32_t i = 0; i < n; ++i) std::memcpy(out + i * sizeof(FwFilterInfo), &filters_[i], sizeof(FwFilterInfo));
        // Normally the number of records written. With count 4, two filters and an extra of 1, two
        // records are written and 3 is reported.
        q->count = n + filterReadLie_;
        filterReadLie_ = 0;
      } else {
        q->count = static_cast<uint32_t>(filters_.size());  // every filter's configuration updated
      }
      header->status = FW_STATUS_OK;
      return 0;
    }
    case kFwIoctlPacketLogLimit: {
      if (header->length != sizeof(FwPacketLogPayload) || header->data == 0) return fail(EINVAL, FW_STATUS_INVALID_ARG);
      const auto* p = reinterpret_cast<const FwPacketLogPayload*>(static_cast<uintptr_t>(header->data));
      // The order here is the order in which PacketLog returns the five values and Dump prints
      // them.
      packetLog_ = {p->enable, p->limitEnabled, p->limit, p->burst, p->interval};
      ++packetLogUpdates_;
      header->status = FW_STATUS_OK;
      return 0;
    }
    case kFwIoctlLbConfig: {
      // The length is not compared with a fixed size here; it is handed to ApplyLbConfig together
      // with the data.
      if (header->data == 0) return fail(EINVAL, FW_STATUS_INVALID_ARG);
      std::string why;
      if (!ApplyLbConfig(reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(header->data)), header->length, lb_,
                         &why)) {
        // The caller gets just an errno and a status, so the reason is kept in the state, where
        // LbConfig returns it.
        lb_.lastRefusal = why;
        return fail(EINVAL, FW_STATUS_INVALID_ARG);
      }
      header->status = FW_STATUS_OK;
      return 0;
    }
    default:
      // ENOTTY is the usual errno for an ioctl the device does not know.
      return fail(ENOTTY, FW_STATUS_BAD_COMMAND);
  }
}

FwLbState FwDevice::LbConfig() const {
  xal::LockGuard lock(mu_);
  return lb_;
}

std::string FwDevice::LbDump() const {
  xal::LockGuard lock(mu_);
  return LbDumpText(lb_);
}

std::string FwDevice::LbStatus() const {
  xal::LockGuard lock(mu_);
  return LbStatusText(lb_);
}

}  // namespace PelqFirewall
