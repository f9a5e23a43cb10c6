// Writes the seed inputs of every fuzz target: the valid messages, frames, files and objects of
// the tests and of the demo's desired state, in each target's input form.
//
//   fuzz_seeds <source dir> <output dir>     writes <output dir>/<target>/<name>
//
// scripts/fuzz merges what this writes into the corpora (tests/fuzz/corpus/<target>/).
#include <google/protobuf/reflection.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "link/KcpMessage.h"
#include "ostrad/xal/cairndb/wire.pb.h"
#include "ostrad/xal/lcp.pb.h"
#include "ostrad/xal/rpc.pb.h"
#include "platform/cairndb/Framing.h"
#include "platform/cairndb/ObjectRegistry.h"
#include "platform/cairndb/Requests.h"
#include "platform/rpc/Frame.h"
#include "runtime/Uuid.h"
#include "tools/cairndb-ctl/TransactionText.h"
#include "tools/cairndb/server/Journal.h"
#include "tools/cairndb/server/Store.h"
#include "tools/dpsim/Hex.h"
#include "tools/dpsim/IpDiscoveryModule.h"
#include "tools/dpsim/KcpKernelMessages.h"

namespace {

namespace fs = std::filesystem;
namespace pb = google::protobuf;
namespace db = ostrad::xal::cairndb;
namespace wire = ostrad::xal::cairndb::wire;
namespace dk = xal::dpsim::kcp;
namespace kcp = Havlo::kcp;
using xal::dpsim::Bytes;

constexpr const char* kVif = "11111111-2222-4333-8444-555555555555";
constexpr const char* kLsp = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
constexpr const char* kLocalSn = "5e1f0000-0000-4000-8000-000000000001";
constexpr const char* kPeerSn = "5e1f0000-0000-4000-8000-000000000002";

fs::path gOut;

void Write(const std::string& target, const std::string& name, const std::string& bytes) {
  const fs::path dir = gOut / target;
  fs::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary | std::ios::trunc) << bytes;
}
void Write(const std::string& target, const std::string& name, const Bytes& bytes) {
  Write(target, name, std::string(bytes.begin(), bytes.end()));
}

std::string Str(const Bytes& b) { return std::string(b.begin(), b.end()); }
Bytes H(const std::string& hex) { return *xal::dpsim::ParseHex(hex); }
std::string Be16(size_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }
std::string Be32(size_t v) { return Be16(v >> 16) + Be16(v & 0xffff); }
std::string Text16(const std::string& s) { return Be16(s.size()) + s; }
std::string Frame(const pb::Message& m) {
  std::string out;
  xal::cairndb::AppendFrame(m, out);
  return out;
}
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
std::string UuidBytes(const std::string& text) {
  db::UuidMsg id;
  Havlo::StringToUuidMsg(text, id);
  return id.SerializeAsString();
}

// ---- kernel messages, as the tests send them ----

dk::Mac M(uint8_t last) { return {0x00, 0x50, 0x56, 0x00, 0x00, last}; }

dk::VifEntry ConnectedVif(const std::string& vif, const std::string& port) {
  dk::DiscoveredBinding v4;
  v4.address = {10, 0, 0, 5};
  v4.mac = M(1);
  v4.vlan = 10;
  v4.method = 4;
  v4.timestamp = 1234567890123;
  dk::VifEntry e{vif, port, "hs-1", "", 1, 0, 0, {}};
  for (const Bytes& p : {dk::VifStatusProperty(1, M(1)), dk::VifMacProperty({M(2), M(3)}), dk::VifBindingsProperty({v4})})
    e.properties.insert(e.properties.end(), p.begin(), p.end());
  return e;
}

// The configuration channel's messages of the datapath, in the tests' forms.
std::map<std::string, Bytes> KernelMessages() {
  dk::VifEntry container{"cvif", "", "", kVif, 3, 0, 1, dk::VifStatusProperty(1, M(7))};
  dk::VifEntry gone{kVif, kLsp, "hs-1", "", 1, 0, 0, dk::VifStatusProperty(2, M(1))};
  return {
      {"open-ack", dk::SessionControl(kcp::kSessionOpenAck, 1)},
      {"full-sync-end", dk::SessionControl(kcp::kSessionFullSyncEnd, 1)},
      {"session-close", dk::SessionControl(4, 1)},
      {"init", dk::Init(10240)},
      {"dp-status-out-of-sync", dk::DpStatusNotification(1)},
      {"dp-status-sync", dk::DpStatusNotification(0)},
      {"port-out-of-sync", dk::PortPropertyOutOfSync(kVif)},
      {"pyxnic-out-of-sync", dk::PyxnicPropertyOutOfSync("pyxnic0")},
      {"travant-sync", dk::PortContainerTravantSync(kVif, 3)},
      {"vif-connect", dk::VifUpdate(kcp::kOpUpdate, {ConnectedVif(kVif, kLsp)})},
      {"vif-container", dk::VifUpdate(kcp::kOpUpdate, {container})},
      {"vif-disconnect", dk::VifUpdate(kcp::kOpDelete, {gone})},
      {"vif-full-sync", dk::VifUpdate(kcp::kOpFullSync, {ConnectedVif(kVif, kLsp), container})},
      {"uplinks", dk::UplinkUpdate(kcp::kOpUpdate, {{"p1", "s1", "c1", "a1"}, {"p2", "s2", "c2", "a2"}})},
      {"status-query", H("00 04 00 08 00 01 00 04")},
      {"header-only", H("00 03 00 04")},
  };
}

// A VIF Update split into pieces the way the datapath sends a long one: the first property's
// value cut across messages, every piece but the last with the more flag.
std::vector<Bytes> SplitVifUpdate() {
  dk::VifEntry e = ConnectedVif(kVif, kLsp);
  std::vector<dk::Mac> macs;
  for (uint8_t i = 0; i < 40; ++i) macs.push_back(M(i));
  e.properties = dk::VifMacProperty(macs);
  const Bytes whole = dk::VifUpdate(kcp::kOpUpdate, {e});
  const size_t valueAt = 227, value = whole.size() - valueAt;
  std::vector<Bytes> pieces;
  for (size_t at = 0; at < value; at += 100) {
    const size_t n = std::min<size_t>(100, value - at);
    Bytes p(whole.begin(), whole.begin() + valueAt);
    p.insert(p.end(), whole.begin() + valueAt + at, whole.begin() + valueAt + at + n);
    const bool more = at + n < value;
    p[4] = more ? kcp::kMoreFlag : 0;
    kcp::PutBe16(p.data() + 2, static_cast<uint16_t>(p.size()));
    kcp::PutBe16(p.data() + 7, static_cast<uint16_t>(p.size() - 5));
    kcp::PutBe16(p.data() + 221, static_cast<uint16_t>(p.size() - 10));
    kcp::PutBe16(p.data() + 225, static_cast<uint16_t>(n + 4));
    pieces.push_back(p);
  }
  return pieces;
}

// The message cut short at `size` bytes, its length field saying so: the fields behind the
// header then lie about what follows.
Bytes Truncated(const Bytes& m, size_t size) {
  Bytes t(m.begin(), m.begin() + static_cast<std::ptrdiff_t>(size));
  kcp::PutBe16(t.data() + 2, static_cast<uint16_t>(size));
  return t;
}

// The same with the first TLV's length cut to fit too (the TLV follows the flags byte of an
// Update, the header of any other message), so that only what lies inside the TLV lies.
Bytes TruncatedTlv(const Bytes& m, size_t size) {
  Bytes t = Truncated(m, size);
  const size_t tlv = kcp::GetBe16(t.data()) == kcp::kMsgUpdate ? 5 : 4;
  if (size >= tlv + 4) kcp::PutBe16(t.data() + tlv + 2, static_cast<uint16_t>(size - tlv));
  return t;
}

// Where messages are cut: inside the header fields, the first TLV and a VIF record.
constexpr size_t kCuts[] = {5, 6, 8, 9, 10, 12, 13, 14, 58, 221, 223, 225, 227};

void ChannelSeeds() {
  const auto messages = KernelMessages();
  std::string all;
  for (const auto& [name, m] : messages) {
    all += Str(m);
    Write("kcp_dump", name, m);
    for (char session : {'\x02', '\x03'}) Write("configapp_messages", name + "-" + std::to_string(session), session + Str(m));
    for (size_t cut : kCuts) {
      if (cut >= m.size()) continue;
      const std::pair<std::string, Bytes> forms[] = {{"-cut", Truncated(m, cut)}, {"-tlvcut", TruncatedTlv(m, cut)}};
      for (const auto& [form, t] : forms) {
        Write("kcp_dump", name + form + std::to_string(cut), t);
        Write("configapp_messages", name + form + std::to_string(cut), '\x03' + Str(t));
      }
    }
  }
  const std::string road = Str(messages.at("vif-connect")) + Str(messages.at("uplinks")) +
                           Str(messages.at("travant-sync")) + Str(messages.at("port-out-of-sync")) +
                           Str(messages.at("vif-disconnect"));
  Write("configapp_messages", "acked-road", '\x02' + road);
  Write("configapp_messages", "synced-road", '\x03' + road + Str(messages.at("dp-status-out-of-sync")));
  std::string split;
  for (const Bytes& p : SplitVifUpdate()) split += Str(p);
  Write("configapp_messages", "split-update", '\x03' + split);
  Write("kcp_dump", "split-piece", SplitVifUpdate().front());

  // The channel's own framing: the stream in whole reads, piece by piece and interrupted.
  Write("pyxlink_stream", "whole", std::string("\x00\x00\x00", 3) + all);
  Write("pyxlink_stream", "pieces", std::string("\x00\x07\x03", 3) + road);
  Write("pyxlink_stream", "small-buffer", std::string("\x02\x00\x00", 3) + road);
  Write("pyxlink_stream", "short-length", std::string("\x00\x00\x00", 3) + Str(messages.at("init")) + Str(H("00 01 00 02")));

  // The agent's own messages (the dump reads both directions).
  Write("kcp_dump", "session-open", H("00 05 00 0f 00 01 00 0b 01 00 00 00 07 28 00"));
  Bytes portList = H("00 02 00 69 00 00 03 00 64");
  portList.resize(105, 0);
  Write("kcp_dump", "port-list", portList);
}

void IpDiscoverySeeds() {
  db::DaVifMsg daVif;
  daVif.set_id(UuidBytes(kVif));
  auto* v4 = daVif.add_bindings();
  v4->mutable_ip()->set_ipv4(0x0A000005);
  v4->mutable_mac()->set_mac(0x005056000001);
  v4->set_address_family(4);
  auto* v6 = daVif.add_bindings();
  v6->mutable_ip()->set_ipv6(Str(H("fe 80 00 00 00 00 00 00 02 50 56 ff fe 00 00 02")));
  v6->mutable_mac()->set_mac(0x005056000002);
  v6->set_address_family(6);
  const std::string solicitation = Str(xal::dpsim::IpDiscoveryModule::Solicitation(kVif));
  Write("ipdisc_messages", "solicitation", Text16(daVif.SerializeAsString()) + solicitation);
  Write("ipdisc_messages", "unknown-vif", Text16(daVif.SerializeAsString()) +
                                              Str(xal::dpsim::IpDiscoveryModule::Solicitation("vif-9")));
  Write("ipdisc_messages", "no-davif", Text16("") + solicitation + Str(H("00 05 00 04")));
  const Bytes s = xal::dpsim::IpDiscoveryModule::Solicitation(kVif);
  for (size_t cut : {5, 6, 10, 40}) Write("ipdisc_messages", "cut" + std::to_string(cut), Text16(daVif.SerializeAsString()) + Str(Truncated(s, cut)));
}

void DhcpOptionSeeds() {
  struct Generic {
    uint8_t code;
    std::vector<std::string> values;
  };
  const std::vector<Generic> generic = {
      {26, {"1500"}}, {13, {"  512x"}}, {51, {"86400"}}, {19, {"1"}}, {46, {"257"}}, {1, {"255.255.255.0"}},
      {3, {"10.0.0.1", "10.0.0.2"}}, {117, {"1", "6"}}, {15, {"corp.lan"}}, {12, {std::string(255, 'h')}},
      {119, {"example.com", "a.example.com"}}, {119, {"com", "xcom"}}, {119, {"a.example.com", "b.example.com"}},
  };
  std::string all;
  for (size_t i = 0; i < generic.size(); ++i) {
    std::string rec = std::string(1, '\0') + static_cast<char>(generic[i].code) + static_cast<char>(generic[i].values.size());
    for (const auto& v : generic[i].values) rec += static_cast<char>(v.size()) + v;
    all += rec;
    Write("dhcp_options", "generic-" + std::to_string(i), rec);
  }
  const auto route = [](char kind, const std::string& subnet, const std::string& hop) {
    return std::string(1, kind) + static_cast<char>(subnet.size()) + subnet + static_cast<char>(hop.size()) + hop;
  };
  const std::string routes = route(1, "10.1.2.0/24", "192.168.1.1") + route(1, "0.0.0.0/0", "192.168.1.254") +
                             route(2, "10.1.2.3/23", "1.1.1.1");
  Write("dhcp_options", "routes", routes);
  Write("dhcp_options", "everything", all + routes);
}

void AgentLinkSeeds() {
  ostrad::xal::lcp::LcpDpMsg both;
  both.mutable_pathsonde_msg();
  both.mutable_livetrace_msg();
  const auto frame = [](const std::string& payload) {
    return std::string("\x00\x01", 2) + Be32(payload.size() + 6) + payload;
  };
  Write("agent_link", "both", frame(both.SerializeAsString()));
  Write("agent_link", "empty-then-short", frame("") + std::string("\x00\x01\x00\x00\x00\x00", 6) +
                                              std::string("\x00\x01\x00\x00\x00\x03", 6));
  Write("agent_link", "unparsable", frame(Str(H("0a 05 01"))));
}

void RpcSeeds() {
  ostrad::xal::rpc::FrameMsg f;
  f.set_kind(ostrad::xal::rpc::FrameMsg::REQUEST);
  f.set_call_id(1);
  f.set_service("ostrad.xal.rpc.DaemonHealth");
  f.set_method("Echo");
  ostrad::xal::rpc::HealthEchoRequestMsg req;
  req.set_requester("sha");
  f.set_payload(req.SerializeAsString());
  const std::string echo = xal::rpc::EncodeFrame(f);
  Write("rpc_frames", "echo", echo);
  f.set_call_id(2);
  f.set_method("Other");
  Write("rpc_frames", "echo-and-unknown-method", echo + xal::rpc::EncodeFrame(f));
  f.set_call_id(3);
  f.set_method("Echo");
  f.set_payload("\xff");
  Write("rpc_frames", "bad-request", xal::rpc::EncodeFrame(f));
}

void TextSeeds(const fs::path& source) {
  Write("config_file", "example", ReadFile(source / "examples/xal-havlo.xml"));
  Write("config_file", "plain", "<config><log><level>5</level></log></config>");
  Write("config_file", "comment",
        "<?xml version=\"1.0\"?>\n<!-- agent -->\n<config>\n<havlo><workGroup><ioThreads> 4 </ioThreads></workGroup>"
        "</havlo></config>\n");
  Write("config_file", "malformed", "<config><havlo></config>");

  Write("smartnic_settings", "card",
        "persona = 2\nhost_mgmt_ip = 169.254.10.1\nmgmt_ip = 169.254.10.2\n"
        "sn_uuid.169.254.10.2 = 6f2c1a9e-0000-4000-8000-000000000002\n"
        "host_uuid = 6f2c1a9e-0000-4000-8000-000000000001\npnic.pnic0 = sn-pnic0\npnic.pnic1=sn-pnic1\n");
  Write("smartnic_settings", "host", "  persona=1  # the host\n# persona = 3\n");
  Write("smartnic_settings", "bad", "persona = one\npersona\n");

  Write("host_command_json", "list",
        R"([{"Name":"pyxnic0","QSW Port":"10"},{"Name":"pyxnic1","QSW Port":"11","MTU":1500}])");
  Write("host_command_json", "ipv4",
        R"([{"IPv4 Address":"10.0.0.1"},{"IPv4 Address":"10.0.0.2","IPv4 Netmask":"255.255.255.0"}])");
  Write("host_command_json", "bad", R"([{"Name":7,"QSW Port":null},{"name":"x"}])");

  Write("uuid_text", "lower", "6f2c1a9e-0000-4000-8000-000000000002");
  Write("uuid_text", "upper", "AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA");
  Write("uuid_text", "message", UuidBytes(kLsp));

  db::SpanContextMsg span;
  span.set_trace_id_high(1);
  span.set_trace_id_low(2);
  span.set_span_id(3);
  span.set_parent_span_id(4);
  span.set_flags(1);
  span.add_baggage();
  Write("span_context", "context", std::string("\x03vif", 4) + span.SerializeAsString());
}

// ---- database objects ----

// Every field set once, every list with one element, nested messages to a small depth.
void Fill(pb::Message* m, int depth) {
  const pb::Descriptor* d = m->GetDescriptor();
  const pb::Reflection* r = m->GetReflection();
  for (int i = 0; i < d->field_count(); ++i) {
    const pb::FieldDescriptor* f = d->field(i);
    if (f->containing_oneof() && r->HasOneof(*m, f->containing_oneof())) continue;
    using T = pb::FieldDescriptor;
    switch (f->cpp_type()) {
      case T::CPPTYPE_MESSAGE:
        if (depth < 4) Fill(f->is_repeated() ? r->AddMessage(m, f) : r->MutableMessage(m, f), depth + 1);
        break;
      case T::CPPTYPE_STRING:
        f->is_repeated() ? r->AddString(m, f, "a") : r->SetString(m, f, "a");
        break;
      case T::CPPTYPE_BOOL:
        f->is_repeated() ? r->AddBool(m, f, true) : r->SetBool(m, f, true);
        break;
      case T::CPPTYPE_ENUM:
        f->is_repeated() ? r->AddEnum(m, f, f->enum_type()->value(0)) : r->SetEnum(m, f, f->enum_type()->value(0));
        break;
      case T::CPPTYPE_INT32: f->is_repeated() ? r->AddInt32(m, f, 1) : r->SetInt32(m, f, 1); break;
      case T::CPPTYPE_INT64: f->is_repeated() ? r->AddInt64(m, f, 1) : r->SetInt64(m, f, 1); break;
      case T::CPPTYPE_UINT32: f->is_repeated() ? r->AddUInt32(m, f, 1) : r->SetUInt32(m, f, 1); break;
      case T::CPPTYPE_UINT64: f->is_repeated() ? r->AddUInt64(m, f, 1) : r->SetUInt64(m, f, 1); break;
      case T::CPPTYPE_DOUBLE: f->is_repeated() ? r->AddDouble(m, f, 1) : r->SetDouble(m, f, 1); break;
      case T::CPPTYPE_FLOAT: f->is_repeated() ? r->AddFloat(m, f, 1) : r->SetFloat(m, f, 1); break;
    }
  }
}

using Transactions = std::vector<std::vector<db::ModifyRequestMsg>>;

// The demo's desired state, transaction by transaction.
Transactions DemoTransactions(const fs::path& source) {
  Transactions out;
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(source / "examples/desired")) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    std::vector<xal::cairndb::ctl::TextTransaction> parsed;
    std::string error;
    if (!xal::cairndb::ctl::ParseTransactions(ReadFile(f), 1, &parsed, &error)) {
      std::cerr << f << ": " << error << "\n";
      std::exit(1);
    }
    for (auto& t : parsed) out.push_back(std::move(t.requests));
  }
  return out;
}

// Sets the operation of one op field's value: an OpMsg, or a message with an `op` OpMsg.
void SetOp(pb::Message* value, db::OpMsg::Type op) {
  db::OpMsg* header = dynamic_cast<db::OpMsg*>(value);
  if (header == nullptr) {
    const pb::FieldDescriptor* f = value->GetDescriptor()->FindFieldByName("op");
    if (f == nullptr || f->cpp_type() != pb::FieldDescriptor::CPPTYPE_MESSAGE) return;
    header = dynamic_cast<db::OpMsg*>(value->GetReflection()->MutableMessage(value, f));
  }
  if (header != nullptr) header->set_op(op);
}

// A patch of the object's lists: one element operation `op` per list field.
std::optional<db::ModifyRequestMsg> ListPatch(const xal::cairndb::ObjectTypeInfo& t, const pb::Message& object,
                                              db::OpMsg::Type op) {
  auto ops = t.NewOp();
  const pb::Reflection* r = ops->GetReflection();
  bool any = false;
  for (int i = 0; i < t.op->field_count(); ++i) {
    const pb::FieldDescriptor* f = t.op->field(i);
    const pb::FieldDescriptor* g = t.object->FindFieldByName(f->name());
    if (f->name() == "op" || g == nullptr || !g->is_repeated() || !f->is_repeated() || t.IsKeyField(g)) continue;
    SetOp(r->AddMessage(ops.get(), f), op);
    any = true;
  }
  if (!any) return std::nullopt;
  return xal::cairndb::PatchRequest(*ops, object);
}

// Per object type: a filled object put, element operations on its lists (for the types that
// receive them), then the object deleted.
std::vector<Transactions> FilledObjectTransactions() {
  std::vector<Transactions> out;
  for (const auto* t : xal::cairndb::ObjectRegistry::Instance().All()) {
    auto object = t->NewObject();
    Fill(object.get(), 0);
    Transactions& tx = out.emplace_back();
    tx.push_back({xal::cairndb::PutRequest(*object)});
    if (t->elementUpdates) {
      for (db::OpMsg::Type op : {db::OpMsg::APPEND, db::OpMsg::REMOVE})
        if (auto patch = ListPatch(*t, *object, op)) tx.push_back({*patch});
    }
    tx.push_back({xal::cairndb::DeleteRequest(*object)});
  }
  return out;
}

// The monitor updates the server describes for each transaction.
std::vector<std::vector<db::MonitorUpdateMsg>> Updates(const Transactions& transactions) {
  xal::cairndb::server::Store store;
  std::vector<std::vector<db::MonitorUpdateMsg>> out;
  for (const auto& t : transactions) {
    xal::cairndb::server::Store::Requests requests;
    for (const auto& r : t) *requests.Add() = r;
    std::vector<xal::cairndb::server::Change> changes;
    auto& updates = out.emplace_back();  // empty for a transaction the store refuses
    if (!store.Apply(requests, &changes).ok()) continue;
    for (auto& c : changes) updates.push_back(c.update);
  }
  return out;
}

// cairndb_updates records: kind 0 update, 1 barrier, 2 backing update, 3 backing barrier, 5 up.
std::string UpdateRecords(const std::vector<std::vector<db::MonitorUpdateMsg>>& transactions, char updateKind) {
  std::string out(1, '\x05');
  for (const auto& t : transactions) {
    for (const auto& u : t) out += updateKind + Text16(u.SerializeAsString());
    out += static_cast<char>(updateKind + 1);
  }
  return out;
}

db::MonitorUpdateMsg BackingUpdate(const std::string& active, const std::string& standby, bool failover) {
  db::HostSwitchSmartnicBackingMsg b;
  b.set_host_switch_id("hs-1");
  Havlo::StringToUuidMsg(active, *b.mutable_active_smartnic_id());
  Havlo::StringToUuidMsg(standby, *b.mutable_standby_smartnic_id());
  Havlo::StringToUuidMsg(active, *b.mutable_current_active_smartnic_id());
  b.set_vdb_id(2);
  b.set_failover(failover);
  auto updates = Updates({{xal::cairndb::PutRequest(b)}});
  return updates.front().front();
}

void DatabaseSeeds(const fs::path& source) {
  const Transactions demo = DemoTransactions(source);
  const std::vector<Transactions> perType = FilledObjectTransactions();
  Transactions filled;
  for (const auto& t : perType) filled.insert(filled.end(), t.begin(), t.end());
  const auto demoUpdates = Updates(demo);

  // The agent's database client: decoders, caches and the config app.
  for (char persona : {'\0', '\1', '\2'}) {
    Write("cairndb_updates", std::string("demo-") + static_cast<char>('0' + persona), persona + UpdateRecords(demoUpdates, 0));
  }
  for (const auto& t : perType) {
    const auto updates = Updates(t);
    if (updates.empty() || updates.front().empty()) continue;
    for (char persona : {'\0', '\1', '\2'}) {
      Write("cairndb_updates",
            "type-" + std::to_string(updates.front().front().object_type()) + "-" + static_cast<char>('0' + persona),
            persona + UpdateRecords(updates, 0));
    }
  }
  Write("cairndb_updates", "card-backing",
        '\1' + UpdateRecords({{BackingUpdate(kLocalSn, kPeerSn, false)}, {BackingUpdate(kPeerSn, kLocalSn, true)}}, 2));

  // The client library: what the server sends after the hello (request ids 2 configure, 3
  // query, 4 echo).
  std::string server;
  wire::Frame reply;
  reply.set_request_id(2);
  reply.mutable_reply()->set_code(wire::OK);
  server += Frame(reply);
  for (const auto& t : demoUpdates) {
    for (const auto& u : t) {
      wire::Frame f;
      f.mutable_update()->set_monitor_id(101);
      f.mutable_update()->set_vdb_id(1);
      *f.mutable_update()->mutable_update() = u;
      server += Frame(f);
    }
    wire::Frame b;
    b.mutable_barrier()->set_monitor_id(101);
    b.mutable_barrier()->set_vdb_id(1);
    server += Frame(b);
  }
  wire::Frame query;
  query.set_request_id(3);
  query.mutable_reply()->set_code(wire::OK);
  auto* found = query.mutable_reply()->add_objects();
  found->set_object_type(24);
  found->set_object_body("\x0a\x04\x66\x75\x7a\x7a");
  wire::Frame echo;
  echo.set_request_id(4);
  echo.mutable_reply()->set_code(wire::OK);
  echo.mutable_reply()->set_echo_text("fuzz");
  Write("cairndb_client_wire", "demo", server + Frame(query) + Frame(echo));
  wire::Frame refused;
  refused.mutable_reply()->set_code(wire::RESOURCE_EXHAUSTED);
  refused.mutable_reply()->set_error("frame too large");
  Write("cairndb_client_wire", "refused", Frame(refused));

  // The server: a client's session.
  std::string client;
  uint64_t id = 1;
  wire::Frame hello;
  hello.set_request_id(id++);
  hello.mutable_hello()->set_client_name("havlo");
  hello.mutable_hello()->set_protocol_version(1);
  client += Frame(hello);
  wire::Frame vdb;
  vdb.set_request_id(id++);
  vdb.mutable_add_vdb()->set_vdb_id(2);
  client += Frame(vdb);
  wire::Frame monitor;
  monitor.set_request_id(id++);
  monitor.mutable_configure_monitor()->set_monitor_id(101);
  monitor.mutable_configure_monitor()->set_vdb_id(1);
  for (uint32_t type : {1u, 2u, 5u, 22u}) *monitor.mutable_configure_monitor()->add_add() = xal::cairndb::WholeTypeStatement(type, true);
  client += Frame(monitor);
  const std::string opening = client;
  for (const auto& t : demo) {
    wire::Frame m;
    m.set_request_id(id++);
    for (const auto& r : t) *m.mutable_modify()->add_requests() = r;
    client += Frame(m);
  }
  wire::Frame q;
  q.set_request_id(id++);
  q.mutable_query()->set_vdb_id(1);
  db::VifStateMsg key;
  key.set_id("vif-1");
  *q.mutable_query()->add_requests() = xal::cairndb::ObjectRequest(key, false);
  wire::Frame e;
  e.set_request_id(id++);
  e.mutable_echo()->set_text("havlo-exit");
  Write("cairndb_server_requests", "demo", client + Frame(q) + Frame(e));
  std::string filledSession = opening;
  for (const auto& t : filled) {
    wire::Frame m;
    m.set_request_id(id++);
    for (const auto& r : t) *m.mutable_modify()->add_requests() = r;
    filledSession += Frame(m);
  }
  Write("cairndb_server_requests", "every-type", filledSession);
  Write("cairndb_server_requests", "no-hello", Frame(q));

  // The journal of the demo, and of every type.
  const fs::path journal = gOut / "journal.tmp";
  for (const auto& [name, transactions] : {std::pair{"demo", demo}, std::pair{"every-type", filled}}) {
    std::vector<wire::JournalRecord> records;
    uint64_t tx = 0;
    for (const auto& t : transactions) {
      auto& r = records.emplace_back();
      r.set_transaction_id(++tx);
      if (tx == 1) r.add_added_vdbs(2);
      for (const auto& m : t) *r.add_requests() = m;
    }
    xal::cairndb::server::Journal j;
    if (!j.Rewrite(journal.string(), records).ok()) std::exit(1);
    Write("cairndb_journal", name, ReadFile(journal));
  }
  fs::remove(journal);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: fuzz_seeds <source dir> <output dir>\n";
    return 2;
  }
  const fs::path source = argv[1];
  gOut = argv[2];
  ChannelSeeds();
  IpDiscoverySeeds();
  DhcpOptionSeeds();
  AgentLinkSeeds();
  RpcSeeds();
  TextSeeds(source);
  DatabaseSeeds(source);
  return 0;
}
