// The IDS bundles: a signature list (gzip-compressed JSON, base64 signatures) into the
// signature store and its rule file, or an archive (gzip-compressed or plain tar) extracted
// below a fresh directory. The extraction may create nothing outside that directory and no
// symbolic link inside it.
//
// Input: byte 0, bit 0: the rest is an archive (else a signature list).
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "ids/IDSSignature.h"
#include "ids/IDSUntar.h"
#include "tests/fuzz/support/FuzzSupport.h"

namespace {

namespace fs = std::filesystem;

// Entries directly in dir.
size_t Count(const fs::path& dir) {
  size_t n = 0;
  for (auto it = fs::directory_iterator(dir); it != fs::directory_iterator(); ++it) ++n;
  return n;
}

// Checks the tree for links and makes every directory removable again (an archive may give one
// mode 0).
void CheckAndOpen(const fs::path& dir) {
  std::error_code ec;
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (it->is_symlink()) std::abort();
    if (it->is_directory(ec)) CheckAndOpen(it->path());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Havlo::fuzz::FuzzInit({.tempRoot = true});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace Havlo;
  if (size < 1) return 0;
  const fs::path root = fuzz::FuzzRoot();
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  if (!(data[0] & 1)) {
    IDSSignature store;
    store.Initialize((root / "rules.txt").string(), root.string(), root.string());
    store.DecompressAndParseSignatures(bytes);
    return 0;
  }
  const fs::path archive = root / "bundle.tgz";
  const fs::path target = root / "bundle";
  std::ofstream(archive, std::ios::binary | std::ios::trunc) << bytes;
  fs::create_directory(target);
  const size_t before = Count(root);
  IdsUntarLimits limits;
  limits.maxTotalBytes = 1u << 20;
  limits.maxEntries = 64;
  IDSUntar::untar_tgz(archive.c_str(), target.c_str(), limits);
  if (Count(root) != before) std::abort();  // something landed beside the target directory
  CheckAndOpen(target);
  fs::remove_all(target);
  fs::remove(archive);
  return 0;
}
