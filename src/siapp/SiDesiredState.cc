// The desired-state caches: the records of policies, chains and paths checked, kept as
// messages and as working records, and the path orderings.
#include <boost/thread/recursive_mutex.hpp>

#include "runtime/GlobalLock.h"
#include "cairndb/decoder/ConfigTypes.h"
#include "runtime/Logger.h"
#include "runtime/Uuid.h"
#include "siapp/SIAppImpl.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

namespace {

// The largest value that fits 10 bits, 2^10 - 1: chain id 1023 passes validation and 1024 is
// refused, for chains and for the paths that name them.
constexpr uint32_t kMaxChainId = 1023;
// The largest value that fits 24 bits, 2^24 - 1.
constexpr uint32_t kMaxPathId = 16777215;
constexpr uint32_t kNshTransport = 3;

// Anything but an update reads as a delete, so call it only after the operation has been checked,
// as UpdateDesiredState does.
const char* OperationName(uint32_t op) { return op == OPERATION_UPDATE ? "OPERATION_UPDATE" : "OPERATION_DELETE"; }

std::string IdText(const db::UuidMsg& id) { return UuidText(id.hi(), id.lo()); }

// The texts of one object type, in the order the records are handled.
struct TypeTexts {
  const char* empty;
  const char* unparsable;  // an error without a code: none of the family's codes names this case
  const char* received;
  const char* invalid;
  const char* absentDelete;
  const char* presentUpdate;
  const char* deleted;
};

constexpr TypeTexts kPolicyTexts{
    "SIApp: received SiRedirectionPolicyMsg with empty propertyValue object %1, op %2, continuing",
    "SIApp: received SiRedirectionPolicyMsg that does not parse, object %1, op %2, continuing",
    "SIApp: received SiRedirectionPolicyMsg with UUID: %1 and op %2",
    "SIApp: Invalid SiRedirectionPolicyMsg",
    "SIApp: SiRedirectionPolicyMsg with uuid %1 not found, cannot delete",
    "SIApp: SiRedirectionPolicyMsg with uuid %1 already found, updates not allowed",
    "SIApp: UpdateDesiredState deleted entry in SiRedirectionPolicyMap with UUID : %1"};
constexpr TypeTexts kChainTexts{
    "SIApp: received SiServiceChainMsg with empty propertyValue object %1, op %2, continuing",
    "SIApp: received SiServiceChainMsg that does not parse, object %1, op %2, continuing",
    "SIApp: received SiServiceChainMsg with UUID %1 and op %2",
    "SIApp: Invalid SiServiceChainMsg",
    "SIApp: SiServiceChainMsg with uuid %1 not found, cannot delete",
    "SIApp: SiServiceChainMsg with uuid %1 already found, updates not allowed",
    "SIApp: UpdateDesiredState deleted entry in SiServiceChainMap with UUID : %1"};
constexpr TypeTexts kPathTexts{
    "SIApp: Received SiServicePathMsg with empty propertyValue object %1, op %2, continuing",
    "SIApp: Received SiServicePathMsg that does not parse, object %1, op %2, continuing",
    "SIApp: Received SiServicePathMsg with UUID %1 and op %2",
    "SIApp: Invalid SiServicePathMsg",
    "SIApp: SiServicePathMsg with UUID %1 not found, cannot delete",
    "SIApp: SiServicePathMsg with UUID %1 already found, will be updated",
    "SIApp: UpdateDesiredState deleted entry in SiServicePathMap with UUID : %1"};

// The half of a path that the first two orderings compare: forward when neither record's is
// empty, else reverse when neither's is, else none.
const SiPathHalf* ComparedHalf(const SiPathEntry& a, const SiPathEntry& b, bool first) {
  // A zero MAC in the first hop stands for an empty half. validateSiPath refuses hops with a zero
  // MAC, so a half that has hops is not taken for an empty one.
  auto empty = [](const SiPathHalf& h) { return h.hops[0].mac == 0; };
  // The choice looks at both records, so the calls with first true and first false settle on the
  // same direction and a comparison never sets a forward half against a reverse one.
  if (!empty(a.fwd) && !empty(b.fwd)) return first ? &a.fwd : &b.fwd;
  if (!empty(a.rev) && !empty(b.rev)) return first ? &a.rev : &b.rev;
  return nullptr;
}

}  // namespace

// Applies each record on its own: a bad one is logged and skipped, and the rest of the list still
// counts. Only the maps and caches change here; the kernel requests follow in the pass that
// NotifyUpdate asks for. The second argument is not read, so a full sync is handled record by
// record like any other list.
void SIAppImpl::UpdateDesiredState(std::list<CairnDBUpdateMsg>& updates, bool) {
  {
    GlobalLock global(*GlobalRecursiveMutex());
    if (!updates.empty()) {
      HAVLO_LOG(kLogInfo, "SIApp: UpdateDesiredState called, msgs size = %1", static_cast<unsigned long>(updates.size()));
    }
    for (const CairnDBUpdateMsg& r : updates) {
      const uint32_t op = r.operation;
      // Checked first, so that everything below can treat an operation that is not an update as a
      // delete.
      if (op != OPERATION_UPDATE && op != OPERATION_DELETE) {
        HAVLO_LOG(kLogError, "SIApp: SiRedirectionPolicyMsg invalid op %1", op).AddTag("errorCode:LCP00001");
        continue;
      }
      if (r.objectType != ObjType::SI_REDIRECTION_POLICY && r.objectType != ObjType::SI_SERVICE_CHAIN && r.objectType != ObjType::SI_SERVICE_PATH) continue;
      const TypeTexts& texts = r.objectType == ObjType::SI_REDIRECTION_POLICY ? kPolicyTexts : r.objectType == ObjType::SI_SERVICE_CHAIN ? kChainTexts : kPathTexts;
      const std::string objectText = UuidBytesToString(r.objectId);
      // Caught before parsing because empty bytes can parse as a message with no field set, which
      // would then look like a record without an id.
      if (r.propertyValue.empty()) {
        HAVLO_LOG(kLogInfo, texts.empty, objectText, OperationName(op));
        continue;
      }
      if (r.objectType == ObjType::SI_REDIRECTION_POLICY) {
        SiRedirectionPolicyMsg msg;
        if (!msg.ParseFromString(r.propertyValue)) {
          HAVLO_LOG(kLogError, texts.unparsable, objectText, OperationName(op));
          continue;
        }
        HAVLO_LOG(kLogInfo, texts.received, IdText(msg.id()), OperationName(op));
        // Only updates are validated. A delete may carry little more than the object's key, and
        // refusing it for missing fields would keep the object for good.
        if (op == OPERATION_UPDATE && !validateSiPolicy(msg)) {
          HAVLO_LOG(kLogInfo, texts.invalid);
          continue;
        }
        // Policies and chains are keyed by the record's object id; paths, further down, by the
        // uuid inside the message.
        auto it = SiRedirectionPolicyMap.find(objectText);
        if (op == OPERATION_UPDATE) {
          // A policy that is already stored is not changed by an update, neither in the map nor in
          // the cache. New content takes effect only after a delete has removed the old message
          // from the map.
          if (it != SiRedirectionPolicyMap.end()) {
            HAVLO_LOG(kLogInfo, texts.presentUpdate, objectText);
          } else {
            SiRedirectionPolicyMap.emplace(objectText, msg);
            setSiPolicyCache(objectText, msg);
          }
        } else if (it == SiRedirectionPolicyMap.end()) {
          HAVLO_LOG(kLogInfo, texts.absentDelete, objectText);
        } else {
          // The message leaves the map now, but the cache record is only marked: the pass still
          // needs its uuid and service_chain_id to build the kernel deletes, and erases it
          // afterwards.
          setSiPolicyDelEntry(objectText);
          SiRedirectionPolicyMap.erase(it);
          HAVLO_LOG(kLogInfo, texts.deleted, objectText);
        }
        dumpSiPolicies();
      } else if (r.objectType == ObjType::SI_SERVICE_CHAIN) {
        SiServiceChainMsg msg;
        if (!msg.ParseFromString(r.propertyValue)) {
          HAVLO_LOG(kLogError, texts.unparsable, objectText, OperationName(op));
          continue;
        }
        HAVLO_LOG(kLogInfo, texts.received, IdText(msg.id()), OperationName(op));
        // An invalid chain loses only its own record: the rest of the list is still applied.
        if (op == OPERATION_UPDATE && !validateSiChain(msg)) {
          HAVLO_LOG(kLogInfo, texts.invalid);
          continue;
        }
        auto it = SiServiceChainMap.find(objectText);
        if (op == OPERATION_UPDATE) {
          // The same rule as for policies: the first message stays until a delete, and a repeated
          // update is only logged.
          if (it != SiServiceChainMap.end()) {
            HAVLO_LOG(kLogInfo, texts.presentUpdate, objectText);
          } else {
            SiServiceChainMap.emplace(objectText, msg);
            setSiChainCache(objectText, msg);
          }
        } else if (it == SiServiceChainMap.end()) {
          HAVLO_LOG(kLogInfo, texts.absentDelete, objectText);
        } else {
          // Marks the cache record and leaves it in place, since the next pass reads its chain_id
          // to find out whether the chain has a selected path.
          setSiChainDelEntry(objectText);
          SiServiceChainMap.erase(it);
          HAVLO_LOG(kLogInfo, texts.deleted, objectText);
        }
        dumpSiChains();
      } else {
        SiServicePathMsg msg;
        if (!msg.ParseFromString(r.propertyValue)) {
          HAVLO_LOG(kLogError, texts.unparsable, objectText, OperationName(op));
          continue;
        }
        std::string key = IdText(msg.uuid());
        // The database names a deleted object by its key alone (the path number): the path is
        // then the stored one with that number.
        if (op == OPERATION_DELETE && !msg.has_uuid()) {
          // Example: a delete that carries only path number 42 finds the stored message whose
          // service_path_id is 42 and takes over its key. With no match, key stays the text of the
          // unset uuid and the lookup below decides.
          for (const auto& [stored, m] : SiServicePathMap) {
            if (m.service_path_id() == msg.service_path_id()) {
              key = stored;
              break;
            }
          }
        }
        HAVLO_LOG(kLogInfo, texts.received, key, OperationName(op));
        if (op == OPERATION_UPDATE && !validateSiPath(msg)) {
          HAVLO_LOG(kLogInfo, texts.invalid);
          continue;
        }
        auto it = SiServicePathMap.find(key);
        if (op == OPERATION_UPDATE) {
          // Unlike policies and chains, a stored path takes updates: the message is replaced, and
          // setSiPathCache then refreshes the working record for new and known paths alike.
          if (it != SiServicePathMap.end()) {
            HAVLO_LOG(kLogInfo, texts.presentUpdate, key);
            it->second = msg;
          } else {
            SiServicePathMap.emplace(key, msg);
          }
          setSiPathCache(key, msg);
        } else if (it == SiServicePathMap.end()) {
          HAVLO_LOG(kLogInfo, texts.absentDelete, key);
        } else {
          setSiPathDelEntry(key);
          SiServicePathMap.erase(it);
          HAVLO_LOG(kLogInfo, texts.deleted, key);
        }
        dumpSiPaths();
      }
    }
  }
  // Called after the block above has released the process-wide mutex, which the woken pass has to
  // take itself. It is called for an empty list too.
  NotifyUpdate();
}

// Checks in order and stops at the first failure. The id comes first because the later log texts
// name it. On false the caller drops the record before it reaches the map or the cache.
bool SIAppImpl::validateSiPolicy(const SiRedirectionPolicyMsg& msg) {
  if (!msg.has_id()) {
    HAVLO_LOG(kLogError, "SIApp: bad SiRedirectionPolicy: no policy id").AddTag("errorCode:LCP01701");
    return false;
  }
  const std::string id = IdText(msg.id());
  if (!msg.has_transport_type()) {
    HAVLO_LOG(kLogError, "SIApp: bad SiRedirectionPolicy with uuid %1: no transport type", id).AddTag("errorCode:LCP01702");
    return false;
  }
  if (!msg.has_failure_policy()) {
    HAVLO_LOG(kLogError, "SIApp: bad SiRedirectionPolicy with uuid %1: no failure policy", id).AddTag("errorCode:LCP01703");
    return false;
  }
  if (!msg.has_service_chain_id()) {
    HAVLO_LOG(kLogError, "SIApp: bad SiRedirectionPolicy with uuid %1: no service_chain_id", id).AddTag("errorCode:LCP01704");
    return false;
  }
  // A missing service plane is only worth a warning: the policy is still accepted, and
  // setSiPolicyCache does not read that field.
  if (!msg.has_service_plane()) {
    HAVLO_LOG(kLogWarn, "SIApp: policy  message  does not have service plane with policy id %1", id);
  }
  // Only transport type 3 is accepted; a policy with another type never reaches the pass.
  if (msg.transport_type() != kNshTransport) {
    HAVLO_LOG(kLogError, "SIApp: bad SiRedirectionPolicy with uuid %1: SIApp: bad transport_type %2", id,
              msg.transport_type())
        .AddTag("errorCode:LCP01709");
    return false;
  }
  return true;
}

// The id, the chain number and the selection policy must all be present, since setSiChainCache
// copies the last two without looking again.
bool SIAppImpl::validateSiChain(const SiServiceChainMsg& msg) {
  if (!msg.has_id()) {
    HAVLO_LOG(kLogError, "SIApp: bad SiServiceChain: no chain uuid").AddTag("errorCode:LCP01706");
    return false;
  }
  const std::string id = IdText(msg.id());
  if (!msg.has_service_chain_id()) {
    HAVLO_LOG(kLogError, "SIApp: bad SiServiceChain with uuid %1: no service_chain_id", id).AddTag("errorCode:LCP01704");
    return false;
  }
  if (msg.service_chain_id() > kMaxChainId) {
    HAVLO_LOG(kLogError, "SIApp: SiServiceChain with bad service_chain_id (more than 10 bits): %1", msg.service_chain_id())
        .AddTag("errorCode:SIERR_BAD_SERVICE_CHAIN_ID");
    return false;
  }
  if (!msg.has_path_selection_policy()) {
    HAVLO_LOG(kLogError, "SIApp: bad SiServiceChain with uuid %1: no path_selection_policy", id).AddTag("errorCode:LCP01707");
    return false;
  }
  return true;
}

// Accepts or refuses a path as a whole: one bad hop in either direction drops both. A path with no
// hops at all passes, and Update_Path then gives it two empty halves.
bool SIAppImpl::validateSiPath(const SiServicePathMsg& msg) {
  if (!msg.has_uuid()) {
    HAVLO_LOG(kLogError, "SIApp: bad SiServicePath: no uuid").AddTag("errorCode:LCP01708");
    return false;
  }
  if (!msg.has_service_path_id()) {
    HAVLO_LOG(kLogError, "SIApp: bad SiServicePath: no service_path_id").AddTag("errorCode:LCP01708");
    return false;
  }
  if (msg.service_path_id() > kMaxPathId) {
    HAVLO_LOG(kLogError, "SIApp: SiServicePath with bad service_path_id (more than 24 bits): %1", msg.service_path_id())
        .AddTag("errorCode:SIERR_BAD_SERVICE_PATH_ID");
    return false;
  }
  if (!msg.has_service_chain_id()) {
    HAVLO_LOG(kLogError, "SIApp: bad SiServicePath with service_chain_id %1: no service_chain_id", msg.service_chain_id())
        .AddTag("errorCode:LCP01704");
    return false;
  }
  if (msg.service_chain_id() > kMaxChainId) {
    HAVLO_LOG(kLogError, "SIApp: SiServicePath with bad service_chain_id (more than 10 bits): %1", msg.service_chain_id())
        .AddTag("errorCode:SIERR_BAD_SERVICE_CHAIN_ID");
    return false;
  }
  const std::string id = IdText(msg.uuid());
  // One zero MAC refuses the path. Such a hop could not be reached through the MAC table, and in
  // first place it would make the half look empty to ComparedHalf.
  for (const auto& hop : msg.forward_path().hops()) {
    if (hop.instance_endpoint().mac() == 0) {
      HAVLO_LOG(kLogWarn, "SIApp: Path dropped as its having 0 forward mac with path id %1", id);
      return false;
    }
  }
  for (const auto& hop : msg.reverse_path().hops()) {
    if (hop.instance_endpoint().mac() == 0) {
      HAVLO_LOG(kLogWarn, "SIApp: Path dropped as its having 0 reverse mac with path id  %1", id);
      return false;
    }
  }
  // A half holds 16 hops: a longer path would be realised through only part of its services.
  const int fwd = msg.forward_path().hops_size();
  const int rev = msg.reverse_path().hops_size();
  // 16 hops in each direction pass; 17 in either one refuse the path, so the clamp in Update_Path
  // has nothing to cut from a validated message.
  if (fwd > static_cast<int>(kSiMaxHops) || rev > static_cast<int>(kSiMaxHops)) {
    HAVLO_LOG(kLogError, "SIApp: bad SiServicePath with uuid %1: %2 forward and %3 reverse hops, more than %4", id, fwd,
              rev, kSiMaxHops)
        .AddTag("errorCode:LCP01708");
    return false;
  }
  return true;
}

bool SIAppImpl::setSiPolicyCache(const std::string& uuid, const SiRedirectionPolicyMsg& msg) {
  SiPolicyEntry e;
  e.uuid = uuid;
  e.failure_policy = static_cast<uint8_t>(msg.failure_policy());
  // Kept as UUID text because handlePolicyDelete uses it as a key of SiChainCache; it must have
  // the same text form as the object ids that key that cache.
  e.service_chain_id = IdText(msg.service_chain_id());
  HAVLO_LOG(kLogInfo, "SIApp: setSiPolicyCache inserting element with UUID %1", uuid);
  // A policy deleted and added again before a pass: the new one replaces the marked one, so
  // that the pass programs it (instead of removing it for good).
  auto it = SiPolicyCache.find(uuid);
  if (it == SiPolicyCache.end())
    SiPolicyCache.emplace(uuid, std::move(e));
  else if (it->second.del_entry)
    it->second = std::move(e);
  return true;
}

bool SIAppImpl::setSiChainCache(const std::string& uuid, const SiServiceChainMsg& msg) {
  SiChainEntry e;
  e.uuid = uuid;
  // Decimal text, the same form that pathsByChain gives its keys: chain number 12 becomes "12" on
  // both sides. A different format here would make the lookups miss.
  e.chain_id = std::to_string(msg.service_chain_id());
  e.path_selection_policy = static_cast<uint8_t>(msg.path_selection_policy());
  HAVLO_LOG(kLogInfo, "SIApp: setSiChainCache inserting element with UUID %1", uuid);
  // Three cases: an unknown chain is inserted, one marked for deletion is replaced by the new
  // record and so loses its mark, and a live one stays as it is.
  auto it = SiChainCache.find(uuid);
  if (it == SiChainCache.end())
    SiChainCache.emplace(uuid, std::move(e));
  else if (it->second.del_entry)
    it->second = std::move(e);
  return true;
}

// A new record starts unselected and without slots. A known one keeps its selection, its slots and
// its del_entry mark while Update_Path rewrites the halves; handlePathUpdate clears the mark when
// it sees is_updated.
bool SIAppImpl::setSiPathCache(const std::string& uuid, const SiServicePathMsg& msg) {
  auto it = SiPathCache.find(uuid);
  if (it == SiPathCache.end()) {
    SiPathEntry e;
    e.ccp_path_id = uuid;
    e.path_id = msg.service_path_id();
    e.chain_id = msg.service_chain_id();
    Update_Path(msg, e);
    e.is_selected = false;
    // Set for a new path as well, so its first pass takes the branch that sends the deletes and
    // then the entries.
    e.is_updated = true;
    e.del_entry = false;
    e.slot_picked.fill(0);
    e.num_slot_picked = 0;
    HAVLO_LOG(kLogInfo, "SIApp: setSiPathCache inserting element with UUID %1", uuid);
    SiPathCache.emplace(uuid, std::move(e));
  } else {
    Update_Path(msg, it->second);
    it->second.is_updated = true;
  }
  return true;
}

// Rewrites both halves of a record from the message. The lengths are zeroed first, so a message
// without hops leaves a record for which SendHalf and DeleteHalf send nothing.
void SIAppImpl::Update_Path(const SiServicePathMsg& msg, SiPathEntry& record) {
  record.fwd_len = 0;
  record.rev_len = 0;
  if (msg.forward_path().hops().empty() && msg.reverse_path().hops().empty()) {
    HAVLO_LOG(kLogInfo, "SIApp: setSiPathCache receive empty hop path");
    return;
  }
  auto fill = [this](const db::SiPathMsg& in, SiPathHalf& half, uint32_t& length, const char* text) XAL_REQUIRES(processMutex) {
    half.path_id = in.path_id();
    half.host_cross_count = in.host_cross_count();
    half.is_active = in.is_active();
    half.in_maintenance_mode = in.in_maintenance_mode();
    // The record may be one already filled, so the count starts over: without this, a path with 2
    // local hops would count 4 after its second update.
    half.host_local_count = 0;
    // Bounds the writes into the hops array. Hops past length are not cleared: going from 3 hops
    // to 2 leaves the old third one in place, so readers must stop at length.
    length = std::min<uint32_t>(static_cast<uint32_t>(in.hops_size()), kSiMaxHops);
    for (uint32_t i = 0; i < length; ++i) {
      const db::SiServicePathHopMsg& h = in.hops(static_cast<int>(i));
      SiPathHop& hop = half.hops[i];
      hop.vif = h.instance_endpoint().vif_id();
      hop.mac = h.instance_endpoint().mac();
      hop.is_active_from_dp = h.is_active_from_dp();
      hop.is_active_from_ccp = h.is_active_from_ccp();
      hop.is_liveness_support = h.is_liveness_support();
      hop.can_decrement_si = h.can_decrement_si();
      // Action 1 becomes 0 and every other value becomes 1.
      hop.svm_action = h.action() == 1 ? 0 : 1;
      hop.svm_mode = 1;
      // Counts the hops whose VIF QueryRuntimeState reports, as things stand at this call. Both
      // path orderings use the count, and the log line below shows it growing hop by hop.
      if (QueryRuntimeState(hop.vif)) ++half.host_local_count;
      HAVLO_LOG(kLogInfo, text, half.host_local_count, half.host_cross_count);
    }
  };
  fill(msg.forward_path(), record.fwd, record.fwd_len,
       "SIApp: Update_Path setSiPathCache Fwd path host_local_count: %1 host_cross_count: %2");
  fill(msg.reverse_path(), record.rev, record.rev_len,
       "SIApp:Update_Path setSiPathCache Rev path host_local_count: %1 host_cross_count: %2");
}

// Only marks the record; handlePolicyDelete sends the kernel deletes and erases it. An unknown
// uuid is ignored.
void SIAppImpl::setSiPolicyDelEntry(const std::string& uuid) {
  auto it = SiPolicyCache.find(uuid);
  if (it == SiPolicyCache.end()) return;
  it->second.del_entry = true;
  HAVLO_LOG(kLogInfo, "SIApp: setting delEntry flag to true for siPolicy with UUID: %1", uuid);
}

// Leaves the removal to handleChainDelete. Until then the chain can still be found through its
// policies.
void SIAppImpl::setSiChainDelEntry(const std::string& uuid) {
  auto it = SiChainCache.find(uuid);
  if (it == SiChainCache.end()) return;
  it->second.del_entry = true;
  HAVLO_LOG(kLogInfo, "SIApp: setting delEntry flag to true for siChain with UUID: %1", uuid);
}

void SIAppImpl::setSiPathDelEntry(const std::string& uuid) {
  auto it = SiPathCache.find(uuid);
  if (it == SiPathCache.end()) return;
  // Example: update, then delete before a pass leaves only del_entry, and the pass removes the
  // path. Update, delete, add leaves both flags, and the pass keeps it.
  it->second.del_entry = true;
  // A delete outranks an update still waiting for the pass: the pass removes the path. A later
  // add sets is_updated again, and the pass then programs it afresh.
  it->second.is_updated = false;
  HAVLO_LOG(kLogInfo, "SIApp: setting delEntry flag to true for siPath with UUID: %1", uuid);
}

void SIAppImpl::dumpSiPolicies() {
  // Returns before walking the maps, so that a dump after each record costs almost nothing unless
  // debug logging is on.
  if (Logger::logLevel.load(std::memory_order_relaxed) < static_cast<int32_t>(kLogDebug)) return;
  for (const auto& [k, v] : SiRedirectionPolicyMap) { HAVLO_LOG(kLogDebug, "SIApp: PolicyMap UUID : %1", k); }
  // The two lists may differ: a deleted policy leaves the map at once but stays in the cache until
  // a pass removes it.
  for (const auto& [k, v] : SiPolicyCache) { HAVLO_LOG(kLogDebug, "SIApp: Policycache UUID : %1", k); }
}

void SIAppImpl::dumpSiChains() {
  if (Logger::logLevel.load(std::memory_order_relaxed) < static_cast<int32_t>(kLogDebug)) return;
  for (const auto& [k, v] : SiServiceChainMap) { HAVLO_LOG(kLogDebug, "SIApp: ChainMap UUID : %1", k); }
  for (const auto& [k, v] : SiChainCache) { HAVLO_LOG(kLogDebug, "SIApp: Chaincache UUID : %1", k); }
}

void SIAppImpl::dumpSiPaths() {
  if (Logger::logLevel.load(std::memory_order_relaxed) < static_cast<int32_t>(kLogDebug)) return;
  for (const auto& [k, v] : SiServicePathMap) { HAVLO_LOG(kLogDebug, "SIApp: PathMap UUID : %1", k); }
  // Includes paths marked for deletion that still wait for the pass, which the map above no longer
  // has.
  for (const auto& [k, v] : SiPathCache) { HAVLO_LOG(kLogDebug, "SIApp: Pathcache UUID : %1", k); }
}

// Clears the slots, their count and the selected flag together, so that an unselected path does
// not go on claiming slots.
void SIAppImpl::deselectSiPath(std::map<std::string, SiPathEntry>::iterator at) {
  // The end test must come first, since the end iterator may not be dereferenced. An unselected
  // path is left untouched.
  if (at == SiPathCache.end() || !at->second.is_selected) return;
  at->second.slot_picked.fill(0);
  at->second.is_selected = false;
  at->second.num_slot_picked = 0;
}

// True when a goes before b: more local hops first, then fewer host crossings, then the higher
// path_id. With 2 local hops against 1, the first path wins whatever it crosses.
bool SIAppImpl::comparePathsLocalFirst(const SiPathEntry& a, const SiPathEntry& b) {
  const SiPathHalf* x = ComparedHalf(a, b, true);
  const SiPathHalf* y = ComparedHalf(a, b, false);
  // With no direction filled in both records there is nothing to compare, so neither goes before
  // the other.
  if (x == nullptr) return false;
  if (x->host_local_count != y->host_local_count) return x->host_local_count > y->host_local_count;
  if (x->host_cross_count != y->host_cross_count) return x->host_cross_count < y->host_cross_count;
  // Settles a full tie by number, so the order does not depend on how the records arrived. Equal
  // numbers give false, as a sort's comparison requires.
  return x->path_id > y->path_id;
}

// The same three criteria with the first two swapped. A path with 1 crossing and no local hop goes
// before one with 2 crossings and 3 local hops; comparePathsLocalFirst would put them the other
// way round.
bool SIAppImpl::comparePathsFewestCrossings(const SiPathEntry& a, const SiPathEntry& b) {
  const SiPathHalf* x = ComparedHalf(a, b, true);
  const SiPathHalf* y = ComparedHalf(a, b, false);
  if (x == nullptr) return false;
  if (x->host_cross_count != y->host_cross_count) return x->host_cross_count < y->host_cross_count;
  if (x->host_local_count != y->host_local_count) return x->host_local_count > y->host_local_count;
  return x->path_id > y->path_id;
}

// Puts the paths with the fewest slots first. Equal counts compare as equal, so their order among
// themselves is up to the sort used.
bool SIAppImpl::comparePathsSlotsPicked(const SiPathEntry& a, const SiPathEntry& b) {
  return a.num_slot_picked < b.num_slot_picked;
}

}  // namespace Havlo
