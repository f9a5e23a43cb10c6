// The firewall's database objects (rules, sections, containers, config spans with their
// categories and buckets, context profiles, switch-port group relations, IP-reputation chunks,
// and the settings objects it reads) as the dispatcher hands the firewall message cache the
// records the decoders made of them, then the object cache built from the message cache as the
// firewall app does after each change, a kernel filter of port kLsp configured from it (its
// own and the shared address-set filter's command lists, evaluated on the firewall device) and
// the names of what the kernel then holds read back; ids, values and span contexts are the
// input's bytes.
//
// Input: transactions of a u8 (bit 0: a full sync) and the records of ReadUpdateRecords.
#include <boost/intrusive_ptr.hpp>
#include <boost/thread/mutex.hpp>

#include "dfw/DfwCache.h"
#include "dfw/DfwLogLevel.h"
#include "dfw/DfwMsgCache.h"
#include "dfw/DfwText.h"
#include "runtime/Logger.h"
#include "tests/fuzz/support/FuzzSupport.h"
#include "tests/fuzz/support/UpdateRecords.h"
#include "tests/support/dfw/FakeDfwOwner.h"
#include "tests/support/dfw/KernelFilters.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Havlo::fuzz::FuzzInit();
  Havlo::DfwLogLevel = Havlo::kLogTrace;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace Havlo;
  using namespace Havlo::fuzz;
  // Rule, section, container, config span, context profile, group relation, IP-reputation chunk,
  // then the settings objects.
  static const std::vector<uint32_t> kTypes{29, 30, 31, 32, 129, 130, 221, 136, 128, 195, 110, 5};
  InputReader in(data, size);
  DfwDataMutex mutex;
  boost::intrusive_ptr<test::FakeDfwOwner> owner(new test::FakeDfwOwner());
  boost::intrusive_ptr<DfwMsgCache> cache(new DfwMsgCache(&mutex, owner.get()));
  while (!in.Empty()) {
    const bool fullSync = in.U8() & 1;
    std::list<CairnDBUpdateMsg> records = ReadUpdateRecords(in, kTypes);
    cache->UpdateDesiredState(records, fullSync);
  }
  boost::intrusive_ptr<DfwCache> objects(new DfwCache(owner.get()));
  xal::LockGuard lock(mutex);
  objects->featureFlags = cache->featureFlags;
  if (!objects->BuildFromMessageCache(*cache)) return 0;
  // The switch port of the seeds' group relation (id {lo: 5}).
  const test::FreshDevice device;
  const DfwKernelFilterRecord filter = test::KernelFilter("nic-1", "ostrad-sfw", DfwUuidToString(0, 5), "vif-1");
  device->AddFilter(filter);
  qvs_port_ port;
  DfwFillFilterPort(filter, &port);
  for (bool shared : {false, true}) {
    bool applied = false;
    if (auto* list = objects->GetFilterConfig("vif-1", filter, &applied, shared, nullptr)) (void)device.Evaluate(list, port);
  }
  objects->GlobalContainerConfigEvaluated(device.Evaluate(objects->GetGlobalContainerConfig(),
                                                          DfwSharedAddrSetFilterPort()) == FW_STATUS_OK);
  std::set<std::string> names;
  (void)objects->GetKernelAddrSets(filter, names, false);
  (void)objects->GetKernelRuleSets(filter, names);
  (void)objects->GetUnreferencedSharedAddrSets(names);
  return 0;
}
