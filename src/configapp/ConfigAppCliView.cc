// The config app's tables as the CLI reads them.
#include "configapp/ConfigAppImpl.h"
#include "configapp/cif/CIFConfig.h"
#include "configapp/propconv/hostswitch/ExtraConfig.h"

namespace Havlo {

// Each call builds a fresh result. A null extraConfigs_ gives an empty one, so the CLI cannot tell
// an app without extra configs from one that has none recorded.
ConfigAppCliView::ExtraConfigRows ConfigAppImpl::GetPortExtraConfigs() const {
  return extraConfigs_ ? extraConfigs_->Ports() : ExtraConfigRows();
}

ConfigAppCliView::ExtraConfigRows ConfigAppImpl::GetSwitchExtraConfigs() const {
  return extraConfigs_ ? extraConfigs_->Switches() : ExtraConfigRows();
}

std::vector<std::tuple<std::string, std::string, uint16_t>> ConfigAppImpl::GetLsAttachments() const {
  if (!_propConvertor) return {};
  return _propConvertor->LsAttachments();
}

// Without cifConfig_ the list stays exactly as the caller passed it, earlier entries included.
void ConfigAppImpl::GetCifList(std::list<CifListEntry>* out) const {
  if (cifConfig_) cifConfig_->GetCifList(out);
}

void ConfigAppImpl::GetLattixPyxnicList(std::list<LattixPyxnicEntry>* out) const {
  if (cifConfig_) cifConfig_->GetLattixPyxnicList(out);
}

}  // namespace Havlo
