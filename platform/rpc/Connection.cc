#include "platform/rpc/Connection.h"

#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "platform/rpc/Frame.h"
#include "platform/rpc/LibraryLog.h"

namespace xal::rpc {

Connection::Connection(boost::asio::ip::tcp::socket socket) : socket_(std::move(socket)) {
  boost::system::error_code ec;
  auto remote = socket_.remote_endpoint(ec);
  if (!ec && remote.address().is_v4()) {
    peerAddress_ = remote.address().to_string();
    peerPort_ = remote.port();
  }
}

Connection::~Connection() {
  boost::system::error_code ec;
  socket_.close(ec);
}

void Connection::Start(FrameHandler onFrame, CloseHandler onClose) {
  onFrame_ = std::move(onFrame);
  onClose_ = std::move(onClose);
  open_ = true;
  ReadHeader();
}

void Connection::ReadHeader() {
  auto self = shared_from_this();
  boost::asio::async_read(socket_, boost::asio::buffer(header_),
                          [self](const boost::system::error_code& ec, size_t) {
                            if (ec) return self->ReadFailed(ec);
                            uint32_t length = 0;
                            if (!DecodeFrameLength(self->header_, length))
                              return self->Fail("frame length", "out of range");
                            self->ReadBody(length);
                          });
}

void Connection::ReadBody(uint32_t length) {
  body_.resize(length);
  auto self = shared_from_this();
  boost::asio::async_read(socket_, boost::asio::buffer(body_),
                          [self](const boost::system::error_code& ec, size_t) {
                            if (ec) return self->ReadFailed(ec);
                            ostrad::xal::rpc::FrameMsg frame;
                            if (!frame.ParseFromArray(self->body_.data(), static_cast<int>(self->body_.size())) ||
                                !frame.has_kind() || !frame.has_call_id())
                              return self->Fail("frame", "not a call frame");
                            if (self->onFrame_) self->onFrame_(self, frame);
                            if (self->open_) self->ReadHeader();
                          });
}

bool Connection::Send(const ostrad::xal::rpc::FrameMsg& frame) {
  if (!open_) return false;
  std::string bytes = EncodeFrame(frame);
  if (bytes.empty()) {
    XAL_RPC_LOG(2, "RPC: frame of %zu bytes to %s dropped, above the frame limit", frame.ByteSizeLong(),
                peerAddress_.c_str());
    return false;
  }
  boost::asio::post(socket_.get_executor(),
                    [self = shared_from_this(), b = std::move(bytes)]() mutable { self->QueueWrite(std::move(b)); });
  return true;
}

void Connection::QueueWrite(std::string bytes) {
  if (!open_) return;
  writes_.push_back(std::move(bytes));
  if (writes_.size() == 1) WriteNext();
}

void Connection::WriteNext() {
  auto self = shared_from_this();
  boost::asio::async_write(socket_, boost::asio::buffer(writes_.front()),
                           [self](const boost::system::error_code& ec, size_t) {
                             if (ec) return self->Fail("write", ec.message());
                             self->writes_.pop_front();
                             if (!self->writes_.empty() && self->open_) self->WriteNext();
                           });
}

void Connection::ReadFailed(const boost::system::error_code& ec) {
  if (ec == boost::asio::error::eof || ec == boost::asio::error::operation_aborted) return Close();
  Fail("read", ec.message());
}

void Connection::Fail(const char* what, const std::string& detail) {
  if (open_) {
    XAL_RPC_LOG(3, "RPC: connection to %s:%u closed (%s: %s)", peerAddress_.c_str(), unsigned{peerPort_}, what,
                detail.c_str());
  }
  Close();
}

void Connection::Close() {
  open_ = false;
  boost::system::error_code ec;
  socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
  socket_.close(ec);
  if (!closeReported_ && onClose_) {
    closeReported_ = true;
    auto handler = std::move(onClose_);
    handler(shared_from_this());
  }
}

}  // namespace xal::rpc
