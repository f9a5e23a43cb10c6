/*
 * Takes JSON requests from a local socket, turns each into host commands that connect a container
 * to the bridge or remove its port, and answers on the same connection before closing it.
 * OnMessage checks a request and puts it in pending_, RequestRound runs its commands once the
 * cache has the configuration, and ReplyRound sends and closes. Both queues are guarded by mutex_.
 * With bmc_ set, the reply to an ADD is held back until the flow check marks it ready through the
 * VIF states the cache reports. Code that needs both locks takes mutex_ before LattixGlobalLock.
 */
#include "lattix/CniMessage.h"

#include <cjson/cJSON.h>

#include <chrono>

#include "lattix/LattixGlobalLock.h"
#include "lattix/LattixLog.h"
#include "lattix/UdsLink.h"
#include "platform/provider/AsioXalProvider.h"
#include "runtime/HostCommand.h"

namespace xal::Lattix {

namespace {

using Lock = xal::LockGuard<xal::RecursiveMutex>;

constexpr const char* kChroot = "ip netns exec xal chroot /var/bkst/data/xal-agent/rootfs/xenial-chroot/ ";

// Space, '#' and the single quote are left out: CommandWords splits at them, so a field that holds
// one could add words or commands of its own.
bool PlainChar(char c, bool slash) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '_' || (slash && c == '/');
}

// Letters, digits, '.', '-', '_' (and '/' when slash); empty allowed.
bool PlainText(const std::string& s, bool slash = false) {
  for (char c : s)
    if (!PlainChar(c, slash)) return false;
  return true;
}

// A non-empty plain word that names no directory of its own ("." or "..").
bool PlainName(const std::string& s) { return !s.empty() && s != "." && s != ".." && PlainText(s); }

// An absolute path of plain characters without a ".." component.
bool PlainPath(const std::string& s) {
  if (s.empty() || s[0] != '/' || !PlainText(s, true)) return false;
  size_t start = 1;
  // Looks at whole components: "/a/../b" gives "a" and then "..", and is refused, while "/a..b"
  // passes. The <= covers a path that ends in '/', whose last component is empty; compare()
  // accepts a start equal to the size and throws beyond it.
  while (start <= s.size()) {
    size_t end = s.find('/', start);
    if (end == std::string::npos) end = s.size();
    if (s.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

std::string Dotted(uint32_t ip) { return Ipv4Text(ip); }

struct JsonDeleter {
  void operator()(cJSON* j) const { cJSON_Delete(j); }
};
using Json = std::unique_ptr<cJSON, JsonDeleter>;

// cJSON allocates the text, so it is copied and freed with cJSON_free. A failed print gives an
// empty string.
std::string Print(const cJSON* json) {
  char* text = cJSON_PrintUnformatted(json);
  std::string out = text != nullptr ? text : "";
  cJSON_free(text);
  return out;
}

// The string member, or null when absent or not a string.
const char* StringMember(const cJSON* object, const char* key) {
  // The returned pointer belongs to the JSON tree and is valid as long as the tree lives.
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
  return cJSON_IsString(item) ? item->valuestring : nullptr;
}

}  // namespace

// Splits a text into argument lists without a shell: '#' ends a command, a space ends a word, and
// single quotes keep both characters inside a word. "a 'b c'#d" gives {a, "b c"} and {d}. Repeated
// spaces or '#' add no empty words or commands.
std::vector<std::vector<std::string>> CommandWords(const std::string& text) {
  std::vector<std::vector<std::string>> commands;
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  bool quoted = false;
  auto endWord = [&] {
    if (inWord) words.push_back(std::move(word));
    // word was perhaps moved from; clear() brings it back to a known empty state. The same holds
    // for words below.
    word.clear();
    inWord = false;
  };
  auto endCommand = [&] {
    endWord();
    if (!words.empty()) commands.push_back(std::move(words));
    words.clear();
  };
  for (char c : text) {
    if (c == '\'') {
      quoted = !quoted;
      // Set by the quote itself, so that '' counts as a word although it adds no character.
      inWord = true;
    } else if (quoted) {
      word.push_back(c);
    } else if (c == '#') {
      endCommand();
    } else if (c == ' ') {
      endWord();
    } else {
      word.push_back(c);
      inWord = true;
    }
  }
  endCommand();
  return commands;
}

// Runs the commands in order and stops at the first that fails; what the earlier ones did is not
// undone. A status of 2 is returned as 2, any negative one as -1. A text without commands returns
// 0.
int RunHostCommands(const std::string& text, std::string& output) {
  for (const std::vector<std::string>& words : CommandWords(text)) {
    std::string err;
    const int status = Havlo::RunCommandArgvStatus(words, &output, &err);
    if (status != 0) return status < 0 ? -1 : status;
  }
  return 0;
}

CNIMessage::CNIMessage(UDSLink* link, const boost::intrusive_ptr<CacheCIFConfigTable>& cache,
                       xal::AsioXalProvider* provider, bool bmc)
    : QueuedMessageAdapter(link, cache, provider), bmc_(bmc) {}

// Stop() can run a second time here: by then it finds no observer, timer or cache left to release.
CNIMessage::~CNIMessage() { Stop(); }

void CNIMessage::SetCommandRunner(const CommandRunner& runner) { commandRunner_ = runner; }
void CNIMessage::SetFlowChecker(const FlowChecker& checker) { flowChecker_ = checker; }

void CNIMessage::Start(uint32_t flowCheckInterval) {
  LX_LOG(kLxInfo, "Start cloud adapter");
  StartWorkers();
  if (bmc_ && cache_) {
    // Set before registering, because the first notification creates the timer from it.
    flowCheckInterval_ = flowCheckInterval;
    observing_ = cache_->RegisterObserver(UPDATE_MSG_TYPE_VIF_STATE, this);
  }
}

// The order matters: first the observer goes, so that no notification creates a timer again, then
// the timer, then the workers, and last the cache that their rounds read.
void CNIMessage::Stop() {
  boost::intrusive_ptr<CacheCIFConfigTable> cache;
  {
    Lock lock(mutex_);
    cache = cache_;
  }
  if (observing_ && cache) cache->UnregisterObserver(this);  // no new flow timer after this
  observing_ = false;
  std::unique_ptr<GuardedTimer> flowTimer;
  {
    LattixLock lock(LattixGlobalLock());
    // Moved out under the lock under which ProcessCacheUpdateMsg creates it, but destroyed after
    // that lock is released. Destroying it inside would wait for a check that itself waits for the
    // lock.
    flowTimer = std::move(flowTimer_);
  }
  // Both wait for a check in progress, which takes the adapter's mutex and LattixGlobalLock.
  flowTimer.reset();
  StopWorkers();
  Lock lock(mutex_);
  cache_.reset();
}

bool CNIMessage::IsVersionSupported(const std::string& version) { return version == kVersion; }

void CNIMessage::BuildVersionFailReply(std::string* out) {
  Json reply(cJSON_CreateObject());
  cJSON_AddStringToObject(reply.get(), "return_code", "412");
  cJSON_AddStringToObject(reply.get(), "return_status", "Version Not Supported");
  cJSON_AddStringToObject(reply.get(), "version", kVersion);
  *out = Print(reply.get());
  LX_LOG(kLxInfo, "Build version check fail reply messsage:%s", out->c_str());
}

std::string CNIMessage::BuildReply(const CIFConfigEntry& entry) {
  Json reply(cJSON_CreateObject());
  cJSON_AddStringToObject(reply.get(), "return_code", "200");
  cJSON_AddStringToObject(reply.get(), "return_status", "OK");
  const std::string ip = Dotted(entry.ip.ipv4()) + "/" + std::to_string(entry.gateway.prefix_length());
  cJSON_AddStringToObject(reply.get(), "ip_address", ip.c_str());
  cJSON_AddStringToObject(reply.get(), "gateway_ip", Dotted(entry.gateway.ipv4()).c_str());
  cJSON_AddStringToObject(reply.get(), "mac_address", MacToString(entry.mac.mac()).c_str());
  cJSON_AddStringToObject(reply.get(), "vlan_id", std::to_string(entry.vlan).c_str());
  std::string text = Print(reply.get());
  LX_LOG(kLxInfo, "Build reply messsage:%s", text.c_str());
  return text;
}

// A complete entry is not enough: without a bridge name there is nothing to attach the port to, so
// an ADD keeps waiting.
bool CNIMessage::GetCifConfig(const std::string& appId, CIFConfigEntry* out) {
  return LookUpComplete(appId, out) && !cache_->BridgeName().empty();
}

// The caller holds mutex_.
void CNIMessage::QueueReply(CniReply reply) {
  replies_.push_back(std::move(reply));
  replyWorker_.Wake();
}

// Returns 0 for a request that was queued or is already pending, and -1 otherwise. The version is
// checked before the other fields, so a request in another version's layout still gets the 412
// answer.
int CNIMessage::OnMessage(const uint64_t& connId, const char* payload, uint64_t length) {
  Json root(cJSON_ParseWithLength(payload, static_cast<size_t>(length)));
  const char* version = cJSON_IsObject(root.get()) ? StringMember(root.get(), "version") : nullptr;
  if (version == nullptr) return -1;
  if (!IsVersionSupported(version)) {
    std::string answer;
    BuildVersionFailReply(&answer);
    Lock lock(mutex_);
    QueueReply({std::move(answer), connId, {}, true});
    return -1;
  }
  const char* op = StringMember(root.get(), "op");
  const cJSON* config = cJSON_GetObjectItemCaseSensitive(root.get(), "config");
  if (op == nullptr || !cJSON_IsObject(config)) return -1;
  const char* containerId = StringMember(config, "container_id");
  const char* netnsPath = StringMember(config, "netns_path");
  const char* dev = StringMember(config, "dev");
  const char* containerKey = StringMember(config, "container_key");
  if (containerId == nullptr || netnsPath == nullptr || dev == nullptr || containerKey == nullptr) return -1;
  // Every field ends up in a host command: only plain words pass.
  if (!PlainName(containerId) || !PlainPath(netnsPath) || !PlainName(dev) || !PlainName(containerKey)) return -1;

  CniRequest request{op, version, containerKey, netnsPath, containerId, dev, connId, Now()};
  Lock lock(mutex_);
  for (const CniRequest& p : pending_) {
    if (p.containerKey != request.containerKey || p.op != request.op) continue;
    LX_LOG(kLxInfo, "Duplicate %s message for container %s, %s", Text(p.op).c_str(), Text(p.containerKey).c_str(),
           ConnText(connId).c_str());
    // The second connection gets an empty reply, which makes ReplyRound close it without sending.
    // A repeat on the same connection gets none, since that would close the connection the pending
    // request still has to answer on.
    if (p.connId != connId) QueueReply({std::string(), connId, {}, true});
    return 0;
  }
  LX_LOG(kLxInfo, "%s container: %s, version: %s, netns path: %s", Text(request.op).c_str(),
         Text(request.containerKey).c_str(), Text(request.version).c_str(), Text(request.netnsPath).c_str());
  LX_LOG(kLxInfo, "container ID: %s, dev: %s", Text(request.containerId).c_str(), Text(request.dev).c_str());
  pending_.push_back(std::move(request));
  requests_.Wake();
  return 0;
}

// Builds the commands as one text in the form CommandWords splits. An empty result means refusal,
// and RequestRound treats it as a failure.
std::string CNIMessage::BuildCifCommand(const CniRequest& r, const CIFConfigEntry& entry) {
  const std::string bridge = cache_ ? cache_->BridgeName() : std::string();
  // These two come from the cache and have not passed the checks in OnMessage. Empty is allowed,
  // because a removal also runs when the cache no longer has the configuration; the two spaces
  // this leaves in the text count as one break.
  if (!PlainText(bridge) || !PlainText(entry.cifId)) {
    LX_LOG(kLxError, "Bridge name %s or CIF id %s is not a plain word", Text(bridge).c_str(), Text(entry.cifId).c_str());
    return {};
  }
  const std::string& C = r.containerId;
  // Linux interface names hold at most 15 characters. The host end takes the first 15 of the
  // container id; the peer takes 13 plus "_c", which is 15 again.
  const std::string H = C.substr(0, 15);
  const std::string P = C.substr(0, 13) + "_c";
  const std::string& D = r.dev;
  const size_t dot = r.containerKey.rfind('.');
  // Key "a.b.web" gives "web", and with the id "abc" the port name N becomes "web_abc". A key
  // without a dot gives "_abc".
  const std::string K = dot == std::string::npos ? std::string() : r.containerKey.substr(dot + 1);
  const std::string N = K + "_" + H;
  const std::string X = bmc_ ? std::string() : std::string(kChroot);
  const std::string inNs = "ip netns exec " + C + " ";
  // Each op other than "ADD" takes this path. The port is deleted under the name it was added
  // with: N when bmc_ is set, else H.
  if (r.op != "ADD") {
    std::string text = "rm -f /var/run/netns/" + C + "#" + X + "ovs-vsctl del-port " + bridge + " " + (bmc_ ? N : H);
    LX_LOG(kLxInfo, "Del CifCommand: %s", Text(text).c_str());
    return text;
  }
  const std::string A = Dotted(entry.ip.ipv4());
  const std::string L = std::to_string(entry.gateway.prefix_length());
  const std::string G = Dotted(entry.gateway.ipv4());
  const std::string M = MacToString(entry.mac.mac());
  std::string first = bmc_ ? "mkdir -p /var/run/netns #" : "";
  // The link gives the namespace a name, and "ip netns exec" finds it through /var/run/netns. The
  // commands with inNs therefore have to come after it.
  first += "ln -s " + r.netnsPath + " /var/run/netns/" + C + "#";
  first += "ip link add " + H + " type veth peer name " + P + "#";
  first += "ip link set " + P + " netns " + C + "#";
  // Renamed after the move, because device names are unique per namespace: the host may have a
  // device called D itself.
  first += inNs + "ip link set dev " + P + " name " + D + "#";
  first += inNs + "ip link set " + D + " up#";
  first += inNs + "ip link set dev " + D + " mtu " + std::to_string(kMtu) + "#";
  first += inNs + "ip addr add " + A + "/" + L + " dev " + D + "#";
  first += inNs + "ip link set dev " + D + " address " + M + "#";
  // Comes after the device is up and has its address, since the kernel refuses a route through a
  // gateway it can't reach.
  first += inNs + "ip route add default via " + G + "#";
  LX_LOG(kLxInfo, "Add CifCommand: %s", Text(first).c_str());
  std::string second = bmc_ ? "ip link set " + H + "#" : "ip link set " + H + " netns xal#";
  // Without bmc_ the host end has just moved into the namespace xal and is no longer visible
  // outside it, so it is brought up from within.
  second += bmc_ ? "ip link set " + H + " up#" : "ip netns exec xal ip link set " + H + " up#";
  second += X + "ovs-vsctl add-port " + bridge + " " + H + (bmc_ ? " name=" + N : std::string());
  const std::pair<const char*, std::string> ids[] = {{" 'external_ids:attached-mac=", M},
                                                     {" 'external_ids:ip-address=", A},
                                                     {" 'external_ids:iface-id=", entry.cifId},
                                                     {" 'external_ids:container-id=", C}};
  // "--" joins the settings to the add-port in a single ovs-vsctl call, which applies them
  // together. The quotes opened in key and closed here keep each setting one word.
  for (const auto& [key, value] : ids) second += " -- set interface " + H + key + value + "'";
  second += "#";
  // An unsolicited ARP tells the neighbours the new address. It comes last because the port must
  // be on the bridge for it to get out.
  second += inNs + "arping -U -I " + D + " -c 1 " + A;
  LX_LOG(kLxInfo, "%s", Text(second).c_str());
  return first + second;
}

// Holds mutex_ while the host commands run, so new requests, replies and timeouts wait for the
// round to finish.
void CNIMessage::RequestRound() {
  Lock lock(mutex_);
  for (auto it = pending_.begin(); it != pending_.end();) {
    CIFConfigEntry entry;
    const bool complete = GetCifConfig(it->containerKey, &entry);
    const bool add = it->op == "ADD";
    // An ADD stays queued until its configuration is complete or CheckTimeouts drops it. A removal
    // runs with what the cache still has.
    if (add && !complete) {
      ++it;
      continue;
    }
    const std::string text = BuildCifCommand(*it, entry);
    std::string output;
    int result = -1;
    // An empty text must not reach the runner: RunHostCommands would find no command in it and
    // report success.
    if (!text.empty() && commandRunner_) result = commandRunner_(text, output);
    LX_LOG(kLxInfo, "Named pipe output: %s, ret %d", Text(output).c_str(), result);
    CniReply reply{{}, it->connId, entry.appId, !(bmc_ && add)};
    // A failed ADD and each removal leave the text empty, so the client sees its connection closed
    // without an answer.
    if (result == 0 && add) reply.text = BuildReply(entry);
    QueueReply(std::move(reply));
    it = pending_.erase(it);
  }
}

// Replies that are not ready stay queued and do not hold up those behind them. The closes follow
// once all sends of the round are done.
void CNIMessage::ReplyRound() {
  Lock lock(mutex_);
  std::vector<uint64_t> done;
  for (auto it = replies_.begin(); it != replies_.end();) {
    if (!it->ready) {
      ++it;
      continue;
    }
    if (!it->text.empty() && link_ != nullptr) link_->Send(it->connId, it->text.data(), it->text.size());
    done.push_back(it->connId);
    it = replies_.erase(it);
  }
  for (uint64_t connId : done) {
    LX_LOG(kLxInfo, "Close Connection %s", ConnText(connId).c_str());
    if (link_ != nullptr) link_->Close(connId);
  }
}

void CNIMessage::CheckTimeouts() {
  bool timedOut = false;
  bool ready = false;
  Lock lock(mutex_);
  const int64_t now = Now();
  for (auto it = pending_.begin(); it != pending_.end();) {
    // A request is dropped as soon as its age reaches the limit, even if its configuration became
    // complete in the meantime. The empty reply closes its connection.
    if (now - it->receivedAt >= kRequestTimeoutSeconds) {
      LX_LOG(kLxInfo, "container %s timeout", Text(it->containerKey).c_str());
      replies_.push_back({std::string(), it->connId, {}, true});
      timedOut = true;
      it = pending_.erase(it);
      continue;
    }
    CIFConfigEntry entry;
    // One complete request is enough to wake the worker, as RequestRound goes through the whole
    // queue; the others need no lookup.
    if (!ready) ready = GetCifConfig(it->containerKey, &entry);
    ++it;
  }
  if (timedOut) replyWorker_.Wake();
  if (ready) requests_.Wake();
}

// Forgets the connection's requests before their commands run. Replies already queued are not
// touched.
void CNIMessage::ClearConnection(const uint64_t& connId) {
  Lock lock(mutex_);
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (it->connId != connId) {
      ++it;
      continue;
    }
    LX_LOG(kLxInfo, "Clear container %s, connection %s", Text(it->containerKey).c_str(), ConnText(connId).c_str());
    it = pending_.erase(it);
  }
}

// Runs under LattixGlobalLock and must not take mutex_: CheckFlows takes them in the opposite
// order, and the two could block each other for good.
void CNIMessage::ProcessCacheUpdateMsg(std::list<CIFConfigUpdateMsg>& updates) {
  if (!flowTimer_ && provider_ != nullptr) {
    // A zero interval would be a timer without pause: the check runs once a second at most.
    const uint32_t seconds = flowCheckInterval_ == 0 ? 1 : flowCheckInterval_;
    flowTimer_ = std::make_unique<GuardedTimer>(provider_, std::chrono::seconds(seconds), [this] { CheckFlows(); });
    LX_LOG(kLxInfo, "Create OVS flow check timer");
  }
  for (const CIFConfigUpdateMsg& item : updates) {
    auto it = item.updates.find(UPDATE_MSG_TYPE_VIF_STATE);
    if (it == item.updates.end()) continue;
    ostrad::xal::cairndb::VifStateMsg state;
    (void)state.ParseFromString(it->second.value);
    const std::string& vif = state.id();
    if (it->second.isSet) {
      // false means not yet handed to MarkReady. emplace leaves an existing entry alone, so a
      // repeated notification doesn't reset the mark; a removal followed by a new set does.
      if (readyVifs_.emplace(vif, false).second) LX_LOG(kLxInfo, "Add VIF ready entry %s", Text(vif).c_str());
    } else if (readyVifs_.erase(vif) != 0) {
      LX_LOG(kLxInfo, "Remove VIF ready entry %s", Text(vif).c_str());
    }
  }
}

void CNIMessage::CheckFlows() {
  bool ready = false;
  // Called before the locks are taken, so a slow check doesn't hold up requests or the cache.
  // Without a checker ready stays false and nothing is marked.
  if (flowChecker_) flowChecker_(ready);
  if (!ready) return;
  Lock lock(mutex_);
  LattixLock global(LattixGlobalLock());
  for (auto& [vif, marked] : readyVifs_) {
    if (marked) continue;
    LX_LOG(kLxInfo, "FlowCheckTimer flow ready set for CIF %s", Text(vif).c_str());
    MarkReady(vif);
    marked = true;
  }
}

// Goes from the VIF id through the cache to the application id and releases the first reply with
// that id. CheckFlows calls it with both locks held.
void CNIMessage::MarkReady(const std::string& vifId) {
  CIFConfigEntry entry;
  if (!cache_ || !cache_->QueryByCifId(vifId, &entry)) return;
  for (CniReply& reply : replies_) {
    if (reply.appId != entry.appId) continue;
    reply.ready = true;
    replyWorker_.Wake();
    return;
  }
}

}  // namespace xal::Lattix
