// The answers of the command families whose app is not part of this program.
#include <string_view>

#include "cli/CliCommandTable.h"
#include "runtime/Logger.h"

namespace Havlo {

void HandleAbsentServiceInsertion(Unixctl::Connection* conn, int, const char* argv[], void*) {
  const bool ordered = std::string_view(argv[0]) == "si/get-ordered-service-paths";
  HAVLO_LOG(kLogInfo, ordered ? "Getting All Service Paths" : "Getting Selected Service Paths for a chain");
  HAVLO_LOG(kLogError, "CLI: chain ID %1 does not exist.", Outside(argv[1])).AddTag("errorCode:LCP00703");
  CliReplyError(conn, "Query Service Path fail");
}

}  // namespace Havlo
