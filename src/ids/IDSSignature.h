// Havlo::IDSSignature: the signature store of the IDS message cache: the system and custom
// signature bundles, the threshold bundle and the classification file under the IDS
// configuration directory, and the signature dump.
//
// Files under the configuration directory: the address and port variables
// ("xal-idps.addrs.yaml", "xal-idps.ports.yaml", placeholders until a system bundle brings
// them), "classification.config", "threshold.config" and the other files of the threshold
// archive; below "bundles": "system" and one "custom_<record id>" per custom bundle (the
// archives pass through "signatures.tgz" and "thresholds.tgz", removed after extraction). The
// bundles directory is the engine's to create. The rule file is rewritten from a JSON list.
// Every file is written without following a symbolic link (none on the way below the
// configuration directory, none in the file's place); a bundles directory that is a link is
// taken for a missing one.
//
// Contract: owned by the message cache; every member is called with the IDS state lock held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ids/IDSUntar.h"

namespace Havlo {

// The decoded bytes of a base64 text (standard alphabet); decoding stops at the end, at the
// first '=' or at the first character outside the alphabet.
std::string Base64Decode(const std::string& in);

class IDSSignature {
 public:
  // The most a signature list may decompress to; a larger list is refused.
  static constexpr size_t kMaxSignatureList = 64u * 1024 * 1024;
  // The most the custom bundles may hold together (bytes of their files).
  static constexpr uint64_t kMaxCustomBundles = 256ull * 1024 * 1024;

  IDSSignature() = default;

  // Written without a final newline.
  static constexpr const char* kInitialPlaceholder = "# Empty, to be rewritten once signature tgz bundle is received";
  static constexpr const char* kClearedPlaceholder =
      "# Empty file added for backward compatibility,\n# to be overwritten during tgz decompression of curated "
      "signature bundle.";

  void Initialize(const std::string& ruleFile, const std::string& confDir, const std::string& sigDumpDir);
  void ClearCache();

  // Creates dir (one level) when missing, then file with the initial placeholder when missing.
  void CreateFileIfMissing(const std::string& dir, const std::string& file);
  // Creates dir (one level) when missing, then writes text into file; false (after the error
  // record) when either was refused.
  bool WriteConfigFile(const std::string& dir, const std::string& file, const std::string& text);
  bool StoreClassificationConfig(const std::string& text);

  // The archive replaces "bundles/system" or "bundles/custom_<bundleId>" (a link in its place is
  // removed as a file); after a system bundle its variable files move into the configuration
  // directory. A custom bundle may hold only what the other custom bundles leave of
  // kMaxCustomBundles. True when it extracted.
  bool StoreSignatureBundle(const std::string& tgz, bool isSystem, const std::string& bundleId);
  // Extracts the archive into the configuration directory itself.
  bool StoreThresholdBundle(const std::string& tgz);
  void ClearThresholdConfig();
  // Writes the cleared placeholders and empties the system bundle directory (which must exist:
  // a missing one throws std::filesystem::filesystem_error; a link in its place is replaced by
  // an empty directory); a placeholder not written throws the same error afterwards.
  void ClearSystemSignatures();
  // The caps of one archive and of the custom bundles together.
  void SetBundleLimits(const IdsUntarLimits& archive, uint64_t customTotal);
  // False when the bundle's directory is missing.
  bool RemoveCustomSignatures(const std::string& bundleId);

  // The decoded signatures into "dump_ids_sigs.txt" of the dump directory (neither of them may
  // be a link); false after the error record.
  bool DumpSignatures();
  bool DumpSignaturesToDir(const std::string& dir);

  // The gzip-compressed JSON signature list becomes the rule file.
  bool DecompressAndParseSignatures(const std::string& gz);
  // 0 and the decompressed bytes in out; -1 for an empty, undecodable, cut or over-large input.
  static int DecompressGzip(const std::string& in, std::string* out, size_t limit = kMaxSignatureList);
  bool ParseSignatureJSON(const std::string& text);
  void WriteRuleFile();
  const std::string& signatures() const { return _signatures; }
  const std::string& classificationConfig() const { return _classificationConfig; }
  const std::string& confDir() const { return _confDir; }
  const std::string& bundlesDir() const { return _bundlesDir; }

 private:
  // Creates dir when missing (one level); false after the error record.
  static bool EnsureDir(const std::string& dir);
  // The error record of a file that could not be written (errno says why); false.
  static bool WriteRefused(const std::string& file);
  void ClearSystemBundleDir();
  // Moves the system bundle's variable files from target into the configuration directory.
  void MoveVariableFiles(const std::string& target);
  bool ExtractArchive(const std::string& path, const std::string& tgz, const std::string& target,
                      const char* writtenRecord, const IdsUntarLimits& limits) const;
  // Creates or truncates path and writes bytes; a symbolic link met on the way below the
  // configuration directory, or in the file's place, is refused.
  bool WriteFile(const std::string& path, const std::string& bytes) const;
  uint64_t CustomBundleBytes() const;

  std::string _ruleFile;
  std::string _confDir;
  std::string _bundlesDir;
  std::string _sigDumpDir;
  std::string _classificationConfig;
  std::string _signatures;
  IdsUntarLimits _archiveLimits;
  uint64_t _customTotal = kMaxCustomBundles;
};

}  // namespace Havlo
