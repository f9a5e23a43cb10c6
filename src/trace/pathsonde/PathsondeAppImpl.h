// The pathsonde app's implementation: the pathsonde kernel channel, the agent-link handler of
// observation requests, the INT setting of the global configuration.
//
// Threads: the channel's receive loop (OnReceive, the builders), the channel's status callback
// (OnLinkStatusChange), the dispatcher loop (UpdateDesiredState, SetINTConfig), the agent
// link's thread (HandleObservationRequest and the status replies, under the link's lock). The
// link state is the one member several threads touch (atomic). The agent-link handler reaches
// the app through a guard that the destructor empties under the guard's mutex, waiting for a
// request in progress: the handler stays installed after Stop and never runs on a destroyed app.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "link/DataplaneLink.h"
#include "ostrad/xal/lcp.pb.h"
#include "ostrad/xal/pathsonde.pb.h"
#include "platform/xallog/ThreadAnnotations.h"
#include "statecache/MsgDispatcher.h"
#include "trace/PathsondeApp.h"
#include "trace/pathsonde/ObservationBuilder.h"

namespace Havlo {

class StateCacheConfigTable;

class PathsondeAppImpl : public PathsondeApp {
 public:
  static constexpr const char* kName = "PathsondeApp";
  // Socket buffer of the pathsonde channel.
  static constexpr unsigned kChannelBufferSize = 4096;
  // Longest packet a request may inject.
  static constexpr size_t kMaxPacketLength = 1500;
  static constexpr size_t kRequestHeaderLength = 76;

  PathsondeAppImpl(const std::string& channelName, StateCacheConfigTable* configTable,
                   const boost::shared_ptr<CfgUdsLink>& agentLink, const boost::intrusive_ptr<MsgDispatcher>& dispatcher,
                   const boost::intrusive_ptr<ConfigApp>& configApp);
  ~PathsondeAppImpl() override;

  void Start() override;
  void Stop() override;
  void UpdateDesiredState(std::list<CairnDBUpdateMsg>& updates, bool isFullSync) override;

  bool SendMsgToDP(unsigned char* msg) override;
  void SendUpdateToController(const unsigned char* record, size_t length) override;
  const ObservationBuilder& Builder() const override { return builder_; }
  bool FindSwitchPort(uint64_t portHi, uint64_t portLo, uint64_t* switchHi, uint64_t* switchLo) override;

  void OnReceive(const unsigned char* msg, int length);
  void OnLinkStatusChange(DataplaneLink* link, DataplaneLink::LinkStatus status);
  void HandleObservationRequest(const google::protobuf::Message& message);
  void SendStatusToOpsAgent(const ostrad::xal::UuidMsg& requestId,
                            ostrad::xal::pathsonde::PathsondePacketOutRequestStatusMsg::Status status);
  void SetINTConfig(const CairnDBUpdateMsg& update);
  std::string FindQVPortId(uint64_t portHi, uint64_t portLo);

  bool LinkUp() const { return linkState_.load() == DataplaneLink::kLinkUp; }

 private:
  struct HandlerGuard {
    xal::Mutex mutex;
    PathsondeAppImpl* app XAL_GUARDED_BY(mutex) = nullptr;
  };

  const std::string name_ = kName;
  StateCacheConfigTable* configTable_;
  std::atomic<int> linkState_{DataplaneLink::kLinkDown};
  boost::shared_ptr<CfgUdsLink> agentLink_;
  boost::intrusive_ptr<MsgDispatcher> dispatcher_;
  boost::intrusive_ptr<ConfigApp> configApp_;
  ObservationBuilder builder_;
  boost::intrusive_ptr<DataplaneLink> link_;  // empty for an empty channel name
  std::shared_ptr<HandlerGuard> guard_ = std::make_shared<HandlerGuard>();
};

}  // namespace Havlo
