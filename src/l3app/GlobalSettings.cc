// The node's global routing settings (GLOBAL UPDATE) and each router's ARP entry limit (Tunable
// UPDATE with two tunables).
#include "l3app/L3AppImpl.h"
#include "l3app/L3Common.h"
#include "l3app/QrtMessage.h"
#include "link/KernelMsgAlloc.h"
#include "runtime/Logger.h"
#include "statecache/StateCacheL3Table.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;
using namespace qrt;

namespace {

// Builds two kinds of routing record, the node-wide settings and one router's ARP limit, and hands
// each to AppendToBatch, which takes over the block. Both are filled at fixed offsets behind a
// type and a total length. Settings that are not configured fall back to defaults, and
// kDefaultArpLimit serves both records, so a router without a limit of its own or a global one
// gets the same figure as the node.
constexpr size_t kGlobalUpdateSize = 15;
constexpr uint32_t kDefaultMtu = 1500;
constexpr uint32_t kDefaultArpLimit = 50000;
constexpr size_t kTunableSize = 68;
constexpr size_t kTunableNameSize = 64;

}  // namespace

bool L3AppImpl::HasGlobalRoutingSettings(const db::GlobalConfigMsg& cfg) {
  // One of the three is enough to warrant a record; QRTGlobalUpdatePB2TLV fills in the others with
  // defaults.
  return cfg.has_l3_forwarding_mode() || cfg.has_l3_config() || cfg.has_ecmp_config();
}

void L3AppImpl::QRTGlobalUpdatePB2TLV(const db::GlobalConfigMsg& cfg, bool isAdd, QrtMsgBatch& batch) {
  HAVLO_LOG(kLogInfo, "Process Global config message");
  HAVLO_LOG(kLogInfo, isAdd ? "Process Global config ADD PB to TLV" : "Process Global config DEL PB to TLV");
  HAVLO_LOG(kLogInfo, " QRTGlobalUpdatePB2TLV, Enter");
  unsigned char* r = AllocKernelMsg(kGlobalUpdateSize);
  PutBe16(r, kItemGlobalUpdate);
  PutBe16(r + 2, kGlobalUpdateSize);
  // A removal sends the same 15 bytes with the defaults in place: mode 1, MTU 1500, ARP limit
  // 50000 and 1 in both last bytes.
  r[4] = isAdd && cfg.has_l3_forwarding_mode() ? static_cast<uint8_t>(cfg.l3_forwarding_mode()) : 1;
  // These two numbers are little-endian, unlike the big-endian type and length above; changing the
  // helper would change the value read at the other end.
  PutLe32(r + 5, isAdd && cfg.has_l3_config() ? cfg.l3_config().switching_config().mtu() : kDefaultMtu);
  PutLe32(r + 9, isAdd && cfg.has_l3_config() && cfg.l3_config().has_arp_limit() ? cfg.l3_config().arp_limit()
                                                                                 : kDefaultArpLimit);
  // In this byte and the next, 2 stands for on and 1 for off; 0 is never written.
  r[13] = isAdd && cfg.has_ecmp_config() && cfg.ecmp_config().has_enabled() && cfg.ecmp_config().enabled() ? 2 : 1;
  r[14] = isAdd && _softRssEnabled ? 2 : 1;
  AppendToBatch(r, batch);
}

void L3AppImpl::UpdateArpLimit(const db::LogRouterConfigMsg& router, int32_t isAdd, QrtMsgBatch& batch) {
  if (isAdd != 1) return;
  if (_lrInfoMap.count(l3::IdKey(router.id())) == 0) {
    HAVLO_LOG(kLogError, "%1: LR %2 not found in LR info map when updating ARP Limit", _name, l3::IdText(router.id()))
        .AddTag(l3::kErrMissing);
  }
  db::GlobalConfigMsg global;
  if (_l3Table) (void)_l3Table->GetGlobalConfig(&global);
  // Tunables in name order.
  std::map<std::string, uint32_t> tunables{{"isArpLimitOverridden", 0}, {"maxArpEntries", 0}};
  // The flag tells a router's own limit from an inherited one. With no router limit and a global
  // limit of 20000, the record carries 0 and 20000; with neither, 0 and 50000.
  tunables["isArpLimitOverridden"] = router.has_arp_limit() ? 1 : 0;
  if (router.has_arp_limit()) {
    tunables["maxArpEntries"] = router.arp_limit();
  } else if (global.has_l3_config() && global.l3_config().has_arp_limit()) {
    tunables["maxArpEntries"] = global.l3_config().arp_limit();
  } else {
    tunables["maxArpEntries"] = kDefaultArpLimit;
  }
  // Both keys are present from the start, so this is 8 + 68 * 2 = 144 bytes whichever limit was
  // chosen.
  const size_t length = 8 + kTunableSize * tunables.size();
  unsigned char* r = AllocKernelMsg(length);
  PutBe16(r, kItemTunableUpdate);
  PutBe16(r + 2, static_cast<uint16_t>(length));
  PutBe32(r + 4, router.qrt_id());
  unsigned char* e = r + 8;
  // The first name starts at byte 8 with its value at 72, the second at 76 with its value at 140.
  for (const auto& [name, value] : tunables) {
    PutText(e, kTunableNameSize, name);
    PutBe32(e + kTunableNameSize, value);
    e += kTunableSize;
  }
  HAVLO_LOG(kLogInfo, "QRTArpLimitAddPB2TLV qrtId %1, arpLimit %2, isOverridden %3", router.qrt_id(),
            tunables["maxArpEntries"], tunables["isArpLimitOverridden"]);
  AppendToBatch(r, batch);
}

}  // namespace Havlo
