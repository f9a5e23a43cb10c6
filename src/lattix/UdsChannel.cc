/*
 * Pairs a socket link with the message adapter for one client type and runs their life cycle. The
 * two hold raw pointers to each other, so the order of calls matters: Start brings up the adapter
 * before the link listens, and Stop silences the link before it stops the adapter. An unsupported
 * type leaves both pointers null, which Start, Stop and the destructor test through link_.
 */
#include "lattix/UdsChannel.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "lattix/CniMessage.h"
#include "lattix/LattixLog.h"
#include "lattix/TarvelMessage.h"
#include "lattix/UdsLink.h"

namespace xal::Lattix {

UdsChannel::UdsChannel(const boost::intrusive_ptr<CacheCIFConfigTable>& cache, xal::AsioXalProvider* provider,
                       uint32_t clientType, uint32_t nodeType)
    : clientType_(clientType) {
  if (clientType == kClientTypeCni) {
    link_ = UDSLink::Create(kCniSocketPath);
    adapter_ = std::make_unique<CNIMessage>(link_.get(), cache, provider, nodeType == kNodeTypeBmc);
  } else if (clientType == kClientTypeTarvel) {
    link_ = UDSLink::Create(kTarvelSocketPath);
    adapter_ = std::make_unique<TarvelMessage>(link_.get(), cache, provider);
  } else {
    LX_LOG(kLxError, "Unsupported client type %d", static_cast<int>(clientType)).tag("errorCode:LX00013");
    return;
  }
  link_->SetAdapter(adapter_.get());
}

UdsChannel::~UdsChannel() {
  LX_LOG(kLxInfo, "~UdsChannel()");
  // The link must be quiet before adapter_ is destroyed, as it calls the adapter through a raw
  // pointer.
  if (link_ && !stopped_) link_->Stop();
  adapter_.reset();
}

void UdsChannel::Start(const boost::intrusive_ptr<CacheCIFConfigTable>& /*cache*/, Channel* owner,
                       uint32_t flowCheckInterval) {
  if (!link_) return;
  if (owner != nullptr) {
    adapter_->SetCommandRunner(owner->commandRunner);
    adapter_->SetFlowChecker(owner->flowChecker);
  }
  adapter_->Start(flowCheckInterval);
  try {
    link_->Start();
  } catch (const std::exception& e) {
    LX_LOG(kLxError, "Cannot listen on %s: %s", Text(link_->Path()).c_str(), Text(e.what()).c_str());
    return;
  }
  // Possible only after link_->Start(), which creates the socket file.
  if (clientType_ == kClientTypeCni && ::chmod(link_->Path().c_str(), 0777) != 0)
    LX_LOG(kLxError, "chmod: Failed to change permission of socket file %s: %s", Text(link_->Path()).c_str(),
           std::strerror(errno));
}

void UdsChannel::Stop() {
  if (!link_ || stopped_) return;
  stopped_ = true;
  link_->Stop();
  adapter_->Stop();
}

}  // namespace xal::Lattix
