/*
 * Keeps, per profile id, a map from signature id to action code and a set of capture settings, and
 * queues a protobuf message when a profile changes or is deleted. UpdateProfilePcapInfo only
 * stores settings; UpdateProfileAttributes reads them into its message, so capture settings must
 * be stored first to travel with the same update. GetModifiedProfiles then hands over either the
 * queue or a snapshot built from the maps. Attribute texts are split and converted before stored
 * profiles are touched, so a number that throws leaves those profiles and the queue unchanged.
 */
#include "ids/IDSProfile.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "ids/IdsFiles.h"
#include "ids/IdsLog.h"
#include "ostrad/xal/lcp/idps.pb.h"

namespace Havlo {

namespace idps = ostrad::xal::lcp::idps;

namespace {

constexpr const char* kInternal = "errorCode:IDSERR_INTERNAL";

// Empty pieces are kept, so the result has one element more than there are separators: "a::b"
// gives "a", "" and "b", and an empty text gives one empty string. The field-count checks of the
// update methods rely on this.
std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(sep, start);
    out.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return out;
    start = at + 1;
  }
}

// The match is exact, and 0 stands for an unknown word, which makes UpdateProfileAttributes skip
// the entry. The codes must stay in step with ActionText and with the range accepted by
// ToSignInfoAction.
int ActionCode(const std::string& text) {
  if (text == "alert") return 1;
  if (text == "drop") return 2;
  if (text == "reject") return 3;
  return 0;
}

// An unlisted code gives an empty string and not null, because DumpProfileToFile streams the
// result directly.
const char* ActionText(uint8_t code) {
  switch (code) {
    case 1: return "alert";
    case 2: return "drop";
    case 3: return "reject";
    default: return "";
  }
}

// Shared by change messages and snapshots so that both describe a stored profile with the same
// three fields. Deletion messages and the first and last messages of a snapshot go without them.
void SetPcap(idps::ProfileInfoMsg* msg, const ProfilePcapInfo& pcap) {
  msg->set_is_pcap_enabled(pcap.enabled);
  msg->set_is_pcap_byte_count(pcap.byteCount);
  msg->set_is_pcap_packet_count(pcap.packetCount);
}

void ProfileRecord(const char* op, const idps::ProfileInfoMsg& m) {
  IDS_LOG(kLogDebug,
          "ids: IDSProfile::%1, profile_name: %2, is_pcap_enabled: %3, is_pcap_byte_count: %4, "
          "is_pcap_packet_count: %5\n",
          op, Outside(m.profile_name()), m.is_pcap_enabled(), m.is_pcap_byte_count(), m.is_pcap_packet_count());
}

}  // namespace

std::string IdsBracketed(const std::string& text) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') return text.substr(1, text.size() - 2);
  return text;
}

// A minus sign is not accepted, so "-1" throws std::invalid_argument, while " +42abc" gives 42.
uint32_t IdsToU32(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  if (i < text.size() && text[i] == '+') ++i;
  if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) throw std::invalid_argument("stoul");
  uint64_t value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    // Checked after each digit, so value is at most 4294967295 before the next multiplication and
    // the 64-bit sum cannot wrap. For "4294967296" the last step computes 429496729 * 10 + 6,
    // which is one too many, and throws.
    if (value > 0xffffffffull) throw std::out_of_range("stoul");
  }
  return static_cast<uint32_t>(value);
}

IDSProfile::~IDSProfile() { IDS_LOG(kLogDebug, "ids: IDSProfile::%1: Invoked\n", "~IDSProfile"); }

void IDSProfile::Initialize(const std::string& dumpDir) {
  IDS_LOG(kLogDebug, "ids: IDSProfile::%1: Invoked\n", "Initialize");
  _profileDumpDir = dumpDir;
  _profilesMap.clear();
  _modifiedProfiles.clear();
}

// Map and queue are emptied together, since a change message left behind would announce a profile
// the map no longer holds. The dump directory stays set.
void IDSProfile::ClearCache() {
  IDS_LOG(kLogDebug, "ids: IDSProfile::%1: Invoked\n", "ClearCache");
  _profilesMap.clear();
  _modifiedProfiles.clear();
}

uint32_t IDSProfile::ToSignInfoAction(uint8_t code) { return code >= 1 && code <= 3 ? code : 0; }

// Expects enabled, packet count and byte count in that order: "[true:10:2048]" stores enabled, 10
// packets and 2048 bytes. Nothing is queued here; the settings go out with the next attribute
// update of the profile or the next snapshot.
bool IDSProfile::UpdateProfilePcapInfo(const std::string& profileId, const std::string& pcapAttr) {
  if (profileId.empty() || pcapAttr.size() < 3) {
    IDS_LOG(kLogError, "ids: IDSProfile::Inputs for updating profile PCAP info attr are invalid\n").AddTag(kInternal);
    return false;
  }
  const std::vector<std::string> fields = Split(IdsBracketed(pcapAttr), ':');
  if (fields.size() != 3) return false;
  // Filled locally and stored after both conversions, so a number that throws leaves the earlier
  // settings in place. Any first field other than exactly "true" means disabled.
  ProfilePcapInfo info;
  info.enabled = fields[0] == "true";
  info.packetCount = IdsToU32(fields[1]);
  info.byteCount = IdsToU32(fields[2]);
  _pcapInfoMap[profileId] = info;
  return true;
}

// Builds the new map in fresh, then compares it with the stored one. A profile not yet stored is
// saved whole, and announced unless fullSync is set; a stored profile always queues a message
// holding only the differences. An empty attribute text gives an empty fresh, which removes all
// signatures of a stored profile.
bool IDSProfile::UpdateProfileAttributes(const std::string& profileId, const std::string& idsAttr, bool fullSync) {
  if (profileId.empty()) {
    IDS_LOG(kLogError, "ids: IDSProfile::Inputs for updating profile signature attr are invalid\n").AddTag(kInternal);
    return false;
  }
  auto msg = std::make_unique<idps::ProfileInfoMsg>();
  SidMap fresh;
  auto stored = _profilesMap.find(profileId);
  const bool existing = stored != _profilesMap.end();
  for (const std::string& entry : Split(IdsBracketed(idsAttr), ',')) {
    const std::vector<std::string> fields = Split(entry, ':');
    // Malformed entries are skipped without failing the update. This also drops the single empty
    // piece that Split returns for an empty text.
    if (fields.size() != 2 && fields.size() != 3) continue;
    const uint32_t sid = IdsToU32(fields[0]);
    // Two fields mean alert; with three, the last one names the action and the middle one is not
    // read. So "2001:1" stores code 1 and "2001:1:drop" stores code 2.
    const int action = fields.size() == 2 ? 1 : ActionCode(fields[2]);
    if (action == 0) continue;
    fresh[sid] = static_cast<uint8_t>(action);
    // A new profile has nothing to compare with, so its message lists the entries as they are
    // read. For a stored profile the message is filled by the comparison further down.
    if (!existing && !fullSync) {
      auto* info = msg->add_sign_info();
      info->set_sid(sid);
      info->set_action(static_cast<uint32_t>(action));
      info->set_operation(1);
    }
  }
  // The lookup adds a default entry, disabled with both counts 0, when no capture settings were
  // stored for this profile.
  const ProfilePcapInfo pcap = _pcapInfoMap[profileId];
  if (!existing) {
    _profilesMap[profileId] = fresh;
    if (!fullSync) {
      msg->set_profile_name(profileId);
      msg->set_operation(1);
      SetPcap(msg.get(), pcap);
      ProfileRecord("UpdateProfileAttributes", *msg);
      _modifiedProfiles.push_back(std::move(msg));
    }
    IDS_LOG(kLogInfo, "ids: IDSProfile::%1: SID-Action tuples added to map: %2, profile name: %3, profiles map size: %4\n",
            "UpdateProfileAttributes", static_cast<unsigned long>(fresh.size()), Outside(profileId),
            static_cast<unsigned long>(_profilesMap.size()));
    return true;
  }
  SidMap& old = stored->second;
  // Example: with 10:alert and 20:drop stored, and 10:drop and 30:alert received, this loop lists
  // 10 with action 2 and 30 with action 1, and the next loop lists 20 as removed.
  for (const auto& [sid, action] : fresh) {
    auto it = old.find(sid);
    if (it == old.end() || it->second != action) {
      auto* info = msg->add_sign_info();
      info->set_sid(sid);
      info->set_action(action);
      info->set_operation(1);
    }
  }
  // Signatures missing from the new map are reported with operation 2 and no action. This must run
  // before old is overwritten, or the removals could no longer be found.
  for (const auto& [sid, action] : old) {
    if (fresh.count(sid) != 0) continue;
    auto* info = msg->add_sign_info();
    info->set_sid(sid);
    info->set_operation(2);
  }
  if (msg->sign_info_size() != 0) old = fresh;
  // The message is queued even without signature differences, because the capture settings it
  // carries may have changed.
  msg->set_profile_name(profileId);
  msg->set_operation(1);
  SetPcap(msg.get(), pcap);
  ProfileRecord("UpdateProfileAttributes", *msg);
  _modifiedProfiles.push_back(std::move(msg));
  IDS_LOG(kLogInfo,
          "ids: IDSProfile::%1: total SID-Action tuples added to map: %2, profile name: %3, profiles map size: %4\n",
          "UpdateProfileAttributes", static_cast<unsigned long>(fresh.size()), Outside(profileId),
          static_cast<unsigned long>(_profilesMap.size()));
  return true;
}

// Queues a deletion message only if the profile was stored; deleting an unknown id still succeeds.
bool IDSProfile::DeleteProfile(const std::string& profileId) {
  IDS_LOG(kLogDebug, "ids: IDSProfile::%1: Invoked for %2\n", "DeleteProfile", Outside(profileId));
  if (_profilesMap.erase(profileId) != 0) {
    auto msg = std::make_unique<idps::ProfileInfoMsg>();
    msg->set_profile_name(profileId);
    msg->set_operation(2);
    _modifiedProfiles.push_back(std::move(msg));
    IDS_LOG(kLogInfo, "ids: IDSProfile::%1: Profile ID: %2, mod_prof size: %3\n", "DeleteProfile", Outside(profileId),
            static_cast<unsigned long>(_modifiedProfiles.size()));
  }
  _pcapInfoMap.erase(profileId);
  return true;
}

// The list is emptied first, so a false return leaves the caller with no messages.
bool IDSProfile::GetModifiedProfiles(IdsProfileList* out, bool fullSync) {
  out->clear();
  IDS_LOG(kLogDebug, "ids: IDSProfile::%1: Invoked, fullsync: %2\n", "GetModifiedProfiles", fullSync);
  if (!fullSync) {
    if (_modifiedProfiles.empty()) {
      IDS_LOG(kLogInfo, "ids: IDSProfile: Profiles diff list empty.\n");
      return false;
    }
    // Splicing moves the messages out and leaves the queue empty, so a later DiscardPending no
    // longer affects them.
    out->splice(out->end(), _modifiedProfiles);
    for (auto& m : *out) m->set_sync_type(4);
  } else {
    _modifiedProfiles.clear();
    if (_profilesMap.empty()) {
      IDS_LOG(kLogInfo, "ids: IDSProfile: Profiles map empty.\n");
      return false;
    }
    // A snapshot is framed: a first message with sync type 1 and the number of profiles, one
    // message of type 3 per profile, then a closing one of type 2. Two stored profiles therefore
    // give four messages.
    auto start = std::make_unique<idps::ProfileInfoMsg>();
    start->set_operation(1);
    start->set_sync_type(1);
    start->set_profile_count(static_cast<uint32_t>(_profilesMap.size()));
    out->push_back(std::move(start));
    for (const auto& [id, sids] : _profilesMap) {
      auto m = std::make_unique<idps::ProfileInfoMsg>();
      for (const auto& [sid, code] : sids) {
        auto* info = m->add_sign_info();
        info->set_sid(sid);
        info->set_action(ToSignInfoAction(code));
        info->set_operation(1);
      }
      m->set_profile_name(id);
      m->set_operation(1);
      m->set_sync_type(3);
      SetPcap(m.get(), _pcapInfoMap[id]);
      ProfileRecord("GetModifiedProfiles", *m);
      out->push_back(std::move(m));
    }
    auto end = std::make_unique<idps::ProfileInfoMsg>();
    end->set_operation(1);
    end->set_sync_type(2);
    out->push_back(std::move(end));
  }
  IDS_LOG(kLogDebug, "ids: IDSProfile::%1: updateList size: %2\n", "GetModifiedProfiles",
          static_cast<unsigned long>(out->size()));
  return true;
}

void IDSProfile::DiscardPending() { _modifiedProfiles.clear(); }

// Adds to the set without clearing it, so ids already there are kept.
void IDSProfile::ListProfileIds(std::set<std::string>* ids) const {
  for (const auto& [id, map] : _profilesMap) ids->insert(id);
}

bool IDSProfile::DumpProfile(const std::string& profileId) {
  if (_profileDumpDir.empty()) {
    IDS_LOG(kLogError, "ids: _profileDumpDir empty in config, not dumping profile info\n").AddTag(kInternal);
    return true;
  }
  return DumpProfileToFile(profileId, _profileDumpDir);
}

bool IDSProfile::DumpProfileToFile(const std::string& profileId, const std::string& dir) {
  if (profileId.empty() || dir.empty()) {
    IDS_LOG(kLogError, "ids: Input strs empty, not dumping profile\n").AddTag(kInternal);
    return true;
  }
  auto it = _profilesMap.find(profileId);
  if (it == _profilesMap.end()) {
    IDS_LOG(kLogError, "ids: No stored map for profile : %1\n", Outside(profileId)).AddTag(kInternal);
    return true;
  }
  const SidMap& sids = it->second;
  // A map holding just signature 0 with action 1, as "[0:0]" produces, is treated as a profile
  // without signatures.
  const bool empty = sids.size() == 1 && sids.begin()->first == 0 && sids.begin()->second == 1;
  std::ostringstream text;
  if (empty) {
    text << "Profile is empty, no SID <-> action info present \n";
  } else {
    // The map is unordered, so the order of the lines may differ between dumps.
    for (const auto& [sid, code] : sids) text << sid << "," << ActionText(code) << "\n";
  }
  // Profile ids are UUID texts of the database; a stored id never holds a path separator. The
  // directory itself and the file are opened without following a link, as the signature dump's.
  const std::string name = "dump_" + profileId + ".txt";
  if (!idsfiles::WriteFileInDirNoFollow(dir, name, text.str())) {
    // errno is turned into text before the logging calls, which could change it.
    const std::string why = std::strerror(errno);
    IDS_LOG(kLogError, "ids: IDSProfile:: Couldn't write file %1: %2\n", Outside(dir + "/" + name), why)
        .AddTag(kInternal);
    return false;
  }
  if (!empty) {
    IDS_LOG(kLogDebug, "ids: IDSProfile:: Ctxt profile for %1 stored successfully\n", Outside(profileId));
  }
  return true;
}

}  // namespace Havlo
