// A config app as the agent runs it, over the tests' fake config cache, for one input:
// messages it sends are freed, database queries are answered with the objects an input
// gives, and the datapath session is brought to the state an input asks for.
//
// Contract: one per input, on the fuzzer's thread, after FuzzInit({.threads = true}).
#pragma once

#include <cstdlib>
#include <list>
#include <string>

#include "configapp/ConfigAppImpl.h"
#include "link/KcpMessage.h"
#include "tests/support/configapp/ConfigAppImplTestPeer.h"
#include "tests/support/configapp/FakeConfigTable.h"
#include "tools/dpsim/KcpKernelMessages.h"

namespace Havlo::fuzz {

class ConfigAppUnderFuzz {
 public:
  // How far the datapath session has come when the input's messages arrive.
  enum class Session { kNoLink, kOpenSent, kAcked, kSynced };

  ConfigAppUnderFuzz() {
    ConfigAppDatabase database;
    database.query = [this](const std::list<ostrad::xal::cairndb::ObjectRequestMsg>& requests,
                            const IpDiscoveryHost::QueryDone& done) {
      std::list<ostrad::xal::cairndb::TypedObjectMsg> found;
      for (const auto& r : requests) {
        if (answer_.empty()) break;
        auto& o = found.emplace_back();
        o.set_object_type(r.object_type());
        o.set_object_body(answer_);
      }
      done(0, found);
    };
    app_ = new ConfigAppImpl(&table_, nullptr, nullptr, std::move(database), nullptr);
    ConfigAppImplTestPeer(*app_).SetSender([](const unsigned char* m) { std::free(const_cast<unsigned char*>(m)); });
  }
  ~ConfigAppUnderFuzz() { app_->Stop(); }
  ConfigAppUnderFuzz(const ConfigAppUnderFuzz&) = delete;
  ConfigAppUnderFuzz& operator=(const ConfigAppUnderFuzz&) = delete;

  void Bring(Session s) {
    namespace dk = xal::dpsim::kcp;
    if (s == Session::kNoLink) return;
    app_->OnLinkStatus(nullptr, DataplaneLink::kLinkUp);
    if (s == Session::kOpenSent) return;
    Deliver(dk::SessionControl(kcp::kSessionOpenAck, ConfigAppImpl::vifSessionId.load()));
    if (s == Session::kSynced) Deliver(dk::SessionControl(kcp::kSessionFullSyncEnd, ConfigAppImpl::vifSessionId.load()));
  }

  // One message of the configuration channel, in a block of exactly its size.
  void Deliver(const xal::dpsim::Bytes& msg) {
    auto* block = static_cast<unsigned char*>(std::malloc(msg.size()));
    std::copy(msg.begin(), msg.end(), block);
    app_->OnMessage(block, static_cast<int>(msg.size()));
    std::free(block);
  }

  // The object body every database query is answered with (none: nothing found).
  void AnswerQueriesWith(std::string body) { answer_ = std::move(body); }

  ConfigAppImpl& App() { return *app_; }

 private:
  test::FakeConfigTable table_;
  std::string answer_;
  boost::intrusive_ptr<ConfigAppImpl> app_;
};

}  // namespace Havlo::fuzz
