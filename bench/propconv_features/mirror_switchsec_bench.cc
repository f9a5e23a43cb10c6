// Port feature records of the property converter: the mirror session blob of one switch port
// (port property 81) for a logical-port session over several destination ports, its logical
// local SPAN form, and an L3SPAN (ERSPAN) session with filters; the switch-security record
// (port property 41) from a database value, whitelists of growing size.
#include <benchmark/benchmark.h>

#include <list>
#include <set>
#include <string>
#include <vector>

#include "configapp/propconv/mirror/MirrorBlob.h"
#include "configapp/propconv/switchsec/SwitchSecurity.h"
#include "ostrad/xal/cairndb.pb.h"
#include "runtime/Logger.h"

namespace Havlo {
namespace {

using namespace mirror;
namespace db = ostrad::xal::cairndb;

void Quiet() { Logger::logLevel.store(kLogError); }

std::string PortId(int n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "6f1c0d2e-4b1a-4e7f-9a0b-%012x", n);
  return buf;
}

// Two filters as a monitoring setup uses them: TCP 443 from two tenant subnets to anywhere,
// and UDP 4789 between two hosts.
std::vector<MirrorFilterSpec> TwoFilters() {
  MirrorFilterSpec web;
  web.srcIps = {{IpAddress::V4(0x0A010000u), 16}, {IpAddress::V4(0x0A020000u), 16}};
  web.dstPorts = PortRange{443, std::nullopt};
  web.ipProtocol = 6;
  MirrorFilterSpec vxlan;
  vxlan.srcIps = {{IpAddress::V4(0xC0A80A01u), std::nullopt}};
  vxlan.dstIps = {{IpAddress::V4(0xC0A80A02u), std::nullopt}};
  vxlan.dstPorts = PortRange{4789, 4790};
  vxlan.ipProtocol = 17;
  vxlan.filterAction = 1;
  return {web, vxlan};
}

// A logical-port session mirroring port 0 to `ports` destination ports, both directions.
PortMirrorSession LogicalPortSession(int ports, bool logicalLspan) {
  PortMirrorSession s;
  for (int i = 1; i <= ports; ++i) {
    LogicalPortSessionEntry e;
    e.sourcePortId = PortId(0);
    e.destinationPortId = PortId(i);
    e.snapLength = 128;
    e.logicalLspan = logicalLspan;
    e.destinationMacs = {Mac{0x00, 0x50, 0x56, 0x00, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)}};
    s.logicalPort.push_back(e);
  }
  s.filters = TwoFilters();
  return s;
}

void RunPortBlob(benchmark::State& state, const PortMirrorInputs& in, const MirrorContext& ctx, int64_t items) {
  Quiet();
  size_t bytes = 0, sessions = 0;
  for (auto _ : state) {
    const MirrorBlob blob = AssemblePortMirrorBlob(in, ctx);
    const std::string value = blob.Serialize();
    bytes = value.size();
    sessions = blob.SessionCount();
    benchmark::DoNotOptimize(value);
  }
  if (sessions == 0) state.SkipWithError("no mirror session built");
  state.SetItemsProcessed(state.iterations() * items);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["blob_bytes"] = static_cast<double>(bytes);
}

// Local port SPAN: every destination is a port the config cache knows.
void BM_LogicalPortSessionBlob(benchmark::State& state) {
  const int ports = static_cast<int>(state.range(0));
  const PortMirrorSession session = LogicalPortSession(ports, false);
  PortMirrorInputs in;
  in.portId = PortId(0);
  in.logicalPortSession = &session;
  MirrorContext ctx;
  ctx.isKnownPort = [](const std::string&) { return true; };
  RunPortBlob(state, in, ctx, ports);
}
BENCHMARK(BM_LogicalPortSessionBlob)->ArgName("dest_ports")->Arg(1)->Arg(4)->Arg(16)->Arg(64);

// Logical local SPAN: destinations on other hosts, reached by their MACs.
void BM_LogicalLocalSpanBlob(benchmark::State& state) {
  const int ports = static_cast<int>(state.range(0));
  const PortMirrorSession session = LogicalPortSession(ports, true);
  const std::set<std::string> local = {PortId(1)};  // one destination is on this host
  PortMirrorInputs in;
  in.portId = PortId(0);
  in.logicalPortSession = &session;
  MirrorContext ctx;
  ctx.isKnownPort = [&local](const std::string& id) { return local.count(id) > 0; };
  RunPortBlob(state, in, ctx, ports);
}
BENCHMARK(BM_LogicalLocalSpanBlob)->ArgName("dest_ports")->Arg(4)->Arg(16)->Arg(64);

// L3SPAN: ERSPAN type III to two collectors, `filters` filters of four addresses each; the port
// is also a destination of an RSPAN session and its switch carries the same L3SPAN.
void BM_L3SpanBlob(benchmark::State& state) {
  const int filters = static_cast<int>(state.range(0));
  PortMirrorSession l3;
  for (uint32_t collector : {0xAC100001u, 0xAC100002u}) {
    L3SpanEntry e;
    e.type = 3;
    e.sourcePortId = PortId(0);
    e.destination = IpAddress::V4(collector);
    e.key = 42;
    e.snapLength = 256;
    e.erspanId = 7;
    e.mirrorStack = 1;
    l3.l3span.push_back(e);
  }
  const std::vector<MirrorFilterSpec> two = TwoFilters();
  for (int i = 0; i < filters; ++i) {
    MirrorFilterSpec f = two[i % 2];
    f.dstIps.push_back({IpAddress::V4(0x0A640000u + static_cast<uint32_t>(i)), 24});
    f.srcIps.resize(2, {IpAddress::V4(0x0A030000u), 16});
    f.dstIps.resize(2, {IpAddress::V4(0x0A040000u), 16});
    l3.filters.push_back(f);
  }
  PortMirrorSession rspanDst;
  rspanDst.rspanDst = {{PortId(0), 3, 300, 0}};
  PortMirrorInputs in;
  in.portId = PortId(0);
  in.l3spanSession = &l3;
  in.rspanDstSessions = {{"rspan-dst-1", &rspanDst}};
  in.l3spanBySwitch = &l3;
  RunPortBlob(state, in, MirrorContext{}, filters);
}
BENCHMARK(BM_L3SpanBlob)->ArgName("filters")->Arg(1)->Arg(4)->Arg(16);

// ---- Switch security ----

// A port's LSP_SWITCH_SECURITY value: Lurewatch with `n` switch and `n` port whitelist
// entries (IPv4 and IPv6 in turn), BPDU filter with four exceptions, DHCP and RA guards and
// rate limits.
std::string SwitchSecurityValue(int n) {
  db::LogSwitchPortConfigMsg port;
  db::SwitchSecurityConfigMsg* s = port.mutable_switch_security();
  s->set_bpdu_filter(true);
  s->set_dhcp_server_block(true);
  s->set_dhcpv6_server_block(true);
  s->set_ra_guard(true);
  s->set_block_non_ip_traffic(true);
  s->mutable_rate_limits()->set_rx_broadcast(1000);
  s->mutable_rate_limits()->set_tx_broadcast(1000);
  s->mutable_rate_limits()->set_rx_multicast(5000);
  s->mutable_rate_limits()->set_tx_multicast(5000);
  for (int i = 0; i < 4; ++i) s->add_bpdu_exceptions()->mutable_mac()->set_mac(0x0180c2000000ull + i);
  db::LurewatchConfigMsg* l = s->mutable_lurewatch();
  l->set_switch_lurewatch_enabled(true);
  l->set_port_lurewatch_enabled(true);
  const std::string v6("\xfe\x80\0\0\0\0\0\0\x02\x50\x56\xff\xfe\0\0\x01", 16);
  for (int i = 0; i < n; ++i) {
    auto fill = [&](auto* w) {
      w->set_vlan(100 + i % 8);
      w->mutable_mac()->set_mac(0x005056000000ull + i);
      if (i % 2 == 0) {
        w->mutable_ip()->set_ipv4(0x0A000000u + i);
      } else {
        w->mutable_ip()->set_ipv6(v6);
        w->mutable_ip()->set_prefix_length(64);
      }
    };
    fill(l->add_switch_whitelist());
    fill(l->add_port_whitelist());
  }
  return port.SerializeAsString();
}

// The handler's whole work: the database value parsed, its settings read, properties 43 and 41 built.
void BM_SwitchSecurityUpdate(benchmark::State& state) {
  Quiet();
  const int n = static_cast<int>(state.range(0));
  const std::string value = SwitchSecurityValue(n);
  const std::string port = PortId(0);
  size_t recordBytes = 0;
  for (auto _ : state) {
    std::list<KCPProperty> props;
    if (!switchsec::SwitchSecurityUpdate(port, 1, value, &props)) state.SkipWithError("update refused");
    recordBytes = props.back().value.size();
    benchmark::DoNotOptimize(props);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["entries"] = 2.0 * n;
  state.counters["record_bytes"] = static_cast<double>(recordBytes);
}
BENCHMARK(BM_SwitchSecurityUpdate)->ArgName("whitelist")->Arg(0)->Arg(8)->Arg(64)->Arg(256);

// The record builder alone over an already read spec.
void BM_SwitchSecurityRecord(benchmark::State& state) {
  Quiet();
  const int n = static_cast<int>(state.range(0));
  db::LogSwitchPortConfigMsg port;
  if (!port.ParseFromString(SwitchSecurityValue(n))) state.SkipWithError("value does not parse");
  const switchsec::SwitchSecuritySpec spec = switchsec::FromMessage(port.switch_security());
  size_t bytes = 0;
  for (auto _ : state) {
    std::string record = switchsec::BuildSwitchSecurityRecord(spec);
    bytes = record.size();
    benchmark::DoNotOptimize(record);
  }
  state.SetItemsProcessed(state.iterations() * (2 * n + 1));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["record_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SwitchSecurityRecord)->ArgName("whitelist")->Arg(0)->Arg(8)->Arg(64)->Arg(256);

}  // namespace
}  // namespace Havlo

BENCHMARK_MAIN();
