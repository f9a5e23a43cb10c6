// Messages of the routing module's channel (UPDATE with instance reports and duplicate-address
// reports, the other types, unknown ones) as the channel hands them to the routing app, each in
// a block of exactly its size; what the app sends in answer (full syncs) is checked against its
// length field. The app runs over real config and L3 caches.
//
// Input: byte 0, bit 0: the caches hold one router (qrt 4097) with two router ports linked
// from ports of an overlay switch, and the transport node of that switch's zone; the rest is
// the channel's byte stream.
#include <boost/property_tree/ptree.hpp>
#include <cstdlib>

#include "l3app/L3AppImpl.h"
#include "l3app/QrtMessage.h"
#include "tests/fuzz/support/FuzzSupport.h"
#include "tests/support/l3app/L3AppFixture.h"

namespace {

using namespace Havlo;
using namespace Havlo::test;

const std::string kLs = "5e000000-0000-4000-8000-000000000001";
const std::string kZone = "20000000-0000-4000-8000-000000000001";
const std::string kLr = "11111111-1111-4111-8111-111111111111";
const std::string kNdra = "d0000000-0000-4000-8000-000000000001";
const std::string kLrpA = "aaaaaaaa-0000-4000-8000-00000000000a";
const std::string kLrpB = "aaaaaaaa-0000-4000-8000-00000000000b";

void Populate(StateCacheConfigTable& config, StateCacheL3Table& l3) {
  std::list<CairnDBUpdateMsg> first{BarrierRecord(1)};
  l3.UpdateDesiredState(first, false);
  std::list<CairnDBUpdateMsg> none;
  config.UpdateDesiredState(none, true);
  std::list<CairnDBUpdateMsg> c = SwitchRecords(kLs, 5001, 2, 1, 0, kZone);
  c.splice(c.end(), SwitchPortRecords("bbbbbbbb-0000-4000-8000-00000000000a", kLs, kLrpA));
  c.splice(c.end(), SwitchPortRecords("bbbbbbbb-0000-4000-8000-00000000000b", kLs, kLrpB));
  c.splice(c.end(), TransportNodeRecords("70000000-0000-4000-8000-000000000001", "qvs-1", {kZone}));
  config.UpdateDesiredState(c, false);
  l3db::NdraProfileConfigMsg ndra;
  *ndra.mutable_id() = Id(kNdra);
  auto router = Router(kLr, 4097);
  *router.mutable_ndra_profile_id() = Id(kNdra);
  auto portB = RouterPort(kLrpB, kLr, {{"10.0.1.1", 24}});
  auto* v6 = portB.add_subnets();
  v6->add_ipv6(std::string("\xfe\x80\0\0\0\0\0\0\0\0\0\0\0\0\0\x01", 16));
  v6->set_prefix_length(64);
  std::list<CairnDBUpdateMsg> r{
      ObjectRecord(L3::NDRA_PROFILE_CONFIG, kNdra, ndra), ObjectRecord(L3::LOG_ROUTER_CONFIG, kLr, router),
      ObjectRecord(L3::LOG_ROUTER_PORT_CONFIG, kLrpA, RouterPort(kLrpA, kLr, {{"10.0.0.1", 24}})),
      ObjectRecord(L3::LOG_ROUTER_PORT_CONFIG, kLrpB, portB)};
  r.splice(r.end(), FibRecords("f1000000-0000-4000-8000-000000000001", kLr, "192.168.0.0", 16, {NextHop("10.0.0.9", kLrpA)}));
  l3.UpdateDesiredState(r, false);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Havlo::fuzz::FuzzInit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  boost::intrusive_ptr<StateCacheConfigTable> config(new StateCacheConfigTable());
  boost::intrusive_ptr<StateCacheL3Table> l3(new StateCacheL3Table());
  L3AppDatabase database;
  database.updateProcessedBarrier = [](int32_t, uint64_t) {};
  database.putDadState = [](const L3AppDatabase::DadState&) {};
  database.removeDadStateEntries = [](const L3AppDatabase::DadState&) {};
  database.deleteDadState = [](const L3AppDatabase::DadState&) {};
  boost::intrusive_ptr<L3AppImpl> app(new L3AppImpl(boost::property_tree::ptree(), config.get(), l3.get(), database));
  L3AppImplTestPeer(*app).SetSender([](const unsigned char* m) {
    const size_t length = qrt::GetBe16(m + 2);
    if (length < qrt::kHeaderSize) std::abort();
    volatile unsigned char last = m[length - 1];  // ASan sees a block shorter than its length
    (void)last;
    std::free(const_cast<unsigned char*>(m));
  });
  l3->RegisterDesiredStateObserver(app.get());
  for (ObjectType t : {ObjType::LOG_SWITCH_CONFIG, ObjType::LOG_SWITCH_PORT_CONFIG, ObjType::TRANSPORT_NODE_CONFIG})
    config->RegisterDesiredStateObserver(t, app.get());
  if (data[0] & 1) Populate(*config, *l3);
  fuzz::ForEachKernelMessage(data + 1, size - 1, [&app](const unsigned char* msg, size_t len) {
    app->OnReceive(msg, static_cast<int>(len));
  });
  l3->UnregisterDesiredStateObserver(app.get());
  config->UnregisterDesiredStateObserver(app.get());
  return 0;
}
