// What the intrusion-detection engine answers the agent's engine client: the version reply of
// the command connection, then the type-length-value replies of the commands the input names,
// on the connections the client's own connect loop opened (each input on a socket path of its
// own, so that no connection of an earlier input is taken for one of this input).
//
// Input: a Text16, the command connection's version reply (the monitor connection is answered
// {"return": "OK"}); a ShortText, the commands to run in order (each byte picks one of the
// thirteen); the rest, what the engine sends on the command connection once both are open
// (written whole, then the engine's sending side closes).
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "ids/IDSEngine.h"
#include "ostrad/xal/lcp/idps.pb.h"
#include "tests/fuzz/support/FuzzSupport.h"
#include "tests/fuzz/support/StreamPeer.h"

namespace {

namespace idps = ostrad::xal::lcp::idps;
using Havlo::IDSEngine;

struct NoOwner : Havlo::IDSEngineOwner {
  void setIdsConnected() override {}
};

int Listen(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  ::unlink(path.c_str());
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) std::abort();
  return fd;
}

int Accept(int listener) {
  Havlo::fuzz::WaitReadable(listener);
  const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) std::abort();
  return fd;
}

// Reads the version request the client sends first; false at an end of stream before it.
bool ReadVersionRequest(int fd) {
  const size_t want = sizeof(Havlo::kIdsVersionRequest) - 1;
  std::string got;
  char buf[64];
  while (got.size() < want) {
    Havlo::fuzz::WaitReadable(fd);
    const ssize_t n = ::recv(fd, buf, want - got.size(), 0);
    if (n <= 0) return false;
    got.append(buf, static_cast<size_t>(n));
  }
  if (got != Havlo::kIdsVersionRequest) std::abort();
  return true;
}

void WriteAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    Havlo::fuzz::WaitWritable(fd);
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

// Reads what the client sends (its requests) so that it never waits to send; returns at its end
// of stream.
void Drain(int fd) {
  char buf[4096];
  for (;;) {
    Havlo::fuzz::WaitReadable(fd);
    if (::recv(fd, buf, sizeof buf, 0) <= 0) return;
  }
}

void RunCommand(IDSEngine& engine, uint8_t which) {
  std::string text;
  uint64_t uptime = 0;
  uint32_t level = 0;
  bool on = false;
  std::set<std::string> profiles;
  std::map<uint32_t, uint8_t> rules;
  switch (which % 13) {
    case 0: engine.dumpCounters(&text, which & 16 ? "tenant-1" : ""); break;
    case 1: engine.getUptime(&uptime); break;
    case 2: engine.listProfiles(&profiles); break;
    case 3: engine.getLogLevel(&level); break;
    case 4: engine.setLogLevel(which >> 4); break;
    case 5: engine.getAlertLog(&on); break;
    case 6: engine.setAlertLog(which & 16); break;
    case 7: {
      idps::RuleUpdateMsg update;
      update.set_update_type(2);
      update.add_rules();
      engine.UpdateRuleMap(update);
      break;
    }
    case 8: {
      Havlo::IdsProfileList list;
      for (int i = 0; i < 1 + (which >> 6); ++i) {
        list.push_back(std::make_unique<idps::ProfileInfoMsg>());
        list.back()->set_profile_name("profile-" + std::to_string(i));
        list.back()->set_sync_type(4);
      }
      engine.UpdateProfileMap(list);
      break;
    }
    case 9: engine.ReloadSignatures(); break;
    case 10: engine.getSignAction(1, "sig", 2, &text); break;
    case 11: engine.listRules(&rules); break;
    case 12: engine.getProfileStatus(&text, which & 16 ? "profile-1" : ""); break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Havlo::fuzz::FuzzInit({.threads = true, .tempRoot = true});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace Havlo;
  static unsigned long count = 0;
  static NoOwner owner;
  fuzz::InputReader in(data, size);
  const std::string version = in.Text16();
  const std::string commands = in.ShortText();
  const std::string replies(reinterpret_cast<const char*>(in.Rest()), in.Left());

  const std::string path = fuzz::FuzzRoot() + "/ids-" + std::to_string(++count % 1000) + ".sock";
  const int listener = Listen(path);
  IDSEngineLimits limits;
  limits.reconnectInterval = std::chrono::hours(1);  // one attempt: stop() ends the wait
  limits.monitorIdle = std::chrono::hours(1);
  limits.monitorPoll = std::chrono::milliseconds(1);
  limits.maxReplyValue = 1u << 16;
  boost::intrusive_ptr<IDSEngine> engine(new IDSEngine(&owner, limits));
  engine->initialize(path);

  const int cmd = Accept(listener);
  int monitor = -1;
  if (ReadVersionRequest(cmd)) {
    WriteAll(cmd, version);
    // A reply the client cannot take as whole would keep it waiting: the stream ends instead.
    if (!IDSEngine::ResponseComplete(version)) ::shutdown(cmd, SHUT_WR);
    // Accepted: the client opens the monitor connection; refused: it closes this one (and may
    // open the monitor connection all the same, which closing the listener ends).
    pollfd p[2] = {{listener, POLLIN, 0}, {cmd, POLLIN, 0}};
    while (::poll(p, 2, 60'000) < 0) {
    }
    if (p[1].revents == 0 && (p[0].revents & POLLIN)) {
      monitor = Accept(listener);
      if (ReadVersionRequest(monitor)) WriteAll(monitor, "{\"return\": \"OK\"}");
      for (int i = 0; !engine->isConnected(); ++i) {
        if (i == 60'000) std::abort();  // both connections answered, yet the client is not connected
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      WriteAll(cmd, replies);
      ::shutdown(cmd, SHUT_WR);
      std::thread drain([cmd] { Drain(cmd); });
      // A client that dropped its command connection opens a new one at once (holding the
      // exchange lock while it waits for the version reply): it is closed unanswered.
      std::atomic<bool> done{false};
      std::thread refuse([listener, &done] {
        while (!done) {
          pollfd l{listener, POLLIN, 0};
          if (::poll(&l, 1, 5) == 1) ::close(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
        }
      });
      for (unsigned char c : commands) RunCommand(*engine, c);
      engine->stop();
      done = true;
      refuse.join();
      ::shutdown(cmd, SHUT_RD);
      drain.join();
    }
  }
  engine->stop();
  engine->DetachOwner();
  ::close(listener);  // a connection the loop opened meanwhile ends with it
  ::unlink(path.c_str());
  if (monitor != -1) ::close(monitor);
  ::close(cmd);
  return 0;
}
