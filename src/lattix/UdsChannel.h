// The Unix-socket channel: the channel implementation that serves one kind of local client, with
// a socket link on the kind's path and the message adapter of its messages. Client type 1 is
// the CNI plug-in on "/var/run/ostrad/xal-agent/cni.sock" (socket mode 0777), client type 2 the
// pod agent on "/var/run/ostrad/xal-havlo/tarvel.sock"; any other type gives an inert channel.
//
// Contract: Start runs under LattixGlobalLock (from the root channel); Stop runs without it,
// once the root channel has detached the channel, and stops the link, then the adapter (joining
// their threads, which take LattixGlobalLock).
#pragma once

#include <boost/shared_ptr.hpp>
#include <memory>

#include "lattix/Channel.h"
#include "lattix/MessageAdapter.h"

namespace xal::Lattix {

class UDSLink;

constexpr uint32_t kClientTypeCni = 1;
constexpr uint32_t kClientTypeTarvel = 2;

class UdsChannel : public Channel {
 public:
  static constexpr const char* kCniSocketPath = "/var/run/ostrad/xal-agent/cni.sock";
  static constexpr const char* kTarvelSocketPath = "/var/run/ostrad/xal-havlo/tarvel.sock";

  UdsChannel(const boost::intrusive_ptr<CacheCIFConfigTable>& cache, xal::AsioXalProvider* provider,
             uint32_t clientType, uint32_t nodeType);
  ~UdsChannel() override;

  void Start(const boost::intrusive_ptr<CacheCIFConfigTable>& cache, Channel* owner,
             uint32_t flowCheckInterval) override;
  void Stop() override;
  void SetCallback(const LipCallback&) override {}

  MessageAdapter* Adapter() const { return adapter_.get(); }
  UDSLink* Link() const { return link_.get(); }

 private:
  boost::shared_ptr<UDSLink> link_;
  std::unique_ptr<MessageAdapter> adapter_;
  uint32_t clientType_;
  bool stopped_ = false;
};

}  // namespace xal::Lattix
