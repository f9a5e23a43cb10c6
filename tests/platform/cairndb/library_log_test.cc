// The database library's own level gate (config.log.cairndb): a record is built only when both
// that gate and the platform logger's level admit it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/cairndb/CairnDbClient.h"
#include "platform/cairndb/LibraryLog.h"
#include "platform/cairndb/Requests.h"
#include "platform/xallog/ThreadAnnotations.h"

namespace xal::cairndb::testing {
namespace {

xal::Mutex recordsMu;
std::vector<std::string> records XAL_GUARDED_BY(recordsMu);

void Capture(const xal::Logger& r) {
  xal::LockGuard lock(recordsMu);
  records.push_back(r.Text());
}

class LibraryLogTest : public ::testing::Test {
 protected:
  void SetUp() override { xal::Logger::SetForwarder(Capture); }
  void TearDown() override {
    xal::Logger::SetForwarder(nullptr);
    library_log_level = 4;
    xal::Logger::SetLogLevel(4);
  }
  static size_t Count() {
    xal::LockGuard lock(recordsMu);
    return records.size();
  }
};

TEST_F(LibraryLogTest, TheLibraryLevelAndTheLoggerLevelBothGateRecords) {
  struct Case {
    int library;
    int logger;
    bool written;
  } cases[] = {{4, 4, true}, {1, 4, false}, {2, 4, true}, {4, 1, false}};
  // A client that never connects: a statement without an object type is refused with an error.
  CairnDbClient client("gate", xal::net::Endpoint());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.library) + "/" + std::to_string(c.logger));
    library_log_level = c.library;
    xal::Logger::SetLogLevel(c.logger);
    const size_t before = Count();
    ostrad::xal::cairndb::MonitorStatementMsg noType;
    EXPECT_FALSE(client.ConfigureMonitor({noType}, {}, 7, 1));
    EXPECT_EQ(Count() - before, c.written ? 1u : 0u);
  }
}

}  // namespace
}  // namespace xal::cairndb::testing
