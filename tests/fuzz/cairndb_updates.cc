// Database objects as the agent's database client receives them: monitor updates of every
// routed object type through the decoder routes (decoder frame, per-type decoders), the
// barriers that close transactions (clean-up, switch-port container revert) and hand them to
// the state caches and the config app (its converter, IP discovery and distributed DHCP, with
// its datapath session synced and one VIF connected), and on a SmartNIC card the backing
// monitor and failover acknowledgements.
//
// Input: byte 0 picks the persona (SmartNIC host, SmartNIC card, other host; its value / 3, when
// odd, runs the input at error level rather than trace); then records of
// a kind byte, a u16 length and that many bytes. Kinds: 0 an update of the main monitor (a
// serialised MonitorUpdateMsg), 1 its barrier, 2 an update of the card's backing monitor, 3
// its barrier, 4 the channel going down, 5 up. A main-monitor update whose object body the
// decoders may cut as received (SerialisesAs) must serialise back to that body, and an op body
// whose operation they read as received (ReceivedOperation) must parse to that operation, or it
// aborts.
#include <boost/make_shared.hpp>
#include <cstdlib>

#include <boost/property_tree/ptree.hpp>

#include "cairndb/CairndbClient.h"
#include "cairndb/decoder/DecoderFrame.h"
#include "platform/cairndb/ObjectRegistry.h"
#include "configapp/ConfigAppImpl.h"
#include "statecache/MsgDispatcher.h"
#include "statecache/StateCache.h"
#include "statecache/StateCacheConfigTable.h"
#include "statecache/StateCacheL2Table.h"
#include "statecache/StateCacheL3Table.h"
#include "tables/NodePersona.h"
#include "tests/fuzz/support/FuzzSupport.h"
#include "tools/dpsim/KcpKernelMessages.h"
#include "tests/support/configapp/ConfigAppImplTestPeer.h"

namespace {

constexpr const char* kLocalSn = "5e1f0000-0000-4000-8000-000000000001";
constexpr const char* kVif = "11111111-2222-4333-8444-555555555555";
constexpr const char* kLsp = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";

void Deliver(Havlo::ConfigAppImpl& app, const xal::dpsim::Bytes& msg) {
  Havlo::fuzz::HeapBytes block = Havlo::fuzz::HeapCopy(msg.data(), msg.size());
  app.OnMessage(block.get(), static_cast<int>(msg.size()));
}

// The config app as start-up builds it without a database connection, its session with the
// datapath synced and one VIF of port kLsp connected.
boost::intrusive_ptr<Havlo::ConfigAppImpl> StartedConfigApp(Havlo::StateCacheConfigTable* table,
                                                           const boost::intrusive_ptr<Havlo::MsgDispatcher>& d) {
  using namespace Havlo;
  namespace dk = xal::dpsim::kcp;
  boost::intrusive_ptr<ConfigAppImpl> app(new ConfigAppImpl(table, d, ConfigAppDatabase(), nullptr));
  ConfigAppImplTestPeer(*app).SetSender([](const unsigned char* m) { std::free(const_cast<unsigned char*>(m)); });
  boost::property_tree::ptree config;
  config.put("pyxlink.path", "fuzz_cfg");
  app->Start(config);
  app->OnLinkStatus(nullptr, DataplaneLink::kLinkUp);
  ConfigAppImplTestPeer(*app).GetIpDiscovery()->OnLinkStatus(nullptr, DataplaneLink::kLinkUp);
  Deliver(*app, dk::SessionControl(kcp::kSessionOpenAck, ConfigAppImpl::vifSessionId.load()));
  Deliver(*app, dk::SessionControl(kcp::kSessionFullSyncEnd, ConfigAppImpl::vifSessionId.load()));
  dk::VifEntry vif;
  vif.vifId = kVif;
  vif.portId = kLsp;
  vif.switchId = "hs-1";
  vif.properties = dk::VifStatusProperty(1, {0x00, 0x50, 0x56, 0x00, 0x00, 0x01});
  Deliver(*app, dk::VifUpdate(kcp::kOpUpdate, {vif}));
  return app;
}

// An op body whose operation the decoders read as received must give the parsed operation.
void CheckOperationAsReceived(const xal::cairndb::ObjectTypeInfo& type, const std::string& opBody) {
  if (type.op == nullptr) return;
  const Havlo::fuzz::HeapBytes block = Havlo::fuzz::HeapCopy(reinterpret_cast<const uint8_t*>(opBody.data()), opBody.size());
  const std::string_view body(reinterpret_cast<const char*>(block.get()), opBody.size());
  uint32_t operation = 0;
  if (!Havlo::ReceivedOperation(*type.op, body, operation)) return;
  const auto op = type.NewOp();
  (void)op->ParsePartialFromArray(body.data(), static_cast<int>(body.size()));
  const auto* header = op->GetDescriptor()->FindFieldByNumber(1);
  const auto& opMsg = static_cast<const ostrad::xal::cairndb::OpMsg&>(op->GetReflection()->GetMessage(*op, header));
  if (static_cast<uint32_t>(opMsg.op()) != operation) std::abort();
}

// The tenant texts the decoders cut from a body as received must be those of the parsed object.
void CheckTenantAsReceived(const google::protobuf::Message& object, std::string_view body) {
  namespace db = ostrad::xal::cairndb;
  const auto* field = object.GetDescriptor()->FindFieldByName("tenant_context");
  if (field == nullptr || field->is_repeated() || field->message_type() != db::TenantContextMsg::descriptor()) return;
  const Havlo::FieldSlices fields(*object.GetDescriptor(), body);
  std::string_view tenantBytes;
  if (!fields.Cut()) std::abort();
  const bool present = fields.MessageOf(field->number(), tenantBytes);
  if (present != object.GetReflection()->HasField(object, field)) std::abort();
  if (!present) return;
  const auto& tenant = static_cast<const db::TenantContextMsg&>(object.GetReflection()->GetMessage(object, field));
  const Havlo::FieldSlices texts(*db::TenantContextMsg::descriptor(), tenantBytes);
  const struct {
    int number;
    const std::string& parsed;
  } expected[] = {{db::TenantContextMsg::kOrgFieldNumber, tenant.org()},
                  {db::TenantContextMsg::kProjectFieldNumber, tenant.project()},
                  {db::TenantContextMsg::kVpcFieldNumber, tenant.vpc()}};
  for (const auto& e : expected) {
    std::string_view text;
    (void)texts.MessageOf(e.number, text);
    if (!texts.Cut() || text != e.parsed) std::abort();
  }
}

// A body that the decoders may cut as received must be what its object serialises to.
void CheckBodyAsReceived(const ostrad::xal::cairndb::MonitorUpdateMsg& update) {
  const xal::cairndb::ObjectTypeInfo* type = xal::cairndb::ObjectRegistry::Instance().Find(update.object_type());
  if (type == nullptr) return;
  CheckOperationAsReceived(*type, update.op_body());
  if (!update.has_object_body()) return;
  const Havlo::fuzz::HeapBytes block = Havlo::fuzz::HeapCopy(reinterpret_cast<const uint8_t*>(update.object_body().data()), update.object_body().size());
  const std::string_view body(reinterpret_cast<const char*>(block.get()), update.object_body().size());
  if (!Havlo::SerialisesAs(*type->object, body)) return;
  const auto object = type->NewObject();
  if (!object->ParsePartialFromArray(body.data(), static_cast<int>(body.size())) ||
      object->SerializePartialAsString() != body) {
    std::abort();
  }
  CheckTenantAsReceived(*object, body);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Havlo::fuzz::FuzzInit({.threads = true, .tracer = true});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace Havlo;
  namespace db = ostrad::xal::cairndb;
  fuzz::InputReader in(data, size);
  static constexpr int32_t kPersonas[] = {kPersonaSmartnicHost, kPersonaSmartnic, kPersonaOther};
  CairndbClientSettings settings;
  const uint8_t first = in.U8();
  settings.persona = kPersonas[first % 3];
  // Below info level the decoders may take their unparsed ways.
  const int32_t level = Logger::logLevel.exchange((first / 3) % 2 != 0 ? kLogError : Logger::logLevel.load());
  settings.hostMgmtIp = "127.0.0.1";
  settings.smartnicUuid = kLocalSn;
  auto queue = boost::make_shared<DispatchQueue>(DispatchQueue::kUnlimited, false, false);
  StateCache caches;
  boost::intrusive_ptr<MsgDispatcher> dispatcher(new MsgDispatcher(queue));
  dispatcher->RegisterComponent(CONFIGCACHE, boost::intrusive_ptr<Component>(caches.GetConfigTable()));
  dispatcher->RegisterComponent(L2CACHE, boost::intrusive_ptr<Component>(caches.GetL2Table()));
  dispatcher->RegisterComponent(L3CACHE, boost::intrusive_ptr<Component>(caches.GetL3Table()));
  const boost::intrusive_ptr<ConfigAppImpl> app = StartedConfigApp(caches.GetConfigTable(), dispatcher);
  boost::intrusive_ptr<CairndbClient> client(new CairndbClient(queue, settings, nullptr));
  client->SetProcessExit([](int) {});
  client->SetRuntimeStateSources(
      RuntimeEntriesOf<StateCacheEntry>(boost::intrusive_ptr<StateCacheConfigTable>(caches.GetConfigTable())),
      RuntimeEntriesOf<L2StateCacheEntry>(boost::intrusive_ptr<StateCacheL2Table>(caches.GetL2Table())));
  // The transactions reach the caches as the dispatcher's loop would hand them over.
  const auto dispatch = [&] {
    while (queue->Size() != 0) {
      std::unique_ptr<DispatchQueueItem> item(queue->Pop());
      if (!item) break;
      dispatcher->Dispatch(*item);
    }
  };
  while (!in.Empty()) {
    const uint8_t kind = in.U8() % 6;
    db::MonitorUpdateMsg update;
    if (kind == 0 || kind == 2) (void)update.ParseFromString(in.Text16());
    switch (kind) {
      case 0:
        CheckBodyAsReceived(update);
        client->MonitorUpdateCB(update);
        break;
      case 1: client->MonitorBarrierCB(); break;
      case 2: client->HvxioSmartnicMonitorUpdateCB(update); break;
      case 3: client->HvxioSmartnicMonitorBarrierCB(); break;
      default: client->ChannelStatusChangeCB(kind == 5); break;
    }
    dispatch();
  }
  app->Stop();
  Logger::logLevel.store(level);
  return 0;
}
