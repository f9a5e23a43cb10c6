// The agent link: the local channel to the node's operations agent, a Unix-domain stream socket
// server at "/var/run/ostrad/xal-agent/xala_link" (under XAL_ROOT). Each frame is a 6-byte header
// {byte 0: fragment flag (bit 7) and reserved bits, byte 1: type, bytes 2..5: total frame length,
// big-endian} and one serialised ostrad::xal::lcp::LcpDpMsg.
//
// Contract: create with Create() (the link must be held by a boost::shared_ptr), Start once,
// Join at shutdown from any thread but the link's own. One dedicated thread runs the link's event
// loop: accepts, reads, writes, status changes and handler calls all happen there, with the
// link's recursive mutex held; a handler may call Send. Send, RegisterHandler and SetPeerCheck may
// be called from any thread. The link sends to its active connection: the one that connected or
// spoke last. Only peers that pass the peer check (by default: root or this process's user) stay
// connected; the socket file is owner-only. Frames over kMaxPayloadLength close their connection;
// short, mismatched or unparsable frames are logged and dropped.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>

#include <boost/asio/io_context.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/thread.hpp>

#include "link/CommonConnection.h"
#include "link/CommonSocket.h"
#include "ostrad/xal/lcp.pb.h"
#include "platform/xallog/ThreadAnnotations.h"

namespace Common {
class UdsServer;
}

namespace Havlo {

// One accepted agent-link connection: knows the 6-byte frame header.
class CfgUdsServerConnection : public Common::UdsConnection {
 public:
  static constexpr size_t kHeaderLength = 6;
  // Largest payload accepted from the operations agent.
  static constexpr size_t kMaxPayloadLength = 4u << 20;

  using Common::UdsConnection::UdsConnection;
  ~CfgUdsServerConnection() override;

  size_t HeaderLength() override XAL_REQUIRES(mutex_) { return kHeaderLength; }
  size_t PayloadLength(const char* header, size_t headerLen) override XAL_REQUIRES(mutex_);
  size_t MaxPayloadLength() override { return kMaxPayloadLength; }
};

class CfgUdsLink : public Common::UdsConnectionListener, public boost::enable_shared_from_this<CfgUdsLink> {
  class Key {  // only Create can make one
    friend class CfgUdsLink;
    Key() = default;
  };

 public:
  using Handler = boost::function<void(const google::protobuf::Message&)>;

  static constexpr const char* kSocketPath = "/var/run/ostrad/xal-agent/xala_link";

  static boost::shared_ptr<CfgUdsLink> Create();
  explicit CfgUdsLink(Key);  // use Create()

  void OnConnectionStatus(const unsigned long& connId, bool up) override;
  void OnMessage(const unsigned long& connId, const char* data, size_t len) override;
  ~CfgUdsLink() override;

  // Serves the socket on a new event-loop thread; socket set-up failures are thrown.
  virtual void Start();
  // Stops the server and the event loop and joins the thread; throws
  // boost::thread_resource_error on the link's own thread.
  virtual void Join();
  // Frames msg and queues it on the active connection; false when there is none.
  virtual bool Send(const boost::shared_ptr<ostrad::xal::lcp::LcpDpMsg>& msg);

  // Installs (or replaces) the handler of sub-messages of type T.
  template <class T>
  void RegisterHandler(Handler handler) {
    RegisterHandler(T::default_instance().GetTypeName(), std::move(handler));
  }
  void RegisterHandler(const std::string& typeName, Handler handler);

  // Replaces the check every peer passes before it is served; takes effect at the next Start.
  void SetPeerCheck(Common::PeerFilter check);

  // The socket path under XAL_ROOT.
  static std::string SocketPath();

 private:
  friend class CfgUdsLinkTestPeer;

  void Dispatch(const google::protobuf::Message& sub) XAL_REQUIRES(mutex_);

  // The server's and its connections' mutex too.
  Common::EndpointMutex mutex_;
  std::unique_ptr<boost::asio::io_context> io_ XAL_GUARDED_BY(mutex_);
  std::unique_ptr<boost::asio::io_context::work> work_ XAL_GUARDED_BY(mutex_);
  boost::shared_ptr<Common::UdsServer> server_ XAL_GUARDED_BY(mutex_);
  // Start and Join only, which run on one thread (never the link's).
  std::unique_ptr<boost::thread> thread_;
  unsigned long activeConnId_ XAL_GUARDED_BY(mutex_) = 0;  // 0: none; server ids start at 1
  std::unordered_map<std::string, Handler> handlers_ XAL_GUARDED_BY(mutex_);
  Common::PeerFilter peerCheck_ XAL_GUARDED_BY(mutex_);
};

}  // namespace Havlo
