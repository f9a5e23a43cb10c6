// The SmartNIC state commands: demultiplexer nodes, the multiplexer's merged runtime rows, the
// host-switch backing table and the barrier tracker, through the database client's queries.
#include <memory>

#include "cairndb/CairndbClient.h"
#include "cli/CliCommandTable.h"
#include "cli/CliDumps.h"
#include "cli/CliJson.h"
#include "cli/CliServerImpl.h"
#include "ostrad/xal/cairndb.pb.h"
#include "runtime/Logger.h"
#include "runtime/Uuid.h"
#include "smartnic/DemuxNode.h"
#include "smartnic/FanoutRows.h"
#include "tables/NameTables.h"

namespace Havlo {

namespace cdb = ostrad::xal::cairndb;

namespace {

// Each handler receives the CliServerImpl as its context, takes the database client from it, runs
// a client query into a local result and replies with a JSON array through the server. Without a
// client the query is skipped and the array is empty; an unknown node type or an id that is not
// found ends the same way, not in an error reply. The lookups by id and by type turn a raw
// DemuxNode into text with PrintDemuxNode, which renders ids and keys by node type, and
// NodeInfoJson picks how much of it is shown.
CliServerImpl& Server(void* context) { return *static_cast<CliServerImpl*>(context); }

// The types whose ids are readable text already. The ids of the other types are taken as UUID
// bytes, both when IdText prints them and when HandleDemuxById builds its lookup key, so a type
// with text ids has to be listed here for both directions to agree.
bool TextIdType(int32_t type) { return type == NODE_HOST_SWITCH || type == NODE_DA_VIF || type == NODE_VTEP_GROUP; }

std::string IdText(int32_t type, const std::string& id) { return TextIdType(type) ? id : UuidBytesToString(id); }

// Picks the protobuf class that a node's bytes are parsed with. NODE_HOST_SWITCH has no row
// because MessageText returns its message before asking. A new node type needs a row here, or its
// message prints as an empty string with an error in the log.
std::unique_ptr<google::protobuf::Message> MessageOfNodeType(int32_t type) {
  switch (type) {
    case NODE_LOG_SWITCH_CONFIG: return std::make_unique<cdb::LogSwitchConfigMsg>();
    case NODE_LOG_SWITCH_PORT_CONFIG: return std::make_unique<cdb::LogSwitchPortConfigMsg>();
    case NODE_TRANSPORT_NODE_CONFIG: return std::make_unique<cdb::TransportNodeConfigMsg>();
    case NODE_DA_VIF: return std::make_unique<cdb::DaVifMsg>();
    case NODE_VTEP_GROUP: return std::make_unique<cdb::VtepGroupMsg>();
    case NODE_LOG_SWITCH_FIB: return std::make_unique<cdb::LogSwitchFibMsg>();
    case NODE_ROUTING_DOMAIN_FIB: return std::make_unique<cdb::RoutingDomainFibMsg>();
    case NODE_LOG_ROUTER_CONFIG: return std::make_unique<cdb::LogRouterConfigMsg>();
    case NODE_LOG_ROUTER_PORT_CONFIG: return std::make_unique<cdb::LogRouterPortConfigMsg>();
    case NODE_FIB: return std::make_unique<cdb::FibMsg>();
    case NODE_ARP_TABLE_CONFIG: return std::make_unique<cdb::ArpTableConfigMsg>();
    case NODE_MULTICAST_STATIC_ROUTE: return std::make_unique<cdb::MulticastStaticRouteMsg>();
    case NODE_MULTICAST_CONFIG: return std::make_unique<cdb::MulticastConfigMsg>();
    case NODE_LOG_ROUTER_PORT_FIB_DAD_STATE: return std::make_unique<cdb::LogRouterPortFibDadStateMsg>();
    case NODE_PREFIX_LIST: return std::make_unique<cdb::PrefixListMsg>();
    case NODE_DAD_PROFILE_CONFIG: return std::make_unique<cdb::DadProfileConfigMsg>();
    case NODE_NDRA_PROFILE_CONFIG: return std::make_unique<cdb::NdraProfileConfigMsg>();
    case NODE_ENTITY_GROUP_RELATION: return std::make_unique<cdb::EntityGroupRelationMsg>();
    case NODE_NSG_MEMBERSHIP_STATUS: return std::make_unique<cdb::NsgMembershipStatusMsg>();
    case NODE_LOG_ROUTER_PORT_DAD_REQUEST: return std::make_unique<cdb::LogRouterPortDadRequestMsg>();
    default: return nullptr;
  }
}

std::string MessageText(const DemuxNode& node) {
  if (node.type == NODE_HOST_SWITCH) return node.message;
  std::unique_ptr<google::protobuf::Message> message = MessageOfNodeType(node.type);
  if (!message) {
    HAVLO_LOG(kLogError, "Failed to get debug message with invalid type: %1", static_cast<int>(node.type));
    return std::string();
  }
  message->ParseFromString(node.message);
  return message->DebugString();
}

// "<TYPE, <id1,id2>> " per type with at least one id.
std::string LinksText(const DemuxTypeIdMap& links, const std::function<std::string(int32_t, const std::string&)>& text) {
  std::string out;
  for (const auto& [type, ids] : links) {
    // A type with no ids is left out, which also guarantees that group ends in a comma for
    // pop_back to remove below: ids a and b give "a,b," and then "a,b".
    if (ids.empty()) continue;
    std::string group;
    for (const std::string& id : ids) group += text(type, id) + ",";
    group.pop_back();
    out.append("<").append(NodeTypeName(type)).append(", <").append(group).append(">> ");
  }
  return out;
}

// The node's own type decides the form of a parent key, not the parent's type. A transport node
// yields an empty text without a log line, host switches and VIFs have text keys, and the other
// types from 1 to 21 print as UUIDs. The rest are logged and yield an empty text.
std::string ParentKeyText(int32_t ownType, const std::string& key) {
  if (ownType == NODE_TRANSPORT_NODE_CONFIG) return std::string();
  if (ownType == NODE_HOST_SWITCH || ownType == NODE_DA_VIF) return key;
  if (ownType >= 1 && ownType <= 21) return UuidBytesToString(key);
  HAVLO_LOG(kLogError, "Failed to get pkey with invalid type: %1", ownType);
  return std::string();
}

std::string ChildKeyText(int32_t ownType, int32_t childType, const std::string& key) {
  switch (ownType) {
    case NODE_TRANSPORT_NODE_CONFIG: return key;
    // The one own type whose answer depends on the child: a logical switch port has text keys for
    // its VIFs and UUID bytes for its other children.
    case NODE_LOG_SWITCH_PORT_CONFIG: return childType == NODE_DA_VIF ? key : UuidBytesToString(key);
    case NODE_LOG_SWITCH_CONFIG:
    case NODE_HOST_SWITCH:
    case NODE_LOG_ROUTER_CONFIG:
    case NODE_LOG_ROUTER_PORT_CONFIG: return UuidBytesToString(key);
    default: break;
  }
  // Both branches yield an empty text; the range decides just the log line. A type from 1 to 21 is
  // a known one without child keys, while another number is reported as invalid.
  if (ownType >= 1 && ownType <= 21) {
    HAVLO_LOG(kLogError, "Ckey shouldn't exist for type: %1", ownType);
  } else {
    HAVLO_LOG(kLogError, "Failed to get ckey with invalid type: %1", ownType);
  }
  return std::string();
}

}  // namespace

// Renders a node into the all-text form that the replies use. typeName is copied into Type as the
// caller gave it, so the reply shows the name from the command, while node.type drives the
// rendering of the ids, the message and the keys.
DemuxNodeInfo PrintDemuxNode(const DemuxNode& node, const std::string& typeName) {
  DemuxNodeInfo info;
  info.ID = IdText(node.type, node.id);
  info.Type = typeName;
  info.Version = std::to_string(node.version);
  for (const auto& [vdb, reasons] : node.vdbs) info.VDB += std::to_string(vdb);
  info.Message = MessageText(node);
  HAVLO_LOG(kLogDebug, "Get demux node with message %1.", Outside(info.Message));
  info.Parents = LinksText(node.parents, IdText);
  HAVLO_LOG(kLogDebug, "Get demux node with parents %1.", Outside(info.Parents));
  info.Children = LinksText(node.children, IdText);
  HAVLO_LOG(kLogDebug, "Get demux node with children %1.", Outside(info.Children));
  for (const auto& [type, key] : node.pkeys)
    info.ParentsKey.append("<").append(NodeTypeName(type)).append(", ").append(ParentKeyText(node.type, key)).append("> ");
  HAVLO_LOG(kLogDebug, "Get demux node with parents key %1.", Outside(info.ParentsKey));
  // LinksText passes on the child's type and the key, so the lambda adds the node's own type, by
  // which ChildKeyText decides first.
  info.ChildrenKey = LinksText(node.ckeys, [&node](int32_t childType, const std::string& key) {
    return ChildKeyText(node.type, childType, key);
  });
  HAVLO_LOG(kLogDebug, "Get demux node with childrenKey %1.", Outside(info.ChildrenKey));
  return info;
}

namespace {

Json NodeInfoJson(const DemuxNodeInfo& info, bool full) {
  Json o = Json::Object();
  o.Put("ID", info.ID).Put("Type", info.Type).Put("VDB", info.VDB).Put("Version", info.Version);
  if (full) {
    o.Put("Message", info.Message)
        .Put("Parents", info.Parents)
        .Put("Children", info.Children)
        .Put("ParentsKey", info.ParentsKey)
        .Put("ChildrenKey", info.ChildrenKey);
  }
  return o;
}

// The node type named by a command argument, or 0 (logged).
int32_t NodeTypeArgument(const std::string& name) {
  // Zero stands for an unknown name, and both callers test for it before they query, then reply
  // with an empty array.
  const int32_t type = NodeTypeByName(name);
  if (type == 0) {
    HAVLO_LOG(kLogInfo, "Failed to find demux node type by cli type %1.", Outside(name));
  }
  return type;
}

// Takes the query as a pointer to a const member function, so the commands for merged config rows
// and merged L2 rows share one body and one row layout.
void ReplyMux(Unixctl::Connection* conn, void* context, void (CairndbClient::*query)(std::list<MuxInfo>&) const) {
  std::list<MuxInfo> rows;
  if (const auto& client = Server(context).GetClient()) ((*client).*query)(rows);
  const Json out = ObjectArray(rows, [](Json& o, const MuxInfo& r) {
    o.Put("ID", r.id).Put("Type", r.type).Put("VDB", r.vdb).Put("Version", r.version).Put("Message", r.message);
  });
  Server(context).Reply(conn, out.Text());
}

}  // namespace

void HandleDemuxById(Unixctl::Connection* conn, int, const char* argv[], void* context) {
  HAVLO_LOG(kLogDebug, "CliServer: GetSmartNICDemuxByID");
  const std::string idText = argv[1];
  const std::string name = argv[2];
  Json out = Json::Array();
  const int32_t type = NodeTypeArgument(name);
  const auto& client = Server(context).GetClient();
  if (type != 0 && client) {
    std::string key = idText;
    // Builds the key in the form the client looks up: a text id is used as typed, while a UUID is
    // parsed into a UuidMsg and serialized to bytes, the reverse of what IdText does for printing.
    if (!TextIdType(type)) {
      cdb::UuidMsg id;
      StringToUuidMsg(idText, id);
      key = id.SerializeAsString();
    }
    DemuxNode node;
    client->GetDemuxNodeById(key, static_cast<uint32_t>(type), node);
    // The query reports through the node it is given: a type of NODE_NONE is taken as not found,
    // and the array stays empty.
    if (node.type != NODE_NONE) out.Add(NodeInfoJson(PrintDemuxNode(node, name), true));
  }
  Server(context).Reply(conn, out.Text());
}

void HandleDemuxByType(Unixctl::Connection* conn, int, const char* argv[], void* context) {
  const std::string name = argv[1];
  HAVLO_LOG(kLogDebug, "CliServer: GetSmartNICDemuxByType %1", Outside(name));
  Json out = Json::Array();
  const int32_t type = NodeTypeArgument(name);
  const auto& client = Server(context).GetClient();
  if (type != 0 && client) {
    std::list<DemuxNode> nodes;
    client->GetDemuxNodeByType(type, nodes);
    out = ArrayOf(nodes, [&name](const DemuxNode& node) { return NodeInfoJson(PrintDemuxNode(node, name), true); });
  }
  Server(context).Reply(conn, out.Text());
}

void HandleDemuxInfo(Unixctl::Connection* conn, int, const char*[], void* context) {
  std::list<DemuxNodeInfo> nodes;
  // GetAllDemuxNodes hands back nodes already in text form, so PrintDemuxNode is not called here.
  if (const auto& client = Server(context).GetClient()) client->GetAllDemuxNodes(nodes);
  const Json out = ArrayOf(nodes, [](const DemuxNodeInfo& info) { return NodeInfoJson(info, false); });
  Server(context).Reply(conn, out.Text());
}

void HandleMuxConfig(Unixctl::Connection* conn, int, const char*[], void* context) {
  ReplyMux(conn, context, &CairndbClient::GetMuxConfigInfoList);
}

void HandleMuxL2(Unixctl::Connection* conn, int, const char*[], void* context) {
  ReplyMux(conn, context, &CairndbClient::GetMuxL2InfoList);
}

void HandleMuxGlobalVtep(Unixctl::Connection* conn, int, const char*[], void* context) {
  std::list<std::string> rows;
  if (const auto& client = Server(context).GetClient()) client->GetMuxGlobalVtepList(rows);
  // Each entry becomes an object with a single VTEP key, so this reply too is an array of objects.
  const Json out = ObjectArray(rows, [](Json& o, const std::string& vtep) { o.Put("VTEP", vtep); });
  Server(context).Reply(conn, out.Text());
}

void HandleHostSwitchMapping(Unixctl::Connection* conn, int, const char*[], void* context) {
  std::list<HostSwitchMappingRow> rows;
  if (const auto& client = Server(context).GetClient()) client->GetHostSwitchMappingTable(rows);
  const Json out = ObjectArray(rows, [](Json& o, const HostSwitchMappingRow& r) {
    o.Put("HostSwitch", r.hostSwitch)
        .Put("Active", r.active)
        .Put("Standby", r.standby)
        .Put("CurrentActive", r.currentActive)
        .Put("VDB", r.vdb)
        .Put("Version", r.version);
  });
  Server(context).Reply(conn, out.Text());
}

void HandleRtf(Unixctl::Connection* conn, int, const char*[], void* context) {
  std::list<RtfTableRow> rows;
  if (const auto& client = Server(context).GetClient()) client->GetRtfTable(rows);
  const Json out = ObjectArray(rows, [](Json& o, const RtfTableRow& r) {
    o.Put("TableType", r.tableType)
        .Put("BarrierNumber", r.barrierNumber)
        .Put("VerticalId", r.verticalId)
        .Put("ComponentId", r.componentId)
        .Put("VdbId", r.vdbId)
        .Put("RuntimeErrorMsg", r.runtimeErrorMsg);
  });
  Server(context).Reply(conn, out.Text());
}

}  // namespace Havlo
