// The Unix-socket link of a local client kind: a stream-socket server on the kind's socket path
// (under XAL_ROOT) whose frames are a 4-byte payload length in host byte order and the payload.
// It knows the connections that have sent a frame, hands each payload to its message adapter and
// sends the adapter's answers.
//
// Contract: create with Create (held by a boost::shared_ptr). The event loop runs on the link's
// own thread from construction; Start listens, Stop (never on the link's thread) closes the
// server and joins the thread. The adapter is called on the link's thread without the link's
// mutex; Send and Close may be called from any thread. A connection that has sent a frame and
// goes down, whoever closed it, is reported to the adapter once (ClearConnection). A header announcing a negative length or
// more than kMaxPayloadLength bytes closes that connection only.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/thread.hpp>

#include "lattix/LattixGlobalLock.h"
#include "link/CommonConnection.h"
#include "link/CommonSocket.h"
#include "platform/xallog/ThreadAnnotations.h"

namespace Common {
class UdsServer;
}

namespace xal::Lattix {

class MessageAdapter;

class UdsServerConnection : public Common::UdsConnection {
 public:
  static constexpr size_t kHeaderLength = 4;
  // Largest payload a local client may send: its requests are a few hundred bytes.
  static constexpr size_t kMaxPayloadLength = 64u << 10;

  using Common::UdsConnection::UdsConnection;
  ~UdsServerConnection() override;

  size_t HeaderLength() override { return kHeaderLength; }
  // The header's signed 32-bit length; a negative one gives a length above every bound.
  size_t PayloadLength(const char* header, size_t headerLen) override;
  size_t MaxPayloadLength() override { return kMaxPayloadLength; }
};

class UDSLink : public Common::UdsConnectionListener, public boost::enable_shared_from_this<UDSLink> {
  struct Key {};

 public:
  // The path is taken under XAL_ROOT.
  static boost::shared_ptr<UDSLink> Create(const std::string& path);
  UDSLink(Key, const std::string& path);
  ~UDSLink() override;

  void SetAdapter(MessageAdapter* adapter);
  // Listens on the path (a stale socket file is removed); set-up failures are thrown.
  void Start(mode_t socketMode = 0);
  void Stop();
  void Send(const uint64_t& connId, const char* data, uint64_t length);
  void Close(const uint64_t& connId);

  void OnConnectionStatus(const unsigned long& connId, bool up) override;
  void OnMessage(const unsigned long& connId, const char* frame, size_t length) override;

  const std::string& Path() const { return path_; }

 private:
  friend class UdsLinkTestPeer;

  bool Known(uint64_t connId) const XAL_REQUIRES(mutex_);

  std::string path_;
  // Also the server's lock over its connections (a leaf lock there too).
  Common::EndpointMutex mutex_ XAL_ACQUIRED_AFTER(lattixMutex);
  std::unique_ptr<boost::asio::io_context> io_;  // io_ and thread_: set by the constructor
  std::unique_ptr<boost::asio::io_context::work> work_ XAL_GUARDED_BY(mutex_);
  std::unique_ptr<boost::thread> thread_;
  boost::shared_ptr<Common::UdsServer> server_ XAL_GUARDED_BY(mutex_);
  MessageAdapter* adapter_ XAL_GUARDED_BY(mutex_) = nullptr;
  std::vector<uint64_t> connIds_ XAL_GUARDED_BY(mutex_);
  // Known connections that Close stopped and whose down event has not come yet.
  std::unordered_set<uint64_t> closed_ XAL_GUARDED_BY(mutex_);
};

}  // namespace xal::Lattix
