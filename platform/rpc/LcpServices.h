// The services of package ostrad.xal.lcp that container agents call: bases in the form the
// platform's generated code gives them, each dispatching its methods to virtual calls.
//
// Contract: as ServiceBase (Service.h). A request that does not parse is answered
// INVALID_ARGUMENT, an unknown method UNIMPLEMENTED, without reaching the derived class.
#pragma once

#include "ostrad/xal/lcp.pb.h"
#include "platform/rpc/Service.h"

namespace ostrad::xal::lcp {

struct ConnectionMgmt {
  static constexpr const char* kServiceName = "ostrad.xal.lcp.ConnectionMgmt";
  class Service : public ::xal::rpc::ServiceBase {
   public:
    const char* service() const override { return kServiceName; }
    ~Service() override = default;
    virtual void Echo(const ::xal::rpc::ServerContext& context, const EchoMsg& request,
                      const ::xal::rpc::CallHandle& call) = 0;
    virtual void VersionCheck(const ::xal::rpc::ServerContext& context, const VersionRequestMsg& request,
                              const ::xal::rpc::CallHandle& call) = 0;
    void Dispatch(const ::xal::rpc::ServerContext& context, const std::string& method, const std::string& request,
                  const ::xal::rpc::CallHandle& call) override;
  };
};

struct CifConfigService {
  static constexpr const char* kServiceName = "ostrad.xal.lcp.CifConfigService";
  class Service : public ::xal::rpc::ServiceBase {
   public:
    const char* service() const override { return kServiceName; }
    ~Service() override = default;
    virtual void Session(const ::xal::rpc::ServerContext& context, const SessionRequestMsg& request,
                         const ::xal::rpc::CallHandle& call) = 0;
    // A server stream: the call stays open for the messages written on it.
    virtual void Subscribe(const ::xal::rpc::ServerContext& context, const SubscribeRequestMsg& request,
                           const ::xal::rpc::CallHandle& call) = 0;
    void Dispatch(const ::xal::rpc::ServerContext& context, const std::string& method, const std::string& request,
                  const ::xal::rpc::CallHandle& call) override;
    bool IsServerStream(const std::string& method) const override { return method == "Subscribe"; }
  };
};

}  // namespace ostrad::xal::lcp
