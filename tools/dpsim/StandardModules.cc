// The kernel modules this simulator plays. A new module adds its registration here.
#include <mutex>

#include "tools/dpsim/IpDiscoveryModule.h"
#include "tools/dpsim/KcpModule.h"
#include "tools/dpsim/Module.h"
#include "tools/dpsim/QrtModule.h"
#include "tools/dpsim/QvsModule.h"

namespace xal::dpsim {
namespace {

// Records what arrives and answers nothing; scripts add its behaviour.
class RawModule : public Module {};

}  // namespace

void RegisterStandardModules() {
  static std::once_flag once;
  std::call_once(once, [] {
    ModuleRegistry::Register("raw", [](const std::string& options, std::string* error) -> std::unique_ptr<Module> {
      if (!options.empty()) {
        *error = "raw: takes no options";
        return nullptr;
      }
      return std::make_unique<RawModule>();
    });
    ModuleRegistry::Register("kcp", KcpModule::Create);
    ModuleRegistry::Register("swsec", IpDiscoveryModule::Create);
    ModuleRegistry::Register("qvs", QvsModule::Create);
    ModuleRegistry::Register("qrt", QrtModule::Create);
  });
}

}  // namespace xal::dpsim
