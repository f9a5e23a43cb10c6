// The signature store's files: placeholders, the classification and threshold configuration,
// the system and custom signature bundles and the signature dump.
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "ids/IDSSignature.h"
#include "ids/IDSUntar.h"
#include "ids/IdsLog.h"

namespace Havlo {

namespace fs = std::filesystem;

namespace {

constexpr const char* kInternal = "errorCode:IDSERR_INTERNAL";
constexpr const char* kUntarTag = "errorCode:IDSERR_UNTAR";
constexpr const char* kVariableFiles[] = {"xal-idps.addrs.yaml", "xal-idps.ports.yaml"};

// Creates or truncates path and writes bytes; false when it could not be written whole.
bool WriteWhole(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::trunc | std::ios::binary);
  if (!out) return false;
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return !out.fail();
}

bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// Writes the archive to path, extracts it into target and removes it again.
bool ExtractArchive(const std::string& path, const std::string& tgz, const std::string& target,
                    const char* writtenRecord) {
  if (WriteWhole(path, tgz)) {
    IDS_LOG(kLogInfo, writtenRecord, Outside(path));
  }
  const bool ok = IDSUntar::untar_tgz(path.c_str(), target.c_str()) == 0;
  std::error_code ec;
  fs::remove(path, ec);
  return ok;
}

}  // namespace

void IDSSignature::Initialize(const std::string& ruleFile, const std::string& confDir, const std::string& sigDumpDir) {
  IDS_LOG(kLogDebug, "ids: IDSSignature::%1: Invoked\n", "Initialize");
  _ruleFile = ruleFile;
  _confDir = confDir;
  _bundlesDir = confDir + "/bundles";
  _sigDumpDir = sigDumpDir;
  for (const char* name : kVariableFiles) CreateFileIfMissing(_confDir, _confDir + "/" + name);
  _classificationConfig.clear();
  _signatures.clear();
}

void IDSSignature::ClearCache() {
  IDS_LOG(kLogDebug, "ids: IDSSignature::%1: Invoked\n", "ClearCache");
  _classificationConfig.clear();
  _signatures.clear();
}

bool IDSSignature::EnsureDir(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST) return true;
  IDS_LOG(kLogError, "ids: Couldn't create dir: %1\n", Outside(dir)).AddTag(kInternal);
  return false;
}

void IDSSignature::CreateFileIfMissing(const std::string& dir, const std::string& file) {
  if (!EnsureDir(dir)) return;
  if (!Exists(file)) {
    WriteWhole(file, kInitialPlaceholder);
    IDS_LOG(kLogDebug, "ids: IDSSignature:: File %1 created successfully\n", Outside(file));
  } else {
    IDS_LOG(kLogDebug, "ids: IDSSignature:: File %1 exists, do nothing\n", Outside(file));
  }
}

void IDSSignature::WriteConfigFile(const std::string& dir, const std::string& file, const std::string& text) {
  if (!EnsureDir(dir)) return;
  WriteWhole(file, text);
  IDS_LOG(kLogDebug, "ids: IDSSignature:: Classification config stored successfully\n");
}

void IDSSignature::StoreClassificationConfig(const std::string& text) {
  _classificationConfig = text;
  WriteConfigFile(_confDir, _confDir + "/classification.config", text);
}

bool IDSSignature::StoreSignatureBundle(const std::string& tgz, bool isSystem, const std::string& bundleId) {
  const std::string target = _bundlesDir + (isSystem ? "/system" : "/custom_" + bundleId);
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(target, ec))) fs::remove_all(target);
  const bool ok = ExtractArchive(_bundlesDir + "/signatures.tgz", tgz, target,
                                 "ids: IDSSignature:: targz written successfully at path %1\n");
  if (ok) {
    IDS_LOG(kLogInfo, "ids: IDSSignature:: tgz decompress success at path: %1\n", Outside(target));
  } else {
    IDS_LOG(kLogError, "ids: IDSSignature:: Error in decompressing tgz bundle at path : %1\n", Outside(target))
        .AddTag(kUntarTag);
  }
  if (ok && isSystem) MoveVariableFiles(target);
  return ok;
}

void IDSSignature::MoveVariableFiles(const std::string& target) {
  try {
    for (const char* name : kVariableFiles) {
      const std::string kept = _confDir + "/" + name;
      if (Exists(kept)) fs::remove(kept);
    }
    for (const char* name : kVariableFiles) {
      const std::string from = target + "/" + name;
      if (!fs::is_regular_file(fs::symlink_status(from))) continue;
      fs::copy_file(from, _confDir + "/" + name, fs::copy_options::overwrite_existing);
      fs::remove(from);
    }
  } catch (const fs::filesystem_error& e) {
    IDS_LOG(kLogInfo, "ids: IDSSignature::Error occurred: %1\n", Outside(e.what()));
  }
}

bool IDSSignature::StoreThresholdBundle(const std::string& tgz) {
  const bool ok = ExtractArchive(_confDir + "/thresholds.tgz", tgz, _confDir,
                                 "ids: IDSSignature:: threshold tar.gz stored successfully\n");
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
    std::ofstream out(path, std::ios::trunc | std::ios::binary);
    if (!out) {
      IDS_LOG(kLogError, "ids: Unable to open threshold config file %1\n", Outside(path)).AddTag(kInternal);
      return;
    }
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
  for (const char* name : kVariableFiles) WriteConfigFile(_confDir, _confDir + "/" + name, kClearedPlaceholder);
  for (const auto& entry : fs::directory_iterator(_bundlesDir + "/system")) fs::remove_all(entry.path());
}

bool IDSSignature::RemoveCustomSignatures(const std::string& bundleId) {
  const std::string dir = _bundlesDir + "/custom_" + bundleId;
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(dir, ec))) {
    fs::remove_all(dir);
    IDS_LOG(kLogInfo, "ids: IDSSignature:: Custom sigs directory %1 successfully removed\n", Outside(dir));
    return true;
  }
  IDS_LOG(kLogInfo, "ids: IDSSignature:: Custom sigs directory %1 not found\n", Outside(dir));
  return false;
}

void IDSSignature::DumpSignatures() {
  if (_sigDumpDir.empty()) {
    IDS_LOG(kLogError, "ids: _sigDumpDir in config null, not dumping sigs\n").AddTag(kInternal);
    return;
  }
  DumpSignaturesToDir(_sigDumpDir);
}

void IDSSignature::DumpSignaturesToDir(const std::string& dir) {
  if (dir.empty()) {
    IDS_LOG(kLogError, "ids: Input path empty, not dumping sigs\n").AddTag(kInternal);
    return;
  }
  WriteWhole(dir + "/dump_ids_sigs.txt", _signatures + "\n");
  IDS_LOG(kLogDebug, "ids: IDSSignature:: Signature dumps stored successfully\n");
}

}  // namespace Havlo
