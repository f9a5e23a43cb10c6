// IPFIX profiles from outside (profile-update records from the database, the collector
// profiles and port extra configs of the config cache) into the IPFIX observer, in
// length-prefixed pieces: a port's switch profile, the node's switch profile, the collector
// profile value, a port extra-config value. Every property 121 it produces must be the
// record's exact size for the port text (or the clear) with at most eight collectors, and the
// rule file must hold one rule per distinct port.
#include <boost/make_shared.hpp>
#include <cstdlib>
#include <memory>
#include <vector>

#include "cairndb/decoder/ConfigTypes.h"
#include "configapp/propconv/QVSPropConvertor.h"
#include "runtime/EventLoop.h"
#include "runtime/GlobalLock.h"
#include "tests/fuzz/support/FuzzSupport.h"
#include "tests/support/configapp/FakeConfigTable.h"
#include "tests/support/configapp/KcpCapture.h"
#include "trace/ipfix/IpfixApp.h"
#include "trace/ipfix/IpfixRecord.h"

namespace {

namespace db = ostrad::xal::cairndb;
using namespace Havlo;

const std::string kLs = "11111111-1111-4111-8111-111111111111";
const std::string kLsp = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
const std::string kCollector = "eeeeeeee-eeee-4eee-8eee-eeeeeeeeeeee";

// The fake cache, with the collector profile's value as the database sent it.
class Table : public test::FakeConfigTable {
 public:
  std::string collectorValue;
  bool GetPropertyValue(const db::UuidMsg& id, uint32_t type, std::string* value) override XAL_REQUIRES(processMutex) {
    if (type == Prop::IPFIX_COLLECTOR_PROFILE && Uuid(id).ToString() == kCollector) {
      *value = collectorValue;
      return true;
    }
    return FakeConfigTable::GetPropertyValue(id, type, value);
  }
};

void Check121(const test::RecordingSink& sink) {
  for (const auto& u : sink.PortUpdates())
    for (const auto& [entity, props] : u.entities)
      for (const auto& [type, value] : props) {
        if (type != ipfix::kPortIpfixProperty || value.empty()) continue;
        if (value.size() != ipfix::kRecordFixedSize + kLsp.size()) std::abort();
        if (static_cast<unsigned char>(value[13]) > ipfix::kCollectorSlots) std::abort();
        if (value.compare(ipfix::kRecordFixedSize, std::string::npos, kLsp) != 0) std::abort();
      }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::FuzzInit({.tempRoot = true});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> pieces;
  fuzz::ForEachLengthPrefixed(data, size, [&](const std::string& p) { pieces.push_back(p); });
  pieces.resize(4);

  Table table;
  table.collectorValue = pieces[2];
  test::RecordingSink sink;
  auto upm = boost::make_shared<xal::upm::UPMService>(nullptr);
  auto loop = EventLoop::Create();
  QVSPropConvertorDeps deps;
  deps.configTable = &table;
  deps.sink = &sink;
  deps.timerLoop = loop.get();
  deps.upmService = upm;
  deps.makeIpfixApp = [&](QVSPropConvertor& converter) {
    IpfixAppDeps d;
    d.observer.sink = &sink;
    d.observer.view = &table;
    d.observer.upm = upm;
    d.observer.converter = &converter;
    d.observer.enqueue = [](const boost::shared_ptr<WorkItem>&) { return true; };  // no host commands
    return IpfixApp::Create(std::move(d));
  };
  boost::intrusive_ptr<QVSPropConvertor> conv(new QVSPropConvertor(std::move(deps)));
  auto* app = dynamic_cast<IpfixApp*>(conv->GetIpfixApp().get());
  table.AddPort(kLsp, kLs, "vif-1", true);
  {
    GlobalLockGuard lock(*GlobalRecursiveMutex());
    conv->ProcessVifInfoUpdate({"vif-1", kLsp, "hs-1", "", 1}, OPERATION_UPDATE, true);
  }

  const std::string lspKey = test::FakeConfigTable::IdBytes(kLsp);
  auto publish = [&](int32_t entityType, const std::string& entityId, const std::string& bytes) {
    db::ProfileMsg profile;
    if (bytes.empty() || !profile.ParseFromString(bytes)) return;
    xal::upm::ProfileUpdate u;
    u.entityType = entityType;
    u.entityId = entityId;
    u.profiles.push_back(profile);
    u.profileType = 1;
    upm->Publish({u}, false);
  };
  publish(xal::upm::kEntityLogicalSwitchPort, lspKey, pieces[0]);
  std::list<CairnDBUpdateMsg> records{
      CairnDBUpdateMsg(ObjType::PROFILE, test::FakeConfigTable::IdBytes(kCollector), OPERATION_UPDATE,
                       Prop::IPFIX_COLLECTOR_PROFILE, pieces[2]),
      CairnDBUpdateMsg(ObjType::LOG_SWITCH_PORT_CONFIG, lspKey, OPERATION_UPDATE, Prop::LSP_EXTRA_CONFIGS, pieces[3]),
  };
  {
    GlobalLock lock(*GlobalRecursiveMutex());  // as the config cache delivers them
    app->Observer()->ProcessConfigDesiredStateUpdate(records, false);
  }
  std::list<xal::upm::ProfileUpdate> ports;
  upm->GetEffectiveProfiles(xal::upm::kEntityLogicalSwitchPort, 1, &ports);
  app->UpmCallback(xal::upm::kEntityLogicalSwitchPort, ports, false);
  publish(xal::upm::kEntityTransportNode, "", pieces[1]);
  app->UpmCallback(xal::upm::kEntityTransportNode, {}, false);
  Check121(sink);
  {
    GlobalLock lock(*GlobalRecursiveMutex());
    conv->Stop();
  }
  return 0;
}
