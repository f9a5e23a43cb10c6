// The kernel modules this simulator plays. A new module adds its registration here.
#include <mutex>

#include "tools/dpsim/Hlx7Module.h"
#include "tools/dpsim/IpDiscoveryModule.h"
#include "tools/dpsim/KcpModule.h"
#include "tools/dpsim/Module.h"
#include "tools/dpsim/LivetraceModule.h"
#include "tools/dpsim/PathsondeModule.h"
#include "tools/dpsim/PelqModule.h"
#include "tools/dpsim/QrtModule.h"
#include "tools/dpsim/QvsModule.h"
#include "tools/dpsim/SiModule.h"

namespace xal::dpsim {
namespace {

// Records what arrives and answers nothing; scripts add its behaviour.
class RawModule : public Module {};

}  // namespace

// Fills the registry that turns the module name of a channel spec into a factory. main calls it
// before reading its arguments, because the usage text they may trigger lists what is registered
// here.
void RegisterStandardModules() {
  static std::once_flag once;
  // Repeated calls register nothing twice, and a concurrent caller blocks until the first has
  // finished. If a registration throws, the flag stays unset and the next call runs the whole list
  // again from "raw".
  std::call_once(once, [] {
    // The return type is spelled out because the two returns, nullptr and a unique_ptr to
    // RawModule, differ in type and deduction would fail.
    ModuleRegistry::Register("raw", [](const std::string& options, std::string* error) -> std::unique_ptr<Module> {
      // A bare "--channel foo" arrives here with empty options through ChannelConfig's defaults
      // and is accepted; "foo=raw:x" carries the options "x" and is refused with this text.
      if (!options.empty()) {
        *error = "raw: takes no options";
        return nullptr;
      }
      return std::make_unique<RawModule>();
    }, "any channel: records what arrives and answers nothing; scripts add what it sends");
    // main's Usage splits this text on whitespace and wraps it again at 80 columns, so every
    // literal but the last must end in a space, or the words at the joint run together.
    ModuleRegistry::Register("kcp", KcpModule::Create,
                             "the switch module on the configuration channel, without state: answers each "
                             "session open and status query, sends the reports it is given");
    ModuleRegistry::Register("swsec", IpDiscoveryModule::Create,
                             "the switch-security module on the IP-discovery channel: takes guest bindings and "
                             "distributed DHCP messages, solicits the bindings of VIFs");
    // Plays the same channel as "kcp". Registration ties no module to a channel name, so the spec
    // decides: "foo=kcp" or "foo=qvs".
    ModuleRegistry::Register("qvs", QvsModule::Create,
                             "the switch module on the configuration channel, with state: VIF sessions, the "
                             "VIFs it holds, the ports, pyxnics, switches and lists the agent sends (statefile)");
    ModuleRegistry::Register("hlx7", Hlx7Module::Create,
                             "the overlay module on the overlay channel: mapping sessions, VNI joins and "
                             "instances, the agent's FIB, groups and routing domains, reports, queries and "
                             "tunnel-endpoint alarms (statefile)");
    // The longest name sets the usage text's name column: nine letters here and in "livetrace"
    // start each description after 2 + 9 + 2 = 13 characters.
    ModuleRegistry::Register("pathsonde", PathsondeModule::Create,
                             "the path-tracing module on the pathsonde channel: takes observation requests and the "
                             "INT setting, sends the observation records it is told to (emit, statefile)");
    ModuleRegistry::Register("livetrace", LivetraceModule::Create,
                             "the live-trace module on the live-trace channel: takes session creates and deletes, "
                             "sends the results, fragments, barriers and invalidations it is told to (emit, "
                             "captures, statefile); serves the datapath statistics device /dev/obsrvpyx "
                             "(counters)");
    ModuleRegistry::Register("pelq", PelqModule::Create,
                             "the firewall module on xal_pelq_pyxlink: serves the firewall device /dev/xal-pelq "
                             "and the packet-filter tables /dev/hkfilter, keeps a kernel filter per connected "
                             "VIF (filter), sends filter notifications, travant failures and flood-limit "
                             "reports (notify, travant, flood, statefile); answers which rule of a VIF's filter a packet "
                             "meets (verdict)");
    ModuleRegistry::Register("qrt", QrtModule::Create,
                             "the routing module on the routing channel: instances, LIFs, routes, ARP entries, "
                             "prefix lists and the agent's other records, instance and DAD reports (statefile)");
    ModuleRegistry::Register("si", SiModule::Create,
                             "the service-insertion module on xal_pelq_si_pyxlink: serves the service-insertion, "
                             "MAC-table and SPF devices, reports service-VM instance endpoints up, down or gone "
                             "(report, si-alarm, spf-alarm, statefile)");
  });
}

}  // namespace xal::dpsim
