#include "app/startup/HealthClient.h"

#include <boost/make_shared.hpp>

#include "app/ConfigFile.h"
#include "runtime/Logger.h"

namespace Havlo {

boost::shared_ptr<ostrad::xal::sha::AgentsMetricsMsg> ShaGetCombinedMessage(void* context) {
  boost::intrusive_ptr<ConfigApp> configApp;
  if (context != nullptr) configApp = *static_cast<boost::intrusive_ptr<ConfigApp>*>(context);
  auto msg = boost::make_shared<ostrad::xal::sha::AgentsMetricsMsg>();
  auto* status = msg->mutable_status();
  status->set_agent_type(2);
  status->set_state(1);
  auto* sub = status->add_sub_status();
  sub->set_name("havlo-cairndb-connection");
  sub->set_state(configApp && configApp->IsCairndbConnected() ? 1 : 2);
  msg->add_metric_kinds(1);
  msg->set_format_version(3);
  HAVLO_LOG(kLogDebug, "ShaGetCombinedMessage: %1", msg->ShortDebugString());
  return msg;
}

void StartHealthClient(xal::sha::ShaPmClient& client, boost::intrusive_ptr<ConfigApp>* configAppRef) {
  client.SetProcessName(kProcessName);
  client.Start();
  client.RegisterCombinedMessageMetricCollection("combined.message", ShaGetCombinedMessage, configAppRef, 20);
  client.StartMetricCollection();
  client.StartProcessHeartbeat(5, 30);
}

void StopHealthClient(xal::sha::ShaPmClient& client) {
  client.StopMetricCollection();
  client.UnregisterMetricCollectionAll();
  client.StopProcessHeartbeat();
  client.Stop();
}

}  // namespace Havlo
