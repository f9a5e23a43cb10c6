// The answers of the command families whose app is not part of this program.
#include "cli/CliCommandTable.h"

namespace Havlo {

void HandleAbsentFirewall(unixctl_conn* conn, int, const char*[], void*) {
  CliReply(conn, "{\"result\" : \"not initialized\"}");
}

void HandleAbsentServiceInsertion(unixctl_conn* conn, int, const char*[], void*) {
  CliReplyError(conn, "service insertion is not enabled");
}

void HandleAbsentIntrusionDetection(unixctl_conn* conn, int, const char* argv[], void*) {
  const std::string name = argv[0];
  if (name == "ids/get/status") {
    CliReply(conn, "{\"ids_status\" : {\"result\" : \"invalid input\"}}");
    return;
  }
  CliReply(conn, "{\"result\" : \"invalid input\"}");
}

void HandleNotYetServed(unixctl_conn* conn, int, const char*[], void*) {
  CliReplyError(conn, "Command is unsupported.");
}

}  // namespace Havlo
