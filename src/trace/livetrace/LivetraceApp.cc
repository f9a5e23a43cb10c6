// The live-trace app: construction, start and stop, the kernel channel and its callbacks, the
// status replies to the operations agent.
#include <boost/make_shared.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cstdlib>

#include "link/CfgUdsLink.h"
#include "link/DataplanePyxlink.h"
#include "link/OwnLinkStatus.h"
#include "runtime/Logger.h"
#include "statecache/StateCache.h"
#include "trace/livetrace/LivetraceAppImpl.h"
#include "trace/livetrace/LtrMessages.h"

namespace Havlo {

// Both optional parts may be absent: without a state cache the L2 table pointer is null, and
// without a provider there is no timer factory, so Start schedules no fragment expiry.
boost::intrusive_ptr<LivetraceApp> LivetraceApp::Create(const boost::property_tree::ptree& config,
                                                        const boost::intrusive_ptr<StateCache>& stateCache,
                                                        const boost::shared_ptr<CfgUdsLink>& agentLink,
                                                        const boost::intrusive_ptr<PathsondeApp>& pathsondeApp,
                                                        xal::AsioXalProvider* provider) {
  const std::string channel = config.get<std::string>("pyxlink.path", LivetraceAppImpl::kDefaultChannel);
  return new LivetraceAppImpl(channel, stateCache ? stateCache->GetL2Table() : nullptr, agentLink, pathsondeApp,
                              provider);
}

LivetraceAppImpl::LivetraceAppImpl(const std::string& channelName, StateCacheL2Table* l2Table,
                                   const boost::shared_ptr<CfgUdsLink>& agentLink,
                                   const boost::intrusive_ptr<PathsondeApp>& pathsonde, xal::AsioXalProvider* provider)
    : l2Table_(l2Table),
      agentLink_(agentLink),
      pathsonde_(pathsonde),
      timers_(provider ? &provider->timers() : nullptr) {
  // Set before Start registers the agent handler, which reaches the app through this pointer alone
  // and treats null as an app that is gone.
  guard_->app = this;
  link_ = new DataplanePyxlink(
      channelName, [this](const unsigned char* msg, int len) { OnReceive(msg, len); },
      [this](DataplaneLink* link, DataplaneLink::LinkStatus status) { OnLinkStatusChange(link, status); }, nullptr,
      kChannelBufferSize);
}

LivetraceAppImpl::~LivetraceAppImpl() {
  {
    xal::LockGuard lock(guard_->mutex);  // waits for a request in progress
    guard_->app = nullptr;
  }
  // Null when Stop has run or no timer was scheduled; the destructor repeats these steps for an
  // app destroyed without a Stop.
  if (expiry_) expiry_->Cancel();
  link_->Stop();  // no message callback runs on the app after this
}

bool LivetraceAppImpl::PrepareDirectory() {
  std::string reason;
  if (directory_.Prepare(&reason)) return true;
  HAVLO_LOG(kLogError, "%1: unable to create %2", name_, CaptureDirectory::Path()).AddTag("errorCode:LCP02106");
  HAVLO_LOG(kLogError, "%1: capture directory refused: %2", name_, reason);
  return false;
}

// Brings up the channel, the agent handler, the capture directory, the filter library and the
// expiry timer. A failure of the directory or the library is logged and the start goes on;
// CreatePktcapFile prepares the directory again before each file.
void LivetraceAppImpl::Start() {
  HAVLO_LOG(kLogInfo, "%1: Start", name_);
  link_->Start();
  if (agentLink_) {
    // The lambda holds a shared reference to the guard and not to the app, so the guard outlives
    // the app for as long as the handler stays registered, and a late request finds a null pointer
    // instead of a destroyed object.
    agentLink_->RegisterHandler<lt::LivetraceMsg>([guard = guard_](const google::protobuf::Message& message) {
      xal::LockGuard lock(guard->mutex);
      if (guard->app != nullptr) guard->app->HandleLivetraceMsg(message);
    });
  }
  {
    xal::LockGuard lock(sessionsMutex_);
    PrepareDirectory();
  }
  {
    xal::LockGuard lock(filterMutex_);
    if (!rcf_->Init()) {
      HAVLO_LOG(kLogError, "%1: rcf library initialize failed", name_).AddTag("errorCode:LCP02108");
    }
  }
  if (timers_ != nullptr) {
    expiry_ = timers_->ScheduleRepeated(kExpiryPeriod, [this] { ExpireFragmentChains(); }, xal::TimerOptions::Default);
  }
}

// The sources of new work, channel and timer, are stopped before the state they feed is emptied.
// Files still open are closed before their sessions are dropped and the directory is emptied;
// invalidations still queued are discarded unsent.
void LivetraceAppImpl::Stop() {
  HAVLO_LOG(kLogInfo, "%1: Stop", name_);
  link_->Stop();
  if (expiry_) {
    expiry_->Cancel();
    expiry_.reset();
  }
  chains_.Clear();
  xal::LockGuard lock(sessionsMutex_);
  for (auto& [id, session] : sessions_) {
    if (session->IsFileOpen(true)) session->CloseFile(true);
    if (session->IsFileOpen(false)) session->CloseFile(false);
  }
  sessions_.clear();
  pendingInvalidations_.clear();
  directory_.RemoveAll();
}

void LivetraceAppImpl::OnLinkStatusChange(DataplaneLink* link, DataplaneLink::LinkStatus status) {
  KeepOwnLinkStatus(link, link_.get(), status, linkState_, kLogDebug, kPyxlinkUpDownTexts, name_);
}

bool LivetraceAppImpl::SendMsgToDP(unsigned char* msg) {
  // The length comes from the message's own header, bytes 2 and 3, which BuildLtrMsg filled with
  // the total; a builder that leaves them unset would send the wrong number of bytes.
  const size_t length = ltr::U16(msg, 2);
  // The level is tested first so that the dump text is built only when it will be logged.
  if (Logger::logLevel.load() >= static_cast<int32_t>(kLogDebug)) {
    const std::string dump = ltr::Dump(msg, length);
    HAVLO_LOG(kLogDebug, "%1: %2", name_, Outside(dump));
  }
  if (linkState_.load() != DataplaneLink::kLinkUp) {
    HAVLO_LOG(kLogError, "Livetrace pyxlink is down.").AddTag("errorCode:LCP02102");
    // This method owns the block, so a message that cannot be sent is freed here, with free
    // because the block is C-allocated. After the Send below it must not be touched.
    std::free(msg);
    return false;
  }
  link_->Send(msg, static_cast<unsigned>(length));
  return true;
}

void LivetraceAppImpl::OnReceive(const unsigned char* msg, int len) {
  // Compared as signed numbers, before the cast to size_t, so that a negative length is dropped
  // here and does not turn into a huge one.
  if (msg == nullptr || len < static_cast<int>(ltr::kHeaderLength)) {
    HAVLO_LOG(kLogError, "%1: drop LTR message of %2 bytes, shorter than its header", name_, len)
        .AddTag("errorCode:LCP02101");
    return;
  }
  const size_t length = static_cast<size_t>(len);
  const uint16_t type = ltr::U16(msg, 0);
  if (Logger::logLevel.load() >= static_cast<int32_t>(kLogDebug)) {
    const std::string dump = ltr::Dump(msg, length);
    HAVLO_LOG(kLogDebug, "%1: %2", name_, Outside(dump));
  }
  // The first switch checks lengths, the second dispatches. Fragments are left out of the check
  // because FragmentChains::Handle tests their length itself, and an unknown type falls through to
  // the error record below.
  switch (type) {
    case ltr::kInvalidate:
    case ltr::kBarrier:
    case ltr::kOnboard:
    case ltr::kResultCounter:
    case ltr::kResultTrace:
    case ltr::kResultPktcap:
      if (!ltr::NeededLength(msg, length)) {
        HAVLO_LOG(kLogError, "%1: drop LTR message of type %2: %3 bytes do not hold its fields", name_, unsigned(type),
                  static_cast<unsigned long>(length))
            .AddTag("errorCode:LCP02101");
        return;
      }
      break;
    default: break;
  }
  switch (type) {
    case ltr::kInvalidate: HandleInvalidateMsg(msg, length); break;
    case ltr::kBarrier: HandleBarrierMsg(msg, length); break;
    case ltr::kOnboard: HandleOnboardMsg(msg, length); break;
    // The counter and packet-capture handlers take the body without the 4-byte header, since
    // HandleFragMsg calls them with reassembled bodies that have none: a 100-byte message is
    // passed on as 96 bytes. The other handlers get the whole message.
    case ltr::kResultCounter: HandleResultCounterMsg(msg + 4, length - 4); break;
    case ltr::kResultTrace: HandleResultTraceMsg(msg, length); break;
    case ltr::kResultPktcap: HandleResultPktcapMsg(msg + 4, length - 4); break;
    case ltr::kFragment: HandleFragMsg(msg, length); break;
    default:
      HAVLO_LOG(kLogError, "%1: unknown action msg %2", name_, unsigned(type)).AddTag("errorCode:LCP02101");
  }
}

// Copies the session id and, only if it was set, the reverse flag, so the agent can tell an unset
// direction from forward. The rejected rule is attached only when both rule and error are given.
// Without an agent link the reply counts as a failed send and is logged.
void LivetraceAppImpl::SendStatusToOpsAgent(const lt::LivetraceMetadataMsg& metadata,
                                            lt::LivetraceStatusMsg::Status status,
                                            const ostrad::xal::rcf::RcfRuleMsg* rule, const std::string* error) {
  auto message = boost::make_shared<ostrad::xal::lcp::LcpDpMsg>();
  auto* reply = message->mutable_livetrace_msg()->mutable_status();
  reply->mutable_metadata()->set_session_id(metadata.session_id());
  if (metadata.has_is_reverse()) reply->mutable_metadata()->set_is_reverse(metadata.is_reverse());
  reply->set_status(status);
  if (rule != nullptr && error != nullptr) {
    *reply->mutable_invalid_filter()->mutable_rule() = *rule;
    reply->mutable_invalid_filter()->set_error(*error);
  }
  if (!agentLink_ || !agentLink_->Send(message)) {
    HAVLO_LOG(kLogError, "%1: failed to send status to xal-opsagent", name_).AddTag("errorCode:LCP02103");
  }
}

size_t LivetraceAppImpl::Sessions() {
  xal::LockGuard lock(sessionsMutex_);
  return sessions_.size();
}

std::string LivetraceAppImpl::FileName(uint64_t sessionId, bool forward) {
  xal::LockGuard lock(sessionsMutex_);
  auto it = sessions_.find(sessionId);
  if (it == sessions_.end()) return {};
  const auto& h = forward ? it->second->forward : it->second->backward;
  // Returned as a copy made under the lock, so the caller does not depend on the session staying
  // alive.
  return h ? h->name : std::string();
}

}  // namespace Havlo
