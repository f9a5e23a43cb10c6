#include "platform/rpc/LcpServices.h"

namespace ostrad::xal::lcp {

namespace {

using ::xal::rpc::AppStatus;

template <class Request, class Handler>
void Parse(const std::string& bytes, const ::xal::rpc::CallHandle& call, Handler handler) {
  Request request;
  if (!request.ParseFromString(bytes)) {
    call->Finish(AppStatus::INVALID_ARGUMENT("request does not parse"));
    return;
  }
  handler(request);
}

}  // namespace

void ConnectionMgmt::Service::Dispatch(const ::xal::rpc::ServerContext& context, const std::string& method,
                                       const std::string& request, const ::xal::rpc::CallHandle& call) {
  if (method == "Echo")
    return Parse<EchoMsg>(request, call, [&](const EchoMsg& r) { Echo(context, r, call); });
  if (method == "VersionCheck")
    return Parse<VersionRequestMsg>(request, call, [&](const VersionRequestMsg& r) { VersionCheck(context, r, call); });
  call->Finish(AppStatus::UNIMPLEMENTED("unknown method " + method));
}

void CifConfigService::Service::Dispatch(const ::xal::rpc::ServerContext& context, const std::string& method,
                                         const std::string& request, const ::xal::rpc::CallHandle& call) {
  if (method == "Session")
    return Parse<SessionRequestMsg>(request, call, [&](const SessionRequestMsg& r) { Session(context, r, call); });
  if (method == "Subscribe")
    return Parse<SubscribeRequestMsg>(request, call,
                                      [&](const SubscribeRequestMsg& r) { Subscribe(context, r, call); });
  call->Finish(AppStatus::UNIMPLEMENTED("unknown method " + method));
}

}  // namespace ostrad::xal::lcp
