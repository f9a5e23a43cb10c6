#include "platform/rpc/Server.h"

#include <boost/asio/ip/tcp.hpp>
#include <map>
#include <set>

#include "platform/rpc/Connection.h"
#include "platform/rpc/LibraryLog.h"

namespace xal::rpc {

std::atomic<int32_t> library_log_level{4};

namespace {

using boost::asio::ip::tcp;

struct Registration {
  ServiceBase* service;
  RpcServiceOptions options;
};

// Open unary calls of one connection, per service.
struct ConnectionState {
  std::map<std::string, std::shared_ptr<std::atomic<uint32_t>>> openCalls;  // touched on the loop
  std::string peerEndpointId;
};

class ServerImpl : public Server, public ConnectionServer, public std::enable_shared_from_this<ServerImpl> {
 public:
  ServerImpl(boost::asio::io_context& io, std::string localId, std::map<std::string, Registration> services)
      : io_(io), localId_(std::move(localId)), services_(std::move(services)) {}

  ~ServerImpl() override { Stop(); }

  bool Listen(const net::Endpoint& endpoint) {
    auto acceptor = std::make_unique<tcp::acceptor>(io_);
    boost::system::error_code ec;
    const tcp::endpoint ep(boost::asio::ip::make_address_v4(endpoint.address(), ec), endpoint.port());
    if (!ec) acceptor->open(tcp::v4(), ec);
    if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor->bind(ep, ec);
    if (!ec) acceptor->listen(tcp::socket::max_listen_connections, ec);
    if (ec) {
      XAL_RPC_LOG(2, "RPC: cannot listen on %s: %s", endpoint.ToString().c_str(), ec.message().c_str());
      return false;
    }
    const auto bound = acceptor->local_endpoint(ec);
    bound_.emplace_back(endpoint.address(), bound.port());
    XAL_RPC_LOG(4, "RPC: server %s listening on %s", localId_.c_str(), bound_.back().ToString().c_str());
    acceptors_.push_back(std::move(acceptor));
    return true;
  }

  void StartAccepting() {
    for (auto& a : acceptors_) Accept(a.get());
  }

  void Stop() override {
    stopped_ = true;
    boost::system::error_code ec;
    for (auto& a : acceptors_) a->close(ec);
    auto connections = std::move(connections_);
    connections_.clear();
    for (auto& [c, state] : connections) c->Close();
  }

  std::vector<net::Endpoint> ListeningEndpoints() const override { return bound_; }

 private:
  void Accept(tcp::acceptor* acceptor) {
    std::weak_ptr<ServerImpl> weak = weak_from_this();
    acceptor->async_accept([weak, acceptor](const boost::system::error_code& ec, tcp::socket socket) {
      auto self = weak.lock();
      if (!self || self->stopped_) return;
      if (!ec) {
        self->Adopt(std::move(socket));
      } else if (ec != boost::asio::error::operation_aborted) {
        XAL_RPC_LOG(3, "RPC: accept failed: %s", ec.message().c_str());
      }
      if (ec != boost::asio::error::operation_aborted) self->Accept(acceptor);
    });
  }

  void Serve(const std::shared_ptr<Connection>& connection, std::function<void()> onClose) override {
    if (stopped_) {
      connection->Close();
      if (onClose) onClose();
      return;
    }
    auto state = std::make_shared<ConnectionState>();
    connections_[connection] = state;
    std::weak_ptr<ServerImpl> weak = weak_from_this();
    connection->Start(
        [weak, state](const std::shared_ptr<Connection>& c, ostrad::xal::rpc::FrameMsg& frame) {
          if (auto self = weak.lock()) self->OnFrame(c, state, frame);
        },
        [weak, onClose](const std::shared_ptr<Connection>& c) {
          if (auto self = weak.lock()) self->connections_.erase(c);
          if (onClose) onClose();
        });
  }

  void Adopt(tcp::socket socket) { Serve(std::make_shared<Connection>(std::move(socket)), nullptr); }

  void OnFrame(const std::shared_ptr<Connection>& connection, const std::shared_ptr<ConnectionState>& state,
               ostrad::xal::rpc::FrameMsg& frame) {
    if (frame.kind() != ostrad::xal::rpc::FrameMsg::REQUEST) {
      XAL_RPC_LOG(5, "RPC: frame of kind %d from %s ignored by the server", static_cast<int>(frame.kind()),
                  connection->PeerAddress().c_str());
      return;
    }
    if (frame.has_endpoint_id()) state->peerEndpointId = frame.endpoint_id();
    auto refuse = [&](const Status& status) {
      Call(connection, frame.call_id(), nullptr).Finish(status);
    };
    auto it = services_.find(frame.service());
    if (it == services_.end()) return refuse(AppStatus::UNIMPLEMENTED("unknown service " + frame.service()));
    const Registration& reg = it->second;
    std::function<void()> onEnd;
    if (!reg.service->IsServerStream(frame.method())) {
      auto& open = state->openCalls[frame.service()];
      if (!open) open = std::make_shared<std::atomic<uint32_t>>(0);
      if (reg.options.maxOpenCallsPerConnection != 0 && *open >= reg.options.maxOpenCallsPerConnection)
        return refuse(AppStatus::RESOURCE_EXHAUSTED("too many open calls"));
      ++*open;
      // A call may end on any thread, hence the atomic count.
      onEnd = [count = open]() { --*count; };
    }
    auto call = std::make_shared<Call>(connection, frame.call_id(), std::move(onEnd));
    ServerContext context{connection->PeerAddress(), state->peerEndpointId, localId_};
    reg.service->Dispatch(context, frame.method(), frame.payload(), call);
  }

  boost::asio::io_context& io_;
  std::string localId_;
  std::map<std::string, Registration> services_;
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors_;
  std::vector<net::Endpoint> bound_;
  std::map<std::shared_ptr<Connection>, std::shared_ptr<ConnectionState>> connections_;
  bool stopped_ = false;
};

// The owner-facing handle: stopping or destroying it stops the shared implementation, which
// the loop's pending handlers may still reference for a moment.
class ServerHandle : public Server {
 public:
  explicit ServerHandle(std::shared_ptr<ServerImpl> impl) : impl_(std::move(impl)) {}
  ~ServerHandle() override { impl_->Stop(); }
  void Stop() override { impl_->Stop(); }
  std::vector<net::Endpoint> ListeningEndpoints() const override { return impl_->ListeningEndpoints(); }

 private:
  std::shared_ptr<ServerImpl> impl_;
};

}  // namespace

ServerBuilder::ServerBuilder(RpcFacility& facility) : facility_(facility) {}

ServerBuilder& ServerBuilder::AddListeningEndpoint(const std::string& endpoint) {
  endpoints_.push_back(endpoint);
  return *this;
}

ServerBuilder& ServerBuilder::AddLocalEndpointId(const std::string& id) {
  localEndpointId_ = id;
  return *this;
}

ServerBuilder& ServerBuilder::RegisterService(ServiceBase* service, const RpcServiceOptions& options) {
  if (service != nullptr) services_.emplace_back(service, options);
  return *this;
}

std::unique_ptr<Server> ServerBuilder::BuildStarted() {
  if (services_.empty()) {
    XAL_RPC_LOG(2, "RPC: server %s needs a service", localEndpointId_.c_str());
    return nullptr;
  }
  std::map<std::string, Registration> services;
  for (auto& [service, options] : services_) {
    if (!services.emplace(service->service(), Registration{service, options}).second) {
      XAL_RPC_LOG(3, "RPC: service %s registered twice, the first one serves", service->service());
    }
  }
  auto impl = std::make_shared<ServerImpl>(facility_.io(), localEndpointId_, std::move(services));
  for (const auto& text : endpoints_) {
    net::Endpoint endpoint;
    if (!net::Endpoint::Parse(text, endpoint)) {
      XAL_RPC_LOG(2, "RPC: bad listening endpoint '%s'", text.c_str());
      return nullptr;
    }
    if (!impl->Listen(endpoint)) return nullptr;
  }
  if (endpoints_.empty()) facility_.SetDialOutServer(impl);
  impl->StartAccepting();
  return std::make_unique<ServerHandle>(std::move(impl));
}

}  // namespace xal::rpc
