#include "l3app/MulticastRecords.h"

#include "l3app/L3Common.h"
#include "l3app/QrtMessage.h"
#include "link/KernelMsgAlloc.h"
#include "runtime/Logger.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;
using namespace qrt;
using namespace mcast;

namespace {

// The record of a router named name; the settings of mc when enabled (null when they are missing).
unsigned char* ConfigRecord(uint32_t qrtId, const std::string& name, bool enabled, const db::MulticastConfigMsg* mc,
                            const char* noIgmp, const char* noReplication) {
  if (enabled) {
    const std::string mcText = l3::IdText(mc->id());
    if (!mc->has_igmp()) {
      HAVLO_LOG(kLogInfo, noIgmp, mcText);
      return nullptr;
    }
    if (!mc->has_replication()) {
      HAVLO_LOG(kLogInfo, noReplication, mcText);
      return nullptr;
    }
  }
  unsigned char* r = AllocKernelMsg(kConfigSize);
  PutBe16(r, kItemMulticastUpdate);
  PutBe16(r + 2, kConfigSize);
  PutText(r + 4, 48, name);
  PutBe32(r + 52, qrtId);
  r[56] = enabled ? 1 : 0;
  if (!enabled) return r;
  const db::MulticastReplicationMsg& replication = mc->replication();
  if (replication.has_range()) {
    PutBe32(r + 57, replication.range().start_address());
    r[61] = static_cast<uint8_t>(replication.range().prefix_length());
  }
  const db::MulticastIgmpMsg& igmp = mc->igmp();
  PutBe16(r + 62, static_cast<uint16_t>(igmp.querier_interval()));
  PutBe16(r + 64, static_cast<uint16_t>(igmp.query_max_response_time()));
  PutBe16(r + 66, static_cast<uint16_t>(igmp.last_member_query_interval()));
  PutBe16(r + 68, static_cast<uint16_t>(igmp.robustness_variable()));
  return r;
}

}  // namespace

unsigned char* QRTMulticastConfigPB2TLV(uint32_t qrtId, const db::LogRouterConfigMsg& lr,
                                        const db::MulticastConfigMsg* mc) {
  const std::string name = l3::IdText(lr.has_multicast_router_id() ? lr.multicast_router_id() : lr.id());
  const bool enabled = lr.has_multicast_status() && lr.multicast_status() && mc != nullptr;
  return ConfigRecord(qrtId, name, enabled, mc, "multicast config update %1 without igmp config",
                      "multicast config update %1 without replication range");
}

unsigned char* QRTMulticastConfigGCPB2TLV(uint32_t qrtId, const db::MulticastConfigMsg& mc, bool routerEnabled) {
  const bool enabled = routerEnabled && mc.has_enabled() && mc.enabled();
  return ConfigRecord(qrtId, l3::IdText(mc.router_id()), enabled, &mc,
                      "multicast config update (GC) %1 without igmp config",
                      "multicast config update (GC) %1 without replication range");
}

unsigned char* QRTMulticastRouteAddPB2TLV(uint32_t qrtId, const db::MulticastStaticRouteMsg& route) {
  if (!route.prefix().has_address()) {
    HAVLO_LOG(kLogWarn, " QRTMulticastRouteAddPB2TLV, Received Route Update without any prefix, returning");
    return nullptr;
  }
  const uint32_t dest = route.prefix().address();
  const size_t n = static_cast<size_t>(route.next_hops_size());
  HAVLO_LOG(kLogInfo, " QRTMulticastRouteAddPB2TLV, Enter: qrtId: %1, destination: %2.%3.%4.%5/%6, num_next_hops: %7",
            qrtId, l3::Octet(dest, 0), l3::Octet(dest, 1), l3::Octet(dest, 2), l3::Octet(dest, 3),
            route.prefix().prefix_length(), n);
  if (dest != 0 || n == 0) return nullptr;
  const size_t length = kRouteHeadSize + 4 * n;
  if (length > kMaxItemLength) {
    RefuseRecord("QRTMulticastRouteAddPB2TLV", "multicast route " + l3::IdText(route.id()), "length", length,
                 kMaxItemLength);
    return nullptr;
  }
  unsigned char* r = AllocKernelMsg(length);
  PutBe16(r, kItemMulticastRoute);
  PutBe16(r + 2, static_cast<uint16_t>(length));
  PutBe32(r + 4, qrtId);
  PutBe16(r + 8, static_cast<uint16_t>(n));
  r[10] = kFamilyIpv4;
  unsigned char* e = r + kRouteHeadSize;
  for (const db::MulticastNextHopMsg& nh : route.next_hops()) {
    const uint32_t ip = nh.address();
    HAVLO_LOG(kLogInfo, "  next_hop_ip: %1.%2.%3.%4", l3::Octet(ip, 0), l3::Octet(ip, 1), l3::Octet(ip, 2),
              l3::Octet(ip, 3));
    PutBe32(e, ip);
    e += 4;
  }
  return r;
}

unsigned char* QRTMulticastRouteDelPB2TLV(uint32_t qrtId) {
  unsigned char* r = AllocKernelMsg(kRouteHeadSize);
  PutBe16(r, kItemMulticastRoute);
  PutBe16(r + 2, kRouteHeadSize);
  PutBe32(r + 4, qrtId);
  r[10] = kFamilyIpv4;
  return r;
}

}  // namespace Havlo
