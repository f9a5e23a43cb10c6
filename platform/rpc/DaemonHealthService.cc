#include "platform/rpc/DaemonHealthService.h"

#include "ostrad/xal/rpc.pb.h"
#include "platform/rpc/LibraryLog.h"

namespace xal {

void DaemonHealthService::Dispatch(const rpc::ServerContext& context, const std::string& method,
                                   const std::string& request, const rpc::CallHandle& call) {
  if (method != kEchoMethod) {
    call->Finish(rpc::AppStatus::UNIMPLEMENTED("unknown method " + method));
    return;
  }
  ostrad::xal::rpc::HealthEchoRequestMsg echo;
  if (!echo.ParseFromString(request)) {
    call->Finish(rpc::AppStatus::INVALID_ARGUMENT("echo request does not parse"));
    return;
  }
  XAL_RPC_LOG(5, "RPC: health echo from %s (%s)", context.peerAddress.c_str(), echo.requester().c_str());
  ostrad::xal::rpc::HealthEchoResponseMsg reply;
  *reply.mutable_version() = version_;
  reply.set_endpoint_id(context.localEndpointId);
  call->Reply(reply);
}

}  // namespace xal
