// The intrusion-detection app's database records (signature and threshold bundles, context
// profiles, barriers) into its message cache over a fresh configuration directory, the tar
// reader of the bundles and the signature-list decoding. Nothing may be written outside the
// configuration and dump directories.
//
// Input: a u8 mode, then
// - 0: transactions of a u8 (bit 0: a full sync) and the records of ReadUpdateRecords;
// - 1: a tar archive (plain or gzip) stored as a system bundle, then as a threshold bundle;
// - 2: a JSON signature list, gzip-compressed by the target, as a signature record;
// - 3: "IDS" and "IDS_PCAP" texts of a context profile, split at the first NUL.
#include <boost/intrusive_ptr.hpp>
#include <boost/thread/mutex.hpp>

#include <cstdlib>
#include <filesystem>

#include "ids/IDSMsgCache.h"
#include "ids/IdsLogLevel.h"
#include "runtime/Logger.h"
#include "runtime/Uuid.h"
#include "tests/fuzz/support/FuzzSupport.h"
#include "tests/fuzz/support/UpdateRecords.h"
#include "tests/support/ids/TarArchive.h"

namespace {

namespace fs = std::filesystem;
namespace db = ostrad::xal::cairndb;

class QuietOwner : public Havlo::IDSCacheOwner {
 public:
  void setHasUpdate() override {}
  void updateRuntimeStatus(uint32_t, const std::string&) override {}
};

Havlo::CairnDBUpdateMsg Record(uint32_t type, uint32_t op, const google::protobuf::Message& value) {
  db::UuidMsg id;
  id.set_lo(1);
  return Havlo::CairnDBUpdateMsg(type, id.SerializeAsString(), op, 0, value.SerializeAsString());
}

// Aborts when anything exists below root outside the allowed directories.
void CheckConfined(const fs::path& root, const fs::path& conf, const fs::path& dump) {
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path p = it->path();
    const auto below = [&p](const fs::path& dir) {
      const std::string d = dir.string() + "/";
      return p == dir || p.string().compare(0, d.size(), d) == 0;
    };
    if (below(conf) || below(dump)) continue;
    if (p == root / "etc" && fs::is_directory(fs::symlink_status(p))) continue;
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Havlo::fuzz::FuzzInit({.tempRoot = true});
  Havlo::IdsLogLevel = Havlo::kLogTrace;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace Havlo;
  using namespace Havlo::fuzz;
  static const std::vector<uint32_t> kTypes{174, 239, 129, 110};
  const fs::path root = FuzzRoot();
  const fs::path conf = root / "etc/xal-idps";
  const fs::path dump = root / "dump";
  fs::remove_all(root / "etc");
  fs::remove_all(dump);
  fs::create_directories(conf / "bundles/system/rules");
  fs::create_directories(dump);

  IdsStateMutex mutex;
  QuietOwner owner;
  boost::intrusive_ptr<IDSMsgCache> cache(new IDSMsgCache(&mutex, &owner));
  cache->initialize(conf.string(), (conf / "bundles/system/rules/xal-idps.rules").string(), dump.string());
  InputReader in(data, size);
  const uint8_t mode = in.U8();
  const HeapBytes rest = HeapCopy(in.Rest(), in.Left());
  const std::string bytes(reinterpret_cast<const char*>(rest.get()), in.Left());
  std::list<CairnDBUpdateMsg> records;
  switch (mode) {
    case 0:
      while (!in.Empty()) {
        const bool fullSync = in.U8() & 1;
        records = ReadUpdateRecords(in, kTypes);
        cache->UpdateDesiredState(records, fullSync);
      }
      break;
    case 1: {
      db::IdsSignaturesMsg sig;
      sig.set_system_bundle(bytes);
      db::IdsThresholdConfigMsg threshold;
      threshold.set_threshold_bundle(bytes);
      records = {Record(174, 1, sig), Record(239, 1, threshold)};
      cache->UpdateDesiredState(records, false);
      records = {Record(174, 2, sig), Record(239, 2, threshold)};
      cache->UpdateDesiredState(records, false);
      break;
    }
    case 2: {
      db::IdsSignaturesMsg sig;
      sig.set_signature_list(Havlo::test::TarArchive::Gzip(bytes));
      records = {Record(174, 1, sig)};
      cache->UpdateDesiredState(records, false);
      break;
    }
    case 3: {
      const size_t cut = bytes.find('\0');
      db::ContextProfileMsg profile;
      *profile.mutable_id() = db::UuidMsg();
      auto* ids = profile.add_attributes();
      ids->set_key("IDS");
      ids->add_values()->set_text(bytes.substr(0, cut));
      if (cut != std::string::npos) {
        auto* pcap = profile.add_attributes();
        pcap->set_key("IDS_PCAP");
        pcap->add_values()->set_text(bytes.substr(cut + 1));
      }
      records = {Record(129, 1, profile)};
      cache->UpdateDesiredState(records, false);
      IdsProfileList list;
      xal::LockGuard<IdsStateMutex> lock(mutex);
      cache->GetModifiedProfiles(&list, true);
      cache->dumpProfile(Uuid(db::UuidMsg()).ToString());
      break;
    }
    default: break;
  }
  {
    xal::LockGuard<IdsStateMutex> lock(mutex);
    cache->dumpSignatures();
  }
  CheckConfined(root, conf, dump);
  return 0;
}
