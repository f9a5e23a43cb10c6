// The answers of the command families whose app is not part of this program.
#include <string_view>

#include "cli/CliCommandTable.h"
#include "runtime/Logger.h"

namespace Havlo {

void HandleAbsentServiceInsertion(unixctl_conn* conn, int, const char* argv[], void*) {
  const bool ordered = std::string_view(argv[0]) == "si/get-ordered-service-paths";
  HAVLO_LOG(kLogInfo, ordered ? "Getting All Service Paths" : "Getting Selected Service Paths for a chain");
  HAVLO_LOG(kLogError, "CLI: chain ID %1 does not exist.", Outside(argv[1])).AddTag("errorCode:LCP00703");
  CliReplyError(conn, "Query Service Path fail");
}

namespace {

struct IdsAnswer {
  const char* command;
  const char* text;
};
constexpr IdsAnswer kIdsAnswers[] = {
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
    {"ids/get/engine/profilestats", "{\"ids_getengineprofile_stats\" : {\"result\" : \"not yet implemented\"}}"},
};

}  // namespace

// Without the intrusion-detection app every command answers its invalid-input text.
void HandleAbsentIntrusionDetection(unixctl_conn* conn, int, const char* argv[], void*) {
  const std::string_view command = argv[0];
  for (const IdsAnswer& answer : kIdsAnswers) {
    if (command == answer.command) {
      HAVLO_LOG(kLogDebug, "%1: invalid input", answer.command);
      CliReply(conn, answer.text);
      return;
    }
  }
  CliReplyError(conn, "unknown command");
}

// The container-interface configuration of this program keeps no lists: its queries answer as
// for an empty source.
void HandleEmptyList(unixctl_conn* conn, int, const char*[], void*) { CliReply(conn, "[]"); }

}  // namespace Havlo
