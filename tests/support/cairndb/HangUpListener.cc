/*
 * Accepts connections on a loopback port and resets each at once, so a test can watch how a client
 * copes with a peer that hangs up. A background thread accepts and counts, and WaitForConnections
 * sleeps until the count is reached.
 */
#include "tests/support/cairndb/HangUpListener.h"

#include <poll.h>

#include <stdexcept>
#include <string>

#include "tests/support/cairndb/LoopbackSockets.h"

namespace xal::cairndb::testing {

HangUpListener::HangUpListener(uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  sockaddr_in a = Havlo::test::LoopbackAddress(port);
  if (fd_ < 0 || ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0) {
    // The destructor does not run when a constructor throws, so the socket is closed here.
    if (fd_ >= 0) ::close(fd_);
    throw std::runtime_error("HangUpListener: cannot listen on port " + std::to_string(port));
  }
  thread_ = std::thread([this] { Run(); });
}

HangUpListener::~HangUpListener() { Close(); }

void HangUpListener::Run() {
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    // The 50 ms limit lets the loop notice stop_ when no client connects.
    if (::poll(&p, 1, 50) <= 0) continue;
    const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    const linger reset{1, 0};  // close with a reset, whatever the client has sent by then
    ::setsockopt(c, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(c);
    // Counted after the close, so a woken waiter knows the connection is already gone.
    std::lock_guard<std::mutex> lock(mu_);
    ++accepted_;
    cv_.notify_all();
  }
}

bool HangUpListener::WaitForConnections(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return accepted_ >= count; });
}

void HangUpListener::Close() {
  stop_ = true;
  // Joining before closing keeps Run from polling a closed descriptor. A second call does nothing
  // more.
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace xal::cairndb::testing
