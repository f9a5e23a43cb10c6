// A container agent in a guest, for tests: it listens at its link IP for the host's connection
// and then calls the host's services over it, through the platform's RPC library.
//
// Contract: one thread uses one guest; every call blocks up to its time-out.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "ostrad/xal/lcp.pb.h"
#include "platform/rpc/BlockingClient.h"
#include "platform/rpc/LcpServices.h"

namespace xal::Lattix::test {

class TestGuest {
 public:
  static constexpr std::chrono::milliseconds kTimeout{10000};

  // Listens at address:port (port 0: a free one, Port() tells it).
  TestGuest(const std::string& address, uint16_t port)
      : client_(xal::rpc::BlockingClient::Listening(xal::net::Endpoint(address, port), "guest")) {}
  bool Listening() const { return client_ != nullptr; }
  uint16_t Port() const { return client_->ListeningPort(); }

  xal::rpc::Status Accept() { return client_->Accept(kTimeout); }

  // The version message as the service builds it; without the text field when asked.
  static ostrad::xal::ProductVersionMsg Version(uint32_t major, uint32_t minor, bool withText = true) {
    ostrad::xal::ProductVersionMsg v;
    v.set_major_version(major);
    v.set_minor_version(minor);
    v.set_update_version(0);
    v.set_patch_version(0);
    if (withText) v.set_build_tag("0");
    v.set_build_number(0);
    return v;
  }
  xal::rpc::Status VersionCheck(const ostrad::xal::ProductVersionMsg& version,
                                ostrad::xal::lcp::VersionResponseMsg* reply) {
    ostrad::xal::lcp::VersionRequestMsg request;
    *request.mutable_version() = version;
    return client_->Call(ostrad::xal::lcp::ConnectionMgmt::kServiceName, "VersionCheck", request, reply, kTimeout);
  }
  xal::rpc::Status Echo(const std::string& text, std::string* answer) {
    ostrad::xal::lcp::EchoMsg request, reply;
    request.set_message(text);
    const auto status =
        client_->Call(ostrad::xal::lcp::ConnectionMgmt::kServiceName, "Echo", request, &reply, kTimeout);
    *answer = reply.message();
    return status;
  }
  xal::rpc::Status Session(std::string* clientKey) {
    ostrad::xal::lcp::SessionRequestMsg request;
    ostrad::xal::lcp::SessionResponseMsg reply;
    const auto status =
        client_->Call(ostrad::xal::lcp::CifConfigService::kServiceName, "Session", request, &reply, kTimeout);
    *clientKey = reply.client_key();
    return status;
  }
  // Opens the subscription stream; its call id (0 when the request did not go out).
  uint64_t Subscribe(const std::string& clientKey) {
    ostrad::xal::lcp::SubscribeRequestMsg request;
    request.set_client_key(clientKey);
    return client_->OpenStream(ostrad::xal::lcp::CifConfigService::kServiceName, "Subscribe", request, kTimeout);
  }
  xal::rpc::Status Next(uint64_t stream, ostrad::xal::lcp::CifConfigResponseMsg* message,
                        std::chrono::milliseconds timeout = kTimeout) {
    return client_->NextStreamMessage(stream, message, timeout);
  }

 private:
  std::unique_ptr<xal::rpc::BlockingClient> client_;
};

}  // namespace xal::Lattix::test
