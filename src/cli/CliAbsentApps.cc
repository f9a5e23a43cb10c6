// The answers of the command families whose app is not part of this program.
#include <string_view>

#include "cli/CliCommandTable.h"
#include "runtime/Logger.h"

namespace Havlo {

void HandleAbsentFirewall(unixctl_conn* conn, int, const char* argv[], void*) {
  if (std::string_view(argv[0]) == "dfw/intdbgflag") {
    HAVLO_LOG(kLogInfo, "%1: command is deprecated", "SetIntDbgFlag");
    CliReply(conn, "Command is unsupported.");
    return;
  }
  CliReply(conn, "{\"result\" : \"not initialized\"}");
}

void HandleAbsentServiceInsertion(unixctl_conn* conn, int, const char* argv[], void*) {
  const bool ordered = std::string_view(argv[0]) == "si/get-ordered-service-paths";
  HAVLO_LOG(kLogInfo, ordered ? "Getting All Service Paths" : "Getting Selected Service Paths for a chain");
  HAVLO_LOG(kLogError, "CLI: chain ID %1 does not exist.", Outside(argv[1])).AddTag("errorCode:LCP00703");
  CliReplyError(conn, "Query Service Path fail");
}

// The IPFIX app of this program keeps no lists: its queries answer as for an empty source.
void HandleEmptyList(unixctl_conn* conn, int, const char*[], void*) { CliReply(conn, "[]"); }

void HandleIpfixProfileOfPort(unixctl_conn* conn, int, const char* argv[], void*) {
  HAVLO_LOG(kLogInfo, "CliServer: getting profile from LSP ID %1", Outside(argv[1]));
  CliReply(conn, "[{\"ProfileUuid\":\"N/A\"}]");
}

}  // namespace Havlo
