/*
 * Runs a framed stream server on its own event-loop thread and connects it to a message adapter. A
 * valid incoming frame makes its connection known in connIds_ and goes to the adapter; answers
 * return through Send, and Close moves the connection to closed_. The down event consults both
 * collections to decide whether the adapter must be told. mutex_ guards this state and is released
 * before the adapter is called.
 */
#include "lattix/UdsLink.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <limits>

#include <boost/make_shared.hpp>

#include "lattix/LattixLog.h"
#include "lattix/MessageAdapter.h"
#include "link/CommonUdsServer.h"
#include "runtime/Paths.h"

namespace xal::Lattix {

namespace {

Common::UdsConnection* MakeConnection(boost::asio::io_context& io, Common::UdsEndPoint* server,
                                      Common::EndpointMutex* mutex) {
  return new UdsServerConnection(io, server, mutex);
}

}  // namespace

UdsServerConnection::~UdsServerConnection() = default;

size_t UdsServerConnection::PayloadLength(const char* header, size_t /*headerLen*/) {
  int32_t length = 0;
  // Copied because the header bytes need not be aligned for an int32_t. On a little-endian machine
  // 05 00 00 00 reads as 5, and FF FF FF FF as -1, which is refused below.
  std::memcpy(&length, header, sizeof length);
  if (length < 0) {
    LX_LOG(kLxError, "Negative message length %d, closing the connection", length);
    return std::numeric_limits<size_t>::max();
  }
  return static_cast<size_t>(length);
}

boost::shared_ptr<UDSLink> UDSLink::Create(const std::string& path) { return boost::make_shared<UDSLink>(Key{}, path); }

UDSLink::UDSLink(Key, const std::string& path) : path_(Havlo::RootedPath(path)) {
  io_ = std::make_unique<boost::asio::io_context>();
  // Keeps run() from returning while the loop has nothing to do; otherwise the thread could end
  // before Start gives it any work.
  work_ = std::make_unique<boost::asio::io_context::work>(*io_);
  boost::asio::io_context* loop = io_.get();
  thread_ = std::make_unique<boost::thread>([loop] { loop->run(); });
  server_ = boost::make_shared<Common::UdsServer>(*io_, Common::UdsServer::Endpoint(path_), 1UL,
                                                  &mutex_, MakeConnection);
}

UDSLink::~UDSLink() {
  LX_LOG(kLxInfo, "~UDSLink()");
  // After Stop the thread is already joined and this is skipped. It serves a link that was created
  // but not stopped.
  if (thread_ && thread_->joinable()) {
    work_.reset();
    io_->stop();
    if (thread_->get_id() == boost::this_thread::get_id())
      thread_->detach();
    else
      thread_->join();
  }
}

void UDSLink::SetAdapter(MessageAdapter* adapter) {
  xal::LockGuard lock(mutex_);
  adapter_ = adapter;
}

void UDSLink::Start(mode_t socketMode) {
  boost::shared_ptr<Common::UdsServer> server;
  {
    xal::LockGuard lock(mutex_);
    server = server_;
  }
  if (!server) return;
  std::error_code dirError;  // a missing directory shows up as the bind failure
  std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), dirError);
  server->SetSocketMode(socketMode);
  // shared_from_this needs an owning boost::shared_ptr, which is why links are made through
  // Create.
  server->AddListener(shared_from_this());
  server->Listen();
  LX_LOG(kLxInfo, "Start cni link");
}

void UDSLink::Stop() {
  boost::shared_ptr<Common::UdsServer> server;
  {
    xal::LockGuard lock(mutex_);
    // Cleared first, so that down events caused by closing the server find no adapter to report
    // to.
    adapter_ = nullptr;
    server = server_;
  }
  if (server) server->Close(true);
  {
    xal::LockGuard lock(mutex_);
    work_.reset();
  }
  // Joined without mutex_, because handlers still running on the loop take it. The server and the
  // connection lists are dropped only once that thread has ended.
  if (thread_ && thread_->joinable()) thread_->join();
  xal::LockGuard lock(mutex_);
  server_.reset();
  connIds_.clear();
  closed_.clear();
}

bool UDSLink::Known(uint64_t connId) const {
  return std::find(connIds_.begin(), connIds_.end(), connId) != connIds_.end();
}

void UDSLink::Send(const uint64_t& connId, const char* data, uint64_t length) {
  xal::LockGuard lock(mutex_);
  if (!Known(connId) || !server_) {
    LX_LOG(kLxError, "Receive message from host agent, Connection %s already down!", std::to_string(connId).c_str())
        .tag("errorCode:LX00301");
    return;
  }
  // The length counts the payload alone: a 10-byte answer becomes a 14-byte frame.
  const int32_t header = static_cast<int32_t>(length);
  std::string frame(reinterpret_cast<const char*>(&header), sizeof header);
  frame.append(data, length);
  server_->AsyncSend(connId, frame.data(), frame.size());
}

void UDSLink::Close(const uint64_t& connId) {
  xal::LockGuard lock(mutex_);
  if (!Known(connId)) {
    LX_LOG(kLxError, "Try close connection, Connection %s already down!", std::to_string(connId).c_str())
        .tag("errorCode:LX00301");
    return;
  }
  connIds_.erase(std::find(connIds_.begin(), connIds_.end(), connId));
  // Its down event, which the stop brings, still clears what the adapter holds for it.
  closed_.insert(connId);
  if (server_) server_->Stop(connId);
  LX_LOG(kLxInfo, "Close connection %s", std::to_string(connId).c_str());
}

void UDSLink::OnConnectionStatus(const unsigned long& connId, bool up) {
  LX_LOG(kLxInfo, "conn id %s, connection status change to %s", std::to_string(connId).c_str(), up ? "up" : "down");
  if (up) return;
  MessageAdapter* adapter = nullptr;
  {
    xal::LockGuard lock(mutex_);
    // Removing the id from whichever collection holds it makes the report happen once. If Close
    // stopped connection 7, its id is in closed_, the erase returns 1 and the adapter is told; a
    // second down event would find it in neither and return.
    if (const auto it = std::find(connIds_.begin(), connIds_.end(), connId); it != connIds_.end())
      connIds_.erase(it);
    else if (closed_.erase(connId) == 0)
      return;  // never sent a frame
    adapter = adapter_;
  }
  if (adapter) adapter->ClearConnection(connId);
}

void UDSLink::OnMessage(const unsigned long& connId, const char* frame, size_t length) {
  constexpr size_t h = UdsServerConnection::kHeaderLength;
  // A frame with an empty payload is dropped too: length 4 ends here, while 5 passes on one byte.
  // A dropped frame does not make its connection known.
  if (length <= h) {
    LX_LOG(kLxError, "Message len %lu is smaller than header len %d", static_cast<unsigned long>(length),
           static_cast<int>(h))
        .tag("errorCode:LX00302");
    return;
  }
  const std::string payload(frame + h, length - h);
  // The logged text ends at the first zero byte, since it is rebuilt from c_str(); the adapter
  // still gets the full length.
  LX_LOG(kLxInfo, "%s %s", (ConnText(connId) + ", receive " + std::to_string(length - h) + " bytes message").c_str(),
         Text(std::string(payload.c_str())).c_str());
  MessageAdapter* adapter = nullptr;
  {
    xal::LockGuard lock(mutex_);
    if (!Known(connId)) connIds_.push_back(connId);
    adapter = adapter_;
  }
  // Called without mutex_: the adapter takes its own locks here, while its reply thread calls Send
  // and Close with one of them held, so keeping mutex_ could deadlock.
  if (adapter) adapter->OnMessage(connId, frame + h, length - h);
}

}  // namespace xal::Lattix
