// The firewall device's requests on its socket (platform/kdev/DeviceWire.h): the calls of
// FwDeviceCalls.h, each one request whose command is FW_Ioctl's command number for an ioctl and
// one of kFwRequest* for the library's other calls, answered by one reply whose result is the
// call's status (FW_Ioctl: its result, with the ioctl's errno).
//
// Request payloads (a port is its 100 bytes; texts, blobs and counts as DeviceWire.h writes
// them):
//   FW_Ioctl command       the 20-byte request header; u8 1 and the header's `length` bytes at
//                          `data`, or u8 0 when `data` is not set
//   kFwRequestOpen         text path
//   kFwRequestExportVersion, kFwRequestFastPath, kFwRequestSharedAddrSets, kFwRequestIdsMode,
//   kFwRequestOversubscription  port, u32 value
//   kFwRequestFlood        port, the 36-byte flood block     kFwRequestTimeout  port, 116 bytes
//   kFwRequestDns          port, u8 flag, u32 TTL            kFwRequestMac      port, 6 octets
//   kFwRequestActivate, kFwRequestCleanup  port
//   kFwRequestGetLibLevel  u32 component                     kFwRequestSetLibLevel  u32, u32
//   kFwRequestAddrSets, kFwRequestRuleSets  port, u8 FwCall (the count, list or stat list)
//   kFwRequestEvaluate     port, count, per command: u8 type, texts name, parent, u8 detach,
//                          texts layer 3, layer 2, u32 set type, count and texts (rules or
//                          elements), count and texts (references), u8 and u64 last modified,
//                          16-byte chunk id, i32 bucket, blob entries, u32 index, text refusal
// Reply payloads:
//   FW_Ioctl command       the 20-byte header and the payload as the device left them; for
//                          command 21 with a records buffer also a blob of that buffer
//   kFwRequestActivate     the 24-byte result      kFwRequestCleanup, kFwRequestGetLibLevel  u32
//   kFwRequestAddrSets     u32 extra, u8 unterminated, u8 repeat first (the lie), count, per
//                          set: text name, u8 container, u32 type, u32 elements, u32 anchor
//                          references, u64 last modified
//   kFwRequestRuleSets     the lie, count, texts
//   kFwRequestEvaluate     u32 failed, text why
//   others                 nothing
//
// Contract: FwDeviceClient is the library's side, one per process, thread-safe (its calls go
// one at a time on one connection). ServeFwDevice is the device's side: it reads a request
// only within its bytes and answers a malformed one with -1 and EINVAL (ioctls) or
// FW_STATUS_INVALID_ARG, touching nothing.
#pragma once

#include <atomic>
#include <string>

#include "platform/kdev/DeviceClient.h"
#include "platform/pelqfw/FwDeviceCalls.h"

namespace PelqFirewall {

class FwDevice;

enum : uint32_t {
  kFwRequestOpen = 0x100,
  kFwRequestExportVersion,
  kFwRequestFastPath,
  kFwRequestSharedAddrSets,
  kFwRequestIdsMode,
  kFwRequestOversubscription,
  kFwRequestFlood,
  kFwRequestTimeout,
  kFwRequestDns,
  kFwRequestMac,
  kFwRequestActivate,
  kFwRequestCleanup,
  kFwRequestGetLibLevel,
  kFwRequestSetLibLevel,
  kFwRequestAddrSets,
  kFwRequestRuleSets,
  kFwRequestEvaluate,
};

class FwDeviceClient final : public FwDeviceCalls {
 public:
  static FwDeviceClient& Instance();

  // Open also sets the device's path; until it is first called the path is $XAL_ROOT/dev/xal-pelq
  // as XAL_ROOT is at each call.
  FWStatus_t Open(const std::string& path) override;
  int Ioctl(uint32_t command, void* request) override;
  FWStatus_t SetExportVersion(const qvs_port_& port, uint32_t version) override;
  FWStatus_t SetFastPath(const qvs_port_& port, uint32_t flag) override;
  FWStatus_t SetSharedAddrSets(const qvs_port_& port, bool shared) override;
  FWStatus_t SetIdsMode(const qvs_port_& port, bool enable) override;
  FWStatus_t SetOversubscription(const qvs_port_& port, bool enable) override;
  FWStatus_t SetFloodCfg(const qvs_port_& port, const FWFloodCfg& cfg) override;
  FWStatus_t SetTimeout(const qvs_port_& port, const FWTimeoutCfg& cfg) override;
  FWStatus_t SetDnsConfigProfile(const qvs_port_& port, uint8_t flag, uint32_t ttl) override;
  FWStatus_t Activate(const qvs_port_& port, FwActivateResult* result) override;
  FWStatus_t CleanupShared(const qvs_port_& port, uint32_t* deleted) override;
  FWStatus_t SetMac(const qvs_port_& port, const FwMacAddr& mac) override;
  FWStatus_t GetLibLevel(uint32_t component, uint32_t* level) override;
  FWStatus_t SetLibLevel(uint32_t component, uint32_t level) override;
  FWStatus_t ListAddrSets(const qvs_port_& port, FwCall call, std::vector<FwListedSet>* out, FwListLie* lie) override;
  FWStatus_t ListRuleSets(const qvs_port_& port, FwCall call, std::vector<std::string>* out, FwListLie* lie) override;
  FwEvaluation Evaluate(const std::vector<FwEvalCommand>& commands, const qvs_port_& port) override;

 private:
  FwDeviceClient() = default;
  // Calls the device: false when no reply came (the transport's errno in *error).
  bool Call(uint32_t command, const xal::kdev::Bytes& payload, xal::kdev::Reply* reply, int* error);
  // A call whose reply payload `read` takes whole: the status, or FW_STATUS_NO_DEVICE when no
  // reply came or it was not one.
  template <class Read>
  FWStatus_t ReadingCall(uint32_t command, const xal::kdev::Bytes& payload, Read&& read);
  FWStatus_t StatusCall(uint32_t command, const xal::kdev::Bytes& payload);

  xal::kdev::SharedDevice device_;
  std::atomic<bool> opened_{false};  // the path is FW_Initialize's
};

// Answers one request with the device's model.
xal::kdev::Reply ServeFwDevice(FwDevice& device, const xal::kdev::Request& request);

}  // namespace PelqFirewall
