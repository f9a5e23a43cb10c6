// Havlo::IDSSignature: the signature store of the IDS message cache: the system and custom
// signature bundles, the threshold bundle and the classification file under the IDS
// configuration directory, and the signature dump.
//
// Contract: owned by the message cache; every member is called with the IDS state lock held.
#pragma once

#include <string>

namespace Havlo {

class IDSSignature {
 public:
  IDSSignature() = default;

  void Initialize(const std::string& ruleFile, const std::string& confDir, const std::string& sigDumpDir);
  void ClearCache();
  void DumpSignatures();

 private:
  std::string _ruleFile;
  std::string _confDir;
  std::string _sigDumpDir;
};

}  // namespace Havlo
