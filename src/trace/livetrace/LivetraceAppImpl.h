// The live-trace app's implementation: its kernel channel ("livetrace_xalt_pyxlink" unless the
// subtree names another), the request road from the agent link, the kernel's reports back to
// the operations agent, the capture files and the fragment chains.
//
// Threads and locks: the agent link's thread runs the request road (under the link's lock);
// the channel's receive loop runs OnReceive and the report handlers; the provider's loop runs
// the fragment expiry; Start and Stop run on the main thread. The sessions lock guards the
// sessions and their files, the filter lock the filter compiler, the fragment chains their own
// leaf lock; none is held while another is taken, and no report is sent over the agent link
// while the sessions lock is held (the request road takes the sessions lock inside the link's
// lock). The link state is atomic. The agent-link handler reaches the app through a guard that
// the destructor empties, waiting for a request in progress.
#pragma once

#include <atomic>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "link/DataplaneLink.h"
#include "ostrad/xal/lcp.pb.h"
#include "ostrad/xal/livetrace.pb.h"
#include "platform/provider/AsioXalProvider.h"
#include "platform/rcf/RcfLib.h"
#include "platform/xallog/ThreadAnnotations.h"
#include "trace/LivetraceApp.h"
#include "trace/livetrace/CaptureFiles.h"
#include "trace/livetrace/FragmentChains.h"

namespace Havlo {

class StateCacheL2Table;

namespace lt = ostrad::xal::livetrace;

class LivetraceAppImpl : public LivetraceApp {
 public:
  static constexpr const char* kName = "LivetraceApp";
  static constexpr const char* kDefaultChannel = "livetrace_xalt_pyxlink";
  static constexpr unsigned kChannelBufferSize = 10240;
  static constexpr std::chrono::nanoseconds kExpiryPeriod{2'000'000'000};
  // What the filter compiler is given at most: a text a create message could hold, and terms
  // (FilterTermCount) enough for any practical filter whose compile stays well under a second.
  // A longer rule is refused INVALID_FILTER before it is compiled, so the agent link is never
  // held by a compile that takes minutes and gigabytes.
  static constexpr size_t kMaxFilterTextLength = 0xffff;
  static constexpr size_t kMaxFilterTerms = 256;

  LivetraceAppImpl(const std::string& channelName, StateCacheL2Table* l2Table,
                   const boost::shared_ptr<CfgUdsLink>& agentLink, const boost::intrusive_ptr<PathsondeApp>& pathsonde,
                   xal::AsioXalProvider* provider);
  ~LivetraceAppImpl() override;

  void Start() override;
  void Stop() override;

  // Kernel channel.
  void OnReceive(const unsigned char* msg, int length);
  void OnLinkStatusChange(DataplaneLink* link, DataplaneLink::LinkStatus status);
  // Owns msg from the call on; false when the channel is down.
  virtual bool SendMsgToDP(unsigned char* msg);
  virtual void HandleResultCounterMsg(const unsigned char* body, size_t length);
  virtual void HandleResultTraceMsg(const unsigned char* msg, size_t length);
  virtual void HandleInvalidateMsg(const unsigned char* msg, size_t length);
  virtual void HandleBarrierMsg(const unsigned char* msg, size_t length);
  virtual void HandleOnboardMsg(const unsigned char* msg, size_t length) { HandleResultTraceMsg(msg, length); }
  void HandleResultPktcapMsg(const unsigned char* body, size_t length);
  void HandleFragMsg(const unsigned char* msg, size_t length);
  void ExpireFragmentChains();

  // Request road.
  void HandleLivetraceMsg(const google::protobuf::Message& message);
  // The kernel message of a request (a C-allocated block), or null; failure replies are sent.
  unsigned char* BuildLtrMsg(const lt::LivetraceMsg& message);
  // Whether a rule is within what the compiler is given; else refused INVALID_FILTER.
  bool FilterWithinBounds(const ostrad::xal::rcf::RcfRuleMsg& rule, const lt::LivetraceMetadataMsg& metadata);
  bool BuildLtrCreateMsg(const lt::LivetraceRequestMsg& request, unsigned char* body);
  bool BuildLtrDeleteMsg(const lt::LivetraceDeleteMsg& request, unsigned char* body);
  bool BuildCountAction(const lt::LivetraceCountActionConfigMsg& config, unsigned char* body);
  // The trace, packet-capture and datapath-statistics blocks (sampling required or not).
  template <class Config>
  bool BuildSampledAction(const Config& config, unsigned char* body, bool samplingRequired);
  bool CreatePktcapFile(const unsigned char* createBody);
  void SendStatusToOpsAgent(const lt::LivetraceMetadataMsg& metadata, lt::LivetraceStatusMsg::Status status,
                            const ostrad::xal::rcf::RcfRuleMsg* rule = nullptr, const std::string* error = nullptr)
      XAL_EXCLUDES(sessionsMutex_);

  // Reports.
  bool BuildLcpDpMsg(const unsigned char* msg, size_t length, ostrad::xal::lcp::LcpDpMsg& out);
  void BuildCountResponse(const unsigned char* body, ostrad::xal::lcp::LcpDpMsg& out);
  void SetReceiveVtepLabel(unsigned char* msg);
  void ReportDatapathStats(uint64_t sessionId, uint8_t direction);
  void SendDatapathStats(uint64_t sessionId, uint8_t side);
  // Closes (and removes) the session's files for direction byte d; under the sessions lock.
  void CloseSessionFiles(uint64_t sessionId, uint8_t d, bool remove);

  bool LinkUp() const { return linkState_.load() == DataplaneLink::kLinkUp; }
  // Tests: the clock of the fragment chains (whole seconds).
  void SetClock(std::function<time_t()> clock) { clock_ = std::move(clock); }
  size_t Sessions();
  size_t FragmentChainCount() const { return chains_.Size(); }
  // The base name of a session side's file; empty when none.
  std::string FileName(uint64_t sessionId, bool forward);
  bool TimerRunning() const { return expiry_ != nullptr; }
  // Tests: another bound on a filter's terms.
  void SetFilterTermLimit(size_t terms) { filterTermLimit_ = terms; }

 private:
  struct HandlerGuard {
    xal::Mutex mutex;
    LivetraceAppImpl* app XAL_GUARDED_BY(mutex) = nullptr;
  };
  // The app's own invalidation of a session whose capture file failed a write: files are closed
  // and removed under the sessions lock; the report is sent once it is released.
  struct PendingInvalidation {
    lt::LivetraceMetadataMsg metadata;
  };

  bool SendReport(ostrad::xal::lcp::LcpDpMsg& msg) XAL_EXCLUDES(sessionsMutex_);
  void ReportAndClose(const unsigned char* msg, size_t length, uint64_t sessionId, uint8_t d, bool remove);
  void WriteFailed(uint64_t sessionId, bool backward, const std::string& error);
  void FlushInvalidations() XAL_EXCLUDES(sessionsMutex_);
  bool PrepareDirectory() XAL_REQUIRES(sessionsMutex_);

  const std::string name_ = kName;
  StateCacheL2Table* l2Table_;
  std::atomic<int> linkState_{DataplaneLink::kLinkDown};
  boost::shared_ptr<CfgUdsLink> agentLink_;
  boost::intrusive_ptr<DataplaneLink> link_;
  boost::intrusive_ptr<PathsondeApp> pathsonde_;
  xal::RecursiveMutex sessionsMutex_;
  std::map<uint64_t, std::shared_ptr<PktcapActionSession>> sessions_ XAL_GUARDED_BY(sessionsMutex_);
  CaptureDirectory directory_ XAL_GUARDED_BY(sessionsMutex_);
  std::vector<PendingInvalidation> pendingInvalidations_ XAL_GUARDED_BY(sessionsMutex_);
  xal::RecursiveMutex filterMutex_;
  std::shared_ptr<xal::RcfLib> rcf_ XAL_GUARDED_BY(filterMutex_) = std::make_shared<xal::RcfLib>();
  size_t filterTermLimit_ = kMaxFilterTerms;
  FragmentChains chains_{kName};
  xal::TimerFactory* timers_;
  std::shared_ptr<xal::RepeatedTimer> expiry_;
  std::function<time_t()> clock_ = [] { return std::time(nullptr); };
  std::shared_ptr<HandlerGuard> guard_ = std::make_shared<HandlerGuard>();
};

}  // namespace Havlo
