// The "ids/" commands: the intrusion-detection app's cache and, through the app, its engine.
// Every command answers with a success reply; one that cannot run answers its fixed text.
#include <cctype>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "cli/CliCommandTable.h"
#include "cli/CliJson.h"
#include "ids/IDSApp.h"
#include "runtime/Logger.h"

namespace Havlo {

namespace {

// A level table in both directions; names compare exactly.
struct LevelTable {
  // Fill writes both maps from the same list, so each name in one has its number in the other.
  std::map<uint32_t, std::string> names;
  std::map<std::string, uint32_t> numbers;
  // A name's number is its place in the list, counted from 0, so the order of the list is the
  // mapping: "warn" fourth gives 3. Putting a name in the middle renumbers all that follow it.
  void Fill(std::initializer_list<const char*> list) {
    uint32_t n = 0;
    for (const char* name : list) {
      names[n] = name;
      numbers[name] = n;
      ++n;
    }
  }
  // A number outside the table gives "unknown" rather than failing, which GetLevel relies on for a
  // level that was not reported.
  std::string Name(uint32_t level) const {
    const auto it = names.find(level);
    return it == names.end() ? "unknown" : it->second;
  }
  // On a miss *level is left as it was and only the return value tells. The lookup builds a
  // std::string from name, so name must not be null.
  bool Number(const char* name, uint32_t* level) const {
    const auto it = numbers.find(name);
    if (it == numbers.end()) return false;
    *level = it->second;
    return true;
  }
};

// The same word can have different numbers in the two tables: "info" is 4 for the agent and 7 for
// the engine, "error" 2 and 4. Callers must therefore pick the table with the same fromEngine they
// pass to the app. Both are empty until CliFillIdsLevelTables has run; before that every number
// reads "unknown" and every name is refused.
LevelTable agentLevels;
LevelTable engineLevels;

// One command's full name and the complete JSON text ReplyInvalid sends for it.
struct InvalidText {
  const char* command;
  const char* text;
};
// The member names repeat those the handlers use for a good reply, so a client finds its answer
// under the same key either way. A member renamed in a handler has to be renamed here too. The two
// statistics texts hold a plain "unknown", the same form EngineText gives for an empty engine
// text.
constexpr InvalidText kInvalidTexts[] = {
    {"ids/get/status", "{\"ids_status\" : {\"result\" : \"invalid input\"}}"},
    {"ids/get/engine/status", "{\"ids_engine_status\" : {\"result\" : \"invalid input\"}}"},
    {"ids/get/profiles", "{\"ids_profiles\" : {\"result\" : \"invalid input\"}}"},
    {"ids/get/engine/profiles", "{\"ids_engine_profiles\" : {\"result\" : \"invalid input\"}}"},
    {"ids/get/rules", "{\"ids_rules\" : {\"result\" : \"invalid input\"}}"},
    {"ids/get/engine/rules", "{\"ids_rules\" : {\"result\" : \"invalid input\"}}"},
    {"ids/get/loglevel", "{\"ids_loglevel\" : {\"result\" : \"invalid input\"}}"},
    {"ids/set/loglevel", "{\"ids_setloglevel_status\" : {\"result\" : \"invalid input\"}}"},
    {"ids/get/engine/loglevel", "{\"ids_engine_loglevel\" : {\"result\" : \"invalid input\"}}"},
    {"ids/set/engine/loglevel", "{\"ids_setengineloglevel_status\" : {\"result\" : \"invalid input\"}}"},
    {"ids/get/engine/alertlog", "{\"ids_engine_alertlog\" : {\"result\" : \"invalid input\"}}"},
    {"ids/set/engine/alertlog", "{\"ids_setenginealertlog_status\" : {\"result\" : \"invalid input\"}}"},
    {"ids/get/engine/globalstats", "{\"ids_engine_globalstats\" : \"unknown\"}"},
    {"ids/get/engine/profilestatus", "{\"ids_engine_profilestatus\" : \"unknown\"}"},
    {"ids/get/engine/signaction", "{\"sign_action\" : {\"result\" : \"invalid input\"}}"},
    {"ids/dump/profiles", "{\"ids_dumpprofile_status\" : {\"result\" : \"invalid input\"}}"},
    {"ids/dump/signatures", "{\"ids_dumpsignatures_status\" : {\"result\" : \"invalid input\"}}"},
};

constexpr const char* kAlertLogNote =
    "This feature to write IDS events to fast.log has a heavy memory consumption, must be used solely for debugging!";

// The cast checks nothing and passes null through, so each handler tests context before it calls a
// method on the result.
IDSApp* App(void* context) { return static_cast<IDSApp*>(context); }

// Logs "<handler>: invalid input" at the given level and answers the command's fixed text.
void ReplyInvalid(Unixctl::Connection* conn, const char* command, const char* handler, LogLevel level = kLogDebug) {
  HAVLO_LOG(level, "%1: invalid input", handler);
  for (const InvalidText& t : kInvalidTexts) {
    // Wrapping one side in a string_view makes this compare characters; two bare pointers would
    // compare addresses.
    if (std::string_view(command) == t.command) {
      CliReply(conn, t.text);
      return;
    }
  }
  // Reached only when the command has no row in the table. Unlike the fixed texts, this goes out
  // as an error reply, so a new command that uses ReplyInvalid needs its own row.
  CliReplyError(conn, "unknown command");
}

// The text is rendered once and used for both the log and the reply.
void ReplyJson(Unixctl::Connection* conn, const char* handler, const Json& reply, LogLevel level = kLogDebug) {
  const std::string text = reply.Text();
  HAVLO_LOG(level, "%1: Final json %2", handler, Outside(text));
  CliReply(conn, text);
}

// {name: {member: value}}.
Json Wrapped(const char* name, Json&& inner) {
  Json o = Json::Object();
  o.Put(name, std::move(inner));
  return o;
}

// The outcome is a JSON boolean, as in {"ids_setloglevel_status":{"result":true}}, while the fixed
// invalid texts carry a string under the same "result" member. Clients have to accept both types.
Json Result(const char* name, bool result) {
  Json inner = Json::Object();
  inner.PutBool("result", result);
  return Wrapped(name, std::move(inner));
}

void Status(Unixctl::Connection* conn, const char* command, void* context, bool fromEngine, const char* handler,
            const char* name) {
  if (context == nullptr) return ReplyInvalid(conn, command, handler);
  uint8_t status = 0;
  uint64_t uptime = 0;
  // No return value is looked at here. If the app leaves the two outputs alone, the zeros set
  // above are reported as status false and uptime 0.
  App(context)->getStatus(fromEngine, &status, &uptime);
  Json inner = Json::Object();
  // Any nonzero status byte becomes true, so distinct nonzero values are not told apart in the
  // reply.
  inner.PutBool("status", status != 0).PutInt("uptime", static_cast<long long>(uptime));
  ReplyJson(conn, handler, Wrapped(name, std::move(inner)));
}

void Profiles(Unixctl::Connection* conn, const char* command, void* context, bool fromEngine, const char* handler,
              const char* name) {
  if (context == nullptr) return ReplyInvalid(conn, command, handler);
  std::set<std::string> ids;
  App(context)->getProfiles(fromEngine, &ids);
  // The set gives the ids sorted and without duplicates. With no profiles the member is still
  // present, as an empty array.
  Json list = ObjectArray(ids, [](Json& o, const std::string& id) { o.Put("profile_id", id); });
  Json reply = Json::Object();
  reply.Put(name, std::move(list));
  const std::string text = reply.Text();
  HAVLO_LOG(kLogDebug, "%1: Found %2 profiles: %3", handler, static_cast<unsigned long>(ids.size()), Outside(text));
  CliReply(conn, text);
}

// Any action other than 1 or 2, 0 included, is shown as "Error" in its row; the rule itself is
// still listed.
const char* ActionName(uint8_t action) {
  if (action == 1) return "Detect";
  if (action == 2) return "Prevent";
  return "Error";
}

// Takes no member name, unlike Profiles, because the cache and the engine answer both use
// "ids_rules".
void Rules(Unixctl::Connection* conn, const char* command, void* context, bool fromEngine, const char* handler) {
  if (context == nullptr) return ReplyInvalid(conn, command, handler);
  std::map<uint32_t, uint8_t> rules;
  App(context)->getRules(fromEngine, &rules);
  // One object per rule, in ascending rule id because the map is ordered by it: {7: 1} gives
  // [{"rule_id":7,"rule_action":"Detect"}].
  Json list = ObjectArray(rules, [](Json& o, const auto& rule) {
    o.PutInt("rule_id", rule.first).Put("rule_action", ActionName(rule.second));
  });
  Json reply = Json::Object();
  reply.Put("ids_rules", std::move(list));
  const std::string text = reply.Text();
  HAVLO_LOG(kLogDebug, "%1: Found %2 rules: %3", handler, static_cast<unsigned long>(rules.size()), Outside(text));
  CliReply(conn, text);
}

void GetLevel(Unixctl::Connection* conn, const char* command, void* context, bool fromEngine, const char* handler,
              const char* name) {
  if (context == nullptr) return ReplyInvalid(conn, command, handler);
  // A level the engine did not report stays outside both tables.
  uint32_t level = std::numeric_limits<uint32_t>::max();
  App(context)->getLogLevel(fromEngine, &level);
  Json inner = Json::Object();
  // The number is read with the table of the side that reported it: 4 is "info" from the agent but
  // "error" from the engine.
  inner.Put("level", (fromEngine ? engineLevels : agentLevels).Name(level));
  ReplyJson(conn, handler, Wrapped(name, std::move(inner)));
}

void SetLevel(Unixctl::Connection* conn, int argc, const char* argv[], void* context, bool fromEngine, const char* handler,
              const char* name) {
  uint32_t level = 0;
  // The order of the tests matters: argv[1] may be read only once argc is known to be 2. The name
  // must match exactly, so "INFO", or "warning" for the agent, is answered as invalid input and
  // the app is not called.
  if (context == nullptr || argc != 2 || !(fromEngine ? engineLevels : agentLevels).Number(argv[1], &level)) {
    return ReplyInvalid(conn, argv[0], handler);
  }
  // The reply's "result" is what the app's setter returned, so a refusal by the app still arrives
  // as a well-formed reply with false.
  ReplyJson(conn, handler, Result(name, App(context)->setLogLevel(fromEngine, level)));
}

// An engine text as its member, "unknown" when empty.
void EngineText(Unixctl::Connection* conn, const char* handler, const char* name, const std::string& text,
                LogLevel level = kLogDebug) {
  Json reply = Json::Object();
  // The engine's text goes in as one JSON string. If it is JSON itself it is escaped, not nested,
  // and the client has to parse it a second time.
  reply.Put(name, text.empty() ? std::string("unknown") : text);
  ReplyJson(conn, handler, reply, level);
}

// An unsigned decimal as an input stream reads one: leading white space skipped, digits up to
// the first other character (none: 0), saturating at the largest value.
uint32_t StreamNumber(const char* text) {
  while (std::isspace(static_cast<unsigned char>(*text))) ++text;
  // Wider than the result so the step below cannot overflow: value is at most 4294967295 before
  // it, hence at most 42949672959 after it.
  uint64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + static_cast<uint64_t>(*text - '0');
    // "4294967296" stops here and gives 4294967295. Shorter inputs run on to the first non-digit:
    // "12ab" gives 12, and "-5" or "abc" give 0.
    if (value > std::numeric_limits<uint32_t>::max()) return std::numeric_limits<uint32_t>::max();
  }
  return static_cast<uint32_t>(value);
}

}  // namespace

// Has to run before the level commands are served, since they look names and numbers up in these
// tables.
void CliFillIdsLevelTables() {
  // Makes a repeated call do nothing. Testing one table is enough because both are filled together
  // below.
  if (!agentLevels.names.empty()) return;
  agentLevels.Fill({"off", "fatal", "error", "warn", "info", "debug", "trace"});
  engineLevels.Fill(
      {"off", "emergency", "alert", "critical", "error", "warning", "notice", "info", "perf", "config", "debug"});
}

// This handler and its siblings below only choose the source (false for the app's cache, true for
// the engine), the name used in the log and the reply member. argv[0] is passed on because
// ReplyInvalid finds its text by the command name.
void HandleIdsGetStatus(Unixctl::Connection* conn, int, const char* argv[], void* context) {
  Status(conn, argv[0], context, false, "GetStatus", "ids_status");
}

void HandleIdsGetEngineStatus(Unixctl::Connection* conn, int, const char* argv[], void* context) {
  Status(conn, argv[0], context, true, "GetEngineStatus", "ids_engine_status");
}

void HandleIdsGetProfiles(Unixctl::Connection* conn, int, const char* argv[], void* context) {
  Profiles(conn, argv[0], context, false, "GetProfiles", "ids_profiles");
}

void HandleIdsGetEngineProfiles(Unixctl::Connection* conn, int, const char* argv[], void* context) {
  Profiles(conn, argv[0], context, true, "GetEngineProfiles", "ids_engine_profiles");
}

void HandleIdsGetRules(Unixctl::Connection* conn, int, const char* argv[], void* context) {
  Rules(conn, argv[0], context, false, "GetRules");
}

void HandleIdsGetEngineRules(Unixctl::Connection* conn, int, const char* argv[], void* context) {
  Rules(conn, argv[0], context, true, "GetEngineRules");
}

void HandleIdsGetLogLevel(Unixctl::Connection* conn, int, const char* argv[], void* context) {
  GetLevel(conn, argv[0], context, false, "GetLogLevel", "ids_loglevel");
}

void HandleIdsGetEngineLogLevel(Unixctl::Connection* conn, int, const char* argv[], void* context) {
  GetLevel(conn, argv[0], context, true, "GetEngineLogLevel", "ids_engine_loglevel");
}

void HandleIdsSetLogLevel(Unixctl::Connection* conn, int argc, const char* argv[], void* context) {
  SetLevel(conn, argc, argv, context, false, "SetLogLevel", "ids_setloglevel_status");
}

void HandleIdsSetEngineLogLevel(Unixctl::Connection* conn, int argc, const char* argv[], void* context) {
  SetLevel(conn, argc, argv, context, true, "SetEngineLogLevel", "ids_setengineloglevel_status");
}

void HandleIdsGetEngineAlertLog(Unixctl::Connection* conn, int, const char* argv[], void* context) {
  constexpr const char* kHandler = "GetEngineAlertLog";
  if (context == nullptr) return ReplyInvalid(conn, argv[0], kHandler);
  bool enabled = false;
  const bool ok = App(context)->getAlertLog(&enabled);
  Json inner = Json::Object();
  // The value is the string "true" or "false", not a JSON boolean. A failed query reads the same
  // as a disabled log.
  inner.Put("enabled", BoolText(ok && enabled));
  ReplyJson(conn, kHandler, Wrapped("ids_engine_alertlog", std::move(inner)));
}

void HandleIdsSetEngineAlertLog(Unixctl::Connection* conn, int argc, const char* argv[], void* context) {
  constexpr const char* kHandler = "SetEngineAlertLog";
  if (context == nullptr || argc != 2) return ReplyInvalid(conn, argv[0], kHandler);
  // Only the exact word "enable" turns the log on. Every other argument, such as "disable",
  // "Enable" or "on", turns it off instead of being refused.
  const bool enable = std::string_view(argv[1]) == "enable";
  Json reply = Result("ids_setenginealertlog_status", App(context)->setAlertLog(enable));
  // The note stands beside the status member, not inside it, and is added whenever enabling was
  // asked for, even if the app returned false.
  if (enable) reply.Put("NOTE", kAlertLogNote);
  ReplyJson(conn, kHandler, reply);
}

void HandleIdsGetEngineGlobalStats(Unixctl::Connection* conn, int argc, const char* argv[], void* context) {
  constexpr const char* kHandler = "GetEngineGlobalStats";
  // argc counts the command itself, so this allows the command alone or with one argument.
  if (context == nullptr || argc > 2) return ReplyInvalid(conn, argv[0], kHandler);
  std::string text;
  App(context)->dumpCounters(&text, argc == 2 ? argv[1] : "");
  EngineText(conn, kHandler, "ids_engine_globalstats", text);
}

void HandleIdsGetEngineProfileStatus(Unixctl::Connection* conn, int argc, const char* argv[], void* context) {
  constexpr const char* kHandler = "GetEngineProfileStatus";
  if (context == nullptr) return ReplyInvalid(conn, argv[0], kHandler, kLogInfo);
  // The client gets the same text as for a missing app; only the log level tells the two cases
  // apart.
  if (argc != 2) return ReplyInvalid(conn, argv[0], kHandler, kLogError);
  std::string text;
  App(context)->getProfileStatus(&text, argv[1]);
  EngineText(conn, kHandler, "ids_engine_profilestatus", text, kLogInfo);
}

// Uses neither the arguments nor the app, so the answer is the same when context is null.
void HandleIdsGetEngineProfileStats(Unixctl::Connection* conn, int, const char*[], void*) {
  HAVLO_LOG(kLogWarn, "%1: not yet implemented", "GetEngineProfileStats");
  CliReply(conn, "{\"ids_getengineprofile_stats\" : {\"result\" : \"not yet implemented\"}}");
}

void HandleIdsGetEngineSignAction(Unixctl::Connection* conn, int argc, const char* argv[], void* context) {
  constexpr const char* kHandler = "GetEngineSignAction";
  if (context == nullptr || argc != 4) return ReplyInvalid(conn, argv[0], kHandler, kLogWarn);
  std::string action;
  std::string result;
  // The first and third arguments are read as numbers, so one without leading digits becomes 0 and
  // is still looked up, not refused. The second is handed over as it was typed.
  if (App(context)->getSignAction(StreamNumber(argv[1]), argv[2], StreamNumber(argv[3]), &action)) {
    result = action;
  } else {
    HAVLO_LOG(kLogError, "%1: getSignAction returned failure", kHandler);
    // The failure travels in the same "result" member as an action would, so a client can tell
    // them apart only by this text.
    result = "Error during signature action retrieval";
  }
  Json inner = Json::Object();
  inner.Put("result", result);
  ReplyJson(conn, kHandler, Wrapped("sign_action", std::move(inner)));
}

void HandleIdsDumpProfile(Unixctl::Connection* conn, int argc, const char* argv[], void* context) {
  constexpr const char* kHandler = "DumpProfile";
  if (context == nullptr || argc > 2) return ReplyInvalid(conn, argv[0], kHandler);
  IDSApp* app = App(context);
  // Starts as true, so dumping all profiles when there are none reports success.
  bool result = true;
  if (argc == 1) {
    HAVLO_LOG(kLogInfo, "%1: Dumping all profiles", kHandler);
    std::set<std::string> ids;
    // The ids come from the app's cache, not from the engine.
    app->getProfiles(false, &ids);
    for (const std::string& id : ids) {
      HAVLO_LOG(kLogInfo, "%1: Dumping profile %2", kHandler, Outside(id));
      // The call stands before "&& result" so that it runs for every id; the other way round, the
      // first failure would skip all later dumps. Outcomes true, false, true dump three profiles
      // and report false.
      result = app->dumpProfile(id) && result;
    }
  } else {
    HAVLO_LOG(kLogInfo, "%1: Dumping profile %2", kHandler, Outside(argv[1]));
    result = app->dumpProfile(argv[1]);
  }
  ReplyJson(conn, kHandler, Result("ids_dumpprofile_status", result));
}

void HandleIdsDumpSignatures(Unixctl::Connection* conn, int, const char* argv[], void* context) {
  constexpr const char* kHandler = "DumpSignatures";
  if (context == nullptr) return ReplyInvalid(conn, argv[0], kHandler);
  ReplyJson(conn, kHandler, Result("ids_dumpsignatures_status", App(context)->dumpSignatures()));
}

}  // namespace Havlo
