/*
 * Answers container configuration requests through two queues, each drained by its own worker.
 * OnMessage either queues a refusal or parks the request in pending_ and wakes the request worker.
 * RequestRound looks parked requests up in the cache and turns the complete ones into replies,
 * which ReplyRound sends before closing their connections. CheckTimeouts expires old requests and
 * orders a look at the whole of pending_ when the cache's change count has moved.
 */
#include "lattix/TarvelMessage.h"

#include "lattix/LattixLog.h"
#include "lattix/UdsLink.h"
#include "ostrad/xal/lcp/container.pb.h"

namespace xal::Lattix {

namespace pb = ostrad::xal::lcp::container;

TarvelMessage::TarvelMessage(UDSLink* link, const boost::intrusive_ptr<CacheCIFConfigTable>& cache,
                             xal::AsioXalProvider* provider)
    : QueuedMessageAdapter(link, cache, provider) {}

TarvelMessage::~TarvelMessage() { Stop(); }

void TarvelMessage::Start(uint32_t /*flowCheckInterval*/) {
  LX_LOG(kLxInfo, "Start process tarvel message");
  StartWorkers();
}

void TarvelMessage::Stop() {
  // Comes before requestMutex_ is taken: a request round still in progress needs that mutex to
  // finish, so joining the worker under it would deadlock.
  StopWorkers();
  xal::LockGuard lock(requestMutex_);
  cache_.reset();
}

bool TarvelMessage::IsVersionSupported(const std::string& version) {
  for (const std::string& v : supportedVersions_)
    if (v == version) return true;
  return false;
}

void TarvelMessage::BuildVersionFailReply(std::string* out) {
  pb::CifConfigResponseMsg reply;
  reply.set_result_code(412);
  for (const std::string& v : supportedVersions_) reply.add_versions()->set_version(v);
  reply.SerializeToString(out);
  LX_LOG(kLxInfo, "Build version check fail reply messsage:%s", Havlo::MessageLogText(reply).c_str());
}

void TarvelMessage::BuildConfigInexistenceReply(std::string* out) {
  pb::CifConfigResponseMsg reply;
  reply.set_result_code(201);
  reply.SerializeToString(out);
  LX_LOG(kLxInfo, "Build config inexistence message: %s", Havlo::MessageLogText(reply).c_str());
}

void TarvelMessage::BuildReply(const std::string& version, const CIFConfigEntry& entry, std::string* out) {
  pb::CifConfigResponseMsg reply;
  reply.add_versions()->set_version(version);
  pb::CifConfigMsg* config = reply.mutable_config();
  config->mutable_ip()->set_ipv4(entry.ip.ipv4());
  // The address takes its prefix length from the gateway entry, so the two agree in the reply: a
  // gateway with prefix length 24 gives the address 24 as well.
  config->mutable_ip()->set_prefix_length(entry.gateway.prefix_length());
  config->mutable_gateway()->set_ipv4(entry.gateway.ipv4());
  config->mutable_gateway()->set_prefix_length(entry.gateway.prefix_length());
  config->set_mac(entry.mac.mac());
  config->set_cif_id(entry.cifId);
  config->set_logical_switch_id(GetUUIDFormatString(entry.lsId));
  reply.set_result_code(200);
  reply.SerializeToString(out);
  LX_LOG(kLxInfo, "Build reply messsage:%s", Havlo::MessageLogText(reply).c_str());
}

bool TarvelMessage::GetCifConfig(const std::string& appId, CIFConfigEntry* out) {
  return LookUpComplete(appId, out);
}

void TarvelMessage::QueueReply(TarvelReply reply) {
  {
    xal::LockGuard lock(replyMutex_);
    replies_.push_back(std::move(reply));
  }
  // Woken after replyMutex_ is released, so that the worker does not start up only to block on it.
  replyWorker_.Wake();
}

int TarvelMessage::OnMessage(const uint64_t& connId, const char* payload, uint64_t length) {
  pb::CifConfigRequestMsg request;
  // A request that does not parse keeps what was decoded.
  (void)request.ParseFromArray(payload, static_cast<int>(length));
  LX_LOG(kLxInfo, "Receive UDS request message: %s", Havlo::MessageLogText(request).c_str());
  // A request without a version yields the empty string, which is not among the supported
  // versions, so it gets the 412 answer.
  const std::string version = request.has_version() ? request.version().version() : std::string();
  if (!IsVersionSupported(version)) {
    std::string answer;
    BuildVersionFailReply(&answer);
    QueueReply({std::move(answer), connId});
    return -1;
  }
  // Held from the duplicate check to the insertion, so that the check, the bound and the new entry
  // form one step against the request worker and CheckTimeouts.
  xal::LockGuard lock(requestMutex_);
  const auto& byApp = pending_.get<tarvelindex::ByApp>();
  if (const auto p = byApp.find(request.app_id()); p != byApp.end()) {
    LX_LOG(kLxInfo, "Duplicate message for container %s, %s", Text(p->appId).c_str(), ConnText(connId).c_str());
    // The first connection keeps its place and a later one is closed without an answer: if
    // connection 5 waits for a container and 9 asks for the same one, 9 is closed. A repeat on
    // connection 5 itself must queue nothing, because the reply would close the connection that
    // still awaits its answer.
    if (p->connId != connId) QueueReply({std::string(), connId});
    return 0;
  }
  if (pending_.size() >= maxPending_) {
    LX_LOG(kLxWarn, "%zu requests wait already, refuse container %s", pending_.size(), Text(request.app_id()).c_str());
    std::string answer;
    BuildConfigInexistenceReply(&answer);
    QueueReply({std::move(answer), connId});
    return -1;
  }
  LX_LOG(kLxInfo, "UDS request message for container: %s, version: %s", Text(request.app_id()).c_str(),
         Text(version).c_str());
  pending_.push_back({version, request.app_id(), connId, Now()});
  // Stored as an AppID rather than an iterator, because the request may time out or lose its
  // connection before the next round. RequestRound looks the id up again and skips it when it is
  // gone.
  fresh_.push_back(request.app_id());
  requests_.Wake();
  return 0;
}

void TarvelMessage::ClearConnection(const uint64_t& connId) {
  xal::LockGuard lock(requestMutex_);
  auto& byConn = pending_.get<tarvelindex::ByConn>();
  const auto [first, last] = byConn.equal_range(connId);
  for (auto it = first; it != last; ++it)
    LX_LOG(kLxDebug, "Clear message for %s, appID %s", ConnText(connId).c_str(), Text(it->appId).c_str());
  byConn.erase(first, last);
}

// The caller holds requestMutex_ and must erase the request when this returns true, or a later
// round would answer it again. On false nothing has been queued and the request goes on waiting.
bool TarvelMessage::Serve(const TarvelRequest& request) {
  CIFConfigEntry entry;
  if (!GetCifConfig(request.appId, &entry)) return false;
  std::string answer;
  BuildReply(request.version, entry, &answer);
  QueueReply({std::move(answer), request.connId});
  return true;
}

void TarvelMessage::RequestRound() {
  xal::LockGuard lock(requestMutex_);
  // A full look also covers the new arrivals, since OnMessage puts them in pending_ too; clearing
  // fresh_ at the end therefore loses nothing. In the other branch an incomplete request leaves
  // fresh_ but stays in pending_ until a rescan or its time-out. If the count read here is 5 and
  // the cache moves to 6 during the pass, CheckTimeouts sees the difference and orders another.
  if (rescan_) {
    // Read before the queries: a change made meanwhile is looked at again.
    seenChanges_ = cache_ ? cache_->Changes() : 0;
    rescan_ = false;
    for (auto it = pending_.begin(); it != pending_.end();) it = Serve(*it) ? pending_.erase(it) : std::next(it);
  } else {
    auto& byApp = pending_.get<tarvelindex::ByApp>();
    for (const std::string& appId : fresh_)
      if (const auto it = byApp.find(appId); it != byApp.end() && Serve(*it)) byApp.erase(it);
  }
  fresh_.clear();
}

void TarvelMessage::ReplyRound() {
  xal::LockGuard lock(replyMutex_);
  while (!replies_.empty()) {
    const TarvelReply reply = std::move(replies_.front());
    replies_.pop_front();
    if (link_ != nullptr) {
      // Sending has to precede Close, which makes the link forget the connection; a Send after
      // that is only logged and dropped.
      if (!reply.text.empty()) link_->Send(reply.connId, reply.text.data(), reply.text.size());
      LX_LOG(kLxDebug, "Close Connection %s", ConnText(reply.connId).c_str());
      link_->Close(reply.connId);
    }
  }
}

void TarvelMessage::CheckTimeouts() {
  bool timedOut = false;
  bool changed = false;
  {
    xal::LockGuard lock(requestMutex_);
    const int64_t now = Now();
    auto& byTime = pending_.get<tarvelindex::ByTime>();
    // The index is ordered by arrival time, so the loop can stop at the first request that is
    // still young enough. The limit itself counts as expired: a request received at 100 goes once
    // now reaches 100 + kRequestTimeoutSeconds.
    for (auto it = byTime.begin(); it != byTime.end() && now - it->receivedAt >= kRequestTimeoutSeconds;) {
      LX_LOG(kLxInfo, "container %s timeout", Text(it->appId).c_str());
      std::string answer;
      BuildConfigInexistenceReply(&answer);
      {
        // Nests in the declared order, requestMutex_ before replyMutex_. The reply is pushed
        // directly instead of through QueueReply, so that the worker is woken once after the loop
        // rather than per expired request.
        xal::LockGuard replyLock(replyMutex_);
        replies_.push_back({std::move(answer), it->connId});
      }
      timedOut = true;
      it = byTime.erase(it);
    }
    // A waiting request can only have become complete through a change of the cache.
    if (!pending_.empty() && cache_ && cache_->Changes() != seenChanges_) changed = rescan_ = true;
  }
  if (timedOut) replyWorker_.Wake();
  if (changed) requests_.Wake();
}

}  // namespace xal::Lattix
