// The datapath simulator's devices: one opener's byte stream into the simulator's request reader
// and each request into the kernel module that serves the device (the firewall device and the
// packet-filter tables of the firewall module, the service-insertion, MAC-table and SPF devices
// of the service-insertion module, the statistics device of the live-trace module, the flow-cache
// device of the switch module), with the
// firewall module holding a filter, as the simulator hands them on. Every request's payload is
// a block of exactly its size; a reply must be a frame the wire allows.
//
// Input: byte 0 picks the device (modulo 7); byte 1 is the size of the pieces the stream
// arrives in (0: all at once); the rest is the stream.
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/kdev/DeviceWire.h"
#include "tests/fuzz/support/FuzzSupport.h"
#include "tools/dpsim/Module.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Havlo::fuzz::FuzzInit({.tempRoot = true});
  xal::dpsim::RegisterStandardModules();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  struct Device {
    const char* module;
    size_t index;
  };
  static const Device kDevices[] = {{"pelq", 0}, {"pelq", 1}, {"si", 0}, {"si", 1}, {"si", 2}, {"livetrace", 0}, {"qvs", 0}};
  const Device& device = kDevices[data[0] % 7];
  std::string error;
  std::unique_ptr<xal::dpsim::Module> module = xal::dpsim::ModuleRegistry::Create(device.module, "", &error);
  if (!module) std::abort();
  if (std::string(device.module) == "pelq" && !module->Configure("filter add vif-1 lsp-1 name=nic-1", &error))
    std::abort();
  if (std::string(device.module) == "livetrace" && !module->Configure("counters 9 0 vnic rx=1", &error)) std::abort();
  const size_t piece = data[1] == 0 ? size : data[1];
  xal::kdev::RequestReader reader;
  for (size_t at = 2; at < size && !reader.bad(); at += piece) {
    const size_t n = std::min(piece, size - at);
    Havlo::fuzz::HeapBytes bytes = Havlo::fuzz::HeapCopy(data + at, n);
    reader.Append(bytes.get(), n);
    while (std::optional<xal::kdev::Request> request = reader.Next()) {
      const xal::kdev::Reply reply = module->OnDeviceRequest(device.index, *request);
      if (reply.payload.size() > xal::kdev::kMaxPayload || (reply.result < 0 && reply.error == 0)) std::abort();
    }
  }
  (void)module->Describe({});
  return 0;
}
