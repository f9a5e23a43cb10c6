#include "platform/rpc/BlockingClient.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "ostrad/xal/rpc.pb.h"
#include "platform/rpc/Frame.h"

namespace xal::rpc {

using boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;

BlockingClient::BlockingClient(net::Endpoint endpoint, std::string localEndpointId, net::ConnectionOptions options)
    : endpoint_(std::move(endpoint)),
      localEndpointId_(std::move(localEndpointId)),
      options_(std::move(options)),
      socket_(io_) {}

BlockingClient::~BlockingClient() { Disconnect(); }

template <class Done>
bool BlockingClient::RunUntil(Done done, Clock::time_point deadline) {
  io_.restart();
  while (!done()) {
    const auto now = Clock::now();
    if (now >= deadline) return false;
    io_.run_one_for(deadline - now);
  }
  return true;
}

void BlockingClient::Disconnect() {
  boost::system::error_code ec;
  socket_.close(ec);
  // Let cancelled operations complete so their handlers do not outlive this call.
  io_.restart();
  io_.poll();
}

Status BlockingClient::Connect(Clock::time_point deadline) {
  if (socket_.is_open()) return Status::Ok();
  boost::system::error_code ec;
  const tcp::endpoint target(boost::asio::ip::make_address_v4(endpoint_.address(), ec), endpoint_.port());
  if (ec) return AppStatus::INVALID_ARGUMENT("bad endpoint " + endpoint_.ToString());
  if (options_.connectTimeoutMs != 0)
    deadline = std::min(deadline, Clock::now() + std::chrono::milliseconds(options_.connectTimeoutMs));
  bool done = false;
  boost::system::error_code result;
  socket_.async_connect(target, [&](const boost::system::error_code& e) {
    result = e;
    done = true;
  });
  if (!RunUntil([&] { return done; }, deadline)) {
    Disconnect();
    return AppStatus::UNAVAILABLE("connect to " + endpoint_.ToString() + " timed out");
  }
  if (result) {
    Disconnect();
    return AppStatus::UNAVAILABLE("connect to " + endpoint_.ToString() + ": " + result.message());
  }
  socket_.set_option(tcp::no_delay(true), ec);
  if (options_.keepaliveEnable) {
    socket_.set_option(boost::asio::socket_base::keep_alive(true), ec);
    const int fd = socket_.native_handle();
    auto setInt = [fd](int opt, uint32_t v) {
      if (v == 0) return;
      const int value = static_cast<int>(v);
      ::setsockopt(fd, IPPROTO_TCP, opt, &value, sizeof(value));
    };
    setInt(TCP_KEEPIDLE, options_.keepaliveIdleSec);
    setInt(TCP_KEEPINTVL, options_.keepaliveIntervalSec);
    setInt(TCP_KEEPCNT, options_.keepaliveProbes);
  }
  return Status::Ok();
}

Status BlockingClient::Call(const std::string& service, const std::string& method,
                            const google::protobuf::Message& request, google::protobuf::Message* reply,
                            std::chrono::milliseconds timeout, std::vector<std::string>* stream) {
  const auto deadline = Clock::now() + timeout;
  Status status = Connect(deadline);
  if (!status.ok()) return status;

  ostrad::xal::rpc::FrameMsg frame;
  frame.set_kind(ostrad::xal::rpc::FrameMsg::REQUEST);
  const uint64_t callId = nextCallId_++;
  frame.set_call_id(callId);
  frame.set_service(service);
  frame.set_method(method);
  if (!localEndpointId_.empty()) frame.set_endpoint_id(localEndpointId_);
  request.SerializeToString(frame.mutable_payload());
  const std::string bytes = EncodeFrame(frame);
  if (bytes.empty()) return AppStatus::INVALID_ARGUMENT("request above the frame limit");

  // Write the request, then read frames until the answer to this call.
  bool failed = false;
  bool answered = false;
  std::string failure;
  unsigned char header[kFrameHeaderBytes];
  std::vector<char> body;
  ostrad::xal::rpc::FrameMsg answer;
  std::function<void()> readNext = [&]() {
    boost::asio::async_read(socket_, boost::asio::buffer(header), [&](const boost::system::error_code& ec, size_t) {
      uint32_t length = 0;
      if (ec || !DecodeFrameLength(header, length)) {
        failed = true;
        failure = ec ? ec.message() : std::string("bad frame length");
        return;
      }
      body.resize(length);
      boost::asio::async_read(socket_, boost::asio::buffer(body), [&](const boost::system::error_code& ec2, size_t) {
        ostrad::xal::rpc::FrameMsg in;
        if (ec2 || !in.ParseFromArray(body.data(), static_cast<int>(body.size()))) {
          failed = true;
          failure = ec2 ? ec2.message() : std::string("frame does not parse");
          return;
        }
        if (in.call_id() == callId && in.kind() == ostrad::xal::rpc::FrameMsg::RESPONSE) {
          answer = std::move(in);
          answered = true;
          return;
        }
        if (in.call_id() == callId && in.kind() == ostrad::xal::rpc::FrameMsg::STREAM_MESSAGE && stream)
          stream->push_back(in.payload());
        readNext();
      });
    });
  };
  boost::asio::async_write(socket_, boost::asio::buffer(bytes), [&](const boost::system::error_code& ec, size_t) {
    if (ec) {
      failed = true;
      failure = ec.message();
    }
  });
  readNext();
  const bool inTime = RunUntil([&] { return answered || failed; }, deadline);
  if (!inTime || failed) {
    Disconnect();  // also completes the pending handlers before the locals go
    if (!inTime) return AppStatus::DEADLINE_EXCEEDED(method + " on " + endpoint_.ToString() + " timed out");
    return AppStatus::UNAVAILABLE("connection to " + endpoint_.ToString() + " lost: " + failure);
  }
  // The write has completed (the answer came after it); run what is left of its handler.
  io_.restart();
  io_.poll();
  Status result{answer.status_code(), answer.status_text()};
  if (result.ok() && reply != nullptr && !reply->ParseFromString(answer.payload()))
    return AppStatus::INTERNAL("answer to " + method + " does not parse");
  return result;
}

}  // namespace xal::rpc
