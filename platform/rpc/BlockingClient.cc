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
  if (acceptor_) return AppStatus::UNAVAILABLE("no peer connected to " + endpoint_.ToString());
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

Status BlockingClient::Send(const std::string& service, const std::string& method,
                            const google::protobuf::Message& request, uint64_t callId, Clock::time_point deadline) {
  ostrad::xal::rpc::FrameMsg frame;
  frame.set_kind(ostrad::xal::rpc::FrameMsg::REQUEST);
  frame.set_call_id(callId);
  frame.set_service(service);
  frame.set_method(method);
  if (!localEndpointId_.empty()) frame.set_endpoint_id(localEndpointId_);
  request.SerializeToString(frame.mutable_payload());
  const std::string bytes = EncodeFrame(frame);
  if (bytes.empty()) return AppStatus::INVALID_ARGUMENT("request above the frame limit");
  bool done = false;
  boost::system::error_code result;
  boost::asio::async_write(socket_, boost::asio::buffer(bytes), [&](const boost::system::error_code& ec, size_t) {
    result = ec;
    done = true;
  });
  if (!RunUntil([&] { return done; }, deadline)) {
    Disconnect();
    return AppStatus::DEADLINE_EXCEEDED(method + " on " + endpoint_.ToString() + " timed out");
  }
  if (result) {
    Disconnect();
    return AppStatus::UNAVAILABLE("connection to " + endpoint_.ToString() + " lost: " + result.message());
  }
  return Status::Ok();
}

Status BlockingClient::ReadFrame(ostrad::xal::rpc::FrameMsg* frame, Clock::time_point deadline) {
  bool done = false;
  std::string failure;
  unsigned char header[kFrameHeaderBytes];
  std::vector<char> body;
  boost::asio::async_read(socket_, boost::asio::buffer(header), [&](const boost::system::error_code& ec, size_t) {
    uint32_t length = 0;
    if (ec || !DecodeFrameLength(header, length)) {
      failure = ec ? ec.message() : std::string("bad frame length");
      done = true;
      return;
    }
    body.resize(length);
    boost::asio::async_read(socket_, boost::asio::buffer(body), [&](const boost::system::error_code& ec2, size_t) {
      if (ec2 || !frame->ParseFromArray(body.data(), static_cast<int>(body.size())))
        failure = ec2 ? ec2.message() : std::string("frame does not parse");
      done = true;
    });
  });
  if (!RunUntil([&] { return done; }, deadline)) {
    Disconnect();  // also completes the pending handlers before the locals go
    return AppStatus::DEADLINE_EXCEEDED("no answer from " + endpoint_.ToString() + " in time");
  }
  if (!failure.empty()) {
    Disconnect();
    return AppStatus::UNAVAILABLE("connection to " + endpoint_.ToString() + " lost: " + failure);
  }
  return Status::Ok();
}

Status BlockingClient::Call(const std::string& service, const std::string& method,
                            const google::protobuf::Message& request, google::protobuf::Message* reply,
                            std::chrono::milliseconds timeout, std::vector<std::string>* stream) {
  const auto deadline = Clock::now() + timeout;
  Status status = Connect(deadline);
  if (!status.ok()) return status;
  const uint64_t callId = nextCallId_++;
  status = Send(service, method, request, callId, deadline);
  if (!status.ok()) return status;
  ostrad::xal::rpc::FrameMsg answer;
  for (;;) {
    ostrad::xal::rpc::FrameMsg in;
    status = ReadFrame(&in, deadline);
    if (!status.ok()) {
      if (status.code == AppStatus::kDeadlineExceeded)
        return AppStatus::DEADLINE_EXCEEDED(method + " on " + endpoint_.ToString() + " timed out");
      return status;
    }
    if (in.call_id() == callId && in.kind() == ostrad::xal::rpc::FrameMsg::RESPONSE) {
      answer = std::move(in);
      break;
    }
    if (in.call_id() == callId && in.kind() == ostrad::xal::rpc::FrameMsg::STREAM_MESSAGE) {
      if (stream) stream->push_back(in.payload());
      continue;
    }
    auto open = pending_.find(in.call_id());
    if (open != pending_.end()) open->second.push_back(std::move(in));
  }
  Status result{answer.status_code(), answer.status_text()};
  if (result.ok() && reply != nullptr && !reply->ParseFromString(answer.payload()))
    return AppStatus::INTERNAL("answer to " + method + " does not parse");
  return result;
}

BlockingClient::BlockingClient(ListenTag, std::string localEndpointId)
    : localEndpointId_(std::move(localEndpointId)), socket_(io_) {}

std::unique_ptr<BlockingClient> BlockingClient::Listening(const net::Endpoint& listen, std::string localEndpointId) {
  std::unique_ptr<BlockingClient> client(new BlockingClient(ListenTag{}, std::move(localEndpointId)));
  boost::system::error_code ec;
  const tcp::endpoint ep(boost::asio::ip::make_address_v4(listen.address(), ec), listen.port());
  client->acceptor_ = std::make_unique<tcp::acceptor>(client->io_);
  if (!ec) client->acceptor_->open(tcp::v4(), ec);
  if (!ec) client->acceptor_->set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) client->acceptor_->bind(ep, ec);
  if (!ec) client->acceptor_->listen(tcp::socket::max_listen_connections, ec);
  if (ec) return nullptr;
  client->listenPort_ = client->acceptor_->local_endpoint(ec).port();
  client->endpoint_ = net::Endpoint(listen.address(), client->listenPort_);
  return client;
}

Status BlockingClient::Accept(std::chrono::milliseconds timeout) {
  if (!acceptor_) return AppStatus::INVALID_ARGUMENT("not a listening client");
  Disconnect();
  pending_.clear();
  bool done = false;
  boost::system::error_code result;
  acceptor_->async_accept(socket_, [&](const boost::system::error_code& ec) {
    result = ec;
    done = true;
  });
  if (!RunUntil([&] { return done; }, Clock::now() + timeout)) {
    boost::system::error_code ec;
    acceptor_->cancel(ec);
    io_.restart();
    io_.poll();
    return AppStatus::DEADLINE_EXCEEDED("no connection to " + endpoint_.ToString() + " in time");
  }
  if (result) return AppStatus::UNAVAILABLE("accept on " + endpoint_.ToString() + ": " + result.message());
  boost::system::error_code ec;
  socket_.set_option(tcp::no_delay(true), ec);
  return Status::Ok();
}

uint64_t BlockingClient::OpenStream(const std::string& service, const std::string& method,
                                    const google::protobuf::Message& request, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  if (!Connect(deadline).ok()) return 0;
  const uint64_t callId = nextCallId_++;
  if (!Send(service, method, request, callId, deadline).ok()) return 0;
  pending_[callId];
  return callId;
}

Status BlockingClient::NextStreamMessage(uint64_t callId, google::protobuf::Message* message,
                                         std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  auto take = [&](ostrad::xal::rpc::FrameMsg& frame) -> Status {
    if (frame.kind() == ostrad::xal::rpc::FrameMsg::RESPONSE) {
      pending_.erase(callId);
      return Status{frame.status_code(), frame.status_text()};
    }
    if (!message->ParseFromString(frame.payload())) return AppStatus::INTERNAL("stream message does not parse");
    return Status::Ok();
  };
  auto open = pending_.find(callId);
  if (open == pending_.end()) return AppStatus::NOT_FOUND("no open stream");
  if (!open->second.empty()) {
    ostrad::xal::rpc::FrameMsg frame = std::move(open->second.front());
    open->second.pop_front();
    return take(frame);
  }
  for (;;) {
    ostrad::xal::rpc::FrameMsg in;
    const Status status = ReadFrame(&in, deadline);
    if (!status.ok()) return status;
    if (in.call_id() == callId) return take(in);
    auto other = pending_.find(in.call_id());
    if (other != pending_.end()) other->second.push_back(std::move(in));
  }
}

}  // namespace xal::rpc
