// cairndb-ctl: writes transactions into the configuration database, dumps its objects and
// watches its changes (see README.md).
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/cairndb/CairnDbClient.h"
#include "platform/cairndb/ObjectRegistry.h"
#include "platform/cairndb/Requests.h"
#include "platform/xallog/Logger.h"
#include "platform/xallog/ThreadAnnotations.h"
#include "tools/cairndb-ctl/TransactionText.h"

namespace {

namespace db = ostrad::xal::cairndb;
using xal::cairndb::CairnDbClient;
using xal::cairndb::ObjectRegistry;
using xal::cairndb::ObjectTypeInfo;
using xal::cairndb::Status;
using Clock = std::chrono::steady_clock;

// Names the default server, vdb and timeout as plain text. Those values are set in Options and
// TimeoutOf, so a change there must be repeated here.
const char* kUsage =
    "Usage: cairndb-ctl [--server tcp://A.B.C.D:PORT] [--vdb N] [--timeout SECONDS] COMMAND ...\n"
    "       cairndb-ctl --help\n"
    "  apply FILE|-              write the transactions of FILE (- for standard input)\n"
    "  put|set TYPE 'TEXT'       store one object given in text format (braces optional)\n"
    "  delete|clear TYPE 'TEXT'  delete the object with the key in TEXT\n"
    "  patch TYPE 'TEXT' 'OPS'   apply the operations OPS with the values of TEXT\n"
    "  flush TYPE                delete every object of the type\n"
    "  barrier N                 store the BARRIER object with number N\n"
    "  dump [TYPE...]            print the objects (of every type when none is named)\n"
    "  watch [--count N] [--old] [--tally] [TYPE...]\n"
    "                            print the current objects and then every change, one transaction\n"
    "                            after the other, each ended by COMMIT; stops after N transactions;\n"
    "                            --tally prints only \"COMMIT <changes> <unix time in us>\" per one\n"
    "  types                     list the object types\n"
    "  echo [TEXT]               ask the server to answer TEXT\n"
    "TEXT is protobuf text format (platform/proto/ostrad/xal/cairndb.proto), e.g.\n"
    "  cairndb-ctl put VIF_STATE '{ id: \"vif-1\" macs: 02:00:00:00:00:01 }'\n"
    "MACs, UUIDs and IP addresses and prefixes are read and printed in their usual text.\n"
    "The default server is tcp://127.0.0.1:2480, the default vdb 1. The timeout (default 10 s;\n"
    "for watch: none) bounds both the wait for the server, which is tried again until it answers,\n"
    "and each answer. Exit status: 0 done, 1 refused or failed, 2 usage.\n";

// Filled by main before a command runs. main lets only 1 to 65535 into vdb, so the later casts of
// it to uint16_t lose nothing.
struct Options {
  xal::net::Endpoint endpoint{"127.0.0.1", 2480};
  uint32_t vdb = 1;
  int timeoutSeconds = -1;  // -1: the command's default
};

// Prints to stderr and gives back exit status 2 for main to return. An empty why, used when no
// command was given, prints the help alone. Help that was asked for goes to stdout with status 0
// instead.
int Usage(const std::string& why) {
  if (!why.empty()) std::cerr << "cairndb-ctl: " << why << "\n";
  std::cerr << kUsage;
  return 2;
}

// A text that came from the server, with control characters shown as \xNN so that it cannot
// drive the terminal.
std::string Shown(const std::string& text) {
  std::string out;
  // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative, pass the
  // test below 0x20 and break UTF-8 text. As it is they are copied unchanged, while a newline
  // becomes \x0a and the result stays on one line.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) {
      // Four characters such as \x1b and the terminating zero.
      char e[5];
      std::snprintf(e, sizeof e, "\\x%02x", c);
      out += e;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Reads a decimal number no greater than max and writes out only on success. With max 65535, "12"
// gives 12, while "70000", "12a" and the empty text are refused.
bool ParseUnsigned(const std::string& text, unsigned long max, unsigned long* out) {
  if (text.empty() || text.size() > 10) return false;
  char* end = nullptr;
  const unsigned long v = std::strtoul(text.c_str(), &end, 10);
  // strtoul stops at the first character it can't use, so anything but the end of the text there
  // means trailing characters. A value too large for the type comes back as the largest unsigned
  // long and fails the test against max, as callers pass smaller limits.
  if (*end != '\0' || v > max) return false;
  *out = v;
  return true;
}

// Given to the client and also used by Quiet to recognise the start of the client's records, so
// both must keep using this one constant.
constexpr const char* kClientName = "cairndb-ctl";

// The library's records: the tool reports failures itself, and keeps the last warning or error
// to say why the server could not be reached.
xal::Mutex g_problemMu;
std::string g_problem XAL_GUARDED_BY(g_problemMu);

// Installed by main as the receiver of log records. Levels 0 and 1 are printed at once, and
// everything up to level 3 replaces g_problem, which Unreachable prints later. Higher levels are
// dropped.
void Quiet(const xal::Logger& record) {
  if (record.Level() <= 1) std::cerr << "cairndb-ctl: " << record.Text() << "\n";
  if (record.Level() > 3) return;
  // Cuts the text down to the reason: "CairnDbClient cairndb-ctl: refused; trying again" is kept
  // as "refused". Unreachable puts its own words before it, and by then the tool is no longer
  // trying.
  std::string text = record.Text();
  const std::string prefix = std::string("CairnDbClient ") + kClientName + ": ";
  if (text.compare(0, prefix.size(), prefix) == 0) text.erase(0, prefix.size());
  const std::string retry = "; trying again";
  if (text.size() > retry.size() && text.compare(text.size() - retry.size(), retry.size(), retry) == 0) {
    text.resize(text.size() - retry.size());
  }
  xal::LockGuard lock(g_problemMu);
  g_problem = std::move(text);
}

// A connected client, or an error after the timeout. The server is tried again (every 50 ms at
// first, then less often) until it answers or the timeout has passed, so the tool may be started
// before the server.
class Connection {
 public:
  Connection(const Options& o, std::chrono::seconds timeout) : client_(kClientName, o.endpoint, ClientOptions()) {
    // Registered before StartAsync so that the first report of a connection can't be missed. up_
    // stays true once set, so failed attempts before the first success don't count as a loss, but
    // a later down report sets lost_ for good, even if the client reconnects.
    client_.RegisterChannelStatusCallback([this](bool up) {
      xal::LockGuard lock(mu_);
      if (up_ && !up) lost_ = true;
      up_ = up_ || up;
      cv_.notify_all();
    });
    client_.StartAsync();
    xal::UniqueLock lock(mu_);
    lock.WaitFor(cv_, timeout, [&]() XAL_REQUIRES(mu_) { return up_; });
    // A snapshot of the wait's outcome, which is why Ok needs no lock. A connection that comes up
    // after the timeout does not change it.
    ok_ = up_;
  }
  bool Ok() const { return ok_; }
  // Whether the connection went down after it was up.
  bool Lost() {
    xal::LockGuard lock(mu_);
    return lost_;
  }
  CairnDbClient& Client() { return client_; }

 private:
  static xal::cairndb::ClientOptions ClientOptions() {
    xal::cairndb::ClientOptions o;
    o.minBackoff = std::chrono::milliseconds(50);
    o.maxBackoff = std::chrono::milliseconds(1000);
    return o;
  }
  CairnDbClient client_;
  xal::Mutex mu_;
  std::condition_variable cv_;
  bool up_ XAL_GUARDED_BY(mu_) = false;
  bool lost_ XAL_GUARDED_BY(mu_) = false;
  bool ok_ = false;  // set by the constructor
};

// Hands one value from a client callback to the command waiting for it. done_ stays set, so an
// answer that arrives before Wait is called is not lost. A second Set would replace the value.
template <class T>
class Waiter {
 public:
  void Set(T v) {
    xal::LockGuard lock(mu_);
    value_ = std::move(v);
    done_ = true;
    cv_.notify_all();
  }
  // False after the timeout, with out untouched. The value is copied, so it remains available to
  // another Wait.
  bool Wait(std::chrono::seconds timeout, T* out) {
    xal::UniqueLock lock(mu_);
    if (!lock.WaitFor(cv_, timeout, [&]() XAL_REQUIRES(mu_) { return done_; })) return false;
    *out = value_;
    return true;
  }

 private:
  xal::Mutex mu_;
  std::condition_variable cv_;
  bool done_ XAL_GUARDED_BY(mu_) = false;
  T value_ XAL_GUARDED_BY(mu_){};
};

// Only a negative value means the option was not given; an explicit 0 stays 0 and does not become
// 10. Watch also uses this for its connection, though its watching has no limit by default.
std::chrono::seconds TimeoutOf(const Options& o) {
  return std::chrono::seconds(o.timeoutSeconds < 0 ? 10 : o.timeoutSeconds);
}

int Unreachable(const Options& o) {
  std::string why;
  {
    // Copied under the lock because the client is still alive here and may log another record
    // through Quiet meanwhile.
    xal::LockGuard lock(g_problemMu);
    why = g_problem;
  }
  std::cerr << "cairndb-ctl: cannot reach the database at " << o.endpoint.ToString() << " within "
            << TimeoutOf(o).count() << " s" << (why.empty() ? "" : ": " + Shown(why)) << "\n";
  return 1;
}

// Sends the transactions in order, each only after the one before was accepted, and stops at the
// first failure. Nothing here undoes earlier ones: if the third of five is refused, two have been
// accepted and the last two are never sent. An empty list still needs a connection and then gives
// 0.
int Apply(const Options& o, const std::vector<xal::cairndb::ctl::TextTransaction>& txs) {
  const std::chrono::seconds timeout = TimeoutOf(o);
  Connection c(o, timeout);
  if (!c.Ok()) return Unreachable(o);
  for (const auto& tx : txs) {
    // Each vdb other than 1 that the transaction names is announced to the client before the
    // transaction is sent.
    for (uint32_t vdb : tx.vdbs) {
      if (vdb != 1 && !c.Client().AddVdb(static_cast<uint16_t>(vdb))) {
        std::cerr << "cairndb-ctl: vdb " << vdb << " refused\n";
        return 1;
      }
    }
    Waiter<Status> w;
    c.Client().Modify({tx.requests.begin(), tx.requests.end()}, [&](const Status& s) { w.Set(s); });
    Status s;
    if (!w.Wait(timeout, &s)) {
      std::cerr << "cairndb-ctl: no answer to the transaction of line " << tx.line << "\n";
      return 1;
    }
    if (!s.ok()) {
      std::cerr << "cairndb-ctl: transaction of line " << tx.line << " refused: " << Shown(s.text) << "\n";
      return 1;
    }
  }
  return 0;
}

// Turns names into registry entries, or takes every type when there are none. It reports an
// unknown name itself, so callers only return 2. Repeated names are kept, and after a failure out
// may hold the types found so far.
bool TypesOf(const std::vector<std::string>& names, std::vector<const ObjectTypeInfo*>* out) {
  if (names.empty()) {
    *out = ObjectRegistry::Instance().All();
    return true;
  }
  for (const auto& n : names) {
    const ObjectTypeInfo* t = ObjectRegistry::Instance().Find(n);
    if (t == nullptr) {
      std::cerr << "cairndb-ctl: unknown object type '" << n << "'\n";
      return false;
    }
    out->push_back(t);
  }
  return true;
}

int Dump(const Options& o, const std::vector<std::string>& names) {
  std::vector<const ObjectTypeInfo*> types;
  // Checked before connecting, so a misspelt type is reported at once and not after a wait for the
  // server.
  if (!TypesOf(names, &types)) return 2;
  const std::chrono::seconds timeout = TimeoutOf(o);
  Connection c(o, timeout);
  if (!c.Ok()) return Unreachable(o);
  std::list<db::ObjectRequestMsg> requests;
  for (const auto* t : types) {
    requests.emplace_back().set_object_type(t->type);
  }
  Waiter<std::pair<std::list<db::TypedObjectMsg>, Status>> w;
  c.Client().Query(requests, [&](const auto& objects, const Status& s) { w.Set({objects, s}); },
                   static_cast<uint16_t>(o.vdb));
  std::pair<std::list<db::TypedObjectMsg>, Status> result;
  // The whole answer is collected before printing, so a refused or unanswered query leaves stdout
  // empty.
  if (!w.Wait(timeout, &result)) {
    std::cerr << "cairndb-ctl: no answer to the query\n";
    return 1;
  }
  if (!result.second.ok()) {
    std::cerr << "cairndb-ctl: query refused: " << Shown(result.second.text) << "\n";
    return 1;
  }
  for (const auto& obj : result.first) {
    std::cout << xal::cairndb::ctl::FormatObject(obj.object_type(), obj.object_body()) << "\n";
  }
  return 0;
}

int Watch(const Options& o, std::vector<std::string> args) {
  unsigned long count = 0;
  bool withOld = false;
  bool tally = false;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // A --count without a valid number falls through to the names: "--count x" ends as the unknown
    // object type '--count'. A count of 0 is the same as none and means no limit.
    if (args[i] == "--count" && i + 1 < args.size() && ParseUnsigned(args[i + 1], 1u << 30, &count)) {
      ++i;
    } else if (args[i] == "--old") {
      withOld = true;
    } else if (args[i] == "--tally") {
      tally = true;
    } else {
      names.push_back(args[i]);
    }
  }
  std::vector<const ObjectTypeInfo*> types;
  if (!TypesOf(names, &types)) return 2;
  // Declared before the connection, and so destroyed after it, because the monitor callbacks hold
  // references to these locals.
  xal::Mutex mu;
  std::condition_variable cv;
  unsigned long seen = 0;  // under mu
  unsigned long updates = 0;  // of the transaction under way (the callbacks run on one thread)
  std::string line;           // the update's, written in place each time
  Connection c(o, TimeoutOf(o));
  if (!c.Ok()) return Unreachable(o);
  const uint32_t monitorId = 1;
  // The callbacks are in place before ConfigureMonitor asks for data, so the first updates already
  // find them. The same monitorId ties the two calls together.
  c.Client().RegisterMonitorCallbacks(
      monitorId,
      [&](const db::MonitorUpdateMsg& u) {
        if (tally) {
          ++updates;
          return;
        }
        xal::cairndb::ctl::AppendUpdate(u, withOld, &line);
        line.push_back('\n');
        // Keeps a large transaction from growing the buffer without bound. Its lines may thus
        // appear before its COMMIT, so a reader must wait for that line before taking the
        // transaction as complete.
        if (line.size() >= 65536) {
          std::cout.write(line.data(), static_cast<std::streamsize>(line.size())) << std::flush;
          line.clear();
        }
      },
      [&] {
        if (tally) {
          const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
          std::cout << "COMMIT " << updates << ' ' << us << "\n" << std::flush;
          updates = 0;
        } else {
          line.append("COMMIT\n");
          std::cout.write(line.data(), static_cast<std::streamsize>(line.size())) << std::flush;
          line.clear();
        }
        // Counted only after the output is flushed, so the main thread can't end the command on
        // the last wanted transaction before its text is written. Only seen needs the lock;
        // updates and line are touched by the callbacks alone.
        xal::LockGuard lock(mu);
        ++seen;
        cv.notify_all();
      },
      static_cast<uint16_t>(o.vdb));
  std::list<db::MonitorStatementMsg> statements;
  for (const auto* t : types) statements.push_back(xal::cairndb::WholeTypeStatement(t->type, withOld));
  if (!c.Client().ConfigureMonitor(statements, {}, monitorId, static_cast<uint16_t>(o.vdb))) {
    std::cerr << "cairndb-ctl: the monitor was refused\n";
    return 1;
  }
  // Starts once the monitor is set up, so time spent connecting is not taken from it.
  const auto deadline =
      o.timeoutSeconds < 0 ? Clock::time_point::max() : Clock::now() + std::chrono::seconds(o.timeoutSeconds);
  xal::UniqueLock lock(mu);
  for (;;) {
    // Tested before the deadline, so reaching the count wins when both hold. At the deadline, a
    // watch without a count ends with 0, but one still short of its count ends with 1. The test is
    // >= because several commits may arrive between two wake-ups.
    if (count != 0 && seen >= count) return 0;
    if (Clock::now() >= deadline) return count == 0 ? 0 : 1;
    if (c.Lost()) {
      std::cerr << "cairndb-ctl: the connection to the database was lost\n";
      return 1;
    }
    // The wait is cut to 100 ms because a lost connection or a passed deadline does not notify cv;
    // both are noticed on the next round.
    lock.WaitFor(cv, std::chrono::milliseconds(100));
  }
}

int Echo(const Options& o, const std::string& text) {
  const std::chrono::seconds timeout = TimeoutOf(o);
  Connection c(o, timeout);
  if (!c.Ok()) return Unreachable(o);
  Waiter<std::pair<std::string, Status>> w;
  std::pair<std::string, Status> result;
  // The order of the tests matters: the wait is skipped when the request was not taken, and the
  // status is read only once an answer has filled it.
  if (!c.Client().Echo(text, [&](const std::string& r, const Status& s) { w.Set({r, s}); }) ||
      !w.Wait(timeout, &result) || !result.second.ok()) {
    std::cerr << "cairndb-ctl: no echo" << (result.second.text.empty() ? "" : ": " + Shown(result.second.text)) << "\n";
    return 1;
  }
  std::cout << Shown(result.first) << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Set before any client exists, so that its first records already go through Quiet.
  xal::Logger::SetForwarder(Quiet);
  Options o;
  int i = 1;
  // Takes flag and value pairs up to the first argument without a leading dash, which is the
  // command. Options after it, such as --count of watch, are left to the command. Help is tested
  // first because it has no value.
  for (; i < argc && argv[i][0] == '-'; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--help" || flag == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (i + 1 >= argc) return Usage(flag + " needs a value");
    const std::string value = argv[i + 1];
    unsigned long n = 0;
    if (flag == "--server") {
      if (!xal::net::Endpoint::Parse(value, o.endpoint)) return Usage("bad server " + value);
    } else if (flag == "--vdb" && ParseUnsigned(value, 0xFFFF, &n) && n != 0) {
      o.vdb = static_cast<uint32_t>(n);
    } else if (flag == "--timeout" && ParseUnsigned(value, 86400, &n)) {
      o.timeoutSeconds = static_cast<int>(n);
    } else {
      return Usage("bad option " + flag + " " + value);
    }
  }
  if (i >= argc) return Usage("");
  const std::string cmd = argv[i++];
  if (cmd == "help") {
    std::cout << kUsage;
    return 0;
  }
  const std::vector<std::string> args(argv + i, argv + argc);

  // The writing commands become the same text that apply reads from a file, so one parser and one
  // sending path serve them all: "flush T" becomes "FLUSH T". The other commands return from their
  // branch. A wrong number of arguments mostly ends in the last branch as a bad command.
  std::string text;
  if (cmd == "apply") {
    if (args.size() != 1) return Usage("apply takes one file");
    std::stringstream buf;
    if (args[0] == "-") {
      buf << std::cin.rdbuf();
    } else {
      std::ifstream in(args[0]);
      if (!in) {
        std::cerr << "cairndb-ctl: cannot read " << args[0] << "\n";
        return 1;
      }
      buf << in.rdbuf();
    }
    text = buf.str();
  } else if ((cmd == "put" || cmd == "set" || cmd == "delete" || cmd == "clear") && args.size() == 2) {
    text = cmd + " " + args[0] + " " + xal::cairndb::ctl::AsBlock(args[1]) + "\n";
  } else if (cmd == "patch" && args.size() == 3) {
    text = "PATCH " + args[0] + " " + xal::cairndb::ctl::AsBlock(args[1]) + " OPS " +
           xal::cairndb::ctl::AsBlock(args[2]) + "\n";
  } else if (cmd == "flush" && args.size() == 1) {
    text = "FLUSH " + args[0] + "\n";
  } else if (cmd == "barrier" && args.size() == 1) {
    text = "BARRIER " + args[0] + "\n";
  } else if (cmd == "dump") {
    return Dump(o, args);
  } else if (cmd == "watch") {
    return Watch(o, args);
  } else if (cmd == "types" && args.empty()) {
    for (const auto* t : ObjectRegistry::Instance().All()) {
      std::cout << t->type << " " << t->name << " " << t->object->name() << (t->elementUpdates ? " elements" : "")
                << "\n";
    }
    return 0;
  } else if (cmd == "echo" && args.size() <= 1) {
    return Echo(o, args.empty() ? "ping" : args[0]);
  } else {
    return Usage("bad command " + cmd);
  }
  std::vector<xal::cairndb::ctl::TextTransaction> txs;
  std::string error;
  // The whole text is parsed before anything is sent, so a mistake in the last transaction keeps
  // the first from being written too. o.vdb is passed along for the parser's use.
  if (!xal::cairndb::ctl::ParseTransactions(text, o.vdb, &txs, &error)) {
    std::cerr << "cairndb-ctl: " << error << "\n";
    return 1;
  }
  return Apply(o, txs);
}
