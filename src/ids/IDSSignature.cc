#include "ids/IDSSignature.h"

namespace Havlo {

void IDSSignature::Initialize(const std::string& ruleFile, const std::string& confDir, const std::string& sigDumpDir) {
  _ruleFile = ruleFile;
  _confDir = confDir;
  _sigDumpDir = sigDumpDir;
}

void IDSSignature::ClearCache() {}

void IDSSignature::DumpSignatures() {}

}  // namespace Havlo
