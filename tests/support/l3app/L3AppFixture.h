// The routing app over real config and L3 caches, with its messages captured instead of sent
// and its database writes recorded; builders of the database objects and update records the
// caches receive.
//
// Contract: one fixture per test, single-threaded use by the test (the caches take the
// process-wide mutex themselves). The app observes both caches as start-up would have it do;
// its channel is never started. Header-only.
#pragma once

#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include "cairndb/decoder/ConfigTypes.h"
#include "cairndb/decoder/L3Types.h"
#include "l3app/L3AppImpl.h"
#include "l3app/QrtMessage.h"
#include "runtime/Logger.h"
#include "runtime/Uuid.h"
#include "statecache/StateCacheConfigTable.h"
#include "statecache/StateCacheL3Table.h"
#include "tests/support/dpsim/ExactBlock.h"
#include "tests/support/dpsim/MessageBytes.h"
#include "tests/support/l3app/L3AppImplTestPeer.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo::test {

namespace l3db = ostrad::xal::cairndb;

inline l3db::UuidMsg Id(const std::string& text) {
  l3db::UuidMsg id;
  StringToUuidMsg(text, id);
  return id;
}
inline std::string IdBytes(const std::string& text) { return Id(text).SerializeAsString(); }

// A record of a whole object (property 0).
inline CairnDBUpdateMsg ObjectRecord(uint32_t type, const std::string& idText, const google::protobuf::Message& value,
                                     uint32_t op = OPERATION_UPDATE) {
  return CairnDBUpdateMsg(type, IdBytes(idText), op, 0, value.SerializeAsString());
}
inline CairnDBUpdateMsg PropertyRecord(uint32_t type, const std::string& idText, uint32_t property,
                                       const google::protobuf::Message& value, uint32_t op = OPERATION_UPDATE) {
  return CairnDBUpdateMsg(type, IdBytes(idText), op, property, value.SerializeAsString());
}

inline l3db::LogRouterConfigMsg Router(const std::string& idText, uint32_t qrtId) {
  l3db::LogRouterConfigMsg m;
  *m.mutable_id() = Id(idText);
  m.set_qrt_id(qrtId);
  return m;
}

inline l3db::BarrierMsg Barrier(uint64_t n) {
  l3db::BarrierMsg b;
  *b.mutable_id() = Id("00000000-0000-0000-0000-0000000000b0");
  b.set_barrier_number(n);
  return b;
}
inline CairnDBUpdateMsg BarrierRecord(uint64_t n) {
  return ObjectRecord(L3::BARRIER, "00000000-0000-0000-0000-0000000000b0", Barrier(n));
}

inline CairnDBUpdateMsg ConfigObject(uint32_t type, const std::string& idText, uint32_t op = OPERATION_UPDATE) {
  return CairnDBUpdateMsg(type, IdBytes(idText), op, 0, "");
}

// The config-cache records of a logical switch: VNI (0: none), replication mode, transport
// binding (0: none), VLAN (0: none) and transport zone ("": none).
inline std::list<CairnDBUpdateMsg> SwitchRecords(const std::string& ls, uint32_t vni, uint32_t replication,
                                                 uint32_t binding, uint32_t vlan, const std::string& zone) {
  std::list<CairnDBUpdateMsg> r{ConfigObject(ObjType::LOG_SWITCH_CONFIG, ls)};
  const auto prop = [&](uint32_t property, const auto& set) {
    l3db::LogSwitchConfigMsg m;
    set(m);
    r.push_back(PropertyRecord(ObjType::LOG_SWITCH_CONFIG, ls, property, m));
  };
  if (vni) prop(Prop::LS_VNI, [&](auto& m) { m.set_vni(vni); });
  prop(Prop::LS_REPLICATION_MODE, [&](auto& m) { m.set_replication_mode(replication); });
  if (binding) prop(Prop::LS_TRANSPORT_BINDING, [&](auto& m) { m.set_transport_binding(binding); });
  if (vlan) prop(Prop::LS_VLAN, [&](auto& m) { m.set_vlan(vlan); });
  if (!zone.empty()) prop(Prop::LS_TRANSPORT_ZONE_ID, [&](auto& m) { *m.mutable_transport_zone_id() = Id(zone); });
  return r;
}

// A switch port on ls; with lrp, its link attachment to that router port.
inline l3db::LogSwitchPortConfigMsg LinkAttachment(const std::string& lrp) {
  l3db::LogSwitchPortConfigMsg m;
  if (!lrp.empty()) *m.mutable_attachment()->mutable_link()->mutable_link_id() = Id(lrp);
  return m;
}
inline std::list<CairnDBUpdateMsg> SwitchPortRecords(const std::string& lsp, const std::string& ls,
                                                     const std::string& lrp) {
  l3db::LogSwitchPortConfigMsg sw;
  *sw.mutable_switch_id() = Id(ls);
  return {ConfigObject(ObjType::LOG_SWITCH_PORT_CONFIG, lsp),
          PropertyRecord(ObjType::LOG_SWITCH_PORT_CONFIG, lsp, Prop::LSP_SWITCH_ID, sw),
          PropertyRecord(ObjType::LOG_SWITCH_PORT_CONFIG, lsp, Prop::LSP_ATTACHMENT, LinkAttachment(lrp))};
}

// The transport node with one transport switch (the QVS) holding the zones.
inline std::list<CairnDBUpdateMsg> TransportNodeRecords(const std::string& tn, const std::string& qvs,
                                                        const std::vector<std::string>& zones) {
  l3db::TransportNodeConfigMsg node;
  auto* sw = node.add_transport_switches();
  sw->set_host_switch_id(qvs);
  for (const auto& z : zones) *sw->add_transport_zone_ids() = Id(z);
  return {ConfigObject(ObjType::TRANSPORT_NODE_CONFIG, tn),
          PropertyRecord(ObjType::TRANSPORT_NODE_CONFIG, tn, Prop::TN_TRANSPORT_SWITCHES, node)};
}

inline l3db::LogRouterPortConfigMsg RouterPort(const std::string& lrp, const std::string& lr,
                                               const std::vector<std::pair<const char*, uint32_t>>& ipv4 = {}) {
  l3db::LogRouterPortConfigMsg p;
  *p.mutable_id() = Id(lrp);
  *p.mutable_log_router_id() = Id(lr);
  p.set_admin_state_up(true);
  p.mutable_attachment()->set_link_type(2);
  p.mutable_attachment()->set_mtu(1500);
  for (const auto& [text, len] : ipv4) {
    auto* s = p.add_subnets();
    unsigned a, b, c, d;
    std::sscanf(text, "%u.%u.%u.%u", &a, &b, &c, &d);
    s->add_ipv4(a << 24 | b << 16 | c << 8 | d);
    s->set_prefix_length(len);
  }
  return p;
}

inline uint32_t Ipv4(const char* text) {
  unsigned a, b, c, d;
  std::sscanf(text, "%u.%u.%u.%u", &a, &b, &c, &d);
  return a << 24 | b << 16 | c << 8 | d;
}

// The records of a FIB object as the decoder makes them for a new route.
inline std::list<CairnDBUpdateMsg> FibRecords(const std::string& fib, const std::string& lr, const char* prefix,
                                              uint32_t length, const std::vector<l3db::FibNextHopMsg>& nextHops,
                                              uint32_t op = OPERATION_UPDATE) {
  const bool add = op == OPERATION_UPDATE;
  l3db::UuidMsg router = Id(lr);
  l3db::IpPrefixMsg p;
  p.set_ipv4(Ipv4(prefix));
  p.set_prefix_length(length);
  std::list<CairnDBUpdateMsg> r{PropertyRecord(L3::FIB, fib, L3::L3_FIB_ROUTER_ID, router, op),
                                PropertyRecord(L3::FIB, fib, L3::L3_FIB_IP_PREFIX, p, op)};
  for (const auto& nh : nextHops)
    r.push_back(PropertyRecord(L3::FIB, fib, L3::L3_FIB_NEXT_HOP, nh, add ? OPERATION_APPEND : OPERATION_REMOVE));
  return r;
}
inline l3db::FibNextHopMsg NextHop(const char* ip, const std::string& egress = "") {
  l3db::FibNextHopMsg nh;
  nh.mutable_ip()->set_ipv4(Ipv4(ip));
  if (!egress.empty()) *nh.mutable_egress_interface() = Id(egress);
  return nh;
}

inline l3db::ArpEntryMsg ArpEntry(uint32_t ip, uint64_t mac) {
  l3db::ArpEntryMsg e;
  e.mutable_ip()->set_ipv4(ip);
  e.mutable_mac()->set_mac(mac);
  return e;
}
// The records of an ARP table of lrp with entries ip base+i, MAC 02:00:00:00:00:00+i.
inline std::list<CairnDBUpdateMsg> ArpTableRecords(const std::string& table, const std::string& lrp, size_t entries,
                                                   uint32_t base = Ipv4("10.0.0.1"), uint32_t op = OPERATION_UPDATE) {
  const bool add = op == OPERATION_UPDATE;
  std::list<CairnDBUpdateMsg> r{PropertyRecord(L3::ARP_TABLE_CONFIG, table, L3::L3_ARP_ROUTER_PORT_ID, Id(lrp), op)};
  for (size_t i = 0; i < entries; ++i)
    r.push_back(PropertyRecord(L3::ARP_TABLE_CONFIG, table, L3::L3_ARP_ENTRY,
                               ArpEntry(base + static_cast<uint32_t>(i), 0x020000000000ull + i),
                               add ? OPERATION_APPEND : OPERATION_REMOVE));
  return r;
}

// One readable word per message or UPDATE item sent, in order: "instance+ <qrt>",
// "instance- <qrt>", "sync-start", "sync-end", "fse", "flush-lif <qrt>", "flush-fib <qrt>",
// "lif+ <lrp>", "lif- <lrp>", "lif-end <qrt>", "route+ <a.b.c.d/n> <hops>", "route- <a.b.c.d/n>",
// "route6+ <n> <hops>", "route6- <n>", "route-end <qrt>", "tunables <qrt>", "global",
// "mcast-config <qrt> <status>", "mcast-route <qrt> <hops>", "be+ <lsp>", "be- <lsp>",
// "dad <lrp> <entries>", "nh <a.b.c.d/n> +<a> -<d>", "arp <lrp> -<d> +<a>", "prefix-list <index>",
// "item <type>" for others.
inline std::vector<std::string> Trace(const std::vector<Bytes>& sent) {
  std::vector<std::string> out;
  const auto text = [](const Bytes& b, size_t at, size_t width) {
    std::string s;
    for (size_t i = at; i < at + width && i < b.size() && b[i]; ++i) s.push_back(static_cast<char>(b[i]));
    return s;
  };
  const auto v4 = [](const uint8_t* p) {
    return std::to_string(p[0]) + "." + std::to_string(p[1]) + "." + std::to_string(p[2]) + "." + std::to_string(p[3]);
  };
  for (const Bytes& m : sent) {
    const uint16_t type = qrt::GetBe16(m.data());
    if (type == qrt::kMsgInstanceList) {
      out.push_back(std::string(m[5] == 1 ? "instance+ " : "instance- ") + std::to_string(qrt::GetBe32(&m[8])));
    } else if (type == qrt::kMsgInstanceSync) {
      out.push_back(m[4] == 0 ? "sync-start" : "sync-end");
    } else if (type == qrt::kMsgBridgeEndpointSync) {
      out.push_back(m[4] == 0 ? "bridge-sync-start" : "bridge-sync-end");
    } else if (type == qrt::kMsgFullSyncEnd) {
      out.push_back("fse");
    } else if (type == qrt::kMsgGenericFlush) {
      out.push_back(std::string(m[12] == qrt::kCmdAllLif ? "flush-lif " : "flush-fib ") +
                    std::to_string(qrt::GetBe32(&m[8])));
    } else if (type == qrt::kMsgUpdate) {
      for (size_t at = 4; at + 4 <= m.size();) {
        const uint16_t item = qrt::GetBe16(&m[at]);
        const uint16_t len = qrt::GetBe16(&m[at + 2]);
        if (len < 4) break;
        const uint8_t* p = &m[at];
        if (item == qrt::kItemLifUpdate && p[8] == 0 && p[9] == 0) {
          out.push_back("lif-end " + std::to_string(qrt::GetBe32(p + 4)));
        } else if (item == qrt::kItemLifUpdate) {
          out.push_back(std::string(p[8] ? "lif+ " : "lif- ") + text(m, at + 12, 64));
        } else if (item == qrt::kItemRouteUpdate && qrt::GetBe16(p + 8) == 0 && qrt::GetBe16(p + 10) == 0) {
          out.push_back("route-end " + std::to_string(qrt::GetBe32(p + 4)));
        } else if (item == qrt::kItemRouteUpdate && qrt::GetBe16(p + 10) == 1 && p[14] == qrt::kFamilyIpv6) {
          out.push_back("route6+ " + std::to_string(p[18]) + " " + std::to_string(p[42]));
        } else if (item == qrt::kItemRouteUpdate && qrt::GetBe16(p + 10) == 1) {
          out.push_back("route+ " + v4(p + 23) + "/" + std::to_string(p[18]) + " " + std::to_string(p[30]));
        } else if (item == qrt::kItemRouteUpdate && p[13] == qrt::kFamilyIpv6) {
          out.push_back("route6- " + std::to_string(p[15]));
        } else if (item == qrt::kItemRouteUpdate) {
          out.push_back("route- " + v4(p + 16) + "/" + std::to_string(p[15]));
        } else if (item == qrt::kItemRouteNextHopUpdate) {
          out.push_back("nh " + v4(p + 20) + "/" + std::to_string(p[15]) + " +" + std::to_string(p[16]) + " -" +
                        std::to_string(p[17]));
        } else if (item == qrt::kItemArpTableUpdate) {
          out.push_back("arp " + text(m, at + 8, 64) + " -" + std::to_string(qrt::GetBe16(p + 72)) + " +" +
                        std::to_string(qrt::GetBe16(p + 74)));
        } else if (item == qrt::kItemPrefixListUpdate) {
          out.push_back("prefix-list " + std::to_string(qrt::GetBe32(p + 68)));
        } else if (item == qrt::kItemTunableUpdate) {
          out.push_back("tunables " + std::to_string(qrt::GetBe32(p + 4)));
        } else if (item == qrt::kItemGlobalUpdate) {
          out.push_back("global");
        } else if (item == qrt::kItemMulticastUpdate) {
          out.push_back("mcast-config " + std::to_string(qrt::GetBe32(p + 52)) + " " + std::to_string(p[56]));
        } else if (item == qrt::kItemMulticastRoute) {
          out.push_back("mcast-route " + std::to_string(qrt::GetBe32(p + 4)) + " " + std::to_string(qrt::GetBe16(p + 8)));
        } else if (item == qrt::kItemBridgeEndpointAdd) {
          out.push_back("be+ " + text(m, at + 4, 64));
        } else if (item == qrt::kItemBridgeEndpointDelete) {
          out.push_back("be- " + text(m, at + 4, 64));
        } else if (item == qrt::kItemDadStatusUpdate) {
          out.push_back("dad " + text(m, at + 8, 64) + " " + std::to_string(p[72]));
        } else {
          out.push_back("item " + std::to_string(item));
        }
        at += len;
      }
    } else {
      out.push_back("msg " + std::to_string(type));
    }
  }
  return out;
}

// The UPDATE items of type itemType sent, in order.
inline std::vector<Bytes> Items(const std::vector<Bytes>& sent, uint16_t itemType) {
  std::vector<Bytes> out;
  for (const Bytes& m : sent) {
    if (qrt::GetBe16(m.data()) != qrt::kMsgUpdate) continue;
    for (size_t at = 4; at + 4 <= m.size();) {
      const uint16_t len = qrt::GetBe16(&m[at + 2]);
      if (len < 4 || at + len > m.size()) break;
      if (qrt::GetBe16(&m[at]) == itemType) out.emplace_back(m.begin() + at, m.begin() + at + len);
      at += len;
    }
  }
  return out;
}

class L3AppFixture : public ::testing::Test {
 protected:
  L3AppFixture() : savedLevel_(Logger::logLevel.exchange(kLogDebug)) {
    L3AppDatabase database;
    database.updateProcessedBarrier = [this](int32_t vertical, uint64_t n) { processed_.emplace_back(vertical, n); };
    database.putDadState = [this](const L3AppDatabase::DadState& m) { dadWrites_.emplace_back("put", m); };
    database.removeDadStateEntries = [this](const L3AppDatabase::DadState& m) {
      dadWrites_.emplace_back("remove", m);
    };
    database.deleteDadState = [this](const L3AppDatabase::DadState& m) { dadWrites_.emplace_back("delete", m); };
    app_ = new L3AppImpl(boost::property_tree::ptree(), config_.get(), l3_.get(), std::move(database));
    Peer().SetSender([this](const unsigned char* m) {
      sent_.emplace_back(m, m + qrt::GetBe16(m + 2));
      std::free(const_cast<unsigned char*>(m));
    });
    l3_->RegisterDesiredStateObserver(app_.get());
    for (ObjectType t : {ObjType::LOG_SWITCH_CONFIG, ObjType::LOG_SWITCH_PORT_CONFIG, ObjType::TRANSPORT_NODE_CONFIG})
      config_->RegisterDesiredStateObserver(t, app_.get());
  }
  ~L3AppFixture() override {
    l3_->UnregisterDesiredStateObserver(app_.get());
    config_->UnregisterDesiredStateObserver(app_.get());
    app_.reset();
    Logger::logLevel = savedLevel_;
  }

  // One L3 transaction through the cache.
  void Apply(std::list<CairnDBUpdateMsg> records, bool fullSync = false) {
    l3_->UpdateDesiredState(records, fullSync);
  }
  void ApplyConfig(std::list<CairnDBUpdateMsg> records, bool fullSync = false) {
    config_->UpdateDesiredState(records, fullSync);
  }
  // The first transaction runs the full sync; afterwards nothing is captured.
  void Prime() {
    Apply({BarrierRecord(1)});
    ApplyConfig({}, true);
    Clear();
  }
  void Clear() {
    sent_.clear();
    processed_.clear();
    dadWrites_.clear();
    log_.Clear();
  }
  // A copy of msg in a heap block of exactly its size, handed to the app as the channel would.
  void Deliver(const Bytes& msg) {
    ExactBlock block(msg);
    app_->OnReceive(block.data(), static_cast<int>(block.size()));
  }
  // The app's state and hooks.
  L3AppImplTestPeer Peer() const { return L3AppImplTestPeer(*app_); }

  LogCapture log_;
  boost::intrusive_ptr<StateCacheConfigTable> config_{new StateCacheConfigTable()};
  boost::intrusive_ptr<StateCacheL3Table> l3_{new StateCacheL3Table()};
  boost::intrusive_ptr<L3AppImpl> app_;
  std::vector<Bytes> sent_;
  std::vector<std::pair<int32_t, uint64_t>> processed_;
  std::vector<std::pair<std::string, L3AppDatabase::DadState>> dadWrites_;

 private:
  int32_t savedLevel_;
};

// One router (qrt 4097, its NDRA profile) with two admin-up ports A (10.0.0.1/24) and B
// (10.0.1.1/24), each linked from a port of the overlay switch (VNI 5001, replication 2, binding 1,
// zone Z), and the transport node whose switch "qvs-1" holds zone Z. Nothing is captured after
// the set-up.
class L3TopologyFixture : public L3AppFixture {
 protected:
  static inline const std::string kLs = "5e000000-0000-4000-8000-000000000001";
  static inline const std::string kZone = "20000000-0000-4000-8000-000000000001";
  static inline const std::string kTn = "70000000-0000-4000-8000-000000000001";
  static inline const std::string kLr = "11111111-1111-4111-8111-111111111111";
  static inline const std::string kNdra = "d0000000-0000-4000-8000-000000000001";
  static inline const std::string kLrpA = "aaaaaaaa-0000-4000-8000-00000000000a";
  static inline const std::string kLrpB = "aaaaaaaa-0000-4000-8000-00000000000b";
  static inline const std::string kLspA = "bbbbbbbb-0000-4000-8000-00000000000a";
  static inline const std::string kLspB = "bbbbbbbb-0000-4000-8000-00000000000b";
  static constexpr uint32_t kQrt = 4097;

  void SetUp() override {
    Prime();
    std::list<CairnDBUpdateMsg> config = SwitchRecords(kLs, 5001, 2, 1, 0, kZone);
    config.splice(config.end(), SwitchPortRecords(kLspA, kLs, kLrpA));
    config.splice(config.end(), SwitchPortRecords(kLspB, kLs, kLrpB));
    config.splice(config.end(), TransportNodeRecords(kTn, "qvs-1", {kZone}));
    ApplyConfig(config);
    l3db::NdraProfileConfigMsg ndra;
    *ndra.mutable_id() = Id(kNdra);
    auto router = Router(kLr, kQrt);
    *router.mutable_ndra_profile_id() = Id(kNdra);
    Apply({ObjectRecord(L3::NDRA_PROFILE_CONFIG, kNdra, ndra), ObjectRecord(L3::LOG_ROUTER_CONFIG, kLr, router),
           PutPort(PortA()), PutPort(PortB())});
    Clear();
  }

  static l3db::LogRouterPortConfigMsg PortA() { return RouterPort(kLrpA, kLr, {{"10.0.0.1", 24}}); }
  static l3db::LogRouterPortConfigMsg PortB() { return RouterPort(kLrpB, kLr, {{"10.0.1.1", 24}}); }
  static CairnDBUpdateMsg PutPort(const l3db::LogRouterPortConfigMsg& p, uint32_t op = OPERATION_UPDATE) {
    return ObjectRecord(L3::LOG_ROUTER_PORT_CONFIG, Uuid(p.id()).ToString(), p, op);
  }
  std::vector<std::string> Sent() const { return Trace(sent_); }
};

}  // namespace Havlo::test
