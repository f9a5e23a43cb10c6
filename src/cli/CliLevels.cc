// Log and trace level commands and the simulated out-of-sync report.
#include <array>
#include <cstring>
#include <string_view>

#include "cli/CliCommandTable.h"
#include "cli/CliJson.h"
#include "cli/CliServerImpl.h"
#include "lattix/LattixLogLevel.h"
#include "platform/cairndb/LibraryLog.h"
#include "platform/metrics/Metrics.h"
#include "platform/rpc/Endpoint.h"
#include "platform/rpc/LibraryLog.h"
#include "platform/sha/ShaPmClient.h"
#include "platform/upm/UPMService.h"
#include "platform/wft/WorkflowUtil.h"
#include "runtime/Logger.h"
#include "runtime/LoggerBridge.h"

namespace Havlo {

namespace {

// "off" 0 .. "trace" 6; -1 for any other text (case-sensitive).
int LogLevelFromString(std::string_view text) {
  // Parsing tries the names that LogLevelName gives for 0 to 6, the same function LogLevelToString
  // prints with, so a name that is shown can also be set.
  for (int level = 0; level <= 6; ++level) {
    if (text == LogLevelName(level)) return level;
  }
  return -1;
}

// The number comes from an atomic integer, so it is range-checked before the cast to the enum. A
// value outside 0 to 6, or one without a name, gives the empty string: a stored 7 makes the set
// reply read "from  to" with nothing between.
std::string LogLevelToString(int level) {
  const char* name = level >= 0 && level <= 6 ? LogLevelName(static_cast<LogLevel>(level)) : nullptr;
  return name != nullptr ? name : "";
}

// The position in this array is the numeric trace level, so the order must stay in step with
// xal::wft::TraceLevel. This scale differs from the log scale: "trace" is 4 here and 6 there, so
// numbers must not be carried from one to the other.
constexpr std::array<const char*, 5> kTraceLevelNames = {"off", "warn", "info", "debug", "trace"};

// The parameter is unsigned, so one comparison covers both ends: a negative number would arrive as
// a very large one and give the empty string.
std::string TraceLevelToString(unsigned level) { return level < kTraceLevelNames.size() ? kTraceLevelNames[level] : ""; }

// Ties the name used in a command path to the level variable it controls and to the texts for the
// log and the reply. The set and get handlers work from such a row, so a library needs no handler
// of its own.
struct LibraryLevel {
  const char* name;           // the middle path element of the commands
  std::atomic<int32_t>* level;
  const char* logSubject;     // in "CliServer: setting <subject> from %1 to %2"
  const char* replyStart;     // "Setting ... logging level from "
};

// The size must equal the number of rows. A spare slot would be zero-initialised, and
// LibraryLevelOf would then compare a command with a null name.
const std::array<LibraryLevel, 8>& LibraryLevels() {
  static const std::array<LibraryLevel, 8> levels = {{
      {"metrics", &xal::metrics::library_log_level, "metrics log level", "Setting havlo metrics logging level from "},
      {"net", &xal::net::library_log_level, "net log level", "Setting havlo net logging level from "},
      {"rpc", &xal::rpc::library_log_level, "rpc log level", "Setting havlo rpc logging level from "},
      {"cairndb", &xal::cairndb::library_log_level, "cairnDb log level", "Setting havlo cairnDb logging level from "},
      {"wft", &xal::wft::library_log_level, "workflow tracing log level",
       "Setting havlo workflow tracing logging level from "},
      {"sha", &xal::sha::library_log_level, "SHA client lib log level", "Setting Havlo SHA client lib logging level from "},
      {"lattix", &xal::Lattix::library_log_level, "lattix log level", "Setting Havlo lattix logging level from "},
      {"upm", &xal::upm::library_log_level, "upm log level", "Setting Havlo upm logging level from "},
  }};
  return levels;
}

// The row of "havlo/set-<name>/loglevel" or "havlo/get-<name>/loglevel".
const LibraryLevel* LibraryLevelOf(std::string_view command) {
  // For "havlo/set-rpc/loglevel" the dash is at 9 and the next slash at 13, so the name is the 3
  // characters from 10, "rpc". The slash search starts at the dash because the path has an earlier
  // slash after "havlo". Without a dash it starts at 0 merely to have a valid position, and the
  // next check rejects the command.
  const auto dash = command.find('-');
  const auto slash = command.find('/', dash == std::string_view::npos ? 0 : dash);
  if (dash == std::string_view::npos || slash == std::string_view::npos) return nullptr;
  const std::string_view name = command.substr(dash + 1, slash - dash - 1);
  for (const LibraryLevel& row : LibraryLevels()) {
    if (name == row.name) return &row;
  }
  return nullptr;
}

std::string LevelObject(const std::string& name) { return Json::Object().Put("level", name).Text(); }

// The cast is unchecked, so the table rows of these handlers must ask for CliContext::kServer.
// Another context would hand over a pointer to a different type.
CliServerImpl& Server(void* context) { return *static_cast<CliServerImpl*>(context); }

}  // namespace

// Reads argv[1] without looking at the argument count, so the command's row must require an
// argument. An unknown level name changes nothing and is answered with an ordinary reply ending in
// "failed", not with an error reply.
void HandleSetLogLevel(Unixctl::Connection* conn, int, const char* argv[], void* context) {
  const std::string requested = argv[1];
  const std::string old = LogLevelToString(Logger::logLevel.load());
  // This comes before the name is checked, so rejected requests pass here as well.
  HAVLO_LOG(kLogInfo, "CliServer: setting log level from %1 to %2", old, Outside(requested));
  const int level = LogLevelFromString(requested);
  // The test is >= 0 and not > 0 because "off" is level 0 and a valid choice.
  if (level >= 0) SetLogLevels(level);
  Server(context).Reply(conn, "Setting havlo logging level from " + old + " to " + requested +
                                  (level >= 0 ? " successfully" : " failed"));
}

void HandleGetLogLevel(Unixctl::Connection* conn, int, const char*[], void* context) {
  const std::string name = LogLevelToString(Logger::logLevel.load());
  HAVLO_LOG(kLogInfo, "CliServer: getting log level %1 aux %2", name, context);
  Server(context).Reply(conn, LevelObject(name));
}

// Serves several commands and tells them apart by argv[0], the command's own name. The row is used
// without a null test, so register this handler only under names whose middle element is listed in
// LibraryLevels().
void HandleSetLibraryLevel(Unixctl::Connection* conn, int, const char* argv[], void* context) {
  const LibraryLevel* row = LibraryLevelOf(argv[0]);
  const std::string requested = argv[1];
  const std::string old = LogLevelToString(row->level->load());
  // Only the subject from the table becomes part of the format text; the requested level is passed
  // as an argument and so is not read as a format.
  HAVLO_LOG(kLogInfo, (std::string("CliServer: setting ") + row->logSubject + " from %1 to %2").c_str(), old,
            Outside(requested));
  const int level = LogLevelFromString(requested);
  if (level >= 0) row->level->store(level);
  Server(context).Reply(conn, row->replyStart + old + " to " + requested + (level >= 0 ? " successfully" : " failed"));
}

void HandleGetLibraryLevel(Unixctl::Connection* conn, int, const char* argv[], void* context) {
  const LibraryLevel* row = LibraryLevelOf(argv[0]);
  const std::string name = LogLevelToString(row->level->load());
  HAVLO_LOG(kLogInfo, (std::string("CliServer: getting ") + row->logSubject + " %1").c_str(), name);
  Server(context).Reply(conn, LevelObject(name));
}

void HandleSetTraceLevel(Unixctl::Connection* conn, int, const char* argv[], void* context) {
  const std::string requested = argv[1];
  const std::string old = TraceLevelToString(xal::wft::WorkflowUtil::GetTraceLevel());
  bool known = false;
  // The index of the matching name is cast straight to the trace level: "debug" sets level 3. The
  // names are distinct, so at most one pass sets anything even though the loop runs on after a
  // match. With no match the level stays as it was.
  for (unsigned level = 0; level < kTraceLevelNames.size(); ++level) {
    if (requested == kTraceLevelNames[level]) {
      xal::wft::WorkflowUtil::SetTraceLevel(static_cast<xal::wft::TraceLevel>(level));
      known = true;
    }
  }
  Server(context).Reply(conn, "Setting havlo trace level from " + old + " to " + requested +
                                  (known ? " successfully" : " failed"));
}

void HandleGetTraceLevel(Unixctl::Connection* conn, int, const char*[], void* context) {
  const std::string name = TraceLevelToString(xal::wft::WorkflowUtil::GetTraceLevel());
  HAVLO_LOG(kLogInfo, "CliServer: getting trace level %1", name);
  Server(context).Reply(conn, LevelObject(name));
}

void HandleGetTraceStats(Unixctl::Connection* conn, int, const char*[], void* context) {
  xal::wft::WorkflowStats child;
  xal::wft::WorkflowStats root;
  // The order of the arguments matters: the first object receives the child span counters and the
  // second the root span counters.
  xal::wft::WorkflowUtil::GetStats(child, root);
  Json out = Json::Array();
  // Builds one row per counter with the name joined from prefix and suffix, for example
  // "ChildSpan_Total_Req". Two calls with seven counters each give a flat array of 14 rows, child
  // spans first.
  const auto add = [&out](const char* prefix, const xal::wft::WorkflowStats& s) {
    const std::pair<const char*, uint64_t> counters[] = {
        {"_Total_Req", s.totalReq},         {"_Start_Span_Err", s.startSpanErr},
        {"_No_Parent_Err", s.noParentErr},  {"_Invalid_Trace_Ctx_Err", s.invalidTraceCtxErr},
        {"_Sample_Out_Span", s.sampleOutSpan}, {"_Batch_Span", s.batchSpan},
        {"_Low_Trace_Lvl_Span", s.lowTraceLvlSpan}};
    for (const auto& [suffix, value] : counters) {
      out.Add(std::move(Json::Object().Put("StatsName", std::string(prefix) + suffix).PutInt(
          "Num", static_cast<long long>(value))));
    }
  };
  add("ChildSpan", child);
  add("RootSpan", root);
  Server(context).Reply(conn, out.Text());
}

void HandleSimulateOutOfSync(Unixctl::Connection* conn, int, const char* argv[], void* context) {
  CliServerImpl& server = Server(context);
  const std::string name = argv[1];
  HAVLO_LOG(kLogInfo, "CliServer: setting simulate out of sync for vertical %1", Outside(name));
  std::string sentence = "Setting simulate out of sync for vertical " + name;
  bool done = false;
  if (name == "config") {
    // The local pointer holds a reference, so the app stays alive during the call. If there is no
    // app, the reply says "failed" without an error in the log; an unknown name gives the same
    // reply but is logged.
    if (boost::intrusive_ptr<ConfigApp> app = server.GetConfigApp()) {
      app->SimulateOutOfSync();
      done = true;
    }
  } else if (name == "l2") {
    if (boost::intrusive_ptr<L2App> app = server.GetL2App()) {
      app->SimulateOutOfSync();
      done = true;
    }
  } else {
    HAVLO_LOG(kLogError, "CliServer: unknown vertical name %1.", Outside(name));
  }
  server.Reply(conn, sentence + (done ? " successfully" : " failed"));
}

}  // namespace Havlo
