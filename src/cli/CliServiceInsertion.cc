// The service-insertion commands: a chain's paths in the order the app would pick them, and
// the paths it has selected, from copies the app makes under its own mutex.
#include <optional>
#include <string_view>
#include <vector>

#include "cli/CliCommandTable.h"
#include "cli/CliJson.h"
#include "runtime/Logger.h"
#include "siapp/SIApp.h"
#include "siapp/SiKernelRequests.h"

namespace Havlo {

namespace {

// Two handlers answer with JSON built from SiPathEntry copies. Each checks its context and
// arguments, turns argv[1] into a chain id through ChainIdOrFail, asks the SIApp for the paths and
// gets the reply text from Reply, PathObject and PutHalf. A request gets one reply: a helper that
// has answered a failure returns no value, and the handler must then return without answering
// again. Failures found here are logged under kTag, while the client sees a short fixed text.
constexpr const char* kTag = "errorCode:LCP00703";
constexpr const char* kFail = "Query Service Path fail";

// The standard conversion of a text to an unsigned 32-bit number: an optional sign and decimal
// digits, nothing else; a minus counts down from 2^32.
std::optional<uint32_t> ChainIdOf(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // An empty text and a lone sign both end here, so "+" and "-" are no numbers.
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Checked after each digit, so value is at most 4294967295 before the next multiplication and
    // the 64-bit sum cannot wrap. "4294967295" passes; "4294967296" is refused at its last digit.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  const auto v = static_cast<uint32_t>(value);
  // Unsigned subtraction wraps modulo 2^32: "-1" becomes 4294967295, and "-0" becomes 0, which
  // ChainIdOrFail then refuses.
  return negative ? static_cast<uint32_t>(0u - v) : v;
}

const char* ActionText(uint8_t action) { return action == 0 ? "copy" : action == 1 ? "redirect" : "unknown"; }
const char* ModeText(uint8_t mode) { return mode == 0 ? "compatible" : mode == 1 ? "native" : "unknown"; }

// Writes one direction of a path into the flat object. The prefix keeps the two apart: "fwd_"
// gives "fwd_len" and "fwd_hop_list" beside "rev_len" and "rev_hop_list".
void PutHalf(Json& out, const char* prefix, const SiPathHalf& half, uint32_t length) {
  const std::string p(prefix);
  out.PutInt((p + "len").c_str(), length);
  out.PutInt((p + "path_id").c_str(), half.path_id);
  out.PutInt((p + "host_cross_count").c_str(), half.host_cross_count);
  out.PutInt((p + "host_local_count").c_str(), half.host_local_count);
  out.PutInt((p + "is_active").c_str(), half.is_active ? 1 : 0);
  out.PutInt((p + "in_maintenance_mode").c_str(), half.in_maintenance_mode ? 1 : 0);
  Json hops = Json::Array();
  // The kSiMaxHops bound holds whatever length says: a larger length is still printed as given,
  // but the list stops at kSiMaxHops hops.
  for (uint32_t i = 0; i < length && i < kSiMaxHops; ++i) {
    const SiPathHop& h = half.hops[i];
    Json hop = Json::Object();
    hop.Put("mac", MacValueText(h.mac));
    hop.Put("vif", h.vif);
    hop.PutInt("is_liveness_support", h.is_liveness_support ? 1 : 0);
    hop.PutInt("can_decrement_si", h.can_decrement_si ? 1 : 0);
    hop.PutInt("is_active_from_ccp", h.is_active_from_ccp ? 1 : 0);
    hop.PutInt("is_active_from_dp", h.is_active_from_dp ? 1 : 0);
    hop.Put("svm_action", ActionText(h.svm_action));
    hop.Put("svm_mode", ModeText(h.svm_mode));
    hops.Add(std::move(hop));
  }
  out.Put((p + "hop_list").c_str(), std::move(hops));
}

Json PathObject(const SiPathEntry& e) {
  Json o = Json::Object();
  o.Put("ccp_path_id", e.ccp_path_id);
  o.PutInt("path_id", e.path_id);
  o.PutInt("chain_id", e.chain_id);
  o.PutInt("is_selected", e.is_selected ? 1 : 0);
  o.PutInt("is_updated", e.is_updated ? 1 : 0);
  o.PutInt("del_entry", e.del_entry ? 1 : 0);
  o.Put("slot_picked", ObjectArray(e.slot_picked, [](Json& slot, uint8_t s) { slot.PutInt("index", s); }));
  o.PutInt("num_slot_picked", e.num_slot_picked);
  PutHalf(o, "fwd_", e.fwd, e.fwd_len);
  PutHalf(o, "rev_", e.rev, e.rev_len);
  return o;
}

std::string Reply(const char* key, const std::vector<SiPathEntry>& paths) {
  Json list = ArrayOf(paths, PathObject);
  Json reply = Json::Object();
  reply.Put(key, std::move(list));
  return reply.Text();
}

void Fail(Unixctl::Connection* conn, const char* reply) { CliReplyError(conn, reply); }

// The chain id of argv[1], or the failure answered (badText names the argument).
std::optional<uint32_t> ChainIdOrFail(Unixctl::Connection* conn, const char* text, const char* badText) {
  // badText goes to the log alone; the client gets kFail in both failure cases.
  const std::optional<uint32_t> chainId = ChainIdOf(text);
  if (!chainId) {
    HAVLO_LOG(kLogError, badText, Outside(text)).AddTag(kTag);
    Fail(conn, kFail);
    return std::nullopt;
  }
  // Zero parses as a number, so it needs its own refusal before it can reach the app.
  if (*chainId == 0) {
    HAVLO_LOG(kLogError, "CLI: chain ID cannot be 0.").AddTag(kTag);
    Fail(conn, kFail);
    return std::nullopt;
  }
  return chainId;
}

}  // namespace

void HandleGetOrderedServicePaths(Unixctl::Connection* conn, int argc, const char* argv[], void* context) {
  auto* app = static_cast<SIApp*>(context);
  if (app == nullptr) {
    HandleAbsentServiceInsertion(conn, argc, argv, context);
    return;
  }
  HAVLO_LOG(kLogInfo, "Getting All Service Paths");
  // argc counts the command name too: 2 is a chain id alone, 3 adds the filter option.
  if (argc < 2 || argc > 3) {
    HAVLO_LOG(kLogError, "CLI: Bad parameter number").AddTag(kTag);
    Fail(conn, "Query Service Path: incorrect argument numbers");
    return;
  }
  const std::optional<uint32_t> chainId = ChainIdOrFail(conn, argv[1], "CLI: Bad chain id %1");
  if (!chainId) return;
  // The filter starts at 0, so leaving the option out means the same as "all".
  uint32_t filter = 0;
  if (argc == 3) {
    const std::string_view option(argv[2]);
    if (option == "all") {
      filter = 0;
    } else if (option == "active") {
      filter = 1;
    } else if (option == "maintenance-mode") {
      filter = 2;
    } else {
      HAVLO_LOG(kLogError, "CLI: Bad option").AddTag(kTag);
      Fail(conn, "Query Service Path: invalid option");
      return;
    }
  }
  std::vector<SiPathEntry> paths;
  // False is taken as an unknown chain. True with no paths still goes on to a normal reply with an
  // empty list.
  if (!app->GetOrderedServicePaths(&paths, *chainId, filter)) {
    HAVLO_LOG(kLogError, "CLI: chain ID %1 does not exist.", Outside(argv[1])).AddTag(kTag);
    Fail(conn, kFail);
    return;
  }
  const std::string reply = Reply("si_ordered_service_paths", paths);
  CliReply(conn, reply);
  HAVLO_LOG(kLogInfo, "%1: paths json %2", "GetOrderedServicePaths", Outside(reply));
}

void HandleGetSelectedServicePaths(Unixctl::Connection* conn, int argc, const char* argv[], void* context) {
  auto* app = static_cast<SIApp*>(context);
  if (app == nullptr || argc != 2) {
    HandleAbsentServiceInsertion(conn, argc, argv, context);
    return;
  }
  HAVLO_LOG(kLogInfo, "Getting Selected Service Paths for a chain");
  // From here the steps are those of the ordered command, without a filter: the id is checked, the
  // app fills paths, and false means an unknown chain.
  const std::optional<uint32_t> chainId = ChainIdOrFail(conn, argv[1], "CLI: Bad chain ID %1");
  if (!chainId) return;
  std::vector<SiPathEntry> paths;
  if (!app->GetSelectedServicePaths(&paths, *chainId)) {
    HAVLO_LOG(kLogError, "CLI: chain ID %1 does not exist.", Outside(argv[1])).AddTag(kTag);
    Fail(conn, kFail);
    return;
  }
  const std::string reply = Reply("si_selected_service_paths", paths);
  CliReply(conn, reply);
  HAVLO_LOG(kLogInfo, "%1: selected paths json %2", "GetSelectedServicePaths", Outside(reply));
}

}  // namespace Havlo
