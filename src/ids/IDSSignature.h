// Havlo::IDSSignature: the signature store of the IDS message cache: the system and custom
// signature bundles, the threshold bundle and the classification file under the IDS
// configuration directory, and the signature dump.
//
// Contract: owned by the message cache; every member is called with the IDS state lock held.
#pragma once

#include <cstddef>
#include <string>

namespace Havlo {

// The decoded bytes of a base64 text (standard alphabet); decoding stops at the end, at the
// first '=' or at the first character outside the alphabet.
std::string Base64Decode(const std::string& in);

class IDSSignature {
 public:
  // The most a signature list may decompress to; a larger list is refused.
  static constexpr size_t kMaxSignatureList = 64u * 1024 * 1024;

  IDSSignature() = default;

  void Initialize(const std::string& ruleFile, const std::string& confDir, const std::string& sigDumpDir);
  void ClearCache();
  void DumpSignatures();

  // The gzip-compressed JSON signature list becomes the rule file.
  bool DecompressAndParseSignatures(const std::string& gz);
  // 0 and the decompressed bytes in out; -1 for an empty, undecodable, cut or over-large input.
  static int DecompressGzip(const std::string& in, std::string* out, size_t limit = kMaxSignatureList);
  bool ParseSignatureJSON(const std::string& text);
  void WriteRuleFile();
  const std::string& signatures() const { return _signatures; }

 private:
  std::string _ruleFile;
  std::string _confDir;
  std::string _sigDumpDir;
  std::string _signatures;
};

}  // namespace Havlo
