// The pathsonde app: construction, start and stop, the kernel channel and its callbacks, the
// observations towards the controller, the status replies and the INT setting.
#include <boost/make_shared.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cstdlib>
#include <cstring>

#include "cairndb/decoder/ConfigTypes.h"
#include "link/CfgUdsLink.h"
#include "link/DataplanePyxlink.h"
#include "link/OwnLinkStatus.h"
#include "link/KernelMsgAlloc.h"
#include "ostrad/xal/cairndb.pb.h"
#include "runtime/Logger.h"
#include "cairndb/decoder/ComponentType.h"
#include "statecache/MsgDispatcher.h"
#include "statecache/StateCache.h"
#include "trace/pathsonde/PathsondeAppImpl.h"
#include "trace/pathsonde/RecordFields.h"

namespace Havlo {

namespace ps = ostrad::xal::pathsonde;
namespace db = ostrad::xal::cairndb;

namespace {

constexpr size_t kIntConfigLength = 10;

}  // namespace

boost::intrusive_ptr<PathsondeApp> PathsondeApp::Create(const boost::property_tree::ptree& config,
                                                        const boost::intrusive_ptr<StateCache>& stateCache,
                                                        const boost::shared_ptr<CfgUdsLink>& agentLink,
                                                        const boost::intrusive_ptr<MsgDispatcher>& dispatcher,
                                                        const boost::intrusive_ptr<ConfigApp>& configApp) {
  // A subtree with entries must name the channel (the path error ends the creation).
  const std::string channel = config.empty() ? std::string() : config.get<std::string>("pyxlink.path");
  return new PathsondeAppImpl(channel, stateCache ? stateCache->GetConfigTable() : nullptr, agentLink, dispatcher,
                              configApp);
}

PathsondeAppImpl::PathsondeAppImpl(const std::string& channelName, StateCacheConfigTable* configTable,
                                   const boost::shared_ptr<CfgUdsLink>& agentLink,
                                   const boost::intrusive_ptr<MsgDispatcher>& dispatcher,
                                   const boost::intrusive_ptr<ConfigApp>& configApp)
    : configTable_(configTable),
      agentLink_(agentLink),
      dispatcher_(dispatcher),
      configApp_(configApp),
      builder_(kName, configTable, configApp ? configApp->GetCIFConfig() : nullptr) {
  guard_->app = this;
  if (!channelName.empty()) {
    link_ = new DataplanePyxlink(
        channelName, [this](const unsigned char* msg, int len) { OnReceive(msg, len); },
        [this](DataplaneLink* link, DataplaneLink::LinkStatus status) { OnLinkStatusChange(link, status); }, nullptr,
        kChannelBufferSize);
  }
}

PathsondeAppImpl::~PathsondeAppImpl() {
  {
    xal::LockGuard lock(guard_->mutex);  // waits for a request in progress
    guard_->app = nullptr;
  }
  if (link_) link_->Stop();  // no message callback runs on the app after this
}

void PathsondeAppImpl::Start() {
  HAVLO_LOG(kLogInfo, "%1: Start", name_);
  if (link_) link_->Start();
  if (agentLink_) {
    agentLink_->RegisterHandler<ps::PathsondeMsg>([guard = guard_](const google::protobuf::Message& message) {
      xal::LockGuard lock(guard->mutex);
      if (guard->app != nullptr) guard->app->HandleObservationRequest(message);
    });
  }
  if (dispatcher_) dispatcher_->RegisterComponent(PS, boost::intrusive_ptr<Component>(this));
}

void PathsondeAppImpl::Stop() {
  HAVLO_LOG(kLogInfo, "%1: Stop", name_);
  if (link_) link_->Stop();
  if (dispatcher_) {
    dispatcher_->UnregisterComponent(boost::intrusive_ptr<Component>(this));
    dispatcher_.reset();
  }
}

void PathsondeAppImpl::OnReceive(const unsigned char* msg, int length) {
  if (msg == nullptr || length < static_cast<int>(ObservationBuilder::kFramingLength)) {
    HAVLO_LOG(kLogError, "%1: drop pathsonde msg of %2 bytes, shorter than its header", name_, length)
        .AddTag("errorCode:LCP01005");
    return;
  }
  const uint32_t type = record::U16(msg, 0);
  HAVLO_LOG(kLogInfo, "%1: receive a message from kernel, type: %2", name_, type);
  if (type >= ObservationBuilder::kForward && type <= ObservationBuilder::kLogicalRelay) {
    SendUpdateToController(msg, static_cast<size_t>(length));
    return;
  }
  HAVLO_LOG(kLogError, "1: unknown pathsonde msg %2", name_, type).AddTag("errorCode:LCP01005");
}

void PathsondeAppImpl::OnLinkStatusChange(DataplaneLink* link, DataplaneLink::LinkStatus status) {
  KeepOwnLinkStatus(link, link_.get(), status, linkState_, kLogDebug, kPyxlinkUpDownTexts, name_);
}

bool PathsondeAppImpl::SendMsgToDP(unsigned char* msg) {
  HAVLO_LOG(kLogInfo, "%1: send a message to the dataplane, type %2", name_, unsigned(record::U16(msg, 0)));
  if (link_ && linkState_.load() == DataplaneLink::kLinkUp) {
    link_->Send(msg, record::U16(msg, 2));
    return true;
  }
  HAVLO_LOG(kLogError, "Pathsonde pyxlink is down.").AddTag("errorCode:LCP01006");
  return false;
}

void PathsondeAppImpl::SendUpdateToController(const unsigned char* record, size_t length) {
  auto message = boost::make_shared<ostrad::xal::lcp::LcpDpMsg>();
  if (!builder_.BuildObservation(record, length, *message)) return;
  if (!agentLink_ || !agentLink_->Send(message)) {
    HAVLO_LOG(kLogError, "%1: failed to send update to controller", name_).AddTag("errorCode:LCP01007");
  }
}

void PathsondeAppImpl::SendStatusToOpsAgent(const ostrad::xal::UuidMsg& requestId,
                                            ps::PathsondePacketOutRequestStatusMsg::Status status) {
  auto message = boost::make_shared<ostrad::xal::lcp::LcpDpMsg>();
  auto* reply = message->mutable_pathsonde_msg()->mutable_packet_out_request_status();
  reply->mutable_request_id()->set_hi(requestId.hi());
  reply->mutable_request_id()->set_lo(requestId.lo());
  reply->set_status(status);
  if (!agentLink_ || !agentLink_->Send(message)) {
    HAVLO_LOG(kLogError, "%1: failed to send status to xal-opsagent", name_).AddTag("errorCode:LCP01007");
  }
}

void PathsondeAppImpl::UpdateDesiredState(std::list<CairnDBUpdateMsg>& updates, bool /*isFullSync*/) {
  for (const CairnDBUpdateMsg& update : updates) {
    if (update.objectType == ObjType::GLOBAL_CONFIG && update.operation == OPERATION_UPDATE) SetINTConfig(update);
  }
}

void PathsondeAppImpl::SetINTConfig(const CairnDBUpdateMsg& update) {
  db::GlobalConfigMsg config;
  if (!config.ParseFromString(update.propertyValue) || !config.has_int_settings()) return;
  const db::IntSettingsMsg& settings = config.int_settings();
  unsigned char* msg = AllocKernelMsg(kIntConfigLength);
  msg[1] = ObservationBuilder::kIntConfig;
  msg[3] = kIntConfigLength;
  uint32_t mode = 0;
  switch (settings.mode()) {
    case db::IntSettingsMsg::NONE: HAVLO_LOG(kLogInfo, "%1: INT config is set to none", name_); break;
    case db::IntSettingsMsg::DSCP_VALUE:
      mode = 2;
      HAVLO_LOG(kLogInfo, "%1: INT config is set to dscp_value", name_);
      break;
    case db::IntSettingsMsg::DSCP_BIT:
      mode = 1;
      HAVLO_LOG(kLogInfo, "%1: INT config is set to dscp_bit", name_);
      break;
  }
  std::memcpy(msg + 4, &mode, sizeof mode);  // host byte order
  if (settings.has_dscp_bit()) {
    msg[8] = static_cast<unsigned char>(settings.dscp_bit());
    HAVLO_LOG(kLogInfo, "%1: INT config dscp bit = %2", name_, settings.dscp_bit());
  }
  if (settings.has_dscp_value()) {
    msg[9] = static_cast<unsigned char>(settings.dscp_value());
    HAVLO_LOG(kLogInfo, "%1: INT config dscp value = %2", name_, settings.dscp_value());
  }
  HAVLO_LOG(kLogInfo, "%1: send INT config to dataplane", name_);
  if (!SendMsgToDP(msg)) {
    HAVLO_LOG(kLogError, "%1: failed to send INT config to dataplane", name_);
    std::free(msg);
  }
}

}  // namespace Havlo
