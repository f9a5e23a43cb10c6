/*
 * Runs the read and write cycles of stream connections, over TCP or a Unix-domain socket. Reads
 * alternate between a fixed-size header and the payload length it announces, into one reused
 * buffer, and each complete frame is copied out and passed to the endpoint. Writes go through a
 * queue whose front is the one in progress. The virtual DoRead, DoWrite, IsOpen and Close choose
 * the socket, so UdsConnection shares the callbacks and the queue. Pending operations hold a
 * shared_ptr to the connection, which must therefore be owned by one before Start.
 */
#include "link/CommonConnection.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include "link/CommonLogGate.h"

namespace Common {

namespace {

using Lock = EndpointLock;

// The starting capacity must be above zero, or the loop would not end. From 64 with 200 needed it
// goes 128, 256.
size_t DoubledUntil(size_t capacity, size_t needed) {
  while (capacity < needed) capacity *= 2;
  return capacity;
}

}  // namespace

// ---- ReceiveBuffer ----

char* ReceiveBuffer::Ensure(size_t keep, size_t needed) {
  // Returns the place where the next read lands, just after the first keep bytes, which survive a
  // reallocation. The pointer holds only until the next call.
  if (!data_) {
    Resize(DoubledUntil(kMinCapacity, needed), 0);
  } else if (needed > capacity_) {
    Resize(DoubledUntil(capacity_, needed), keep);
  }
  // Gives memory back after a large frame. Growth by doubling ends below twice the need, so this
  // step never undoes the growth above. With 4096 held and 1000 needed, it shrinks to 1000, or to
  // kMinCapacity if that is larger.
  if (needed != 0 && capacity_ > 2 * needed && capacity_ > kMinCapacity) {
    const size_t smaller = std::max(needed, kMinCapacity);
    COMMON_LOG(kLogDebug, "Shrinking buffer size from %zu to %zu", capacity_, smaller);
    Resize(smaller, std::min(keep, smaller));
  }
  return data_.get() + keep;
}

void ReceiveBuffer::Resize(size_t capacity, size_t keep) {
  // Allocated before the old block is released, so a failed allocation leaves the buffer as it
  // was.
  std::unique_ptr<char[]> grown(new char[capacity]);
  if (keep != 0) std::memcpy(grown.get(), data_.get(), std::min(keep, capacity_));
  const bool growing = capacity > capacity_;
  data_ = std::move(grown);
  capacity_ = capacity;
  if (growing) COMMON_LOG(kLogDebug, "Buffer len changed size %zu", capacity_);
}

// ---- TcpConnection ----

template <class Socket>
void TcpConnection::StartRead(Socket& socket, size_t offset, size_t len) {
  // The buffer must not be resized while this read is pending, since the socket writes straight
  // into it; the callbacks keep to one read at a time. async_read completes only with all len
  // bytes or an error.
  char* at = buffer_.Ensure(offset, offset + len);
  boost::asio::async_read(socket, boost::asio::buffer(at, len),
                          [self = shared_from_this()](const boost::system::error_code& ec, size_t bytes) {
                            self->ReadCallback(ec, bytes);
                          });
}

template <class Socket>
void TcpConnection::StartWrite(Socket& socket, const std::string& msg) {
  // Asio does not copy the text, so msg must stay alive and in place until WriteCallback. The
  // callers pass the queue's front, which is popped only there.
  boost::asio::async_write(socket, boost::asio::buffer(msg),
                           [self = shared_from_this()](const boost::system::error_code& ec, size_t bytes) {
                             self->WriteCallback(ec, bytes);
                           });
}

TcpConnection::TcpConnection(boost::asio::io_context& io, TcpEndPoint* endpoint, EndpointMutex* mutex)
    : mutex_(mutex), endpoint_(endpoint), socket_(io), connId_(endpoint ? endpoint->NextConnectionId() : 0) {}

TcpConnection::~TcpConnection() = default;

int TcpConnection::NativeHandle() { return socket_.native_handle(); }

void TcpConnection::Start() {
  COMMON_LOG(kLogDebug, "%s start", ToString().c_str());
  {
    // ReadCallback takes this mutex before it looks at readingHeader_, so setting the flag after
    // starting the read is still in time. The lock is released before the endpoint is told.
    Lock lock(*mutex_);
    DoRead(0, HeaderLength());
    readingHeader_ = true;
  }
  if (endpoint_) endpoint_->NotifyConnectionStatus(shared_from_this(), true);
}

boost::asio::ip::tcp::endpoint TcpConnection::RemoteEndpoint() {
  boost::system::error_code ec;
  auto peer = socket_.remote_endpoint(ec);
  if (ec) throw boost::system::system_error(ec, "remote_endpoint");
  return peer;
}

bool TcpConnection::Available() {
  Lock lock(*mutex_);
  boost::system::error_code ec;
  const size_t n = socket_.available(ec);
  if (ec) throw boost::system::system_error(ec, "available");
  return n != 0;
}

bool TcpConnection::IsOpen() {
  Lock lock(*mutex_);
  return socket_.is_open();
}

void TcpConnection::Bind(const boost::asio::ip::tcp::endpoint& local, boost::system::error_code& ec) {
  socket_.bind(local, ec);
}

// The socket is opened for IPv4, so a local address given to Bind must be IPv4 too, and Open has
// to come before Bind.
void TcpConnection::Open(boost::system::error_code& ec) { socket_.open(boost::asio::ip::tcp::v4(), ec); }

std::string TcpConnection::ToString() {
  Lock lock(*mutex_);
  std::ostringstream os;
  // Endpoint lookups fail on a closed or unconnected socket; the error code leaves that part
  // blank, so logging works in any state.
  boost::system::error_code ec;
  os << "TcpConnection(" << connId_ << ")(remote=";
  const auto remote = socket_.remote_endpoint(ec);
  if (!ec) os << remote;
  os << ",local=";
  const auto local = socket_.local_endpoint(ec);
  if (!ec) os << local;
  os << "):";
  return os.str();
}

void TcpConnection::Close() {
  Lock lock(*mutex_);
  boost::system::error_code ignored;
  // Shutdown and cancel may fail when the peer has already gone, so only a failed close is thrown.
  // A pending read or write then completes with an error, and its callback reports the connection
  // down.
  socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
  socket_.cancel(ignored);
  boost::system::error_code ec;
  socket_.close(ec);
  if (ec) throw boost::system::system_error(ec, "close");
}

void TcpConnection::DoWrite(const std::string& msg) { StartWrite(socket_, msg); }

void TcpConnection::DoRead(size_t offset, size_t len) { StartRead(socket_, offset, len); }

void TcpConnection::Stop() {
  COMMON_LOG(kLogDebug, "%s Stop()", ToString().c_str());
  Lock lock(*mutex_);
  try {
    // Close locks the mutex again, which works because it is recursive. Its failure ends as a
    // warning, so callers need not catch it.
    Close();
  } catch (const boost::system::system_error& e) {
    COMMON_LOG(kLogWarn, "%s stop error %s", ToString().c_str(), e.code().message().c_str());
  }
}

void TcpConnection::Send(std::string msg) {
  Lock lock(*mutex_);
  if (!IsOpen()) return;
  sendQueue_.push_back(std::move(msg));
  // A size of 1 means the queue was empty and no write is running. Otherwise the message waits for
  // WriteCallback, because two overlapping async_write calls could mix their bytes. On a closed
  // connection the message is dropped silently.
  if (sendQueue_.size() == 1) DoWrite(sendQueue_.front());
}

void TcpConnection::NotifyDown() {
  if (endpoint_) endpoint_->NotifyConnectionStatus(shared_from_this(), false);
}

void TcpConnection::ReadCallback(const boost::system::error_code& ec, size_t bytes) {
  COMMON_LOG(kLogDebug, "%s%s error=%s, bytes=%lu", ToString().c_str(), "ReadCallback", ec.message().c_str(),
             static_cast<unsigned long>(bytes));
  // A connection can be closed after its read succeeded but before this callback runs, hence the
  // IsOpen test. No new read is started on this path, so the read cycle ends here.
  if (ec || !IsOpen()) {
    COMMON_LOG(kLogDebug, "%s read error %s", ToString().c_str(), ec.message().c_str());
    NotifyDown();
    return;
  }
  std::string frame;
  bool overLong = false;
  {
    Lock lock(*mutex_);
    const size_t h = HeaderLength();
    const char* b = buffer_.Data();
    if (readingHeader_) {
      // A probe is just a header with no payload after it, so readingHeader_ stays true and the
      // next header is read at once.
      if (endpoint_ && endpoint_->IsProbeEnabled() && IsProbe(b, h)) {
        endpoint_->ReceiveProbe(shared_from_this());
        DoRead(0, h);
        return;
      }
      const size_t p = PayloadLength(b, h);
      COMMON_LOG(kLogDebug, "%s%s expected payload size=%lu", ToString().c_str(), "ReadCallback",
                 static_cast<unsigned long>(p));
      // Checked before DoRead, so a length sent by the peer cannot make the buffer grow past the
      // limit. On the agent link 4194304 bytes pass and 4194305 close the connection.
      if (p > MaxPayloadLength()) {
        COMMON_LOG(kLogError, "%s payload size %lu exceeds the limit %lu, closing", ToString().c_str(),
                   static_cast<unsigned long>(p), static_cast<unsigned long>(MaxPayloadLength()));
        Stop();
        overLong = true;
      } else {
        readingHeader_ = false;
        // The payload goes in behind the header, which Ensure keeps. With a 6-byte header and 4
        // payload bytes, this reads 4 bytes at offset 6. A payload of 0 completes at once and
        // yields a frame of the header alone.
        DoRead(h, p);
        return;
      }
    } else {
      readingHeader_ = true;
      // The frame is copied before the next DoRead, which reuses the buffer from offset 0 and may
      // reallocate it without keeping its contents.
      frame.assign(b, h + PayloadLength(b, h));
      DoRead(0, h);
    }
  }
  if (overLong) {
    // No read is outstanding any more, so the down event is ours to report, outside the mutex:
    // a listener may wait there for a lock whose holder waits for the mutex (a reply in progress).
    NotifyDown();
    return;
  }
  // Delivered from the local copy after the lock above is released, with the next header read
  // already pending.
  if (endpoint_) endpoint_->OnMessage(connId_, frame.data(), frame.size());
}

void TcpConnection::WriteCallback(const boost::system::error_code& ec, size_t bytes) {
  COMMON_LOG(kLogDebug, "%s%s error=%s, bytes=%lu", ToString().c_str(), "WriteCallback", ec.message().c_str(),
             static_cast<unsigned long>(bytes));
  if (!ec && IsOpen()) {
    Lock lock(*mutex_);
    // The front is the message just written, and its storage had to last until now. With A and B
    // queued, this drops A and starts B.
    if (!sendQueue_.empty()) sendQueue_.pop_front();
    if (!sendQueue_.empty()) DoWrite(sendQueue_.front());
    return;
  }
  COMMON_LOG(kLogDebug, "%s write error %s", ToString().c_str(), ec.message().c_str());
  NotifyDown();
}

// ---- UdsConnection ----

UdsConnection::UdsConnection(boost::asio::io_context& io, TcpEndPoint* endpoint, EndpointMutex* mutex)
    : TcpConnection(io, endpoint, mutex), udsSocket_(io) {}

UdsConnection::~UdsConnection() = default;

int UdsConnection::NativeHandle() { return udsSocket_.native_handle(); }

bool UdsConnection::IsOpen() {
  Lock lock(*mutex_);
  return udsSocket_.is_open();
}

std::string UdsConnection::ToString() {
  Lock lock(*mutex_);
  boost::system::error_code ec;
  std::string text = "UdsConnection(" + std::to_string(connId_) + ")(remote=";
  // A peer that did not bind its socket has an empty path, so a blank remote is normal for
  // clients.
  const auto remote = udsSocket_.remote_endpoint(ec);
  if (!ec) text += remote.path();
  text += ",local=";
  const auto local = udsSocket_.local_endpoint(ec);
  if (!ec) text += local.path();
  return text + "):";
}

void UdsConnection::Close() {
  Lock lock(*mutex_);
  boost::system::error_code ignored;
  udsSocket_.cancel(ignored);
  boost::system::error_code ec;
  // As in the TCP version, only the close itself can throw; the cancelled operations report the
  // down event through their callbacks.
  udsSocket_.close(ec);
  if (ec) throw boost::system::system_error(ec, "close");
}

// The shared template gives this socket the same completion handling as TCP; only the socket
// differs.
void UdsConnection::DoWrite(const std::string& msg) { StartWrite(udsSocket_, msg); }

void UdsConnection::DoRead(size_t offset, size_t len) { StartRead(udsSocket_, offset, len); }

}  // namespace Common
