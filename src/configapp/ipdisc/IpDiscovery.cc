// Channel lifecycle, binding solicitations and guest-tools bindings.
#include "configapp/ipdisc/IpDiscovery.h"

#include <boost/thread/locks.hpp>
#include <cstring>
#include <set>

#include "link/KernelMsgAlloc.h"
#include "runtime/GlobalLock.h"
#include "runtime/Logger.h"
#include "runtime/Uuid.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

// No link exists until Start, which is why the methods that use dpLink_ test it first.
IpDiscovery::IpDiscovery(IpDiscoveryHost* host, boost::shared_ptr<xal::upm::UPMService> upmService)
    : host_(host), upmService_(std::move(upmService)), dhcpOptions_(new DHCPOptions()) {
  HAVLO_LOG(kLogDebug, "IpDiscovery: Constructor");
}

IpDiscovery::~IpDiscovery() {
  HAVLO_LOG(kLogDebug, "IpDiscovery: Destructor");
  // The link's callbacks hold a bare `this`, so the link is stopped before the members go away.
  if (dpLink_) dpLink_->Stop();
}

// Only builds the link; StartDPLink opens it. A second call stops the previous link and replaces
// it.
void IpDiscovery::Start(const boost::property_tree::ptree& config) {
  HAVLO_LOG(kLogInfo, "IpDiscovery: Start called");
  const std::string name = config.get<std::string>("features.ipdisc.pyxlink.path", kDefaultChannel);
  dhcpOptions_ = new DHCPOptions();
  dpLinkUp_ = false;
  if (dpLink_) dpLink_->Stop();
  dpLink_ = new DataplanePyxlink(
      name, [this](const unsigned char* msg, int len) { OnDPMsg(msg, len); },
      [this](DataplaneLink* link, DataplaneLink::LinkStatus status) { OnLinkStatus(link, status); }, nullptr,
      kBufferSize);
}

void IpDiscovery::StartDPLink() {
  if (dpLink_) dpLink_->Start();
}

void IpDiscovery::Stop() {
  HAVLO_LOG(kLogInfo, "IpDiscovery: Stop called");
  if (dpLink_) dpLink_->Stop();
}

void IpDiscovery::OnLinkStatus(DataplaneLink*, DataplaneLink::LinkStatus status) {
  if (status == DataplaneLink::kLinkUp) {
    HAVLO_LOG(kLogInfo, "IpDiscovery: DP link status turns to UP");
    // Set before the resend: a sender that tests this flag drops its message while it is false.
    dpLinkUp_ = true;
    // A new connection is a module that holds nothing of what was sent before (a restarted
    // datapath): every port's DHCP server is programmed again. The guest-tools bindings are the
    // module's to solicit.
    GlobalLockGuard lock(*GlobalRecursiveMutex());
    ResendDdhcp();
  } else if (status == DataplaneLink::kLinkDown) {
    HAVLO_LOG(kLogInfo, "IpDiscovery: DP link status turns to DOWN");
    dpLinkUp_ = false;
  }
}

void IpDiscovery::SendToDP(const MsgBytes& msg) {
  // Before Start there is no link and the message is dropped silently. The link's up state is not
  // tested here; SendDaVifBindings does that before it builds anything.
  if (!dpLink_ || msg.size() < 4) return;
  unsigned char* block = AllocKernelMsg(msg.size());
  std::memcpy(block, msg.data(), msg.size());
  dpLink_->Send(block, static_cast<unsigned>(msg.size()));
}

// Checks a solicitation and starts a database query for the VIF's DA_VIF object. The answer is
// built later, from OnDaVifQueryResult through SendDaVifBindings to SendToDP, so nothing is
// returned or sent from here.
void IpDiscovery::OnDPMsg(const unsigned char* msg, int len) {
  if (msg == nullptr || len < 4) {
    HAVLO_LOG(kLogWarn, "IpDiscovery: DP MSG length shorter than expected.");
    return;
  }
  const unsigned type = (msg[0] << 8) | msg[1];
  if (type != kIpDiscSolicitation) {
    HAVLO_LOG(kLogWarn, "IpDiscovery: DP MSG type not supported");
    return;
  }
  // The channel framed the message by its length field: a message that says otherwise lies.
  const size_t total = static_cast<size_t>((msg[2] << 8) | msg[3]);
  if (total != static_cast<size_t>(len)) {
    HAVLO_LOG(kLogError, "IpDiscovery: DP MSG of %1 bytes says length %2, dropped", len, static_cast<unsigned>(total));
    return;
  }
  // The text runs to the first NUL; the last byte of the message counts as its terminator.
  const char* text = reinterpret_cast<const char*>(msg + 4);
  // A message of 41 bytes leaves room for 36 characters before its last byte. A bare 4-byte header
  // gives 0, where the subtraction would wrap, and so an empty id.
  const size_t room = total > 4 ? total - 5 : 0;
  const std::string vifId(text, strnlen(text, room));
  HAVLO_LOG(kLogInfo, "IpDiscovery: Received DP g_kit binding solicitation. vif ID: %1", Outside(vifId));
  HAVLO_LOG(kLogDebug, "IpDiscovery: Query cairndb for davif.");

  // The key is nested: the text id becomes a UuidMsg, its serialised bytes become the DaVifMsg id,
  // and that message is serialised again as the request key.
  db::UuidMsg uuid;
  StringToUuidMsg(vifId, uuid);
  db::DaVifMsg key;
  key.set_id(uuid.SerializeAsString());
  db::ObjectRequestMsg request;
  request.set_object_type(ObjType::DA_VIF);
  request.set_key(key.SerializeAsString());
  // The reply arrives later on another thread; this counted reference keeps the object alive until
  // the callback is gone.
  boost::intrusive_ptr<IpDiscovery> self(this);
  host_->QueryObjects({request}, [self](int status, const std::list<db::TypedObjectMsg>& objects) {
    self->OnDaVifQueryResult(status, objects);
  });
}

// A failed query, anything but exactly one object, or an unreadable body ends here with a log, and
// the datapath gets no reply to its solicitation.
void IpDiscovery::OnDaVifQueryResult(int status, const std::list<db::TypedObjectMsg>& objects) {
  if (status != 0) {
    HAVLO_LOG(kLogInfo, "IpDiscovery: Cairndb get failed.");
    return;
  }
  if (objects.size() != 1) {
    HAVLO_LOG(kLogInfo, "IpDiscovery: No da_vif found.");
    return;
  }
  db::DaVifMsg daVif;
  if (!daVif.ParseFromString(objects.front().object_body())) {
    HAVLO_LOG(kLogInfo, "IpDiscovery: No da_vif found.");
    return;
  }
  HAVLO_LOG(kLogInfo, "IpDiscovery: retrieved da_vif from cairnDB with binding sz = %1", daVif.bindings_size());
  SendDaVifBindings(daVif);
}

void IpDiscovery::SendDaVifBindings(const db::DaVifMsg& daVif) {
  // Bindings that arrive while the link is down are dropped, not queued; the module has to solicit
  // them again once it is back.
  if (!dpLinkUp_) {
    HAVLO_LOG(kLogInfo, "IpDiscovery: DAVIF_MSG received. Swsec pyxlink not ready.");
    return;
  }
  HAVLO_LOG(kLogDebug, "IpDiscovery: Msg gkit bindings to SwSec");
  if (auto msg = BuildDaVifBindingsMsg(daVif)) SendToDP(*msg);
}

namespace {

// Any other family value is treated as IPv6, and the 16-byte length check then decides.
constexpr uint32_t kFamilyIpv4 = 4;

// A complete binding (address, MAC and address family) as a 23-byte record; none for an
// incomplete one, an IPv4 family without an IPv4 address, or an IPv6 address that is not 16
// bytes long.
std::optional<GkitBindingRecord> GkitRecord(const db::DaVifAddressBindingMsg& b) {
  if (!b.has_ip() || !b.has_mac() || !b.has_address_family()) return std::nullopt;
  // Zeroed so that the flag stays 0 for IPv6 and the twelve address bytes an IPv4 binding does not
  // use go out as zeros.
  GkitBindingRecord r{};
  if (b.address_family() == kFamilyIpv4) {
    if (!b.ip().has_ipv4()) {
      HAVLO_LOG(kLogError, "IpDiscovery: davif binding of family 4 without an IPv4 address, skipped")
          .AddTag("errorCode:LCP00001");
      return std::nullopt;
    }
    r[0] = 1;
    const uint32_t v4 = b.ip().ipv4();
    for (int i = 0; i < 4; ++i) r[1 + i] = static_cast<uint8_t>(v4 >> (24 - 8 * i));
  } else {
    const std::string& v6 = b.ip().ipv6();
    // The copy below takes exactly 16 bytes, so a shorter string would be read past its end.
    if (v6.size() != 16) {
      HAVLO_LOG(kLogError, "IpDiscovery: davif binding IPv6 address of %1 bytes, skipped", v6.size())
          .AddTag("errorCode:LCP00001");
      return std::nullopt;
    }
    std::memcpy(r.data() + 1, v6.data(), 16);
  }
  const uint64_t mac = b.mac().mac();
  for (int i = 0; i < 6; ++i) r[17 + i] = static_cast<uint8_t>(mac >> (40 - 8 * i));
  return r;
}

}  // namespace

// Bad bindings are skipped one by one, and a message is built even if none is left.
std::optional<MsgBytes> IpDiscovery::BuildDaVifBindingsMsg(const db::DaVifMsg& daVif) {
  std::vector<GkitBindingRecord> records;
  for (const auto& b : daVif.bindings()) {
    if (auto r = GkitRecord(b)) {
      records.push_back(*r);
    } else {
      HAVLO_LOG(kLogDebug, "IpDiscovery: Skipped davif binding item");
    }
  }
  const std::string vifId = UuidBytesToString(daVif.id());
  HAVLO_LOG(kLogDebug, "IpDiscovery: gkit discovered bindings: %1/%2", records.size(), daVif.bindings_size());
  HAVLO_LOG(kLogDebug, "IpDiscovery: davif show vif id %1", Outside(vifId));

  // The database reply arrives without this mutex, so it is taken here for the port lookup.
  // UpdateDesiredState already holds it, which the recursive mutex allows.
  GlobalLock lock(*GlobalRecursiveMutex());
  const auto port = host_->PortByVif(vifId);
  if (!port) {
    HAVLO_LOG(kLogInfo, "IpDiscovery: davif contains vif id %1 that is not connected", Outside(vifId));
    return std::nullopt;
  }
  if (port->hostSwitchId.empty()) {
    HAVLO_LOG(kLogInfo, "IpDiscovery: failed to get switch ID");
    return std::nullopt;
  }
  // Gives up this function's own hold only; under UpdateDesiredState the mutex stays locked while
  // the message is built.
  lock.unlock();
  return BuildGkitBindingsMsg(port->portId, port->hostSwitchId, records);
}

void IpDiscovery::UpdateDesiredState(const std::list<CairnDBUpdateMsg>& msgs, bool isFullSync) {
  HAVLO_LOG(kLogDebug, "IpDiscovery: UpdateDesiredState called, isFullSync = %1, msgs size = %2", isFullSync,
            msgs.size());
  for (const auto& m : msgs) {
    HAVLO_LOG(kLogInfo, "IpDiscovery: VIF : %1, value : %2, operation : %3", UuidBytesToString(m.objectId),
              m.propertyValue.size(), m.operation);
  }
  if (msgs.empty()) {
    HAVLO_LOG(kLogInfo, "IpDiscovery: Received empty msgs from CairnDb");
    return;
  }
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  std::set<std::string> seen;
  for (const auto& m : msgs) {
    if (m.operation != OPERATION_UPDATE && m.operation != OPERATION_DELETE) {
      HAVLO_LOG(kLogError, "IpDiscovery: DaVif invalid op %1, not caching or writing to StateCache", m.operation)
          .AddTag("errorCode:LCP00001");
      continue;
    }
    if (m.propertyValue.empty()) {
      HAVLO_LOG(kLogError, "IpDiscovery: received empty property valuefrom CairnDb");
    }
    db::DaVifMsg daVif;
    (void)daVif.ParseFromString(m.propertyValue);
    const std::string vifId = UuidBytesToString(daVif.id());
    HAVLO_LOG(kLogDebug, "IpDiscovery: DaVifMsg id : %1", Outside(vifId));
    SendDaVifBindings(daVif);
    // Only updates count as seen, so a VIF deleted within a full sync can still be reached by the
    // sweep below.
    if (isFullSync && m.operation == OPERATION_UPDATE) seen.insert(vifId);
  }
  if (isFullSync) {
    // A full sync names the VIFs that still have a DA_VIF object. A connected VIF that the host
    // lists under the guest-tools method but the sync did not name gets a message with no
    // bindings.
    for (const auto& vif : host_->VifsWithDiscoveryMethod(kGuestToolsMethod)) {
      if (seen.count(vif)) continue;
      if (host_->PortByVif(vif)) {
        HAVLO_LOG(kLogDebug, "IpDiscovery: UpdateDesiredState : full sync scenario for VIF : %1", Outside(vif));
        db::UuidMsg uuid;
        StringToUuidMsg(vif, uuid);
        db::DaVifMsg empty;
        // The id must be a serialised UuidMsg, the form BuildDaVifBindingsMsg turns back into text
        // to find the port.
        empty.set_id(uuid.SerializeAsString());
        SendDaVifBindings(empty);
      } else {
        HAVLO_LOG(kLogDebug, "IpDiscovery: full sync delete VIF %1 not found in local cache", Outside(vif));
      }
    }
  }
  HAVLO_LOG(kLogDebug, "IpDiscovery: UpdateDesiredState done");
}

bool IpDiscovery::GetVifMac(const std::string& vifId, uint64_t* mac) const {
  // An unknown VIF gives 0 and false. A stored MAC of 0 gives 0 and true, so the return value, not
  // *mac, tells whether an entry exists.
  auto it = vifMacMap_.find(vifId);
  *mac = it == vifMacMap_.end() ? 0 : it->second;
  return it != vifMacMap_.end();
}

bool IpDiscovery::IsContainerVif(const std::string& vifId) {
  const auto port = host_->PortByVif(vifId);
  // A VIF without a port counts as no container, so InitVifStateMsgByVifID sets no kind and
  // FixContainerVifRecords leaves its records alone.
  return port && port->vifType == 3;
}

}  // namespace Havlo
