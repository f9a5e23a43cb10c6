// The kernel service-insertion module on the channel "xal_pelq_si_pyxlink" (module name "si"):
// it reports the instance endpoints of service VMs by VIF id, type 2 (the endpoint is down),
// 3 (up) and 4 (gone); each message is the 4-byte header and the VIF id with its NUL. It
// serves, under XAL_ROOT, the devices the service-insertion app calls: the service-insertion
// device "/dev/xal-pelq-si" (SI_Ioctl), the overlay module's MAC-table device and the SPF
// device, with the state of platform/pelqsi's kernel model (chain entries per policy, NSH
// entries, failed SPIs, the MAC table, the two failure indications).
//
// Settings (script "module <channel> ..." lines, control-socket "module" commands, or the
// channel's options separated by ','):
//   report up|down|delete <vif id>   sends that report now, or at the next connection
//   si-alarm <n>, spf-alarm <n>      the failure indication command 29 or ioctl 8195 reads
//   statefile <path>, statefile-interval <ms>, state <path>   the model's dump (StateFile)
//
// Contract: as every module, called on the simulator thread only; the model may be read from
// another thread (it has its own mutex).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/pelqsi/SiKernel.h"
#include "tools/dpsim/Module.h"

namespace xal::dpsim {

class SiModule : public Module {
 public:
  static constexpr unsigned kEndpointDown = 2;
  static constexpr unsigned kEndpointUp = 3;
  static constexpr unsigned kEndpointDeleted = 4;

  static std::unique_ptr<Module> Create(const std::string& options, std::string* error);
  ~SiModule() override { stateFile_.Flush(); }
  // One report: type, length, the id and its NUL.
  static Bytes Report(unsigned type, const std::string& vifId);

  void OnConnect(ChannelPort& port) override;
  void OnDisconnect(ChannelPort& port) override;
  bool Configure(const std::string& line, std::string* error) override;
  std::string Describe(const Bytes& msg) const override;
  std::vector<std::string> Devices() const override;
  kdev::Reply OnDeviceRequest(size_t device, const kdev::Request& request) override;
  StateFile::Clock::time_point WakeAt() const override { return stateFile_.Due(); }
  void OnWake() override { stateFile_.WriteIfDue(); }
  std::optional<std::string> CurrentState() const override { return kernel_.Dump(); }

  PelqSi::SiKernel& Kernel() { return kernel_; }

 private:
  ChannelPort* port_ = nullptr;
  std::vector<Bytes> pending_;
  PelqSi::SiKernel kernel_;
  StateFile stateFile_{[this] { return kernel_.Dump(); }};
};

}  // namespace xal::dpsim
