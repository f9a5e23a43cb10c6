// Signature and threshold bundles through the message cache: the files under the configuration
// directory, the record ids that own them, precedence of the payloads, deletes before updates,
// and the failures that fail the transaction or are only logged.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "ids/IDSMsgCache.h"
#include "runtime/Uuid.h"
#include "tests/support/ids/IdsRecords.h"
#include "tests/support/ids/TarArchive.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo {
namespace {

namespace fs = std::filesystem;
namespace db = ostrad::xal::cairndb;
using test::IdsBarrierRecord;
using test::IdsRecord;
using test::TarArchive;
using Records = std::list<CairnDBUpdateMsg>;

// These two values go into each record's operation field, so they must match what the cache reads
// there as update and delete.
constexpr uint32_t kUpdate = 1;
constexpr uint32_t kDelete = 2;

// A file that can't be opened reads as "(none)" and an empty file as "". The threshold test needs
// that difference, because clearing threshold.config leaves an empty file behind rather than none.
std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return "(none)";
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The addresses file is part of each bundle, but the ports file goes in only on request. Leaving
// it out lets a test see what the store does with a variable file that the new bundle lacks.
std::string SystemBundle(const std::string& rules = "alert tcp any any\n", bool withPorts = false) {
  TarArchive a;
  a.Dir("./").Dir("./rules/").File("./rules/xal-idps.rules", rules).File("./xal-idps.addrs.yaml", "HOME_NET: any\n");
  if (withPorts) a.File("./xal-idps.ports.yaml", "HTTP_PORTS: 80\n");
  return TarArchive::Gzip(a.End().Bytes());
}

// The message defaults to an empty one, which is enough for a delete: the cache matches a delete
// to its bundle by the record id, not by the payload.
CairnDBUpdateMsg SigRecord(uint64_t id, uint32_t op, const db::IdsSignaturesMsg& m = {}) {
  return IdsRecord(174, id, op, m);
}

// An empty classification leaves the field unset, so the record then carries nothing but the
// bundle.
CairnDBUpdateMsg SystemRecord(uint64_t id, const std::string& tgz, const std::string& classification = {}) {
  db::IdsSignaturesMsg m;
  m.set_system_bundle(tgz);
  if (!classification.empty()) m.set_classification_config(classification);
  return SigRecord(id, kUpdate, m);
}

CairnDBUpdateMsg CustomRecord(uint64_t id, const std::string& tgz) {
  db::IdsSignaturesMsg m;
  m.set_custom_bundle(tgz);
  return SigRecord(id, kUpdate, m);
}

// The archive comes as a pointer so that null can mean a record with no bundle field at all, a
// case ThresholdConfiguration applies first.
CairnDBUpdateMsg ThresholdRecord(uint64_t id, uint32_t op, const std::string* tgz) {
  db::IdsThresholdConfigMsg m;
  if (tgz != nullptr) m.set_threshold_bundle(*tgz);
  return IdsRecord(239, id, op, m);
}

// The text form of a record id, as the cache uses it in systemSignatureId and thresholdConfigId,
// in the custom_ directory names and in its log lines.
std::string Id(uint64_t id) { return Uuid(test::IdsId(id)).ToString(); }

// Gives each test a real configuration tree on disk and a cache working on it. Tests feed records
// through Apply, then look at the files, the cache's owner ids, the change flag and the captured
// log.
class IdsBundlesTest : public ::testing::Test {
 protected:
  IdsBundlesTest() : root_(fs::temp_directory_path() / ("ids-bundles-" + std::to_string(::getpid()))) {
    // The directory name depends on the process id alone, so tests in one process share it and
    // each has to start from an empty tree.
    fs::remove_all(root_);
    // The bundles directory has to be there beforehand: the store doesn't create it, and a system
    // bundle fails without it, as the failure table shows.
    fs::create_directories(Conf() / "bundles");
    fs::create_directories(root_ / "dump");
    cache_->initialize(Conf().string(), (Conf() / "bundles/system/rules/xal-idps.rules").string(),
                       (root_ / "dump").string());
  }
  ~IdsBundlesTest() override { fs::remove_all(root_); }
  fs::path Conf() const { return root_ / "etc/xal-idps"; }
  fs::path System() const { return Conf() / "bundles/system"; }
  // Applies the records and a barrier; false when the transaction failed.
  bool Apply(Records records, bool fullSync = false) {
    // The owner records a status when a transaction fails, so an unchanged count after the update
    // means success. Comparing with the count from before keeps earlier failures in the same test
    // from mattering.
    const size_t before = owner_.Statuses().size();
    // Flags stay set until someone clears them. Without this, SignaturesChanged could still report
    // the change of an earlier Apply.
    cache_->ClearFlags();
    // The number grows with each call, so a test can compare GetBarrier() with barrier_ to see
    // that the cache took the barrier of the latest transaction. The list was passed by value, so
    // the caller's records stay as they were.
    records.push_back(IdsBarrierRecord(++barrier_));
    cache_->UpdateDesiredState(records, fullSync);
    return owner_.Statuses().size() == before;
  }
  // Threshold changes raise this same flag, so it is true after a threshold update or clear as
  // well as after a signature change.
  bool SignaturesChanged() const { return (cache_->flags & kIdsSignatures) != 0; }

  test::LogCapture logs_;
  fs::path root_;
  IdsStateMutex lock_;
  test::RecordingIdsOwner owner_;
  // The cache is given the addresses of lock_ and owner_, so it has to be declared after them:
  // members are built in order and destroyed in reverse, which keeps both alive while the fixture
  // holds the cache.
  boost::intrusive_ptr<IDSMsgCache> cache_{new IDSMsgCache(&lock_, &owner_)};
  uint64_t barrier_ = 0;
};

TEST_F(IdsBundlesTest, ASystemBundleAndItsDelete) {
  // The fixture's initialize call has already put a placeholder in both variable files, before any
  // bundle has arrived.
  EXPECT_EQ(Read(Conf() / "xal-idps.addrs.yaml"), IDSSignature::kInitialPlaceholder);
  EXPECT_EQ(Read(Conf() / "xal-idps.ports.yaml"), IDSSignature::kInitialPlaceholder);

  ASSERT_TRUE(Apply({SystemRecord(1, SystemBundle(), "config classification: misc\n")}));
  EXPECT_TRUE(SignaturesChanged());
  EXPECT_EQ(cache_->systemSignatureId, Id(1));
  EXPECT_EQ(Read(System() / "rules/xal-idps.rules"), "alert tcp any any\n");
  EXPECT_EQ(Read(Conf() / "classification.config"), "config classification: misc\n");
  // The variable files move out of the bundle; the one the bundle lacks is gone.
  EXPECT_EQ(Read(Conf() / "xal-idps.addrs.yaml"), "HOME_NET: any\n");
  EXPECT_FALSE(fs::exists(System() / "xal-idps.addrs.yaml"));
  EXPECT_FALSE(fs::exists(Conf() / "xal-idps.ports.yaml"));
  // The archive is written to disk only for the extraction and is removed afterwards.
  EXPECT_FALSE(fs::exists(Conf() / "bundles/signatures.tgz"));
  EXPECT_TRUE(logs_.Contains("ids: IDSMsgCache: stored IDS tgz signatures, ID: " + Id(1)));

  // A new system bundle replaces the whole directory.
  fs::create_directories(System() / "stale");
  ASSERT_TRUE(Apply({SystemRecord(1, SystemBundle("alert udp any any\n", true))}));
  EXPECT_FALSE(fs::exists(System() / "stale"));
  EXPECT_EQ(Read(System() / "rules/xal-idps.rules"), "alert udp any any\n");
  EXPECT_EQ(Read(Conf() / "xal-idps.ports.yaml"), "HTTP_PORTS: 80\n");

  // This delete takes the system path because its id equals systemSignatureId. With any other id
  // it would be taken for a custom bundle.
  ASSERT_TRUE(Apply({SigRecord(1, kDelete)}));
  EXPECT_TRUE(SignaturesChanged());
  EXPECT_TRUE(cache_->systemSignatureId.empty());
  // The directory itself survives the delete, empty, and the variable files go back to a
  // placeholder instead of disappearing.
  EXPECT_TRUE(fs::is_directory(System()));
  EXPECT_TRUE(fs::is_empty(System()));
  EXPECT_EQ(Read(Conf() / "xal-idps.addrs.yaml"), IDSSignature::kClearedPlaceholder);
  EXPECT_EQ(Read(Conf() / "xal-idps.ports.yaml"), IDSSignature::kClearedPlaceholder);
  EXPECT_TRUE(logs_.Contains("ids: IDSMsgCache: cleared IDS system signatures, ID: " + Id(1)));
}

TEST_F(IdsBundlesTest, InitializeKeepsVariableFilesThatExist) {
  { std::ofstream(Conf() / "xal-idps.addrs.yaml") << "kept"; }
  // The stream above lives in its own block, so the text is on disk before this second cache
  // initializes over the same directory.
  boost::intrusive_ptr<IDSMsgCache> cache(new IDSMsgCache(&lock_, &owner_));
  cache->initialize(Conf().string(), (root_ / "rules").string(), (root_ / "dump").string());
  EXPECT_EQ(Read(Conf() / "xal-idps.addrs.yaml"), "kept");
}

TEST_F(IdsBundlesTest, CustomBundlesBelongToTheirRecords) {
  const std::string tgz = TarArchive::Gzip(TarArchive().File("custom.rules", "alert icmp any any\n").End().Bytes());
  // Both records carry the same archive, so only the record id in the directory name keeps the two
  // bundles apart.
  ASSERT_TRUE(Apply({CustomRecord(7, tgz), CustomRecord(8, tgz)}));
  EXPECT_TRUE(SignaturesChanged());
  EXPECT_EQ(Read(Conf() / "bundles" / ("custom_" + Id(7)) / "custom.rules"), "alert icmp any any\n");
  // A custom bundle doesn't claim ownership of the system signatures.
  EXPECT_TRUE(cache_->systemSignatureId.empty());

  // A delete and an update of one id in one transaction: the delete runs, the update is skipped.
  ASSERT_TRUE(Apply({CustomRecord(7, tgz), SigRecord(7, kDelete)}));
  EXPECT_FALSE(fs::exists(Conf() / "bundles" / ("custom_" + Id(7))));
  EXPECT_TRUE(fs::exists(Conf() / "bundles" / ("custom_" + Id(8))));
  EXPECT_TRUE(logs_.Contains("ignore processing delete and update for same sig bundle: " + Id(7)));

  // A delete that names nothing is logged; the transaction goes on.
  logs_.Clear();
  EXPECT_TRUE(Apply({SigRecord(9, kDelete)}));
  EXPECT_TRUE(logs_.Contains("failed to clear IDS custom signatures, msgID (" + Id(9) + ") missing in cache"));
  EXPECT_FALSE(SignaturesChanged());
  // The barrier was taken even though the delete found nothing, which shows that the rest of the
  // transaction still ran.
  EXPECT_EQ(cache_->GetBarrier(), barrier_);
}

TEST_F(IdsBundlesTest, AJsonListComesBeforeABundleAndAFullSyncForgetsTheIds) {
  // One message carries both kinds of payload. The list wins: the rule file holds the list's text,
  // and the addresses file keeps its placeholder because the bundle was not unpacked.
  db::IdsSignaturesMsg both;
  both.set_signature_list(TarArchive::Gzip(R"([{"signature": "YWJj"}])"));
  both.set_system_bundle(SystemBundle());
  both.set_classification_config("c1");
  // Made by hand because the list brings only rule text, and the bundle that would have brought
  // this directory is not unpacked.
  fs::create_directories(System() / "rules");
  ASSERT_TRUE(Apply({SigRecord(3, kUpdate, both)}));
  EXPECT_EQ(Read(System() / "rules/xal-idps.rules"), "abc\n");
  EXPECT_EQ(Read(Conf() / "xal-idps.addrs.yaml"), IDSSignature::kInitialPlaceholder);  // bundle not read
  EXPECT_EQ(Read(Conf() / "classification.config"), "c1");
  EXPECT_EQ(cache_->systemSignatureId, Id(3));
  EXPECT_EQ(cache_->signatures->signatures(), "abc\n");

  // A list that does not decompress fails the transaction; its classification is still stored.
  db::IdsSignaturesMsg bad;
  bad.set_signature_list("not gzip");
  bad.set_classification_config("c2");
  EXPECT_FALSE(Apply({SigRecord(4, kUpdate, bad)}));
  EXPECT_EQ(Read(Conf() / "classification.config"), "c2");
  // The owner id and the rule file still belong to record 3, so a failed update leaves the last
  // good rules in force.
  EXPECT_EQ(cache_->systemSignatureId, Id(3));
  EXPECT_EQ(Read(System() / "rules/xal-idps.rules"), "abc\n");

  // A full sync forgets the owner of the system signatures but removes no file; the old id's
  // delete is then taken for a custom bundle.
  ASSERT_TRUE(Apply({}, true));
  EXPECT_TRUE(cache_->systemSignatureId.empty());
  // From here memory and disk differ: the cached rule text is empty while the rule file keeps its
  // old content.
  EXPECT_TRUE(cache_->signatures->signatures().empty());
  EXPECT_EQ(Read(System() / "rules/xal-idps.rules"), "abc\n");
  ASSERT_TRUE(Apply({SigRecord(3, kDelete)}));
  EXPECT_TRUE(logs_.Contains("msgID (" + Id(3) + ") missing in cache"));
  EXPECT_EQ(Read(System() / "rules/xal-idps.rules"), "abc\n");
}

// Each row applies one record to a prepared directory and says whether the transaction fails or
// the problem is only logged. A message that can't be parsed fails an update, for example, but not
// a delete.
TEST_F(IdsBundlesTest, FailuresAsATable) {
  const auto cut = [](CairnDBUpdateMsg r) {
    // Dropping the last byte leaves the final length-delimited field shorter than its stated
    // length, so protobuf refuses to parse the message.
    r.propertyValue = r.propertyValue.str().substr(0, r.propertyValue.size() - 1);
    return r;
  };
  // Here the gzip layer is whole and the tar entry inside is what gets refused. The "cut archive"
  // row breaks the compressed stream itself, by keeping only its first 40 bytes.
  const std::string broken = TarArchive::Gzip(TarArchive().Entry("f", '0', "x", 1).End().Bytes());
  struct Case {
    const char* what;
    CairnDBUpdateMsg record;
    bool removeBundlesDir;
    bool fails;
    const char* tag;
    const char* text;
  };
  const Case cases[] = {
      {"cut update", cut(SystemRecord(1, SystemBundle())), false, true, "errorCode:IDSERR_FAIL_PARSE_CAIRNDB",
       "Failed to parse IDS Signature message"},
      {"cut delete", cut(SigRecord(1, kDelete, [] {
         // The delete gets a one-character string so that there is a field to cut: tag and length
         // 1 remain, but the byte they announce is gone.
         db::IdsSignaturesMsg m;
         m.set_classification_config("x");
         return m;
       }())),
       false, false, "errorCode:IDSERR_FAIL_PARSE_CAIRNDB", "Failed to parse IDS Signature message"},
      {"bad archive", SystemRecord(1, broken), false, true, "errorCode:IDSERR_UNTAR",
       "Error in decompressing tgz bundle at path : "},
      {"cut archive", CustomRecord(2, SystemBundle().substr(0, 40)), false, true, "errorCode:IDSERR_UNTAR",
       "Error in decompressing tgz bundle at path : "},
      {"no bundles directory", SystemRecord(1, SystemBundle()), true, true, "errorCode:IDSERR_UNTAR",
       "Error in decompressing tgz bundle at path : "},
      {"system delete without its directory", SigRecord(1, kDelete), false, true, "errorCode:IDSERR_INTERNAL",
       "ids: IDSMsgCache::UpdateDesiredState: caught exception: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(Conf() / "bundles");
    if (!c.removeBundlesDir) fs::create_directories(Conf() / "bundles");
    // Set directly, with no bundle applied, so that the delete rows take the system path. It also
    // gives the check below an owner that a failure must leave unchanged.
    cache_->systemSignatureId = Id(1);
    logs_.Clear();
    EXPECT_EQ(Apply({c.record}), !c.fails);
    EXPECT_TRUE(logs_.HasTag(c.tag, c.text)) << c.text;
    // None of these rows may raise the flag, not even those whose transaction goes through, since
    // no signature changed.
    EXPECT_FALSE(SignaturesChanged());
    EXPECT_EQ(cache_->systemSignatureId, Id(1));
    // A failed extraction must not leave part of a bundle in the system directory.
    EXPECT_FALSE(fs::exists(System() / "rules"));
  }
}

TEST_F(IdsBundlesTest, ABundleIsStoredUnderItsRecordsTenant) {
  // Looks at the first line that holds the text and tells whether it carries the tenant's tag. The
  // tag has the first eight characters of the org, so "org-longer-than-eight" is logged as
  // "org-long". The result is also false when no line holds the text.
  const auto tenantOf = [this](const std::string& text) {
    for (const auto& line : logs_.Lines())
      if (line.find(text) != std::string::npos) return line.find("org=\"org-long\"") != std::string::npos;
    return false;
  };
  db::IdsSignaturesMsg custom;
  custom.set_custom_bundle(SystemBundle());
  custom.mutable_tenant_context()->set_org("org-longer-than-eight");
  db::IdsThresholdConfigMsg threshold;
  threshold.set_threshold_bundle(TarArchive::Gzip(TarArchive().File("threshold.config", "t\n").End().Bytes()));
  *threshold.mutable_tenant_context() = custom.tenant_context();
  // Two handlers run in this one transaction, and each has to set the tenant from its own record's
  // message.
  ASSERT_TRUE(Apply({SigRecord(5, kUpdate, custom), IdsRecord(239, 6, kUpdate, threshold)}));
  EXPECT_TRUE(tenantOf("tgz decompress success at path"));
  EXPECT_TRUE(tenantOf("stored threshold config file, ID: " + Id(6)));
  // The tenant is gone once the handler is done.
  EXPECT_FALSE(tenantOf("Updating cairndb barrier"));
}

TEST_F(IdsBundlesTest, ThresholdConfiguration) {
  const std::string tgz = TarArchive::Gzip(TarArchive().File("threshold.config", "suppress gen_id 1\n").End().Bytes());
  // A record without a bundle is accepted but changes nothing: no flag, no file.
  ASSERT_TRUE(Apply({ThresholdRecord(20, kUpdate, nullptr)}));
  EXPECT_FALSE(SignaturesChanged());
  EXPECT_FALSE(fs::exists(Conf() / "threshold.config"));

  ASSERT_TRUE(Apply({ThresholdRecord(20, kUpdate, &tgz)}));
  EXPECT_TRUE(SignaturesChanged());
  EXPECT_EQ(cache_->thresholdConfigId, Id(20));
  EXPECT_EQ(Read(Conf() / "threshold.config"), "suppress gen_id 1\n");
  EXPECT_FALSE(fs::exists(Conf() / "thresholds.tgz"));

  // Only its own record's delete clears it.
  ASSERT_TRUE(Apply({ThresholdRecord(21, kDelete, nullptr)}));
  EXPECT_FALSE(SignaturesChanged());
  EXPECT_EQ(Read(Conf() / "threshold.config"), "suppress gen_id 1\n");
  ASSERT_TRUE(Apply({ThresholdRecord(20, kDelete, nullptr)}));
  EXPECT_TRUE(SignaturesChanged());
  // Clearing empties the file instead of removing it; a missing file would read as "(none)".
  EXPECT_EQ(Read(Conf() / "threshold.config"), "");
  EXPECT_TRUE(cache_->thresholdConfigId.empty());

  // A threshold archive that does not extract is logged; the transaction stands.
  logs_.Clear();
  const std::string broken = tgz.substr(0, tgz.size() / 2);
  // Unlike a signature bundle, a threshold archive that can't be unpacked doesn't fail the
  // transaction, and its record doesn't become the owner.
  EXPECT_TRUE(Apply({ThresholdRecord(22, kUpdate, &broken)}));
  EXPECT_TRUE(logs_.HasTag("errorCode:IDSERR_UNTAR", "Error in decompressing threshold tgz bundle"));
  EXPECT_TRUE(cache_->thresholdConfigId.empty());
  CairnDBUpdateMsg cut = ThresholdRecord(22, kUpdate, &tgz);
  cut.propertyValue = cut.propertyValue.str().substr(0, cut.propertyValue.size() - 1);
  EXPECT_TRUE(Apply({cut}));
  EXPECT_TRUE(logs_.HasTag("errorCode:IDSERR_FAIL_PARSE_CAIRNDB", "Failed to parse threshold config message"));
}

TEST_F(IdsBundlesTest, TheSignatureDumpHoldsTheJsonListOnly) {
  ASSERT_TRUE(Apply({SystemRecord(1, SystemBundle())}));
  ASSERT_TRUE(cache_->dumpSignatures());
  // Rules from a bundle live only in files, so the cached text is empty and the dump holds just
  // the newline it adds at the end.
  EXPECT_EQ(Read(root_ / "dump/dump_ids_sigs.txt"), "\n");
  fs::create_directories(System() / "rules");
  db::IdsSignaturesMsg list;
  list.set_signature_list(TarArchive::Gzip(R"([{"signature": "YWJj"}, {"signature": "I3g="}])"));
  ASSERT_TRUE(Apply({SigRecord(2, kUpdate, list)}));
  ASSERT_TRUE(cache_->dumpSignatures());
  // Each list entry ends in a newline and the dump adds one more, hence the blank last line. The
  // entry starting with # is kept like any other.
  EXPECT_EQ(Read(root_ / "dump/dump_ids_sigs.txt"), "abc\n#x\n\n");
  EXPECT_FALSE(cache_->signatures->DumpSignaturesToDir(""));
  EXPECT_TRUE(logs_.HasTag("errorCode:IDSERR_INTERNAL", "ids: Input path empty, not dumping sigs"));
}

// Every regular file below dir with its bytes.
std::map<std::string, std::string> Contents(const fs::path& dir) {
  // Keys are paths relative to dir, so comparing two of these maps shows a file that was added,
  // removed or changed. The iterator does not descend into linked directories, and empty
  // directories leave no trace in the map.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out[fs::relative(e.path(), dir).string()] = Read(e.path());
  return out;
}

// Symbolic links planted in the configuration directory, where the store writes, removes or
// extracts: nothing outside it is ever written or removed, and a link in a bundle's place is
// replaced by the bundle.
TEST_F(IdsBundlesTest, PlantedLinksNeverLeadOutside) {
  // Lies outside the configuration directory but under root_, so the fixture's destructor removes
  // it too.
  const fs::path elsewhere = root_ / "elsewhere";
  // The entry below rules/ comes first, so in the row that links that directory, extraction meets
  // the link before it reaches threshold.config.
  const std::string thresholds =
      TarArchive::Gzip(TarArchive().File("rules/threshold.extra", "x").File("threshold.config", "t\n").End().Bytes());
  struct Case {
    const char* what;
    // An empty target means elsewhere itself, so the link then points to a directory; "keep" makes
    // it point to a file.
    std::vector<std::pair<std::string, std::string>> links;  // below the configuration directory -> elsewhere/...
    std::function<void()> act;
    std::function<void()> check;
  };
  const Case cases[] = {
      {"a system bundle over a linked system directory", {{"bundles/system", ""}},
       [&] { EXPECT_TRUE(Apply({SystemRecord(1, SystemBundle())})); },
       [&] {
         // The link itself must be gone, with a real directory in its place. Reading the rules
         // alone would not tell, since a read follows links.
         EXPECT_FALSE(fs::is_symlink(System()));
         EXPECT_EQ(Read(System() / "rules/xal-idps.rules"), "alert tcp any any\n");
       }},
      {"a system delete with a linked system directory", {{"bundles/system", ""}},
       [&] {
         // Without an owner id this delete would go down the custom path and not touch the system
         // directory.
         cache_->systemSignatureId = Id(1);
         EXPECT_TRUE(Apply({SigRecord(1, kDelete)}));
       },
       [&] {
         EXPECT_FALSE(fs::is_symlink(System()));
         EXPECT_TRUE(fs::is_directory(System()) && fs::is_empty(System()));
       }},
      {"a custom bundle over a linked custom directory", {{"bundles/custom_" + Id(7), ""}},
       [&] { EXPECT_TRUE(Apply({CustomRecord(7, SystemBundle())})); },
       [&] { EXPECT_FALSE(fs::is_symlink(Conf() / "bundles" / ("custom_" + Id(7)))); }},
      {"a custom delete of a linked custom directory", {{"bundles/custom_" + Id(7), ""}},
       [&] { EXPECT_TRUE(Apply({SigRecord(7, kDelete)})); }, [] {}},
      {"the bundle archive a link", {{"bundles/signatures.tgz", "keep"}},
       [&] { EXPECT_FALSE(Apply({SystemRecord(1, SystemBundle())})); },
       [&] { EXPECT_FALSE(fs::exists(fs::symlink_status(Conf() / "bundles/signatures.tgz"))); }},
      {"the bundles directory a link", {{"bundles", ""}},
       [&] {
         // With the parent directory linked, the update fails its transaction while the delete
         // lets it stand.
         EXPECT_FALSE(Apply({CustomRecord(7, SystemBundle())}));
         EXPECT_TRUE(Apply({SigRecord(7, kDelete)}));
       },
       [] {}},
      {"the threshold archive a link", {{"thresholds.tgz", "keep"}},
       [&] { EXPECT_TRUE(Apply({ThresholdRecord(20, kUpdate, &thresholds)})); },
       [&] { EXPECT_TRUE(cache_->thresholdConfigId.empty()); }},
      {"a threshold entry through a linked directory", {{"rules", "rules"}},
       [&] { EXPECT_TRUE(Apply({ThresholdRecord(20, kUpdate, &thresholds)})); },
       [&] { EXPECT_TRUE(logs_.HasTag("errorCode:IDSERR_UNTAR", "is a symbolic link")); }},
      {"the threshold configuration a link when cleared", {{"threshold.config", "keep"}},
       [&] {
         // Makes the delete come from the owning record, since a delete from another id leaves the
         // file alone and would not reach the link.
         cache_->thresholdConfigId = Id(20);
         EXPECT_TRUE(Apply({ThresholdRecord(20, kDelete, nullptr)}));
       },
       [&] { EXPECT_TRUE(logs_.HasTag("errorCode:IDSERR_INTERNAL", "Unable to open threshold config file")); }},
      // Mended: a file the store could not write fails the transaction as its other failures do.
      {"the classification file a link", {{"classification.config", "keep"}},
       [&] { EXPECT_FALSE(Apply({SystemRecord(1, SystemBundle(), "config classification: misc\n")})); },
       [&] { EXPECT_TRUE(logs_.HasTag("errorCode:IDSERR_INTERNAL", "ids: IDSSignature:: Couldn't write file")); }},
      {"the variable files links when cleared", {{"xal-idps.addrs.yaml", "keep"}, {"xal-idps.ports.yaml", "keep"}},
       [&] {
         // The system directory has to exist here, because a system delete without it fails for
         // that reason alone, as the failure table shows. It also gives the delete something to
         // remove.
         fs::create_directories(System() / "rules");
         cache_->systemSignatureId = Id(1);
         EXPECT_FALSE(Apply({SigRecord(1, kDelete)}));
       },
       [&] {
         EXPECT_TRUE(logs_.HasTag("errorCode:IDSERR_INTERNAL", "ids: IDSSignature:: Couldn't write file"));
         EXPECT_FALSE(logs_.Contains("Classification config stored successfully"));
         EXPECT_TRUE(fs::is_empty(System())) << "the bundle goes all the same";
       }},
      {"the variable files links when a bundle brings them", {{"xal-idps.ports.yaml", "keep"}},
       [&] { EXPECT_TRUE(Apply({SystemRecord(1, SystemBundle("r\n", true))})); },
       [&] { EXPECT_EQ(Read(Conf() / "xal-idps.ports.yaml"), "HTTP_PORTS: 80\n"); }},
      {"the rule file through a linked system directory", {{"bundles/system", ""}},
       [&] {
         db::IdsSignaturesMsg list;
         list.set_signature_list(TarArchive::Gzip(R"([{"signature": "YWJj"}])"));
         // The transaction stands, so the proof is the comparison after the row: elsewhere has a
         // rules/xal-idps.rules of its own, which a write through the link would replace.
         EXPECT_TRUE(Apply({SigRecord(3, kUpdate, list)}));
       },
       [] {}},
      {"the signature dump a link", {},
       [&] {
         // The loop plants links only below the configuration directory, and the dump directory is
         // outside it, so this row makes its own.
         fs::create_symlink(elsewhere / "keep", root_ / "dump/dump_ids_sigs.txt");
         EXPECT_FALSE(cache_->dumpSignatures());
       },
       [] {}},
      // Mended: the dump's directory is not followed either.
      {"the signature dump directory a link", {},
       [&] {
         fs::remove_all(root_ / "dump");
         fs::create_symlink(elsewhere, root_ / "dump");
         EXPECT_FALSE(cache_->dumpSignatures());
       },
       [&] {
         EXPECT_TRUE(logs_.HasTag("errorCode:IDSERR_INTERNAL", "ids: IDSSignature:: Couldn't write file"));
         EXPECT_FALSE(logs_.Contains("Signature dumps stored successfully"));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Wiping everything gives each row a fresh tree. It also removes links left by the last row,
    // which matters because create_symlink throws if the name is taken; remove_all deletes a link
    // without following it.
    fs::remove_all(Conf());
    fs::create_directories(Conf() / "bundles");
    fs::remove_all(root_ / "dump");
    fs::create_directories(root_ / "dump");
    fs::remove_all(elsewhere);
    fs::create_directories(elsewhere / "rules");
    std::ofstream(elsewhere / "keep") << "kept";
    std::ofstream(elsewhere / "rules/xal-idps.rules") << "elsewhere's rules";
    // All rows share one cache, so an owner id left by one row could send the next row's delete
    // down the wrong path.
    cache_->systemSignatureId.clear();
    cache_->thresholdConfigId.clear();
    logs_.Clear();
    // Taken before the links are planted and the row acts, so any difference afterwards comes from
    // the store.
    const auto before = Contents(elsewhere);
    for (const auto& [below, to] : c.links) {
      // The real directory made above holds this name and has to go before a link can take it.
      if (below == "bundles") fs::remove_all(Conf() / "bundles");
      fs::create_symlink(elsewhere / to, Conf() / below);
    }
    c.act();
    c.check();
    // The rule each row must keep, whether its transaction failed or not: the files outside have
    // the same names and bytes as before.
    EXPECT_EQ(Contents(elsewhere), before);
  }
}

// The custom bundles together hold at most what the store allows; a bundle that would pass it
// fails, a bundle that replaces another counts without the one it replaces, and the system
// bundle is not counted.
TEST_F(IdsBundlesTest, TheCustomBundlesAreBoundedTogether) {
  // Only the joint limit for custom bundles is lowered, to 1000 bytes; the limits on a single
  // archive keep their defaults.
  cache_->signatures->SetBundleLimits(IdsUntarLimits{}, 1000);
  // What counts is the size of the unpacked files. A run of one repeated letter compresses to far
  // less, so the archive's own size would not reach the limit.
  const auto bundle = [](size_t bytes) {
    return TarArchive::Gzip(TarArchive().File("c.rules", std::string(bytes, 'c')).End().Bytes());
  };
  const auto custom = [&](uint64_t id) { return Conf() / "bundles" / ("custom_" + Id(id)) / "c.rules"; };
  ASSERT_TRUE(Apply({CustomRecord(7, bundle(600))}));
  // Record 7 holds 600, and 600 more would make 1200, over the 1000 allowed.
  EXPECT_FALSE(Apply({CustomRecord(8, bundle(600))}));
  EXPECT_TRUE(logs_.HasTag("errorCode:IDSERR_UNTAR", "custom bundles may hold 1000 bytes in all, 600 of them held by the others"));
  EXPECT_FALSE(fs::exists(custom(8)));
  // 600 and 400 make exactly 1000, which is still allowed.
  ASSERT_TRUE(Apply({CustomRecord(8, bundle(400))}));
  ASSERT_TRUE(Apply({CustomRecord(7, bundle(600))}));  // replaces its own 600
  // Records 7 and 8 now fill the limit, so even one byte more is refused.
  EXPECT_FALSE(Apply({CustomRecord(9, bundle(1))}));
  // Deleting record 8 gives its 400 bytes back, which is just what record 9 needs next.
  ASSERT_TRUE(Apply({SigRecord(8, kDelete)}));
  ASSERT_TRUE(Apply({CustomRecord(9, bundle(400))}));
  EXPECT_EQ(Read(custom(9)), std::string(400, 'c'));
  // The system bundle has the archive's own cap only.
  ASSERT_TRUE(Apply({SystemRecord(1, SystemBundle(std::string(5000, 'r')))}));
}

}  // namespace
}  // namespace Havlo
