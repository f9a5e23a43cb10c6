// The database client's staging of a first full sync: the updates of switches and switch ports,
// shaped as the road benchmark stores them and described as the server sends them, through
// MonitorUpdateCB and the barrier, on one thread. The handed-over transaction is freed outside
// the timing (the dispatcher does that in the agent). Logs at the agent's default level.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "cairndb/CairndbClient.h"
#include "platform/cairndb/ObjectRegistry.h"
#include "runtime/Logger.h"
#include "tools/cairndb/server/Change.h"

namespace {

namespace db = ostrad::xal::cairndb;

db::UuidMsg Id(uint64_t hi, uint64_t lo) {
  db::UuidMsg id;
  id.set_hi(hi);
  id.set_lo(lo);
  return id;
}

// Uses the server's own describing code, so the client sees updates in the form it gets from the
// server. The type must be a registered number that matches the message, since the result of Find
// is dereferenced directly: 1 for switches and 2 for ports here.
db::MonitorUpdateMsg Described(const google::protobuf::Message& object, uint32_t type) {
  db::MonitorUpdateMsg update;
  xal::cairndb::server::DescribeWhole(*xal::cairndb::ObjectRegistry::Instance().Find(type), nullptr, &object, &update);
  return update;
}

// One switch per 100 ports; every port as the road benchmark writes it.
std::vector<db::MonitorUpdateMsg> FullSync(int ports) {
  // Rounds up, so 250 ports get 3 switches and a single port still gets one. Zero ports give zero
  // switches, but then the port loop, with its modulo by switches, does not run.
  const int switches = (ports + 99) / 100;
  std::vector<db::MonitorUpdateMsg> updates;
  for (int i = 0; i < switches; ++i) {
    db::LogSwitchConfigMsg sw;
    *sw.mutable_id() = Id(0x4000, 0x8000000010000000ull + static_cast<uint64_t>(i));
    sw.set_vni(static_cast<uint32_t>(10000 + i));
    sw.set_replication_mode(2);
    sw.set_admin_state_up(true);
    updates.push_back(Described(sw, 1));
  }
  for (int i = 0; i < ports; ++i) {
    const uint32_t a = (i >> 8) & 0xFF, b = i & 0xFF, c = (i >> 16) & 0xFF;
    // The switch id below must be built by the same formula as in the loop above, or the port
    // would name a switch that is not in the list. Ports go round robin: with 100 switches, port
    // 205 is on switch 5.
    db::LogSwitchPortConfigMsg port;
    *port.mutable_id() = Id(0x4000, 0x8000000020000000ull + static_cast<uint64_t>(i));
    *port.mutable_switch_id() = Id(0x4000, 0x8000000010000000ull + static_cast<uint64_t>(i % switches));
    port.mutable_attachment()->mutable_vif()->set_vif_id("vif-" + std::to_string(i));
    port.set_admin_state_up(true);
    auto* mac = port.mutable_mac_management();
    mac->set_mac_learning(true);
    mac->set_mac_change_allowed(false);
    mac->set_mac_limit(4096);
    mac->set_mac_limit_policy(1);
    mac->set_unknown_unicast_flooding(true);
    const uint64_t macValue = 0x020000000000ull | (uint64_t{c} << 16) | (a << 8) | b;
    auto* v4 = port.add_address_bindings();
    v4->mutable_ip()->set_ipv4((10u << 24) | (c << 16) | (a << 8) | b);
    v4->mutable_mac()->set_mac(macValue);
    v4->set_vlan(0);
    auto* v6 = port.add_address_bindings();
    // The address is 16 raw bytes in network order, with the index in the last four: port 70000
    // gets 2001:db8::1:1170.
    std::string ipv6(16, '\0');
    ipv6[0] = 0x20, ipv6[1] = 0x01, ipv6[2] = 0x0d, ipv6[3] = static_cast<char>(0xb8);
    ipv6[12] = static_cast<char>(i >> 24), ipv6[13] = static_cast<char>(i >> 16);
    ipv6[14] = static_cast<char>(i >> 8), ipv6[15] = static_cast<char>(i);
    v6->mutable_ip()->set_ipv6(ipv6);
    v6->mutable_mac()->set_mac(macValue);
    v6->set_vlan(0);
    auto* tags = port.add_extra_configs();
    tags->set_key("com.ostrad.port.extraConfig.vm.tagset");
    tags->set_value("workload");
    auto* tier = port.add_extra_configs();
    tier->set_key("com.ostrad.port.extraConfig.vm.tagset1");
    tier->set_value("tier-" + std::to_string(i % 3));
    auto* tenant = port.mutable_tenant_context();
    tenant->set_org("org-" + std::to_string(i % 7));
    tenant->set_project("project-" + std::to_string(i % 50));
    // The VPC number equals the switch number, so ports of one switch share a VPC, while org and
    // project cycle on their own.
    tenant->set_vpc("vpc-" + std::to_string(i % switches));
    updates.push_back(Described(port, 2));
  }
  return updates;
}

void BM_FullSyncStaging(benchmark::State& state) {
  Havlo::Logger::logLevel = Havlo::kLogError;  // the agent's default level
  const std::vector<db::MonitorUpdateMsg> updates = FullSync(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    // A new queue and client each round make every pass a first full sync; a reused client would
    // already have seen these objects.
    auto queue = boost::shared_ptr<Havlo::DispatchQueue>(new Havlo::DispatchQueue());
    Havlo::CairndbClientSettings settings;
    settings.allocatorPad = nullptr;
    boost::intrusive_ptr<Havlo::CairndbClient> client(new Havlo::CairndbClient(queue, settings, nullptr));
    client->ChannelStatusChangeCB(true);
    state.ResumeTiming();
    for (const db::MonitorUpdateMsg& update : updates) client->MonitorUpdateCB(update);
    // The barrier ends the transaction and hands what was staged to the queue, so it belongs to
    // the measured time and must come before Pop.
    client->MonitorBarrierCB();
    state.PauseTiming();
    // The popped item is owned here and is freed by the reset below while the timer is paused.
    std::unique_ptr<Havlo::DispatchQueueItem> item(queue->Pop());
    // The null test must come first, as the second test reads through the item. It only shows that
    // config cache records arrived, not how many.
    if (!item || item->first[Havlo::CONFIGCACHE].empty()) state.SkipWithError("no transaction");
    item.reset();
    client.reset();
    state.ResumeTiming();
  }
  // Items are updates, switches included: 10000 ports make 10100 per iteration.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(updates.size()));
}

BENCHMARK(BM_FullSyncStaging)->ArgName("ports")->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
