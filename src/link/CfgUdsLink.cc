/*
 * Carries framed protobuf messages between this process and a peer on a Unix-domain socket. Start
 * builds the event loop, the server and the thread that runs them, and connections made by the
 * factory here report their payload length from the frame header. Whole frames reach OnMessage,
 * which checks and parses them and hands the sub-messages to handlers found by type name. Send
 * goes the other way, to the connection last marked active. One mutex guards the state shared by
 * callers and the link thread; Join takes down server, loop and thread in that order.
 */
#include "link/CfgUdsLink.h"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <new>

#include <boost/make_shared.hpp>

#include "link/CommonUdsServer.h"
#include "runtime/Logger.h"
#include "runtime/Paths.h"

namespace Havlo {

namespace {

using Lock = Common::EndpointLock;

constexpr uint8_t kDpMsgType = 1;

// Bytes are read as unsigned, since a plain char of 0x80 or more could sign-extend and spoil the
// OR, and each is widened to 32 bits before its shift. Bytes 2..5 of 00 00 01 2C give 300. The
// header must hold at least 6 readable bytes.
uint32_t FrameLength(const char* header) {
  const auto* b = reinterpret_cast<const uint8_t*>(header);
  return (uint32_t{b[2]} << 24) | (uint32_t{b[3]} << 16) | (uint32_t{b[4]} << 8) | uint32_t{b[5]};
}

// Payload bytes that follow a header: its total length minus the header, none below 7.
size_t ExpectedPayload(const char* header) {
  // The length field counts the header too: a total of 10 means 4 payload bytes. Totals of 0 to 6
  // give 0, so the subtraction cannot wrap round to a huge size.
  const uint32_t total = FrameLength(header);
  return total < CfgUdsServerConnection::kHeaderLength + 1 ? 0 : total - CfgUdsServerConnection::kHeaderLength;
}

Common::UdsConnection* MakeConnection(boost::asio::io_context& io, Common::UdsEndPoint* server,
                                      Common::EndpointMutex* mutex) {
  return new CfgUdsServerConnection(io, server, mutex);
}

}  // namespace

// ---- CfgUdsServerConnection ----

CfgUdsServerConnection::~CfgUdsServerConnection() = default;

size_t CfgUdsServerConnection::PayloadLength(const char* header, size_t /*headerLen*/) {
  return ExpectedPayload(header);
}

// ---- CfgUdsLink ----

boost::shared_ptr<CfgUdsLink> CfgUdsLink::Create() { return boost::make_shared<CfgUdsLink>(Key{}); }

CfgUdsLink::CfgUdsLink(Key) : peerCheck_(Common::PeerIsRootOrSelf) {}

CfgUdsLink::~CfgUdsLink() {
  // A serving link is kept alive by its server, so this runs after Join (or a failed Start);
  // a thread still attached here is stopped rather than left running on a dying event loop.
  if (thread_ && thread_->joinable()) {
    // stop() makes run() return although work_ still holds the loop open; without it the join
    // below could wait for ever.
    if (io_) io_->stop();
    if (thread_->get_id() == boost::this_thread::get_id()) {
      thread_->detach();
    } else {
      thread_->join();
    }
  }
}

std::string CfgUdsLink::SocketPath() { return RootedPath(kSocketPath); }

void CfgUdsLink::SetPeerCheck(Common::PeerFilter check) {
  Lock lock(mutex_);
  peerCheck_ = std::move(check);
}

void CfgUdsLink::RegisterHandler(const std::string& typeName, Handler handler) {
  Lock lock(mutex_);
  // The key is the protobuf type name, the same string Dispatch takes from a received sub-message.
  handlers_[typeName] = std::move(handler);
}

// Everything is built in locals and moved into the members only once the socket listens and the
// thread exists, so a failed start leaves io_, work_ and server_ as they were.
void CfgUdsLink::Start() {
  if (thread_) Join();  // a restart begins from a clean state
  const std::string path = SocketPath();
  std::error_code dirError;  // a missing directory shows up as the bind failure
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), dirError);

  auto io = std::make_unique<boost::asio::io_context>();
  // Keeps run() from returning while no operation is pending; Join drops it to let the loop end.
  auto work = std::make_unique<boost::asio::io_context::work>(*io);
  Common::PeerFilter check;
  {
    Lock lock(mutex_);
    check = peerCheck_;
  }
  auto server = boost::make_shared<Common::UdsServer>(*io, Common::UdsServer::Endpoint(path), 1UL, &mutex_,
                                                      MakeConnection);
  // Mode, filter and listener are set before Listen, so they are in place when the first peer
  // arrives.
  server->SetSocketMode(S_IRUSR | S_IWUSR);
  server->SetPeerFilter(std::move(check));
  server->AddListener(shared_from_this());
  try {
    server->Listen();
    // The thread takes a plain pointer because the unique_ptr is moved into io_ below; that move
    // leaves the io_context at the same address. The thread may serve peers before server_ is
    // stored, and until then Send returns false.
    boost::asio::io_context* loop = io.get();
    thread_ = std::make_unique<boost::thread>([loop] { loop->run(); });
  } catch (...) {
    // A failure to close is swallowed so that the caller gets the first error, from Listen or from
    // creating the thread.
    try {
      server->Close(true);
    } catch (const boost::system::system_error&) {
    }
    throw;
  }
  {
    Lock lock(mutex_);
    io_ = std::move(io);
    work_ = std::move(work);
    server_ = std::move(server);
  }
  HAVLO_LOG(kLogInfo, "CfgUdsLink: Start");
}

void CfgUdsLink::Join() {
  if (thread_ && thread_->get_id() == boost::this_thread::get_id()) {
    throw boost::thread_resource_error(static_cast<int>(boost::system::errc::resource_deadlock_would_occur),
                                       "CfgUdsLink::Join on the link thread");
  }
  boost::shared_ptr<Common::UdsServer> server;
  {
    Lock lock(mutex_);
    server = server_;
  }
  if (server) server->Close(true);
  {
    Lock lock(mutex_);
    // With the work object gone, run() can return once the remaining callbacks have run. The lock
    // is released before the join, because those callbacks take the mutex and the join would
    // otherwise never end.
    work_.reset();
  }
  if (thread_) {
    thread_->join();
    thread_.reset();
  }
  Lock lock(mutex_);
  server_.reset();  // the server holds the link as its listener; this ends that cycle
  activeConnId_ = 0;
}

void CfgUdsLink::OnConnectionStatus(const unsigned long& connId, bool up) {
  HAVLO_LOG(kLogInfo, "Conection %1 changed its status to %2", connId, up ? "up" : "down");
  Lock lock(mutex_);
  if (up) {
    // The newest connection wins: after 1 and then 2 come up, 2 is active. If 1 goes down nothing
    // changes; if 2 goes down the link has no active connection, even with 1 still open, until 1
    // sends a valid frame.
    activeConnId_ = connId;
  } else if (activeConnId_ == connId) {
    activeConnId_ = 0;
  }
}

void CfgUdsLink::OnMessage(const unsigned long& connId, const char* data, size_t len) {
  const size_t h = CfgUdsServerConnection::kHeaderLength;
  // Must come first: ExpectedPayload reads header bytes 2..5.
  if (len < h) {
    HAVLO_LOG(kLogError, "Message len %1 is smaller than header len %2", len, h).AddTag("errorCode:LCP02002");
    return;
  }
  const size_t payload = len - h;
  const size_t expected = ExpectedPayload(data);
  if (payload != expected) {
    HAVLO_LOG(kLogError, "Payload len %1 does not match message header %2", payload, expected)
        .AddTag("errorCode:LCP02001");
    return;
  }
  ostrad::xal::lcp::LcpDpMsg msg;
  if (payload > static_cast<size_t>(std::numeric_limits<int>::max()) ||
      !msg.ParseFromArray(data + h, static_cast<int>(payload))) {
    HAVLO_LOG(kLogError, "Cannot parse LcpDpMsg of %1 bytes from connection %2, dropped", payload, connId)
        .AddTag("errorCode:LCP02001");
    return;
  }
  Lock lock(mutex_);
  // Set only after a successful parse, so a dropped frame does not redirect replies, and before
  // Dispatch, so a handler's Send answers the connection that spoke.
  activeConnId_ = connId;
  if (msg.has_pathsonde_msg()) Dispatch(msg.pathsonde_msg());
  if (msg.has_livetrace_msg()) Dispatch(msg.livetrace_msg());
}

void CfgUdsLink::Dispatch(const google::protobuf::Message& sub) {
  auto it = handlers_.find(sub.GetTypeName());
  if (it == handlers_.end()) return;
  const Handler handler = it->second;  // a handler may replace itself while it runs
  handler(sub);
}

bool CfgUdsLink::Send(const boost::shared_ptr<ostrad::xal::lcp::LcpDpMsg>& msg) {
  if (!msg) {
    HAVLO_LOG(kLogDebug, "Input message is empty");
    return false;
  }
  Lock lock(mutex_);
  if (activeConnId_ == 0 || !server_) {
    HAVLO_LOG(kLogError, "Active connection ID not exist").AddTag("errorCode:LCP02003");
    return false;
  }
  const size_t h = CfgUdsServerConnection::kHeaderLength;
  const size_t n = msg->ByteSizeLong();
  std::string frame;
  try {
    // Keeps payload plus header within an int, so the 32-bit length field cannot overflow;
    // throwing here shares the failure path of a real allocation error.
    if (n > static_cast<size_t>(std::numeric_limits<int>::max()) - h) throw std::bad_alloc();
    frame.assign(n + h, '\0');
  } catch (const std::bad_alloc&) {
    HAVLO_LOG(kLogError, "Failed to allocate DpMsg").AddTag("errorCode:LCP00021");
    return false;
  }
  const auto total = static_cast<uint32_t>(n + h);
  // Byte 0 stays zero from the assign: no fragment flag, no reserved bits. A 300-byte message has
  // total 306, written as 00 00 01 32.
  frame[1] = static_cast<char>(kDpMsgType);
  frame[2] = static_cast<char>(total >> 24);
  frame[3] = static_cast<char>(total >> 16);
  frame[4] = static_cast<char>(total >> 8);
  frame[5] = static_cast<char>(total);
  // Relies on the sizes cached by ByteSizeLong above, so msg must not change between the two
  // calls.
  msg->SerializeWithCachedSizesToArray(reinterpret_cast<uint8_t*>(frame.data() + h));
  const auto b0 = static_cast<uint8_t>(frame[0]);
  HAVLO_LOG(kLogDebug, "Sending DpMsg, Header of DpMsg: reserved: %1, fragment: %2, type: %3, len: %4",
            b0 & 0x7Fu, b0 >> 7u, static_cast<uint8_t>(frame[1]), FrameLength(frame.data()));
  server_->AsyncSend(activeConnId_, frame.data(), frame.size());
  return true;
}

}  // namespace Havlo
