// The process's one control-socket command table under registrations from several threads, while
// a server answers and other threads read the library's clock and log their first lines (which
// register the library's own commands): no registration is lost and nothing is torn.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "unixctl/Unixctl.h"
#include "tests/support/app/TempRoot.h"

extern "C" {
#include "jsonrpc.h"
#include "openvswitch/poll-loop.h"
#include "openvswitch/vlog.h"

long long int time_msec(void);
}

VLOG_DEFINE_THIS_MODULE(unixctl_test);

namespace Havlo {
namespace {

void Answer(unixctl_conn* conn, int, const char*[], void*) { unixctl_command_reply(conn, "ok"); }

std::set<std::string> Listed(const std::string& socket) {
  jsonrpc* client = nullptr;
  std::set<std::string> names;
  if (unixctl_client_create(socket.c_str(), &client) != 0) return names;
  char* result = nullptr;
  char* error = nullptr;
  if (unixctl_client_transact(client, const_cast<char*>("list-commands"), 0, nullptr, &result, &error) == 0 &&
      result != nullptr) {
    std::istringstream lines(result);
    std::string line;
    while (std::getline(lines, line)) {
      const auto first = line.find_first_not_of(' ');
      if (first != 0 && first != std::string::npos) names.insert(line.substr(first, line.find(' ', first) - first));
    }
  }
  free(result);
  free(error);
  jsonrpc_close(client);
  return names;
}

TEST(Unixctl, RegistrationsFromManyThreadsWhileServing) {
  test::TempRoot root;
  const std::string socket = root.Under("/unixctl-test");
  unixctl_server* server = nullptr;
  ASSERT_EQ(Unixctl::CreateServer(socket.c_str(), &server), 0);

  // The asker stops first: a request in flight when the loop stopped would wait for its answer
  // forever.
  std::atomic<bool> serving{true};
  std::atomic<bool> asking{true};
  std::thread loop([&] {
    while (serving.load()) {
      Unixctl::RunServer(server);
      unixctl_server_wait(server);
      poll_timer_wait(5);
      poll_block();
    }
  });
  std::thread asker([&] {
    while (asking.load()) Listed(socket);
  });

  constexpr int kThreads = 8;
  constexpr int kPerThread = 64;
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ++ready;
      while (ready.load() < kThreads) {
      }
      if (t % 2 == 0) {
        time_msec();
        VLOG_INFO("registering from thread %d", t);
      }
      for (int i = 0; i < kPerThread; ++i) {
        const std::string name = "probe/" + std::to_string(t) + "-" + std::to_string(i);
        Unixctl::RegisterCommand(name.c_str(), "", 0, 0, Answer, nullptr);
      }
    });
  }
  for (auto& t : threads) t.join();

  asking.store(false);
  asker.join();
  const std::set<std::string> names = Listed(socket);
  serving.store(false);
  loop.join();
  unixctl_server_destroy(server);

  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kPerThread; ++i)
      EXPECT_EQ(names.count("probe/" + std::to_string(t) + "-" + std::to_string(i)), 1u) << t << "-" << i;
  for (const char* own : {"list-commands", "coverage/show", "vlog/set"}) EXPECT_EQ(names.count(own), 1u) << own;
}

}  // namespace
}  // namespace Havlo
