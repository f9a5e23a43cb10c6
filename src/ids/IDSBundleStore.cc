// The signature store's files: placeholders, the classification and threshold configuration,
// the system and custom signature bundles and the signature dump.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "ids/IDSSignature.h"
#include "ids/IDSUntar.h"
#include "ids/IdsFiles.h"
#include "ids/IdsLog.h"

namespace Havlo {

namespace fs = std::filesystem;

namespace {

constexpr const char* kInternal = "errorCode:IDSERR_INTERNAL";
constexpr const char* kUntarTag = "errorCode:IDSERR_UNTAR";
// Initialize, MoveVariableFiles and ClearSystemSignatures all work from this list. The names must
// match those inside the system bundle, because MoveVariableFiles looks the files up there by
// name.
constexpr const char* kVariableFiles[] = {"xal-idps.addrs.yaml", "xal-idps.ports.yaml"};
constexpr const char* kSignatureDumpFile = "dump_ids_sigs.txt";

bool Exists(const std::string& path) {
  std::error_code ec;
  // The link itself is examined, not its target, so a dangling link counts as present. Callers
  // rely on this to find and remove such links.
  return fs::exists(fs::symlink_status(path, ec));
}

// A directory, and no symbolic link to one.
bool IsRealDir(const std::string& path) {
  // With the error code overload a failed lookup gives false instead of an exception. Only the
  // last path component is checked for being a link, which is why callers test _bundlesDir
  // separately from the directory below it.
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(path, ec));
}

// The bytes of the regular files below dir, links not followed.
uint64_t BytesBelow(const fs::path& dir) {
  uint64_t bytes = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::error_code fileEc;
    // The type is tested first because file_size would follow a link and count bytes that lie
    // elsewhere.
    if (fs::is_regular_file(it->symlink_status(fileEc))) {
      const auto size = it->file_size(fileEc);
      if (!fileEc) bytes += size;
    }
  }
  return bytes;
}

}  // namespace

// Writes the archive to path (refusing a link there), extracts it into target and removes it
// again; false when it could not be written or extracted.
bool IDSSignature::ExtractArchive(const std::string& path, const std::string& tgz, const std::string& target,
                                  const char* writtenRecord, const IdsUntarLimits& limits) const {
  const bool written = idsfiles::WriteFileNoFollow(_confDir, path, tgz);
  if (written) {
    IDS_LOG(kLogInfo, writtenRecord, Outside(path));
  }
  // If the write failed, extraction is not attempted, but the removal below still runs, so a
  // partly written archive is not left behind on purpose. untar_tgz reports success as 0.
  const bool ok = written && IDSUntar::untar_tgz(path.c_str(), target.c_str(), limits) == 0;
  idsfiles::RemoveFileNoFollow(_confDir, path);
  return ok;
}

bool IDSSignature::WriteFile(const std::string& path, const std::string& bytes) const {
  return idsfiles::WriteFileNoFollow(_confDir, path, bytes);
}

// StoreSignatureBundle reads both values on each call, so new limits apply from the next bundle
// on; bundles already extracted are not measured again here.
void IDSSignature::SetBundleLimits(const IdsUntarLimits& archive, uint64_t customTotal) {
  _archiveLimits = archive;
  _customTotal = customTotal;
}

uint64_t IDSSignature::CustomBundleBytes() const {
  uint64_t bytes = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator(_bundlesDir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    // Only real directories with the custom_ prefix count, so the system bundle and a
    // signatures.tgz lying beside them do not use up the custom allowance.
    if (it->path().filename().string().rfind("custom_", 0) == 0 && IsRealDir(it->path().string()))
      bytes += BytesBelow(it->path());
  }
  return bytes;
}

void IDSSignature::Initialize(const std::string& ruleFile, const std::string& confDir, const std::string& sigDumpDir) {
  IDS_LOG(kLogDebug, "ids: IDSSignature::%1: Invoked\n", "Initialize");
  _ruleFile = ruleFile;
  _confDir = confDir;
  _bundlesDir = confDir + "/bundles";
  _sigDumpDir = sigDumpDir;
  // The paths must be set before this loop, since WriteFile works relative to _confDir. Files that
  // already exist are kept, so variable files from an earlier run survive a restart.
  for (const char* name : kVariableFiles) CreateFileIfMissing(_confDir, _confDir + "/" + name);
  _classificationConfig.clear();
  _signatures.clear();
}

// Drops only the texts held in memory; the files and bundle directories on disk stay.
void IDSSignature::ClearCache() {
  IDS_LOG(kLogDebug, "ids: IDSSignature::%1: Invoked\n", "ClearCache");
  _classificationConfig.clear();
  _signatures.clear();
}

bool IDSSignature::EnsureDir(const std::string& dir) {
  // Creates one level only, so the parent must exist. EEXIST is accepted whatever holds the name,
  // so success does not prove that it is a directory.
  if (::mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST) return true;
  IDS_LOG(kLogError, "ids: Couldn't create dir: %1\n", Outside(dir)).AddTag(kInternal);
  return false;
}

bool IDSSignature::WriteRefused(const std::string& file) {
  // errno is copied first because building the log line may change it. Call this directly after
  // the failed write; the constant false lets callers return its result.
  const std::string why = std::strerror(errno);
  IDS_LOG(kLogError, "ids: IDSSignature:: Couldn't write file %1: %2\n", Outside(file), why).AddTag(kInternal);
  return false;
}

void IDSSignature::CreateFileIfMissing(const std::string& dir, const std::string& file) {
  if (!EnsureDir(dir)) return;
  if (Exists(file)) {
    IDS_LOG(kLogDebug, "ids: IDSSignature:: File %1 exists, do nothing\n", Outside(file));
  } else if (!WriteFile(file, kInitialPlaceholder)) {
    WriteRefused(file);
  } else {
    IDS_LOG(kLogDebug, "ids: IDSSignature:: File %1 created successfully\n", Outside(file));
  }
}

bool IDSSignature::WriteConfigFile(const std::string& dir, const std::string& file, const std::string& text) {
  if (!EnsureDir(dir)) return false;
  if (!WriteFile(file, text)) return WriteRefused(file);
  IDS_LOG(kLogDebug, "ids: IDSSignature:: Classification config stored successfully\n");
  return true;
}

bool IDSSignature::StoreClassificationConfig(const std::string& text) {
  // The text in memory is replaced before the write, so it holds the new text even if the file
  // could not be written.
  _classificationConfig = text;
  return WriteConfigFile(_confDir, _confDir + "/classification.config", text);
}

// A new bundle replaces the old one rather than merging with it: the old directory goes first, so
// files absent from the new archive do not linger and the old size does not count against the
// custom total. If extraction then fails, the previous bundle is already gone.
bool IDSSignature::StoreSignatureBundle(const std::string& tgz, bool isSystem, const std::string& bundleId) {
  const std::string target = _bundlesDir + (isSystem ? "/system" : "/custom_" + bundleId);
  // Through a bundles directory that is a link nothing is removed (and nothing written).
  if (IsRealDir(_bundlesDir)) {
    std::error_code ec;
    if (IsRealDir(target)) {
      fs::remove_all(target);
    } else if (Exists(target)) {
      fs::remove(target, ec);  // a link (or a file) in the bundle's place goes as a file
    }
  }
  // The custom bundles together hold at most _customTotal bytes.
  IdsUntarLimits limits = _archiveLimits;
  uint64_t others = 0;
  if (!isSystem) {
    others = CustomBundleBytes();
    // The inner min keeps the unsigned subtraction from wrapping. With an archive limit of 100, a
    // total of 250 and 200 held by others, this bundle may take min(100, 50) = 50; with 300 held
    // it gets 250 - 250 = 0.
    limits.maxTotalBytes = std::min(limits.maxTotalBytes, _customTotal - std::min(_customTotal, others));
  }
  const bool ok = ExtractArchive(_bundlesDir + "/signatures.tgz", tgz, target,
                                 "ids: IDSSignature:: targz written successfully at path %1\n", limits);
  if (ok) {
    IDS_LOG(kLogInfo, "ids: IDSSignature:: tgz decompress success at path: %1\n", Outside(target));
  } else {
    IDS_LOG(kLogError, "ids: IDSSignature:: Error in decompressing tgz bundle at path : %1\n", Outside(target))
        .AddTag(kUntarTag);
    // True only when the shared total lowered this bundle's limit, so the extra line appears only
    // where that total may explain the failure. For a system bundle the limits are unchanged and
    // it is not logged.
    if (limits.maxTotalBytes < _archiveLimits.maxTotalBytes) {
      IDS_LOG(kLogError, "ids: IDSSignature:: custom bundles may hold %1 bytes in all, %2 of them held by the others\n",
              static_cast<unsigned long long>(_customTotal), static_cast<unsigned long long>(others))
          .AddTag(kUntarTag);
    }
  }
  if (ok && isSystem) MoveVariableFiles(target);
  return ok;
}

void IDSSignature::MoveVariableFiles(const std::string& target) {
  try {
    // Both old files go before either new one is copied, so a bundle that lacks one of them leaves
    // none of that name in _confDir. Failures in this method are only logged; the bundle still
    // counts as stored.
    for (const char* name : kVariableFiles) {
      const std::string kept = _confDir + "/" + name;
      if (Exists(kept)) fs::remove(kept);
    }
    for (const char* name : kVariableFiles) {
      const std::string from = target + "/" + name;
      // A link or directory under this name is not moved and stays in the bundle.
      if (!fs::is_regular_file(fs::symlink_status(from))) continue;
      std::string bytes;
      const std::string to = _confDir + "/" + name;
      if (!idsfiles::ReadFileNoFollow(from, &bytes) || !WriteFile(to, bytes)) {
        // Leaves the loop at the first failure: if the first file cannot be copied, the second is
        // not tried. The source is removed only after its copy was written.
        throw fs::filesystem_error("cannot move", from, to, std::error_code(errno, std::generic_category()));
      }
      fs::remove(from);
    }
  } catch (const fs::filesystem_error& e) {
    IDS_LOG(kLogInfo, "ids: IDSSignature::Error occurred: %1\n", Outside(e.what()));
  }
}

bool IDSSignature::StoreThresholdBundle(const std::string& tgz) {
  // Unlike signature bundles, this archive is unpacked straight into _confDir, beside the other
  // configuration files, and nothing there is removed beforehand.
  const bool ok = ExtractArchive(_confDir + "/thresholds.tgz", tgz, _confDir,
                                 "ids: IDSSignature:: threshold tar.gz stored successfully\n", _archiveLimits);
  if (ok) {
    IDS_LOG(kLogInfo, "ids: IDSSignature:: threshold tgz decompress success\n");
  } else {
    IDS_LOG(kLogError, "ids: IDSSignature:: Error in decompressing threshold tgz bundle\n").AddTag(kUntarTag);
  }
  return ok;
}

void IDSSignature::ClearThresholdConfig() {
  const std::string path = _confDir + "/threshold.config";
  try {
    // The file is created and closed without writing anything, rather than deleted. No exception
    // leaves this method and nothing is returned, so the caller learns of a failure only from the
    // log.
    const int fd = idsfiles::CreateFileNoFollow(_confDir, path);
    if (fd < 0) {
      IDS_LOG(kLogError, "ids: Unable to open threshold config file %1\n", Outside(path)).AddTag(kInternal);
      return;
    }
    ::close(fd);
    IDS_LOG(kLogInfo, "ids: IDSSignature:: threshold config clear success\n");
  } catch (const std::exception&) {
    IDS_LOG(kLogError, "ids: Exception while clearing threshold config\n").AddTag(kInternal);
  } catch (...) {
    IDS_LOG(kLogError, "ids: Unknown exception while clearing threshold config\n").AddTag(kInternal);
  }
}

void IDSSignature::ClearSystemSignatures() {
  _signatures.clear();
  _classificationConfig.clear();
  std::string refused;
  for (const char* name : kVariableFiles) {
    const std::string file = _confDir + "/" + name;
    // The write is the left operand, so it is tried for both files even after one was refused;
    // only the first refused name is kept for the exception.
    if (!WriteConfigFile(_confDir, file, kClearedPlaceholder) && refused.empty()) refused = file;
  }
  ClearSystemBundleDir();
  // A placeholder not written fails the clear as a missing directory does, once the bundle is gone.
  if (!refused.empty()) {
    throw fs::filesystem_error("cannot write placeholder", refused, std::make_error_code(std::errc::io_error));
  }
}

void IDSSignature::ClearSystemBundleDir() {
  const std::string system = _bundlesDir + "/system";
  if (!IsRealDir(_bundlesDir)) {
    throw fs::filesystem_error("not a directory", _bundlesDir, std::make_error_code(std::errc::not_a_directory));
  }
  if (fs::is_symlink(fs::symlink_status(system))) {
    // A link in the system bundle's place goes as a file; an empty directory stays.
    fs::remove(system);
    fs::create_directory(system);
    return;
  }
  // Empties the directory but keeps it. An entry that is a link is removed itself, not what it
  // points to. A missing directory makes the iterator throw, which fails the clear.
  for (const auto& entry : fs::directory_iterator(system)) fs::remove_all(entry.path());
}

bool IDSSignature::RemoveCustomSignatures(const std::string& bundleId) {
  const std::string dir = _bundlesDir + "/custom_" + bundleId;
  // Both levels are checked so that nothing is deleted through a link. False means no such bundle
  // directory was found, and HandleIDSSigMsg passes it on as a failed record.
  if (IsRealDir(_bundlesDir) && IsRealDir(dir)) {
    fs::remove_all(dir);
    IDS_LOG(kLogInfo, "ids: IDSSignature:: Custom sigs directory %1 successfully removed\n", Outside(dir));
    return true;
  }
  IDS_LOG(kLogInfo, "ids: IDSSignature:: Custom sigs directory %1 not found\n", Outside(dir));
  return false;
}

bool IDSSignature::DumpSignatures() {
  // An empty directory setting means there is nowhere to write, so the dump is refused before any
  // file is touched.
  if (_sigDumpDir.empty()) {
    IDS_LOG(kLogError, "ids: _sigDumpDir in config null, not dumping sigs\n").AddTag(kInternal);
    return false;
  }
  return DumpSignaturesToDir(_sigDumpDir);
}

bool IDSSignature::DumpSignaturesToDir(const std::string& dir) {
  if (dir.empty()) {
    IDS_LOG(kLogError, "ids: Input path empty, not dumping sigs\n").AddTag(kInternal);
    return false;
  }
  // The directory itself and the file are opened without following a link.
  if (!idsfiles::WriteFileInDirNoFollow(dir, kSignatureDumpFile, _signatures + "\n")) {
    return WriteRefused(dir + "/" + kSignatureDumpFile);
  }
  IDS_LOG(kLogDebug, "ids: IDSSignature:: Signature dumps stored successfully\n");
  return true;
}

}  // namespace Havlo
