// IDS profiles: the context-profile handler, the SID and capture texts, incremental diffs,
// full snapshots and dump files.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include "ids/IDSMsgCache.h"
#include "runtime/Uuid.h"
#include "tests/support/ids/IdsRecords.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo {
namespace {

namespace db = ostrad::xal::cairndb;
namespace idps = ostrad::xal::lcp::idps;
using Records = std::list<CairnDBUpdateMsg>;

// A context profile with the given attributes; a value list of nullopt is an attribute
// without values.
CairnDBUpdateMsg Profile(uint64_t id, uint32_t op, const std::vector<std::pair<std::string, std::optional<std::string>>>& attrs) {
  db::ContextProfileMsg p;
  *p.mutable_id() = test::IdsId(id);
  for (const auto& [key, value] : attrs) {
    auto* a = p.add_attributes();
    a->set_key(key);
    if (value) a->add_values()->set_text(*value);
  }
  return test::IdsRecord(129, id, op, p);
}

std::string ProfileId(uint64_t id) { return Uuid(test::IdsId(id)).ToString(); }

class IdsProfilesTest : public ::testing::Test {
 protected:
  bool Apply(Records records, bool fullSync = false) {
    const size_t before = owner_.Statuses().size();
    cache_->UpdateDesiredState(records, fullSync);
    return owner_.Statuses().size() == before;
  }
  IDSProfile& store() { return *cache_->profiles; }

  test::LogCapture logs_;
  IdsStateMutex lock_;
  test::RecordingIdsOwner owner_;
  boost::intrusive_ptr<IDSMsgCache> cache_{new IDSMsgCache(&lock_, &owner_)};
};

TEST_F(IdsProfilesTest, SignatureTextsAsATable) {
  struct Case {
    const char* ids;
    IDSProfile::SidMap sids;  // empty: the profile keeps no map
    bool stored;
  };
  const Case cases[] = {
      {"[10:1,20:0:drop,30:0:block,40]", {{10, 1}, {20, 2}}, true},
      {"[]", {{0, 1}}, true},
      {"", {{0, 1}}, true},
      {"5:0:reject,5:0:alert", {{5, 1}}, true},
      {"[4294967295:0:drop]", {{4294967295u, 2}}, true},
      {"[4294967296:0:drop]", {}, false},  // out of range: a caught conversion error
      {"[10:0:drop", {}, false},             // no closing bracket: the SID field starts with '['
      {"[ 7:x]", {{7, 1}}, true},            // leading white space is skipped
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ids);
    boost::intrusive_ptr<IDSMsgCache> cache(new IDSMsgCache(&lock_, &owner_));
    Records records{Profile(1, 1, {{"IDS", c.ids}, {"IDS_PCAP", "false:0:0"}})};
    cache->UpdateDesiredState(records, false);
    const auto& profiles = cache->profiles->profiles();
    ASSERT_EQ(profiles.count(ProfileId(1)), c.stored ? 1u : 0u);
    if (c.stored) {
      EXPECT_EQ(profiles.at(ProfileId(1)), c.sids);
    }
  }
}

TEST_F(IdsProfilesTest, CaptureTextsAsATable) {
  struct Case {
    std::optional<std::string> pcap;  // nullopt: no IDS_PCAP attribute
    bool handled;
    ProfilePcapInfo info;
  };
  const Case cases[] = {
      {"true:100:2000", true, {2000, 100, true}},
      {"[true:100:2000]", true, {2000, 100, true}},
      {"TRUE:100:2000", true, {2000, 100, false}},
      {"true:1", false, {}},
      {"ab", false, {}},
      {std::nullopt, true, {0, 0, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pcap.value_or("(none)"));
    test::RecordingIdsOwner owner;
    boost::intrusive_ptr<IDSMsgCache> cache(new IDSMsgCache(&lock_, &owner));
    std::vector<std::pair<std::string, std::optional<std::string>>> attrs{{"IDS", "[1:0]"}};
    if (c.pcap) attrs.emplace_back("IDS_PCAP", *c.pcap);
    Records records{Profile(1, 1, attrs)};
    cache->UpdateDesiredState(records, false);
    EXPECT_EQ(owner.Statuses().empty(), c.handled);
    if (c.handled) {
      EXPECT_EQ(cache->profiles->pcapInfo().at(ProfileId(1)), c.info);
    }
  }
}

TEST_F(IdsProfilesTest, ProfilesWithoutIdsOrWithEmptyValueListsAreIgnored) {
  EXPECT_TRUE(Apply({Profile(1, 1, {{"APP_ID", "web"}})}));
  EXPECT_TRUE(Apply({Profile(2, 1, {})}));
  EXPECT_TRUE(logs_.Contains("as attr size is 0"));
  // An attribute with an empty value list counts as absent.
  EXPECT_TRUE(Apply({Profile(3, 1, {{"IDS", std::nullopt}})}));
  EXPECT_TRUE(Apply({Profile(4, 1, {{"IDS", "[1:0]"}, {"IDS_PCAP", std::nullopt}})}));
  EXPECT_EQ(store().profiles().size(), 1u);
  EXPECT_EQ(store().pcapInfo().at(ProfileId(4)), (ProfilePcapInfo{0, 0, false}));
  EXPECT_EQ(cache_->GetFlags(), kIdsProfiles);
  // A truncated value fails an update and passes a delete.
  CairnDBUpdateMsg cut = Profile(5, 1, {{"IDS", "[1:0]"}});
  cut.propertyValue = cut.propertyValue.str().substr(0, cut.propertyValue.size() - 1);
  EXPECT_FALSE(Apply({cut}));
  cut.operation = 2;
  EXPECT_TRUE(Apply({cut}));
}

TEST_F(IdsProfilesTest, IncrementalChangesQueueTheirDiffs) {
  ASSERT_TRUE(Apply({Profile(1, 1, {{"IDS", "[1:0:drop,2:0]"}, {"IDS_PCAP", "true:5:6"}})}));
  IdsProfileList out;
  ASSERT_TRUE(cache_->GetModifiedProfiles(&out, false));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out.front()->sync_type(), 4u);
  EXPECT_EQ(out.front()->sign_info_size(), 2);
  EXPECT_EQ(out.front()->sign_info(0).sid(), 1u);
  EXPECT_TRUE(out.front()->is_pcap_enabled());
  EXPECT_FALSE(cache_->GetModifiedProfiles(&out, false));

  // One action changed and one SID removed: two entries.
  ASSERT_TRUE(Apply({Profile(1, 1, {{"IDS", "[1:0:reject]"}, {"IDS_PCAP", "true:5:6"}})}));
  ASSERT_TRUE(cache_->GetModifiedProfiles(&out, false));
  ASSERT_EQ(out.front()->sign_info_size(), 2);
  EXPECT_EQ(out.front()->sign_info(0).operation(), 1u);
  EXPECT_EQ(out.front()->sign_info(0).action(), 3u);
  EXPECT_EQ(out.front()->sign_info(1).sid(), 2u);
  EXPECT_EQ(out.front()->sign_info(1).operation(), 2u);
  EXPECT_FALSE(out.front()->sign_info(1).has_action());
  // Unchanged text: a message without entries, still with the capture settings.
  ASSERT_TRUE(Apply({Profile(1, 1, {{"IDS", "[1:0:reject]"}, {"IDS_PCAP", "true:5:6"}})}));
  ASSERT_TRUE(cache_->GetModifiedProfiles(&out, false));
  EXPECT_EQ(out.front()->sign_info_size(), 0);
  EXPECT_EQ(out.front()->is_pcap_packet_count(), 5u);
  // Deletes: a stored profile queues one, an unknown one nothing.
  ASSERT_TRUE(Apply({Profile(1, 2, {{"IDS", "x"}}), Profile(9, 2, {{"IDS", "x"}})}));
  ASSERT_TRUE(cache_->GetModifiedProfiles(&out, false));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out.front()->operation(), 2u);
  EXPECT_TRUE(store().pcapInfo().empty());
}

TEST_F(IdsProfilesTest, AFullSnapshotOfTwoProfilesIsFourMessages) {
  ASSERT_TRUE(Apply({Profile(1, 1, {{"IDS", "[1:0]"}}), Profile(2, 1, {{"IDS", "[2:0:drop]"}})}, true));
  EXPECT_EQ(store().pendingCount(), 0u);  // a full sync queues nothing
  IdsProfileList out;
  ASSERT_TRUE(cache_->GetModifiedProfiles(&out, true));
  ASSERT_EQ(out.size(), 4u);
  std::vector<uint32_t> types;
  for (const auto& m : out) types.push_back(m->sync_type());
  EXPECT_EQ(types, (std::vector<uint32_t>{1, 3, 3, 2}));
  EXPECT_EQ(out.front()->profile_count(), 2u);
  EXPECT_FALSE(out.front()->has_profile_name());
}

TEST_F(IdsProfilesTest, DumpFiles) {
  const auto dir = std::filesystem::temp_directory_path() / ("ids-dump-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  cache_->initialize("", "", dir.string());
  ASSERT_TRUE(Apply({Profile(1, 1, {{"IDS", "[]"}}), Profile(2, 1, {{"IDS", "[4294967295:0:drop]"}})}));
  const auto read = [&](uint64_t id) {
    std::ifstream in(dir / ("dump_" + ProfileId(id) + ".txt"));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  EXPECT_TRUE(cache_->dumpProfile(ProfileId(1)));
  EXPECT_TRUE(cache_->dumpProfile(ProfileId(2)));
  EXPECT_TRUE(cache_->dumpProfile(ProfileId(3)));  // nothing to dump, as a request always answered
  EXPECT_EQ(read(1), "Profile is empty, no SID <-> action info present \n");
  EXPECT_EQ(read(2), "4294967295,drop\n");
  EXPECT_TRUE(logs_.HasTag("errorCode:IDSERR_INTERNAL", "No stored map for profile"));
  std::filesystem::remove_all(dir);
}

// The dump directory is the signature dump's: a link planted there, in the file's place or in
// the directory's own, is refused and nothing is written through it.
TEST_F(IdsProfilesTest, ADumpNeverFollowsALink) {
  namespace fs = std::filesystem;
  const fs::path base = fs::temp_directory_path() / ("ids-dump-links-" + std::to_string(::getpid()));
  const fs::path dir = base / "dump";
  const fs::path elsewhere = base / "elsewhere";
  const std::string file = "dump_" + ProfileId(2) + ".txt";
  const auto read = [](const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  struct Case {
    const char* what;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"the file a link", [&] { fs::create_symlink(elsewhere / "keep", dir / file); }},
      {"the directory a link",
       [&] {
         fs::remove_all(dir);
         fs::create_symlink(elsewhere, dir);
         std::ofstream(elsewhere / file) << "kept";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(base);
    fs::create_directories(dir);
    fs::create_directories(elsewhere);
    std::ofstream(elsewhere / "keep") << "kept";
    cache_->initialize("", "", dir.string());
    ASSERT_TRUE(Apply({Profile(2, 1, {{"IDS", "[7:0:drop]"}})}));
    c.plant();
    logs_.Clear();
    EXPECT_FALSE(cache_->dumpProfile(ProfileId(2)));
    EXPECT_TRUE(logs_.HasTag("errorCode:IDSERR_INTERNAL", "ids: IDSProfile:: Couldn't write file"));
    EXPECT_FALSE(logs_.Contains("stored successfully"));
    EXPECT_EQ(read(elsewhere / "keep"), "kept");
    EXPECT_FALSE(fs::exists(elsewhere / file) && read(elsewhere / file) != "kept");
  }
  fs::remove_all(base);
}

}  // namespace
}  // namespace Havlo
