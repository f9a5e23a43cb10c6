// IP discovery's byte work: a switch's DHCP options parsed to wire values (RFC 1035 compressed
// search domains, RFC 3442 classless routes), the distributed DHCP binding message of one
// port, and the datapath's discovered-binding reports turned into VIF_STATE runtime records.
#include <benchmark/benchmark.h>

#include <boost/intrusive_ptr.hpp>
#include <cstring>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

#include "configapp/ipdisc/DhcpOptions.h"
#include "configapp/ipdisc/IpDiscMessages.h"
#include "configapp/ipdisc/IpDiscovery.h"
#include "runtime/GlobalLock.h"
#include "runtime/Logger.h"

namespace Havlo {
namespace {

void Quiet() { Logger::logLevel.store(kLogError); }

// prefix + n, appended (gcc 12 -O3 flags `"literal" + std::string&&` with a false -Wrestrict).
std::string Named(const char* prefix, int n) {
  std::string s(prefix);
  s += std::to_string(n);
  return s;
}

std::string Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c) + "." + std::to_string(d);
}

// Search domains under a few shared parents, as tenants name them: "svc3.eu-west.corp.example.com".
std::vector<std::string> SearchDomains(int n) {
  static const char* const kParents[] = {"corp.example.com", "eu-west.corp.example.com", "lab.example.net"};
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(Named("svc", i) + "." + kParents[i % 3]);
  return out;
}

DhcpRouteList Routes(int n) {
  DhcpRouteList out;
  for (int i = 0; i < n; ++i) {
    const int len = 16 + i % 13;  // /16../28: 2 to 4 significant octets
    out.push_back({Ip(10, i / 256 % 256, i % 256, 0) + "/" + std::to_string(len), Ip(192, 168, 1, 1 + i % 250)});
  }
  out.push_back({"0.0.0.0/0", "192.168.1.254"});
  return out;
}

// A switch's options as operators set them: addressing, servers, lease times, MTU, names,
// `domains` search domains (119) and `routes` classless routes plus a default (121).
DdhcpOptions RealisticOptions(int domains, int routes) {
  DdhcpOptions o;
  auto add = [&o](uint32_t code, std::vector<std::string> values) { o.generic.push_back({code, std::move(values)}); };
  add(1, {"255.255.255.0"});
  add(3, {"192.168.1.1", "192.168.1.2"});
  add(6, {"10.10.0.53", "10.10.1.53", "10.10.2.53"});
  add(15, {"corp.example.com"});
  add(26, {"9000"});
  add(28, {"192.168.1.255"});
  add(42, {"10.10.0.123", "10.10.1.123"});
  add(51, {"86400"});
  add(58, {"43200"});
  add(59, {"75600"});
  add(66, {"tftp.corp.example.com"});
  add(67, {"pxelinux.0"});
  if (domains > 0) add(119, SearchDomains(domains));
  if (routes > 0) o.routes121 = Routes(routes);
  return o;
}

// The whole option set of one switch: per-op time of a config change, options per second.
void BM_DhcpOptionSet(benchmark::State& state) {
  Quiet();
  const DHCPOptions table;
  const DdhcpOptions options = RealisticOptions(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  DhcpOptionMap last;
  for (auto _ : state) {
    DhcpOptionMap map;
    table.ParseOptions(options, &map);
    benchmark::DoNotOptimize(map);
  }
  table.ParseOptions(options, &last);
  const size_t parsed = last.size();
  size_t bytes = 0;
  for (const auto& [code, v] : last) bytes += v.length;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * parsed));
  state.counters["options"] = static_cast<double>(parsed);
  state.counters["wire_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_DhcpOptionSet)->ArgNames({"domains", "routes"})->Args({0, 0})->Args({4, 4})->Args({16, 16})->Args({24, 29});

// One option alone, `items` names or routes in it: the parse loop and its wire length.
void RunSingleOption(benchmark::State& state, const DdhcpOptions& options, size_t items) {
  Quiet();
  const DHCPOptions table;
  uint8_t length = 0;
  for (auto _ : state) {
    DhcpOptionMap map;
    table.ParseOptions(options, &map);
    length = map.empty() ? 0 : map.begin()->second.length;
    benchmark::DoNotOptimize(map);
  }
  if (length == 0) state.SkipWithError("the option did not encode");
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(items));
  state.counters["wire_bytes"] = length;
}

// Option 119 alone: each name is compressed against every name before it.
void BM_DomainSearch119(benchmark::State& state) {
  DdhcpOptions options;
  options.generic.push_back({119u, SearchDomains(static_cast<int>(state.range(0)))});
  RunSingleOption(state, options, options.generic[0].values.size());
}
BENCHMARK(BM_DomainSearch119)->ArgName("domains")->Arg(2)->Arg(8)->Arg(16)->Arg(24);

// Option 121 alone: prefix and next hop of every route (plus a default route) parsed and packed.
void BM_ClasslessRoutes121(benchmark::State& state) {
  DdhcpOptions options;
  options.routes121 = Routes(static_cast<int>(state.range(0)));
  RunSingleOption(state, options, options.routes121->size());
}
BENCHMARK(BM_ClasslessRoutes121)->ArgName("routes")->Arg(1)->Arg(8)->Arg(29);

// The DDHCP binding message of one port (type 3, TLV 4) from a switch's parsed options; a
// switch change sends one per port.
void BM_DdhcpBindingMsg(benchmark::State& state) {
  Quiet();
  const DHCPOptions table;
  DhcpOptionMap map;
  table.ParseOptions(RealisticOptions(static_cast<int>(state.range(0)), static_cast<int>(state.range(0))), &map);
  const std::string port = "6f1c0d2e-4b1a-4e7f-9a0b-3c2d1e0f9a8b";
  const std::string hostSwitch = "50 1a 2b 3c 4d 5e 6f 70-81 92 a3 b4 c5 d6 e7 f8";
  size_t size = 0;
  for (auto _ : state) {
    MsgBytes m = BuildDdhcpBindingMsg(port, hostSwitch, map, 0xC0A8010Au, 0x005056aabbccULL);
    size = m.size();
    benchmark::DoNotOptimize(m);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  state.counters["options"] = static_cast<double>(map.size());
  state.counters["msg_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_DdhcpBindingMsg)->ArgName("domains_routes")->Arg(0)->Arg(8)->Arg(24);

// ---- Discovered bindings -> VIF_STATE ----

// The config app as IP discovery sees it: a port table by VIF id and runtime writes counted.
class CountingHost : public IpDiscoveryHost {
 public:
  std::optional<IpDiscPortInfo> PortByVif(const std::string& vifId) override {
    auto it = ports.find(vifId);
    if (it == ports.end()) return std::nullopt;
    return it->second;
  }
  std::optional<IpDiscPortInfo> PortByLsp(const std::string&) override { return std::nullopt; }
  std::vector<IpDiscPortInfo> PortsOfLs(const std::string&) override { return {}; }
  std::optional<std::string> DesiredProperty(uint32_t, const std::string&, uint32_t) override { return std::nullopt; }
  bool HasRuntimeEntry(uint32_t, const std::string&, uint32_t) override { return true; }
  std::vector<std::string> VifsWithDiscoveryMethod(uint32_t) override { return {}; }
  void UpdateRuntimeState(const std::list<CairnDBUpdateMsg>& records) override {
    written += records.size();
    for (const auto& r : records) bytes += r.propertyValue.size();
  }
  void OnIpDiscoveryUpdate(const std::list<CairnDBUpdateMsg>& records, bool) override { written += records.size(); }
  void QueryObjects(const std::list<ostrad::xal::cairndb::ObjectRequestMsg>&, QueryDone) override {}

  std::unordered_map<std::string, IpDiscPortInfo> ports;
  size_t written = 0;
  size_t bytes = 0;
};

// One IP-discovery property TLV of `n` 34-byte records: IPv4 (ARP/DHCP snooped) and IPv6 (ND).
std::vector<uint8_t> BindingTlv(int vif, int n) {
  std::vector<uint8_t> t(4 + 34 * static_cast<size_t>(n), 0);
  const size_t len = t.size();
  t[1] = 0x40;
  t[2] = static_cast<uint8_t>(len >> 8);
  t[3] = static_cast<uint8_t>(len);
  for (int i = 0; i < n; ++i) {
    uint8_t* r = t.data() + 4 + 34 * i;
    const bool v4 = i % 2 == 0;
    r[0] = v4 ? 1 : 0;
    if (v4) {
      r[1] = 10, r[2] = static_cast<uint8_t>(vif >> 8), r[3] = static_cast<uint8_t>(vif), r[4] = static_cast<uint8_t>(i);
    } else {
      r[1] = 0xfe, r[2] = 0x80, r[16] = static_cast<uint8_t>(i);
    }
    const uint64_t mac = 0x005056000000ull + static_cast<uint64_t>(vif);
    for (int k = 0; k < 6; ++k) r[17 + k] = static_cast<uint8_t>(mac >> (40 - 8 * k));
    r[23] = 0, r[24] = 100;
    r[25] = v4 ? 0x02 : 0x01;
    const uint64_t ts = 1700000000000ull + static_cast<uint64_t>(i);
    std::memcpy(r + 26, &ts, sizeof ts);
  }
  return t;
}

// A datapath report of `vifs` VIFs with `per` bindings each (every tenth VIF a container VIF,
// whose records go through the container fix-up) to VIF_STATE records.
void BM_DiscoveredBindingsToVifState(benchmark::State& state) {
  Quiet();
  const int vifs = static_cast<int>(state.range(0));
  const int per = static_cast<int>(state.range(1));
  CountingHost host;
  std::list<IpDiscEntry> entries;
  for (int v = 0; v < vifs; ++v) {
    const std::string id = Named("vif-", v);
    host.ports[id] = {id, "ls", "sw1", Named("p", v), Named("lsp", v),
                      static_cast<uint8_t>(v % 10 == 9 ? 3 : 0)};
    entries.push_back({id, {BindingTlv(v, per)}, OPERATION_UPDATE});
  }
  boost::intrusive_ptr<IpDiscovery> disc(new IpDiscovery(&host));
  {
    // Held across the loop: the config app holds it when it hands a datapath report on.
    GlobalLockGuard lock(*GlobalRecursiveMutex());
    for (auto _ : state) disc->ProcessIpDiscList(entries, false);
  }
  if (host.written == 0) state.SkipWithError("no VIF_STATE record written");
  state.SetItemsProcessed(state.iterations() * vifs);
  state.counters["bindings/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * vifs * per, benchmark::Counter::kIsRate);
  state.counters["record_bytes"] = static_cast<double>(host.bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DiscoveredBindingsToVifState)
    ->ArgNames({"vifs", "bindings"})
    ->Args({1, 1})
    ->Args({1, 8})
    ->Args({100, 2})
    ->Args({1000, 2})
    ->Args({1000, 8});

}  // namespace
}  // namespace Havlo

BENCHMARK_MAIN();
