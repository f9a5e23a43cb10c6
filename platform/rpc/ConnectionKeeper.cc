#include "platform/rpc/ConnectionKeeper.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include "platform/rpc/Connection.h"
#include "platform/rpc/LibraryLog.h"
#include "platform/rpc/Server.h"
#include "platform/xallog/ThreadAnnotations.h"

namespace xal::rpc {

using boost::asio::ip::tcp;

// Everything of a keeper that its loop handlers touch; they hold it while they are pending.
struct ConnectionKeeper::State : std::enable_shared_from_this<ConnectionKeeper::State> {
  State(RpcFacility& f, net::Endpoint e, RetryPolicy r, ReconnectPolicy rc, net::ConnectionOptions o)
      : facility(f), io(f.io()), endpoint(std::move(e)), retry(r), reconnect(rc), options(std::move(o)), timer(io) {}

  void Dial() {
    if (stopped) return;
    boost::system::error_code ec;
    auto address = boost::asio::ip::make_address_v4(endpoint.address(), ec);
    if (ec) {
      XAL_RPC_LOG(2, "RPC: keeper of %s: bad address", endpoint.ToString().c_str());
      return;
    }
    // A named IP stack (the container channel's) is no network of this host: it is played on
    // the loopback, a.b.c.d dialled at 127.b.c.d, so that nothing of it leaves the machine.
    if (!options.ipStack.empty()) {
      auto bytes = address.to_bytes();
      bytes[0] = 127;
      address = boost::asio::ip::address_v4(bytes);
    }
    const tcp::endpoint target(address, endpoint.port());
    {
      xal::LockGuard lock(mutex);
      ++attempts;
    }
    socket = std::make_unique<tcp::socket>(io);
    auto self = shared_from_this();
    const uint64_t round = ++dialRound;
    if (options.connectTimeoutMs != 0) {
      timer.expires_after(std::chrono::milliseconds(options.connectTimeoutMs));
      timer.async_wait([self, round](const boost::system::error_code& e) {
        if (!e && round == self->dialRound && self->socket) {
          boost::system::error_code ignored;
          self->socket->close(ignored);
        }
      });
    }
    socket->async_connect(target, [self, round](const boost::system::error_code& e) {
      if (round != self->dialRound || self->stopped) return;
      boost::system::error_code ignored;
      self->timer.cancel(ignored);
      if (e) {
        XAL_RPC_LOG(5, "RPC: connect to %s failed: %s", self->endpoint.ToString().c_str(), e.message().c_str());
        self->RetryLater();
        return;
      }
      self->Connected();
    });
  }

  void Connected() {
    SetSocketOptions();
    auto connection = std::make_shared<Connection>(std::move(*socket));
    socket.reset();
    auto server = facility.DialOutServer();
    if (!server) {
      XAL_RPC_LOG(3, "RPC: connection to %s has no server to answer on it", endpoint.ToString().c_str());
      connection->Close();
      RetryLater();
      return;
    }
    XAL_RPC_LOG(4, "RPC: connected to %s", endpoint.ToString().c_str());
    {
      xal::LockGuard lock(mutex);
      current = connection;
      everConnected = true;
      retries = 0;
    }
    std::weak_ptr<State> weak = weak_from_this();
    server->Serve(connection, [weak]() {
      if (auto self = weak.lock()) self->Lost();
    });
  }

  void Lost() {
    {
      xal::LockGuard lock(mutex);
      current.reset();
    }
    if (stopped) return;
    XAL_RPC_LOG(4, "RPC: connection to %s lost", endpoint.ToString().c_str());
    if (reconnect.behaviour != 1) return;
    RetryLater();
  }

  void RetryLater() {
    const RetryPolicy& policy = everConnected ? reconnect.retry : retry;
    if (!policy.Allows(retries)) {
      XAL_RPC_LOG(3, "RPC: giving up on %s", endpoint.ToString().c_str());
      return;
    }
    const uint32_t delay = policy.Delay(retries++);
    {
      xal::LockGuard lock(mutex);
      delays.push_back(delay);
    }
    auto self = shared_from_this();
    const uint64_t round = ++dialRound;
    timer.expires_after(std::chrono::milliseconds(delay));
    timer.async_wait([self, round](const boost::system::error_code& e) {
      if (!e && round == self->dialRound) self->Dial();
    });
  }

  void SetSocketOptions() {
    boost::system::error_code ec;
    socket->set_option(tcp::no_delay(true), ec);
    if (!options.keepaliveEnable) return;
    socket->set_option(boost::asio::socket_base::keep_alive(true), ec);
    const int fd = socket->native_handle();
    auto setInt = [fd](int opt, uint32_t v) {
      if (v == 0) return;
      const int value = static_cast<int>(v);
      ::setsockopt(fd, IPPROTO_TCP, opt, &value, sizeof(value));
    };
    setInt(TCP_KEEPIDLE, options.keepaliveIdleSec);
    setInt(TCP_KEEPINTVL, options.keepaliveIntervalSec);
    setInt(TCP_KEEPCNT, options.keepaliveProbes);
  }

  void Shutdown() {
    stopped = true;
    ++dialRound;
    boost::system::error_code ec;
    timer.cancel(ec);
    if (socket) socket->close(ec);
    std::shared_ptr<Connection> c;
    {
      xal::LockGuard lock(mutex);
      c.swap(current);
    }
    if (c) c->Close();
  }

  RpcFacility& facility;
  boost::asio::io_context& io;
  const net::Endpoint endpoint;
  const RetryPolicy retry;
  const ReconnectPolicy reconnect;
  const net::ConnectionOptions options;
  boost::asio::steady_timer timer;
  std::unique_ptr<tcp::socket> socket;
  uint64_t dialRound = 0;
  uint32_t retries = 0;
  bool everConnected = false;
  bool stopped = false;
  // What other threads read.
  mutable xal::Mutex mutex;
  std::shared_ptr<Connection> current XAL_GUARDED_BY(mutex);
  uint32_t attempts XAL_GUARDED_BY(mutex) = 0;
  std::vector<uint32_t> delays XAL_GUARDED_BY(mutex);
};

ConnectionKeeper::ConnectionKeeper(std::shared_ptr<State> state) : state_(std::move(state)) {}

ConnectionKeeper::~ConnectionKeeper() {
  auto state = state_;
  boost::asio::post(state->io, [state]() { state->Shutdown(); });
}

void ConnectionKeeper::Connect() {
  auto state = state_;
  boost::asio::post(state->io, [state]() { state->Dial(); });
}

bool ConnectionKeeper::IsConnected() const {
  xal::LockGuard lock(state_->mutex);
  return state_->current && state_->current->IsOpen();
}

std::string ConnectionKeeper::ToString() const { return "ConnectionKeeper[" + state_->endpoint.ToString() + "]"; }

uint32_t ConnectionKeeper::Attempts() const {
  xal::LockGuard lock(state_->mutex);
  return state_->attempts;
}

std::vector<uint32_t> ConnectionKeeper::RetryDelays() const {
  xal::LockGuard lock(state_->mutex);
  return state_->delays;
}

ConnectionKeeperBuilder::ConnectionKeeperBuilder(RpcFacility& facility, net::Endpoint endpoint)
    : facility_(facility), endpoint_(std::move(endpoint)) {}

ConnectionKeeperBuilder& ConnectionKeeperBuilder::setRetryPolicy(const RetryPolicy& policy) {
  retry_ = policy;
  return *this;
}

ConnectionKeeperBuilder& ConnectionKeeperBuilder::setReconnectPolicy(const ReconnectPolicy& policy) {
  reconnect_ = policy;
  return *this;
}

ConnectionKeeperBuilder& ConnectionKeeperBuilder::setNetConnectionOptions(const net::ConnectionOptions& options) {
  options_ = options;
  return *this;
}

std::shared_ptr<ConnectionKeeper> ConnectionKeeperBuilder::build() {
  return std::make_shared<ConnectionKeeper>(
      std::make_shared<ConnectionKeeper::State>(facility_, endpoint_, retry_, reconnect_, options_));
}

ConnectionKeeperBuilder RpcFacility::NewConnectionKeeperBuilder(const net::Endpoint& endpoint) {
  return ConnectionKeeperBuilder(*this, endpoint);
}

}  // namespace xal::rpc
