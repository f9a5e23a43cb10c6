// The daemon health service: answers the health agent's echo with the daemon's version.
//
// Contract: service "ostrad.xal.rpc.DaemonHealth", method "Echo" (HealthEchoRequestMsg ->
// HealthEchoResponseMsg carrying the version given at construction and the answering
// server's endpoint id). Any other method is answered UNIMPLEMENTED, a request that does not
// parse INVALID_ARGUMENT. Stateless after construction; safe on any thread.
#pragma once

#include "ostrad/xal.pb.h"
#include "platform/rpc/Service.h"

namespace xal {

class DaemonHealthService : public rpc::ServiceBase {
 public:
  static constexpr const char* kServiceName = "ostrad.xal.rpc.DaemonHealth";
  static constexpr const char* kEchoMethod = "Echo";

  explicit DaemonHealthService(const ostrad::xal::ProductVersionMsg& version) : version_(version) {}

  const char* service() const override { return kServiceName; }
  void Dispatch(const rpc::ServerContext& context, const std::string& method, const std::string& request,
                const rpc::CallHandle& call) override;

 private:
  const ostrad::xal::ProductVersionMsg version_;
};

}  // namespace xal
