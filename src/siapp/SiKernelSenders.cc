// The kernel requests: one SI_Ioctl entry per call, the MAC-table entries of service VMs and
// the two devices.
#include <cerrno>
#include <cstring>

#include "cairndb/decoder/ConfigTypes.h"
#include "platform/pelqsi/SiKernel.h"
#include "runtime/Logger.h"
#include "siapp/SIAppImpl.h"
#include "siapp/SiDevices.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

namespace {

uint64_t AddressOf(const void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

SiIoctlRequest Request(uint32_t command, const void* input, uint32_t inputLength) {
  SiIoctlRequest r{};
  r.command = command;
  r.inputLength = inputLength;
  r.input = AddressOf(input);
  return r;
}

// One entry in a set list (commands 3, 10, 26).
int SetOne(uint32_t command, const void* entry, uint32_t size) {
  SiEntryList list{1, size, AddressOf(entry)};
  SiIoctlRequest r = Request(command, &list, sizeof list);
  return PelqSi::SI_Ioctl(command, &r);
}

// One entry in a delete list (commands 4, 5).
int DeleteOne(uint32_t command, const void* entry) {
  SiDelEntryList list{1, AddressOf(entry)};
  SiIoctlRequest r = Request(command, &list, sizeof list);
  return PelqSi::SI_Ioctl(command, &r);
}

bool Reported(int result, const char* done, const char* failed, const char* tag) {
  if (result == 0) {
    HAVLO_LOG(kLogInfo, done, 1u);
    return true;
  }
  const int err = errno;
  HAVLO_LOG(kLogError, failed, std::strerror(err)).AddTag(tag);
  return false;
}

const char* FailKind(const SiFailUnfailEntry& e) { return e.fail != 0 ? "FAIL_SPI" : "UNFAIL_SPI"; }

// Opens a device, runs one ioctl and closes it; openFailed is the text of an open failure.
int DeviceIoctl(const char* device, unsigned long command, void* argument, const char* openFailed) {
  const std::string path = PelqSi::RootedDevicePath(device);
  const int fd = PelqSi::SiDeviceOpen(path);
  if (fd < 0) {
    const int err = errno;
    HAVLO_LOG(kLogInfo, openFailed, path, std::strerror(err), err);
    errno = err;
    return -1;
  }
  const int result = PelqSi::SiDeviceIoctl(fd, command, argument);
  const int err = errno;
  PelqSi::SiDeviceClose(fd);
  errno = err;
  return result < 0 ? -1 : 0;
}

}  // namespace

bool SIAppImpl::SetMultipathChainEntries(const SiMpChainEntry* entry) {
  if (entry == nullptr) return false;
  return Reported(SetOne(PelqSi::kSiSetMpChain, entry, sizeof *entry), "SIApp: sent %1 Mp chain entries to DP",
                  "SIApp: Failed to set Multipath chain entry: %1", "errorCode:LCP01711");
}

bool SIAppImpl::setNshEntries(const SiNshEntry* entry) {
  if (entry == nullptr) return false;
  return Reported(SetOne(PelqSi::kSiSetNsh, entry, sizeof *entry), "SIApp: sent %1 nsh entries to DP",
                  "SIApp: Failed to set nsh entry: %1", "errorCode:LCP01713");
}

bool SIAppImpl::DeleteChainEntries(const SiChainDelEntry* entry) {
  if (entry == nullptr) return false;
  return Reported(DeleteOne(PelqSi::kSiDeleteChain, entry), "SIApp: delete for %1 chain entries sent to DP",
                  "SIApp: Failed to delete chain entry: %1", "errorCode:LCP01712");
}

bool SIAppImpl::deleteNshEntries(const SiNshDelEntry* entry) {
  if (entry == nullptr) return false;
  return Reported(DeleteOne(PelqSi::kSiDeleteNsh, entry), "SIApp: delete for %1 nsh entries sent to DP",
                  "SIApp: Failed to delete nsh entry: %1", "errorCode:LCP01714");
}

bool SIAppImpl::sendFailUnfailSpiEntry(const SiFailUnfailEntry* entry) {
  if (entry == nullptr) return false;
  if (SetOne(PelqSi::kSiFailUnfailSpi, entry, sizeof *entry) == 0) {
    HAVLO_LOG(kLogInfo, "SIApp: sent %1 %2 ioctl to DP", 1u, FailKind(*entry));
    return true;
  }
  const int err = errno;
  HAVLO_LOG(kLogError, "SIApp: Failed to send %1 entry: %2", FailKind(*entry), std::strerror(err))
      .AddTag("errorCode:SIERR_FAILUNFAIL_SPI_ENTRY");
  return false;
}

void SIAppImpl::sendFailUnfail(uint32_t spi, bool fail) {
  const SiFailUnfailEntry entry = MakeFailUnfailEntry(spi, fail);
  const bool sent = sendFailUnfailSpiEntry(&entry);
  HAVLO_LOG(kLogInfo,
            sent ? "SIApp: sent sendFailUnfail with SPI: %1, failUnfail %2"
                 : "SIApp: unable to send sendFailUnfail with SPI: %1, failUnfail %2",
            spi, FailKind(entry));
}

bool SIAppImpl::AddDelMACTableEntry(uint64_t mac, bool add) {
  if (!configTable_) return false;
  std::list<StateCacheEntry> switches;
  if (!configTable_->QueryObjectPropertyByType(ObjType::LOG_SWITCH_CONFIG, Prop::LS_TYPE, &switches)) return false;
  std::string name;
  uint32_t vni = 0;
  for (const StateCacheEntry& e : switches) {
    db::LogSwitchConfigMsg type;
    if (!type.ParseFromString(e.propertyValue) || type.type() != 3) continue;
    db::UuidMsg id;
    if (!id.ParseFromString(e.objectId)) continue;
    std::string value;
    if (!configTable_->GetPropertyValue(id, Prop::LS_SP_SUBTYPE, &value)) return false;
    db::LogSwitchConfigMsg sub;
    if (!sub.ParseFromString(value) || !sub.has_sp_subtype() || sub.sp_subtype() != 2) continue;
    if (!configTable_->GetPropertyValue(id, Prop::LS_VNI, &value)) return false;
    db::LogSwitchConfigMsg vniMsg;
    if (!vniMsg.ParseFromString(value) || !vniMsg.has_vni()) continue;
    db::UuidMsg byVni;
    db::UuidMsg zone;
    std::string hostSwitch;
    if (!configTable_->FindLogSwitchIdByVni(vniMsg.vni(), &byVni) ||
        !configTable_->GetTransportZoneIdOfLogSwitch(byVni.SerializeAsString(), &zone) ||
        !configTable_->GetTransportSwitchByTransportZone(zone, &hostSwitch))
      return false;
    name = hostSwitch;
    vni = vniMsg.vni();
    break;
  }
  const auto octets = MacOctets(mac);
  const std::string macText = MacValueText(mac);
  HAVLO_LOG(kLogInfo, "SIApp: AddDelMACTableEntry qvsId %1, hlx7ID %2 inner_MAC %3 add %4", Outside(name), vni, macText,
            add);
  if (MacTableEntryIoctl(name.c_str(), vni, octets.data(), add) != 0) {
    HAVLO_LOG(kLogInfo, "SIApp: Add MACTableEntry failed for MAC %1", macText);
    return false;
  }
  return true;
}

int MacTableEntryIoctl(const char* switchName, uint32_t vni, const uint8_t mac[6], bool add) {
  if (switchName == nullptr || vni == 0 || vni > kMaxVni) {
    errno = EINVAL;
    return -1;
  }
  auto entry = MakeMacTableEntry(switchName, vni, mac);
  MacTableRequest request{static_cast<uint32_t>(kMacTableEntryBytes), AddressOf(entry.data()), 0, 0};
  return OverlayDeviceIoctl(add ? kMacTableAddIoctl : kMacTableDeleteIoctl, &request);
}

int OverlayDeviceIoctl(unsigned long command, void* argument) {
  return DeviceIoctl(PelqSi::kOverlayDevice, command, argument, "Failed to open device %1: %2 (%3)");
}

int SpfDeviceIoctl(unsigned long command, void* argument) {
  return DeviceIoctl(PelqSi::kSpfDevice, command, argument, "SIApp: Failed to open device %1: %2 (%3)");
}

}  // namespace Havlo
