// The SmartNIC fan-out of a SmartNIC host: the host's database objects through the decoder
// routes into the demultiplexer (switching, forwarding-table, transport-node, routing and group
// objects placed into card vdbs) and the backings (219) that open and close the card vdbs, and
// what each card writes into its vdb (VIF states, runtime statuses, L2 states and the rest) into
// the runtime-state multiplexer and the barrier tracker; then the CLI's lists of all of it.
//
// Input: records of a kind byte and its bytes. Kinds: 0 an update of the host's monitor (u16
// length, a serialised MonitorUpdateMsg), 1 its barrier, 2 an update of a card vdb (a u8 that
// picks vdb 2-5, then as kind 0), 3 a card vdb's barrier (a u8 as in 2), 4 the channel going
// down, 5 up.
#include <boost/make_shared.hpp>

#include "cairndb/CairndbClient.h"
#include "smartnic/SmartNic.h"
#include "tables/NodePersona.h"
#include "tests/fuzz/support/FuzzSupport.h"
#include "tests/support/smartnic/FakeSmartNicPeers.h"

namespace {

namespace db = ostrad::xal::cairndb;

// What the fan-out writes, read through and dropped.
class DroppingWriter : public Havlo::IFanoutWriter {
 public:
  void WriteMessageList(std::list<db::ModifyRequestMsg> msgs) override {
    for (const auto& m : msgs) bytes_ += m.ByteSizeLong();
  }
  void RegisterLattixVifMonitorCB() override {}
  void WriteProcessedBarrier(uint32_t verticalId, uint64_t barrierNum) override { bytes_ += verticalId + barrierNum; }
  void WriteRuntimeStatus(uint32_t, const std::vector<db::RealizationErrorMsg>& errors) override {
    for (const auto& e : errors) bytes_ += e.ByteSizeLong();
  }

 private:
  size_t bytes_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Havlo::fuzz::FuzzInit({.threads = true});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace Havlo;
  fuzz::InputReader in(data, size);
  auto library = boost::make_shared<test::FakeDbLibrary>();
  CairndbClientSettings settings;
  settings.persona = kPersonaSmartnicHost;
  settings.hostMgmtIp = "127.0.0.1";
  SmartNic* fanout = nullptr;
  settings.smartNicFactory = [&library, &fanout](const boost::shared_ptr<xal::cairndb::CairnDbClient>&,
                                                 uint32_t monitorId, CairndbClient&) {
    auto owner = boost::make_shared<SmartNic>(library, monitorId, std::make_unique<DroppingWriter>());
    fanout = owner.get();
    return boost::shared_ptr<SmartNicFanout>(owner);
  };
  auto queue = boost::make_shared<DispatchQueue>(DispatchQueue::kUnlimited, false, false);
  boost::intrusive_ptr<CairndbClient> client(new CairndbClient(queue, settings, nullptr));
  client->SetProcessExit([](int) {});
  while (!in.Empty()) {
    const uint8_t kind = in.U8() % 6;
    const uint16_t vdb = kind == 2 || kind == 3 ? static_cast<uint16_t>(2 + in.U8() % 4) : 0;
    db::MonitorUpdateMsg update;
    if (kind == 0 || kind == 2) (void)update.ParseFromString(in.Text16());
    const auto card = library->callbacks.find(vdb);
    switch (kind) {
      case 0: client->MonitorUpdateCB(update); break;
      case 1: client->MonitorBarrierCB(); break;
      case 2:
        if (card != library->callbacks.end()) card->second.first(update);
        break;
      case 3:
        if (card != library->callbacks.end()) card->second.second();
        break;
      default: client->ChannelStatusChangeCB(kind == 5); break;
    }
    // The decoders' transactions are the caches' business (cairndb_updates): dropped.
    while (queue->Size() != 0) {
      std::unique_ptr<DispatchQueueItem> item(queue->Pop());
      if (!item) break;
    }
  }
  if (fanout != nullptr) {
    std::list<DemuxNodeInfo> nodes;
    fanout->GetAllDemuxNodes(nodes);
    std::list<MuxInfo> rows;
    fanout->GetMuxConfigInfoList(rows);
    fanout->GetMuxL2InfoList(rows);
    std::list<std::string> vteps;
    fanout->GetMuxGlobalVtepList(vteps);
    std::list<HostSwitchMappingRow> mapping;
    fanout->GetHostSwitchMappingTable(mapping);
    std::list<RtfTableRow> rtf;
    fanout->GetRtfTable(rtf);
  }
  return 0;
}
