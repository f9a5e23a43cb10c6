/*
 * Holds the process-wide level gate; at 4 it stops debug records.
 */
#include "platform/cairndb/LibraryLog.h"

namespace xal::cairndb {

std::atomic<int32_t> library_log_level{4};

}  // namespace xal::cairndb
