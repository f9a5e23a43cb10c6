// The device model a stand-in's tests talk to. Built as usual, it is the process-wide
// in-process model (Model::Instance()). Built with XAL_TEST_DEVICE_SOCKET, the same tests go
// through the device's socket: the model is one of the test binary's own, and ServedDevice
// serves it at the device's path (the way the datapath simulator does), so that every call
// the tests make crosses the device wire both ways.
//
// Contract: header-only. The model lives for the process; a ServedDevice serves it while it
// lives (one per path at a time), its requests answered on the server's thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <type_traits>

#include "platform/kdev/DeviceWire.h"
#include "tests/support/kdev/DeviceServer.h"

namespace Havlo::test {

#ifdef XAL_TEST_DEVICE_SOCKET
inline constexpr bool kOverDeviceSocket = true;
#else
inline constexpr bool kOverDeviceSocket = false;
#endif

template <class Model>
Model& TestModel() {
  if constexpr (kOverDeviceSocket) {
    static Model* model = new Model();
    return *model;
  } else {
    return Model::Instance();
  }
}

// Serves the test model at `path` over the socket; nothing in process.
class ServedDevice {
 public:
  template <class Model>
  ServedDevice(const std::string& path, Model& model,
               std::type_identity_t<std::function<xal::kdev::Reply(Model&, const xal::kdev::Request&)>> serve) {
    if constexpr (kOverDeviceSocket) {
      server_ = std::make_unique<DeviceServer>(
          path, DeviceServer::Replying([&model, serve](const xal::kdev::Request& r) { return serve(model, r); }));
    }
  }
  bool Serving() const { return !kOverDeviceSocket || (server_ && server_->Listening()); }

 private:
  std::unique_ptr<DeviceServer> server_;
};

}  // namespace Havlo::test
