// A firewall message cache with a recording owner, and a helper to deliver one transaction.
//
// Contract: header-only; used from the test's thread.
#pragma once

#include <gtest/gtest.h>

#include <boost/intrusive_ptr.hpp>
#include <boost/thread/mutex.hpp>
#include <list>

#include "dfw/DfwMsgCache.h"
#include "tests/support/dfw/FakeDfwOwner.h"
#include "tests/support/dfw/FirewallRecords.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo::test {

class MsgCacheFixture : public ::testing::Test {
 protected:
  // Delivers one transaction as the dispatcher does.
  void Deliver(std::list<CairnDBUpdateMsg> records, bool isFullSync = false) {
    cache_->UpdateDesiredState(records, isFullSync);
  }

  LogCapture logs_;
  ScopedDfwLogLevel level_{kLogTrace};
  DfwDataMutex mutex_;
  boost::intrusive_ptr<FakeDfwOwner> owner_{new FakeDfwOwner()};
  boost::intrusive_ptr<DfwMsgCache> cache_{new DfwMsgCache(&mutex_, owner_.get())};
};

}  // namespace Havlo::test
