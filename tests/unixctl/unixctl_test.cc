// Control sockets with a command table each: what each answers (its own commands, its own
// listing, none of the library's), the argument checks, one answer per request, the socket's
// owner-only creation under any umask and its removal, and the server thread's stop when its
// wake-up connection fails or a handler throws.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/app/TempRoot.h"
#include "tests/unixctl/SocketProbe.h"
#include "unixctl/Unixctl.h"

extern "C" {
#include "jsonrpc.h"
#include "openvswitch/json.h"
#include "openvswitch/vlog.h"
#include "unixctl.h"

long long int time_msec(void);
}

VLOG_DEFINE_THIS_MODULE(unixctl_test);

namespace Havlo {
namespace {

using namespace std::chrono_literals;

struct Answer {
  int error = -1;  // 0: the server answered (result or error text)
  std::string result;
  std::string errorText;
};

Answer Call(jsonrpc* client, const std::string& method, std::vector<std::string> args = {}) {
  Answer a;
  std::vector<char*> argv;
  for (std::string& s : args) argv.push_back(s.data());
  char* result = nullptr;
  char* error = nullptr;
  a.error = unixctl_client_transact(client, const_cast<char*>(method.c_str()), static_cast<int>(argv.size()),
                                    argv.data(), &result, &error);
  if (result != nullptr) a.result = result;
  if (error != nullptr) a.errorText = error;
  free(result);
  free(error);
  return a;
}

Answer Call(const std::string& socket, const std::string& method, std::vector<std::string> args = {}) {
  jsonrpc* client = nullptr;
  if (unixctl_client_create(socket.c_str(), &client) != 0) return {};
  Answer a = Call(client, method, std::move(args));
  jsonrpc_close(client);
  return a;
}

std::set<std::string> Listed(const std::string& socket) {
  return test::CommandNames(Call(socket, "list-commands").result);
}

// Counts the runs of each handler and answers with the command's name.
struct Counter {
  std::atomic<int> runs{0};
};
void Named(Unixctl::Connection* conn, int, const char* argv[], void* aux) {
  ++static_cast<Counter*>(aux)->runs;
  Unixctl::Reply(conn, argv[0]);
}
void Twice(Unixctl::Connection* conn, int, const char*[], void*) {
  Unixctl::Reply(conn, "first");
  Unixctl::Reply(conn, "second");
  Unixctl::ReplyError(conn, "third");
}
void Throws(Unixctl::Connection*, int, const char*[], void*) { throw std::runtime_error("boom"); }

class UnixctlTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return root_.Under("/" + name); }
  std::unique_ptr<Unixctl::Server> Create(const std::string& path, std::vector<Unixctl::Command> commands) {
    std::unique_ptr<Unixctl::Server> server;
    EXPECT_EQ(Unixctl::Server::Create(path, std::move(commands), &server), 0);
    return server;
  }
  static bool JoinsWithin(Unixctl::ServerThread& thread, std::chrono::seconds guard) {
    test::EndsWithin([&thread] { thread.Join(); }, guard, "the server thread");
    return true;
  }

  test::TempRoot root_;
  Counter alpha_, beta_;
};

TEST_F(UnixctlTest, EachServerAnswersItsOwnCommandsAndNoneOfTheLibrarys) {
  const std::string a = Path("alpha-cli");
  const std::string b = Path("beta-cli");
  Unixctl::ServerThread first, second;
  // Both are created and served while other threads make the library's first clock read and
  // first log lines (which register the library's own commands in its table).
  std::vector<std::thread> lazy;
  for (int t = 0; t < 4; ++t)
    lazy.emplace_back([t] {
      time_msec();
      VLOG_INFO("first line of thread %d", t);
    });
  first.Start(Create(a, {{"alpha/one", "", 0, 0, Named, &alpha_}, {"alpha/two", "X", 1, 1, Named, &alpha_}}));
  second.Start(Create(b, {{"beta/one", "", 0, 0, Named, &beta_}}));
  for (auto& t : lazy) t.join();

  EXPECT_EQ(Listed(a), (std::set<std::string>{"alpha/one", "alpha/two"}));
  EXPECT_EQ(Listed(b), (std::set<std::string>{"beta/one"}));
  EXPECT_EQ(Call(a, "list-commands").result,
            "The available commands are:\n  alpha/one               \n  alpha/two               X\n");
  EXPECT_EQ(Call(a, "alpha/two", {"x"}).result, "alpha/two\n");
  EXPECT_EQ(Call(b, "beta/one").result, "beta/one\n");

  // The other table's commands and the library's are unknown here.
  for (const auto& [socket, command] : std::vector<std::pair<std::string, std::string>>{
           {a, "beta/one"}, {b, "alpha/one"}, {a, "vlog/set"}, {b, "vlog/list"}, {a, "coverage/show"},
           {b, "version"}, {a, "memory/show"}}) {
    const Answer r = Call(socket, command);
    EXPECT_EQ(r.error, 0) << command;
    EXPECT_EQ(r.errorText, "\"" + command + "\" is not a valid command (use \"list-commands\" to see a list of valid "
                                            "commands)\n")
        << command;
  }
  EXPECT_EQ(alpha_.runs.load(), 1);
  EXPECT_EQ(beta_.runs.load(), 1);
  EXPECT_TRUE(first.RequestStop());
  first.Join();
  EXPECT_TRUE(second.RequestStop());
  second.Join();
}

TEST_F(UnixctlTest, ArgumentsAreCheckedBeforeTheHandler) {
  const std::string socket = Path("alpha-cli");
  Unixctl::ServerThread thread;
  thread.Start(Create(socket, {{"alpha/two", "X [Y]", 1, 2, Named, &alpha_}}));
  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  const Case cases[] = {
      {{}, "\"alpha/two\" command requires at least 1 arguments\n"},
      {{"x", "y", "z"}, "\"alpha/two\" command takes at most 2 arguments\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Call(socket, "alpha/two", c.args).errorText, c.error) << c.args.size();
  EXPECT_EQ(Call(socket, "list-commands", {"x"}).errorText, "\"list-commands\" command takes at most 0 arguments\n");

  // A parameter that is not a string.
  jsonrpc* client = nullptr;
  ASSERT_EQ(unixctl_client_create(socket.c_str(), &client), 0);
  jsonrpc_msg* reply = nullptr;
  ASSERT_EQ(jsonrpc_transact_block(
                client, jsonrpc_create_request("alpha/two", json_array_create_1(json_integer_create(1)), nullptr), &reply),
            0);
  ASSERT_NE(reply->error, nullptr);
  EXPECT_STREQ(json_string(reply->error), "\"alpha/two\" command has non-string argument\n");
  jsonrpc_msg_destroy(reply);
  jsonrpc_close(client);

  EXPECT_EQ(alpha_.runs.load(), 0);
  EXPECT_EQ(Call(socket, "alpha/two", {"x", "y"}).result, "alpha/two\n");
  EXPECT_EQ(alpha_.runs.load(), 1);
}

TEST_F(UnixctlTest, OnlyTheFirstAnswerOfARequestIsSent) {
  const std::string socket = Path("alpha-cli");
  Unixctl::ServerThread thread;
  thread.Start(Create(socket, {{"alpha/twice", "", 0, 0, Twice, nullptr}, {"alpha/one", "", 0, 0, Named, &alpha_}}));
  jsonrpc* client = nullptr;
  ASSERT_EQ(unixctl_client_create(socket.c_str(), &client), 0);
  // The later answers of the first request must not pass for the answers of the next ones.
  EXPECT_EQ(Call(client, "alpha/twice").result, "first\n");
  EXPECT_EQ(Call(client, "alpha/one").result, "alpha/one\n");
  EXPECT_EQ(Call(client, "alpha/twice").result, "first\n");
  jsonrpc_close(client);
}

TEST_F(UnixctlTest, TheSocketIsOwnerOnlyWhateverTheUmaskAndGoesWithTheServer) {
  const std::string dir = root_.Under("/run");
  std::filesystem::create_directories(dir);
  test::MakeReachable(dir + "/x");
  const std::string socket = dir + "/alpha-cli";
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
    // A stale file at the path is replaced.
    root_.WriteFile("/run/alpha-cli", "stale");
    std::unique_ptr<Unixctl::Server> server;
    {
      test::ScopedUmask scoped(mask);
      server = Create(socket, {{"alpha/one", "", 0, 0, Named, &alpha_}});
    }
    ASSERT_TRUE(server);
    struct stat st {};
    ASSERT_EQ(::stat(socket.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u) << std::oct << mask;
    // Nothing else was left in the directory (the private one it was bound in is gone).
    std::vector<std::string> entries;
    for (const auto& e : std::filesystem::directory_iterator(dir)) entries.push_back(e.path().filename());
    EXPECT_EQ(entries, std::vector<std::string>{"alpha-cli"});
    if (::geteuid() == 0) {
      const test::Probe probe = test::ConnectAsUser(socket);
      EXPECT_EQ(probe, test::Probe::kRefused) << test::ProbeText(probe) << ", umask " << std::oct << mask;
    }
    server.reset();
    EXPECT_FALSE(std::filesystem::exists(socket));
    EXPECT_TRUE(std::filesystem::is_empty(dir));
  }
}

TEST_F(UnixctlTest, AFileThatTookThePathIsLeftAlone) {
  const std::string socket = Path("alpha-cli");
  auto server = Create(socket, {});
  const std::string other = root_.WriteFile("/other", "another program's");
  ASSERT_EQ(::rename(other.c_str(), socket.c_str()), 0);
  server.reset();
  EXPECT_EQ(test::TempRoot::ReadFile(socket), "another program's");
}

TEST_F(UnixctlTest, AMissingDirectoryIsTheCreationsError) {
  std::unique_ptr<Unixctl::Server> server;
  EXPECT_EQ(Unixctl::Server::Create(root_.Under("/missing/alpha-cli"), {}, &server), ENOENT);
  EXPECT_FALSE(server);
}

TEST_F(UnixctlTest, AStopWhoseWakeUpFailsStillEnds) {
  const std::string socket = Path("alpha-cli");
  Unixctl::ServerThread thread;
  thread.Start(Create(socket, {{"alpha/one", "", 0, 0, Named, &alpha_}}));
  // An idle connection stays open, so that nothing but a timer can wake the loop once it sleeps.
  jsonrpc* client = nullptr;
  ASSERT_EQ(unixctl_client_create(socket.c_str(), &client), 0);
  ASSERT_EQ(Call(client, "alpha/one").result, "alpha/one\n");
  std::this_thread::sleep_for(50ms);  // lets the loop reach its poll (the test holds either way)
  ASSERT_EQ(::unlink(socket.c_str()), 0);
  EXPECT_FALSE(thread.RequestStop());
  EXPECT_TRUE(JoinsWithin(thread, 20s)) << "the loop did not end without its wake-up";
  jsonrpc_close(client);
}

// A loop that has ended on its own (it saw the flag at a periodic wake) leaves the socket to Join,
// so that a wake-up made after that still connects and reports no failure.
TEST_F(UnixctlTest, TheSocketOutlivesTheLoopUntilJoin) {
  const std::string socket = Path("alpha-cli");
  Unixctl::ServerThread thread;
  thread.Start(Create(socket, {}));
  EXPECT_TRUE(thread.RequestStop());
  std::this_thread::sleep_for(Unixctl::ServerThread::kStopCheck + 200ms);  // the loop has ended by now
  EXPECT_TRUE(std::filesystem::exists(socket));
  EXPECT_TRUE(thread.RequestStop());
  EXPECT_TRUE(JoinsWithin(thread, 20s));
  EXPECT_FALSE(std::filesystem::exists(socket));
}

TEST_F(UnixctlTest, AHandlerThatThrowsLeavesItsRequestUnansweredAndTheServerServing) {
  const std::string socket = Path("alpha-cli");
  std::atomic<int> failures{0};
  Unixctl::ServerThread thread;
  thread.Start(Create(socket, {{"alpha/boom", "", 0, 0, Throws, nullptr}, {"alpha/one", "", 0, 0, Named, &alpha_}}),
               [&] { ++failures; });
  jsonrpc* client = nullptr;
  ASSERT_EQ(unixctl_client_create(socket.c_str(), &client), 0);
  ASSERT_EQ(jsonrpc_send_block(client, jsonrpc_create_request("alpha/boom", json_array_create_empty(), nullptr)), 0);
  for (int i = 0; i < 2000 && failures.load() == 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(failures.load(), 1);
  EXPECT_EQ(Call(socket, "alpha/one").result, "alpha/one\n");
  jsonrpc_close(client);
  EXPECT_TRUE(thread.RequestStop());
  EXPECT_TRUE(JoinsWithin(thread, 20s));
}

}  // namespace
}  // namespace Havlo
