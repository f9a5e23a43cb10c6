// Messages of the service-insertion channel (service-VM endpoint reports and anything else) as
// the channel hands them to the app: the whole input once as one message, whatever its header
// says, then the input as the channel frames it, each in a block of exactly its size. The
// channel has no session: every message is seen as it comes. A reported VIF id longer than the
// message's text aborts.
#include <boost/property_tree/ptree.hpp>
#include <cstdlib>

#include "siapp/SIAppImpl.h"
#include "tests/fuzz/support/FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Havlo::fuzz::FuzzInit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace Havlo;
  size_t limit = 0;
  SiAppDatabase database;
  database.putServiceVmStatus = [&limit](const std::string& vif, bool) {
    if (vif.size() > limit) std::abort();
  };
  database.deleteServiceVmStatus = [&limit](const std::string& vif) {
    if (vif.size() > limit) std::abort();
  };
  boost::intrusive_ptr<SIAppImpl> app(new SIAppImpl(boost::property_tree::ptree(), nullptr, nullptr, database));
  {
    fuzz::HeapBytes whole = fuzz::HeapCopy(data, size);
    limit = size >= 4 ? size - 4 : 0;
    app->DataplanePktHandler(whole.get(), static_cast<int>(size));
  }
  fuzz::ForEachKernelMessage(data, size, [&](const unsigned char* msg, size_t len) {
    limit = len >= 4 ? len - 4 : 0;
    app->DataplanePktHandler(msg, static_cast<int>(len));
  });
  return 0;
}
