// Writes the seed inputs of every fuzz target: the valid messages, frames, files and objects of
// the tests and of the demo's desired state, in each target's input form.
//
//   fuzz_seeds <source dir> <output dir>     writes <output dir>/<target>/<name>
//
// scripts/fuzz merges what this writes into the corpora (tests/fuzz/corpus/<target>/).
#include <google/protobuf/reflection.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cairndb/decoder/ConfigTypes.h"
#include "lbapp/LbAppImpl.h"
#include "link/KcpMessage.h"
#include "ostrad/xal/cairndb/wire.pb.h"
#include "ostrad/xal/lcp.pb.h"
#include "ostrad/xal/lcp/container.pb.h"
#include "ostrad/xal/lcp/idps.pb.h"
#include "ostrad/xal/pathsonde.pb.h"
#include "ostrad/xal/rpc.pb.h"
#include "platform/cairndb/Framing.h"
#include "platform/hkf/HkfApi.h"
#include "platform/kdev/DeviceWire.h"
#include "platform/pelqfw/FwDeviceWire.h"
#include "platform/pelqfw/PelqDevice.h"
#include "platform/cairndb/ObjectRegistry.h"
#include "platform/cairndb/Requests.h"
#include "platform/rpc/Frame.h"
#include "runtime/Uuid.h"
#include "tools/cairndb-ctl/TransactionText.h"
#include "tools/cairndb/server/Journal.h"
#include "tools/cairndb/server/Store.h"
#include "tests/support/dfw/AlarmBodies.h"
#include "tests/support/dfw/FirewallRecords.h"
#include "tests/support/ids/TarArchive.h"
#include "tests/trace/TraceFixture.h"
#include "tools/dpsim/Hex.h"
#include "tools/dpsim/Hlx7Module.h"
#include "tools/dpsim/IpDiscoveryModule.h"
#include "tools/dpsim/KcpKernelMessages.h"
#include "tools/dpsim/QrtModule.h"
#include "tools/dpsim/LivetraceModule.h"
#include "tools/dpsim/PelqKernelMessages.h"

namespace {

namespace fs = std::filesystem;
namespace pb = google::protobuf;
namespace db = ostrad::xal::cairndb;
namespace wire = ostrad::xal::cairndb::wire;
namespace dk = xal::dpsim::kcp;
namespace kcp = Havlo::kcp;
using xal::dpsim::Bytes;

// Used as the VIF id across the channel and discovery seeds, so a disconnect, an out-of-sync
// notice or a solicitation refers to the same VIF that vif-connect brought up. If one of them used
// another id, the later messages of a sequence would speak of a VIF the target never saw.
constexpr const char* kVif = "11111111-2222-4333-8444-555555555555";
constexpr const char* kLsp = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
// The two ids are swapped between the two updates of the card-backing seed: first this one is
// active with the other on standby, then the reverse with the failover flag set.
constexpr const char* kLocalSn = "5e1f0000-0000-4000-8000-000000000001";
constexpr const char* kPeerSn = "5e1f0000-0000-4000-8000-000000000002";

// Set once by main before the first seed function runs. Write builds each path from it, and
// DatabaseSeeds also keeps its temporary journal directly under it.
fs::path gOut;

// Target and name together form the file's path and the file is truncated on opening, so a second
// call with the same pair replaces the first seed. Names therefore have to be unique within a
// target, which is why the loops below put an index, a type or a cut size into them.
void Write(const std::string& target, const std::string& name, const std::string& bytes) {
  const fs::path dir = gOut / target;
  fs::create_directories(dir);
  // Binary mode keeps bytes such as 0x0a as they are on platforms that translate line ends; the
  // seeds are mostly raw protocol bytes.
  std::ofstream(dir / name, std::ios::binary | std::ios::trunc) << bytes;
}
void Write(const std::string& target, const std::string& name, const Bytes& bytes) {
  Write(target, name, std::string(bytes.begin(), bytes.end()));
}

std::string Str(const Bytes& b) { return std::string(b.begin(), b.end()); }
// The parse result is dereferenced at once, so the argument has to be well-formed hex. Every
// caller here passes a literal.
Bytes H(const std::string& hex) { return *xal::dpsim::ParseHex(hex); }
// Keeps the low 16 bits, high byte first: 0x1234 becomes 12 34, and 0x11234 gives the same two
// bytes. Callers that use it as a length prefix must stay below 65536.
std::string Be16(size_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }
// Splits the value into two halves and reuses Be16: 0x0A000005 becomes 0a 00 from the upper half
// and 00 05 from the lower. Bits above the 32nd are dropped.
std::string Be32(size_t v) { return Be16(v >> 16) + Be16(v & 0xffff); }
// The prefix counts the text alone and not its own two bytes, so an empty text is 00 00. A text of
// 65536 bytes or more would get a prefix that no longer matches what follows.
std::string Text16(const std::string& s) { return Be16(s.size()) + s; }
std::string Frame(const pb::Message& m) {
  std::string out;
  xal::cairndb::AppendFrame(m, out);
  return out;
}
// A file that cannot be opened yields an empty string and no error. LattixSeeds depends on this to
// tell that its example is absent.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
void UuidMsgOf(const std::string& text, db::UuidMsg* out) { Havlo::StringToUuidMsg(text, *out); }
// Gives the serialized UuidMsg, not the text form. This is the form the update records carry as
// the id of objects keyed by a UUID; the VTEP groups are the exception and use a decimal label.
std::string UuidBytes(const std::string& text) {
  db::UuidMsg id;
  Havlo::StringToUuidMsg(text, id);
  return id.SerializeAsString();
}

// ---- kernel messages, as the tests send them ----

dk::Mac M(uint8_t last) { return {0x00, 0x50, 0x56, 0x00, 0x00, last}; }

// The entry is built with empty properties first, then the status, MAC and binding properties are
// appended one behind the other, because the entry holds them as one run of encoded bytes. MAC
// M(1) appears in both the status and the binding, while the MAC property lists M(2) and M(3).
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
  // Its fourth text is kVif, so this entry refers to the VIF of vif-connect; vif-full-sync sends
  // the two together. It has no port and no host switch name of its own.
  dk::VifEntry container{"cvif", "", "", kVif, 3, 0, 1, dk::VifStatusProperty(1, M(7))};
  dk::VifEntry gone{kVif, kLsp, "hs-1", "", 1, 0, 0, dk::VifStatusProperty(2, M(1))};
  // The keys become seed names and ChannelSeeds looks some of them up with at(), which throws on a
  // missing key, so renaming one means changing both places. Being a map, it is walked in
  // alphabetical order and not in the order a session would send. The last two entries are written
  // by hand: type 4 with one TLV that has no value, and type 3 with nothing behind the four header
  // bytes.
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
  // Starts from the ordinary connected entry and replaces its properties with a single long MAC
  // property, so that the entry ends in one value that can be cut anywhere.
  dk::VifEntry e = ConnectedVif(kVif, kLsp);
  std::vector<dk::Mac> macs;
  // Forty addresses of six bytes are 240 bytes, more than the 100 a piece carries below, so the
  // result spans several pieces.
  for (uint8_t i = 0; i < 40; ++i) macs.push_back(M(i));
  e.properties = dk::VifMacProperty(macs);
  const Bytes whole = dk::VifUpdate(kcp::kOpUpdate, {e});
  // 227 is the offset of the first property's value: everything before it is message header,
  // flags, TLV header, VIF record and property header. A change to the record's layout moves this
  // offset, the ones patched below and those in kCuts together.
  const size_t valueAt = 227, value = whole.size() - valueAt;
  std::vector<Bytes> pieces;
  // Each round takes the next 100 bytes of the value, or what is left. A value of 240 bytes would
  // give pieces of 100, 100 and 40.
  for (size_t at = 0; at < value; at += 100) {
    const size_t n = std::min<size_t>(100, value - at);
    // Every piece repeats the complete 227-byte lead, so each is a message in its own right and
    // differs from its neighbours in the slice of the value, the flag and the lengths.
    Bytes p(whole.begin(), whole.begin() + valueAt);
    p.insert(p.end(), whole.begin() + valueAt + at, whole.begin() + valueAt + at + n);
    const bool more = at + n < value;
    // The byte behind the four-byte header is the flags byte of an Update. It must be cleared on
    // the last piece, since a set flag there would announce a continuation that never arrives.
    p[4] = more ? kcp::kMoreFlag : 0;
    // The four nested lengths were copied from the whole message and have to be rewritten from the
    // outside in. For a piece with 100 value bytes the size is 327, so offset 2 gets 327, offset 7
    // gets 322 (from offset 5 on), offset 221 gets 317 (from offset 10 on) and offset 225 gets
    // 104, the slice plus its own four-byte header.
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
  // The size must be at least 4, so that the length field at offset 2 exists, and at most the
  // message's own size, because the copy runs that far. Callers check this or pass a size derived
  // from the message.
  Bytes t(m.begin(), m.begin() + static_cast<std::ptrdiff_t>(size));
  kcp::PutBe16(t.data() + 2, static_cast<uint16_t>(size));
  return t;
}

// The same with the first TLV's length cut to fit too (the TLV follows the flags byte of an
// Update, the header of any other message), so that only what lies inside the TLV lies.
Bytes TruncatedTlv(const Bytes& m, size_t size) {
  Bytes t = Truncated(m, size);
  // An Update has its flags byte at offset 4, which pushes the first TLV to 5; in other messages
  // it starts at 4. For an Update cut to 58 bytes the message length becomes 58 and the TLV length
  // at offset 7 becomes 53.
  const size_t tlv = kcp::GetBe16(t.data()) == kcp::kMsgUpdate ? 5 : 4;
  // When the cut falls inside the TLV's own four-byte header there is no complete length to
  // correct, and the result equals that of Truncated. For an Update this holds for cuts below 9,
  // for the others below 8.
  if (size >= tlv + 4) kcp::PutBe16(t.data() + tlv + 2, static_cast<uint16_t>(size - tlv));
  return t;
}

// Where messages are cut: inside the header fields, the first TLV and a VIF record.
constexpr size_t kCuts[] = {5, 6, 8, 9, 10, 12, 13, 14, 58, 221, 223, 225, 227};

// Derives most channel seeds from one table of messages: each message whole, each cut in two ways,
// then sequences that are put together by hand because the order of messages matters there.
void ChannelSeeds() {
  const auto messages = KernelMessages();
  std::string all;
  // Collects all messages in the map's alphabetical order into one stream, which later serves as
  // the body of the whole seed.
  for (const auto& [name, m] : messages) {
    all += Str(m);
    Write("kcp_dump", name, m);
    // The leading byte is the target's own input and not part of the message. std::to_string takes
    // the char as a number, so the names end in -2 and -3.
    for (char session : {'\x02', '\x03'}) Write("configapp_messages", name + "-" + std::to_string(session), session + Str(m));
    for (size_t cut : kCuts) {
      // A cut at or beyond the end would not shorten anything and would make Truncated read past
      // the message. The four-byte header-only message therefore gets no cut forms at all.
      if (cut >= m.size()) continue;
      // The first form leaves the inner lengths claiming more than is there; the second makes the
      // first TLV agree with the cut, so a parser gets past the outer checks and meets the
      // mismatch one level deeper.
      const std::pair<std::string, Bytes> forms[] = {{"-cut", Truncated(m, cut)}, {"-tlvcut", TruncatedTlv(m, cut)}};
      for (const auto& [form, t] : forms) {
        Write("kcp_dump", name + form + std::to_string(cut), t);
        Write("configapp_messages", name + form + std::to_string(cut), '\x03' + Str(t));
      }
    }
  }
  // Unlike the alphabetical stream this follows the life of one VIF: it connects, the uplinks and
  // two notices arrive, then it disconnects. The disconnect has to stay last among these, or the
  // notices would refer to a VIF already gone.
  const std::string road = Str(messages.at("vif-connect")) + Str(messages.at("uplinks")) +
                           Str(messages.at("travant-sync")) + Str(messages.at("port-out-of-sync")) +
                           Str(messages.at("vif-disconnect"));
  Write("configapp_messages", "acked-road", '\x02' + road);
  Write("configapp_messages", "synced-road", '\x03' + road + Str(messages.at("dp-status-out-of-sync")));
  std::string split;
  // The pieces are joined in the order they were cut, with the more flag set on all but the last,
  // so a reader can put the value together again.
  for (const Bytes& p : SplitVifUpdate()) split += Str(p);
  Write("configapp_messages", "split-update", '\x03' + split);
  // The first piece alone has the more flag set and nothing behind it: an update that is announced
  // as continued but never finished.
  Write("kcp_dump", "split-piece", SplitVifUpdate().front());

  // The channel's own framing: the stream in whole reads, piece by piece and interrupted.
  Write("pyxlink_stream", "whole", std::string("\x00\x00\x00", 3) + all);
  Write("pyxlink_stream", "pieces", std::string("\x00\x07\x03", 3) + road);
  Write("pyxlink_stream", "small-buffer", std::string("\x02\x00\x00", 3) + road);
  // After a valid message comes one whose length field says 2, less than the four bytes of its own
  // header. A reader that advances by the stated length would not even get past that header.
  Write("pyxlink_stream", "short-length", std::string("\x00\x00\x00", 3) + Str(messages.at("init")) + Str(H("00 01 00 02")));

  // The agent's own messages (the dump reads both directions).
  Write("kcp_dump", "session-open", H("00 05 00 0f 00 01 00 0b 01 00 00 00 07 28 00"));
  // The nine bytes given are the header, the flags byte and a TLV header; the rest is zeros. The
  // lengths agree with the resize below: 0x69 is 105 for the message, and 0x64 is 100 for the TLV
  // that starts at offset 5.
  Bytes portList = H("00 02 00 69 00 00 03 00 64");
  portList.resize(105, 0);
  Write("kcp_dump", "port-list", portList);
}

void IpDiscoverySeeds() {
  // Each seed of this target starts with a serialized DaVifMsg behind a two-byte length, followed
  // by channel messages. The object has kVif as its id, so a solicitation for kVif finds its
  // bindings and one for another VIF does not.
  db::DaVifMsg daVif;
  daVif.set_id(UuidBytes(kVif));
  auto* v4 = daVif.add_bindings();
  v4->mutable_ip()->set_ipv4(0x0A000005);
  v4->mutable_mac()->set_mac(0x005056000001);
  v4->set_address_family(4);
  auto* v6 = daVif.add_bindings();
  // The link-local address follows from MAC 00:50:56:00:00:02 by the modified EUI-64 rule: ff fe
  // goes into the middle and the universal/local bit turns the first byte from 00 into 02. Address
  // and MAC of this binding thus belong together.
  v6->mutable_ip()->set_ipv6(Str(H("fe 80 00 00 00 00 00 00 02 50 56 ff fe 00 00 02")));
  v6->mutable_mac()->set_mac(0x005056000002);
  v6->set_address_family(6);
  const std::string solicitation = Str(xal::dpsim::IpDiscoveryModule::Solicitation(kVif));
  Write("ipdisc_messages", "solicitation", Text16(daVif.SerializeAsString()) + solicitation);
  Write("ipdisc_messages", "unknown-vif", Text16(daVif.SerializeAsString()) +
                                              Str(xal::dpsim::IpDiscoveryModule::Solicitation("vif-9")));
  // An empty text still writes its length 00 00, so the messages start where the target expects
  // them even though there is no object. A bare header of type 5 closes the stream.
  Write("ipdisc_messages", "no-davif", Text16("") + solicitation + Str(H("00 05 00 04")));
  const Bytes s = xal::dpsim::IpDiscoveryModule::Solicitation(kVif);
  // Truncated reads that many bytes from the solicitation, so the largest cut, 40, has to stay
  // within its size.
  for (size_t cut : {5, 6, 10, 40}) Write("ipdisc_messages", "cut" + std::to_string(cut), Text16(daVif.SerializeAsString()) + Str(Truncated(s, cut)));
  // Service-insertion channel: the three endpoint reports, an unknown type, a lying length.
  Write("si_messages", "down", H("00 02 00 0a 76 69 66 2d 61 00"));
  Write("si_messages", "up", H("00 03 00 09 76 69 66 2d 62"));
  // The length 0x0e is 14: four header bytes, the five letters of the name, a NUL and four more
  // bytes. The name ends before the message does, which separates readers that stop at the NUL
  // from those that take the whole body.
  Write("si_messages", "deleted", H("00 04 00 0e 76 69 66 2d 63 00 6a 75 6e 6b"));
  Write("si_messages", "unknown", H("00 07 00 09 76 69 66 2d 61"));
  // The length states 10 while nine bytes are present, so the last byte of the message is missing.
  Write("si_messages", "lying", H("00 03 00 0a 76 69 66 2d 61"));
}

void DhcpOptionSeeds() {
  struct Generic {
    uint8_t code;
    std::vector<std::string> values;
  };
  // The values mix plain ones with border cases: leading spaces and a trailing letter in a number,
  // 257 that no longer fits one byte, and a text of 255 bytes, the most a one-byte length can
  // state. The name lists for code 119 include com and xcom, where one ends in the other as text
  // but not at a label boundary.
  const std::vector<Generic> generic = {
      {26, {"1500"}}, {13, {"  512x"}}, {51, {"86400"}}, {19, {"1"}}, {46, {"257"}}, {1, {"255.255.255.0"}},
      {3, {"10.0.0.1", "10.0.0.2"}}, {117, {"1", "6"}}, {15, {"corp.lan"}}, {12, {std::string(255, 'h')}},
      {119, {"example.com", "a.example.com"}}, {119, {"com", "xcom"}}, {119, {"a.example.com", "b.example.com"}},
  };
  std::string all;
  for (size_t i = 0; i < generic.size(); ++i) {
    // A record is the byte 0, the code, the number of values and then each value behind a one-byte
    // length. The leading 0 tells it from the route records, which start with 1 or 2, so both
    // kinds can stand in one input.
    std::string rec = std::string(1, '\0') + static_cast<char>(generic[i].code) + static_cast<char>(generic[i].values.size());
    for (const auto& v : generic[i].values) rec += static_cast<char>(v.size()) + v;
    all += rec;
    Write("dhcp_options", "generic-" + std::to_string(i), rec);
  }
  // A route has its kind as first byte and then two texts with one-byte lengths. The kind takes
  // the place of the 0 of the generic records.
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
  // Asking for the mutable submessages marks them as present although they stay empty. Without
  // these two calls the message would serialize to no bytes at all.
  both.mutable_pathsonde_msg();
  both.mutable_livetrace_msg();
  // The length counts the six bytes of the frame's own head as well, so an empty payload gives 00
  // 01 00 00 00 06.
  const auto frame = [](const std::string& payload) {
    return std::string("\x00\x01", 2) + Be32(payload.size() + 6) + payload;
  };
  Write("agent_link", "both", frame(both.SerializeAsString()));
  // After a valid frame without payload come two heads whose stated lengths, 0 and 3, are smaller
  // than the head itself. A reader that subtracts six without a check would underflow on them.
  Write("agent_link", "empty-then-short", frame("") + std::string("\x00\x01\x00\x00\x00\x00", 6) +
                                              std::string("\x00\x01\x00\x00\x00\x03", 6));
  // The payload opens a length-delimited field 1 of five bytes and supplies one, so the framing is
  // correct and it is the protobuf parser that has to refuse it.
  Write("agent_link", "unparsable", frame(Str(H("0a 05 01"))));
  // What xala-ctl reads back: a status reply and an observation, whole and in pieces of 5.
  ostrad::xal::lcp::LcpDpMsg status, observation;
  status.mutable_pathsonde_msg()->mutable_packet_out_request_status()->set_status(
      ostrad::xal::pathsonde::PathsondePacketOutRequestStatusMsg::SUCCESS_DELIVERED);
  observation.mutable_pathsonde_msg()->mutable_packet_in_request()->mutable_observation()->set_timestamp(7);
  // Two complete frames back to back. The byte written before them selects how they are handed
  // over, so the same bytes test both a read that holds both frames and reads that end inside a
  // head.
  const std::string replies = frame(status.SerializeAsString()) + frame(observation.SerializeAsString());
  Write("agent_link_frames", "replies", std::string(1, '\0') + replies);
  Write("agent_link_frames", "replies-pieces", std::string(1, '\5') + replies);
  Write("agent_link_frames", "unparsable", std::string(1, '\0') + frame(Str(H("0a 05 01"))));
}

void RpcSeeds() {
  ostrad::xal::rpc::FrameMsg f;
  // One frame object is used for all three seeds. What is not set again is carried over, so the
  // second request keeps the service and payload of the first and differs in call id and method.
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
  // The valid call goes first, so the unknown method arrives on a connection that has already been
  // served once.
  Write("rpc_frames", "echo-and-unknown-method", echo + xal::rpc::EncodeFrame(f));
  f.set_call_id(3);
  f.set_method("Echo");
  // A single 0xff is a varint with its continuation bit set and nothing behind it, so the frame
  // decodes but its payload cannot be parsed as a request.
  f.set_payload("\xff");
  Write("rpc_frames", "bad-request", xal::rpc::EncodeFrame(f));
}

void TextSeeds(const fs::path& source) {
  Write("config_file", "example", ReadFile(source / "examples/xal-havlo.xml"));
  Write("config_file", "plain", "<config><log><level>5</level></log></config>");
  Write("config_file", "comment",
        "<?xml version=\"1.0\"?>\n<!-- agent -->\n<config>\n<havlo><workGroup><ioThreads> 4 </ioThreads></workGroup>"
        "</havlo></config>\n");
  // The outer element is closed while the inner one is still open, which makes the document
  // ill-formed although every tag is complete.
  Write("config_file", "malformed", "<config><havlo></config>");

  Write("smartnic_settings", "card",
        "persona = 2\nhost_mgmt_ip = 169.254.10.1\nmgmt_ip = 169.254.10.2\n"
        "sn_uuid.169.254.10.2 = 6f2c1a9e-0000-4000-8000-000000000002\n"
        "host_uuid = 6f2c1a9e-0000-4000-8000-000000000001\npnic.pnic0 = sn-pnic0\npnic.pnic1=sn-pnic1\n");
  Write("smartnic_settings", "host", "  persona=1  # the host\n# persona = 3\n");
  Write("smartnic_settings", "bad", "persona = one\npersona\n");

  Write("monitoring_config", "types", "1 on\n5 off 10\n9 on 3 # after\n13 on\n");
  Write("monitoring_config", "bad", "# nothing\n70000 on\n1 maybe\non 1\n-1 on\n 5   on   99999999999999999999\n");
  Write("monitoring_config", "other-types", "2 on\n65535 on\n0 off\n");
  // Valid lines alternate with a zero, a negative, a very large and a non-numeric interval, one
  // value too many and none at all. The valid lines in front let the target read settings before
  // the doubtful ones.
  Write("monitoring_config", "poll", "poll 0.25\n1 on\npoll 0\npoll -3\npoll 1e9\npoll nan\npoll 2 3\npoll\n");
  Write("host_command_json", "list",
        R"([{"Name":"pyxnic0","QSW Port":"10"},{"Name":"pyxnic1","QSW Port":"11","MTU":1500}])");
  Write("host_command_json", "ipv4",
        R"([{"IPv4 Address":"10.0.0.1"},{"IPv4 Address":"10.0.0.2","IPv4 Netmask":"255.255.255.0"}])");
  // The first element has the expected keys with values of the wrong JSON type, the second a key
  // that differs in letter case only.
  Write("host_command_json", "bad", R"([{"Name":7,"QSW Port":null},{"name":"x"}])");

  {
    // One length-prefixed piece each: the port's profile, the node's, the collector profile
    // value, the port's extra configs.
    db::ProfileMsg port;
    // This profile carries its collectors itself. The node profile below is copied from it and
    // then changed, so the order of the statements decides what both have in common.
    port.mutable_id()->set_lo(1);
    port.set_profile_type(1);
    auto* sw = port.mutable_ipfix_switch_profile();
    sw->set_sampling_rate(7);
    sw->add_sampling_locations(1);
    // The value is 4294967301 and needs more than 32 bits. Where it is narrowed to 32 bits it
    // becomes 5, so a loss of the upper half would show.
    sw->set_observation_domain_id((1ull << 32) + 5);
    auto* c = sw->add_collectors();
    c->mutable_address()->set_ipv4(0x0a000001);
    c->set_port(4739);
    db::ProfileMsg node = port;
    // The copy loses its inline collectors and gets the id of a collector profile instead, so the
    // two profiles cover both ways to name collectors.
    node.mutable_ipfix_switch_profile()->clear_collectors();
    UuidMsgOf("eeeeeeee-eeee-4eee-8eee-eeeeeeeeeeee", node.mutable_ipfix_switch_profile()->mutable_collector_profile_id());
    db::ProfileMsg collectors;
    collectors.set_profile_type(2);
    // Nine collectors, each with an address made of sixteen equal bytes and ports from 2055 to
    // 2063, so each can be told apart by address as well as by port.
    for (int i = 0; i < 9; ++i) {
      auto* k = collectors.mutable_ipfix_collector_profile()->add_collectors();
      k->mutable_address()->set_ipv6(std::string(16, static_cast<char>(i)));
      k->set_port(2055 + i);
    }
    db::LogSwitchPortConfigMsg extra;
    extra.add_extra_configs()->set_key("com.ostrad.port.extraConfig.hlx7.nestedTNConfig");
    // Pieces carry a four-byte length without counting it. The target takes them by position, so
    // the order in the seed has to be port, node, collectors and extra configs.
    const auto piece = [](const std::string& s) { return Be32(s.size()) + s; };
    Write("ipfix_profiles", "port-and-node",
          piece(port.SerializeAsString()) + piece(node.SerializeAsString()) + piece(collectors.SerializeAsString()) +
              piece(extra.SerializeAsString()));
    Write("ipfix_profiles", "port-only", piece(port.SerializeAsString()));
  }

  Write("uuid_text", "lower", "6f2c1a9e-0000-4000-8000-000000000002");
  Write("uuid_text", "upper", "AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA");
  Write("uuid_text", "message", UuidBytes(kLsp));
  Write("uuid_bytes", "object-id", UuidBytes(kLsp));
  // Counts on the id being encoded as two fields of nine bytes, a tag and eight bytes each. Nine
  // bytes are then exactly the first field, still a valid message with the other half unset.
  Write("uuid_bytes", "hi-only", UuidBytes(kLsp).substr(0, 9));
  // The same two fields in reverse order. A protobuf parser accepts fields in any order, so this
  // has to give the same id as the object-id seed, though a comparison of raw bytes would call
  // them different.
  Write("uuid_bytes", "swapped", UuidBytes(kLsp).substr(9) + UuidBytes(kLsp).substr(0, 9));
  {
    db::LogSwitchPortConfigMsg port;
    auto* tagset = port.add_extra_configs();
    tagset->set_key("com.ostrad.port.extraConfig.vm.tagset");
    tagset->set_value("workload");
    port.add_extra_configs()->set_key("com.ostrad.port.extraConfig.hlx7.nestedTNConfig");
    const std::string pairs = port.SerializeAsString();
    Write("extra_config_bytes", "pairs", pairs);
    // The last extra config ends in its key text, so dropping three bytes leaves lengths that
    // reach past the end of the input.
    Write("extra_config_bytes", "cut", pairs.substr(0, pairs.size() - 3));
    // The id is set after the two seeds above were serialized, so they stay without one and this
    // one alone shows the pairs together with it.
    UuidMsgOf(kLsp, port.mutable_id());
    Write("extra_config_bytes", "with-id", port.SerializeAsString());
  }

  db::SpanContextMsg span;
  span.set_trace_id_high(1);
  span.set_trace_id_low(2);
  span.set_span_id(3);
  span.set_parent_span_id(4);
  span.set_flags(1);
  span.add_baggage();
  // One byte of length and the three letters stand before the message. The length 4 given to the
  // constructor covers both.
  Write("span_context", "context", std::string("\x03vif", 4) + span.SerializeAsString());
}

// ---- database objects ----

// Every field set once, every list with one element, nested messages to a small depth.
void Fill(pb::Message* m, int depth) {
  // Works through descriptors and reflection, so it needs no knowledge of a concrete type and
  // covers fields that are added to the messages later.
  const pb::Descriptor* d = m->GetDescriptor();
  const pb::Reflection* r = m->GetReflection();
  for (int i = 0; i < d->field_count(); ++i) {
    const pb::FieldDescriptor* f = d->field(i);
    // Setting a second member of a oneof would clear the first. The member declared first
    // therefore wins and the later ones are passed over.
    if (f->containing_oneof() && r->HasOneof(*m, f->containing_oneof())) continue;
    using T = pb::FieldDescriptor;
    switch (f->cpp_type()) {
      case T::CPPTYPE_MESSAGE:
        // The limit ends the recursion for messages that contain their own type. The object itself
        // is depth 0 and messages down to depth 4 are filled; at depth 4 the scalar fields are
        // still set, but message fields are left out.
        if (depth < 4) Fill(f->is_repeated() ? r->AddMessage(m, f) : r->MutableMessage(m, f), depth + 1);
        break;
      case T::CPPTYPE_STRING:
        // Covers bytes fields as well, since protobuf reports both under this C++ type.
        // FanoutSeeds relies on the value: it places a card for a host switch named a, so that the
        // filled objects have a backing to match.
        f->is_repeated() ? r->AddString(m, f, "a") : r->SetString(m, f, "a");
        break;
      case T::CPPTYPE_BOOL:
        f->is_repeated() ? r->AddBool(m, f, true) : r->SetBool(m, f, true);
        break;
      case T::CPPTYPE_ENUM:
        // Takes the first declared value, so the number is one the enum really has; a fixed number
        // such as 1 might not be.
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
  // A directory is listed in no particular order. Sorting the paths makes the output repeatable
  // and lets file names decide which transactions come first, which matters where later ones build
  // on earlier ones.
  for (const auto& e : fs::directory_iterator(source / "examples/desired")) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    std::vector<xal::cairndb::ctl::TextTransaction> parsed;
    std::string error;
    // A file that does not parse ends the whole program with status 1. Going on would quietly
    // write demo seeds that lack a part of the desired state.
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
  // The value may be the header itself or a message that has one. The cast tries the first case,
  // the lookup by name the second, and a value that fits neither is left as it was.
  db::OpMsg* header = dynamic_cast<db::OpMsg*>(value);
  if (header == nullptr) {
    const pb::FieldDescriptor* f = value->GetDescriptor()->FindFieldByName("op");
    // The type test has to come before MutableMessage, because reflection aborts when that is
    // called on a field that is no message, such as an enum that is also named op.
    if (f == nullptr || f->cpp_type() != pb::FieldDescriptor::CPPTYPE_MESSAGE) return;
    header = dynamic_cast<db::OpMsg*>(value->GetReflection()->MutableMessage(value, f));
  }
  if (header != nullptr) header->set_op(op);
}

// A patch of the object's lists: one element operation `op` per list field.
std::optional<db::ModifyRequestMsg> ListPatch(const xal::cairndb::ObjectTypeInfo& t, const pb::Message& object,
                                              db::OpMsg::Type op) {
  // Walks the fields of the operation type and pairs them by name with those of the object. The
  // added elements carry the operation and otherwise default values, so REMOVE names an element
  // with no content.
  auto ops = t.NewOp();
  const pb::Reflection* r = ops->GetReflection();
  bool any = false;
  for (int i = 0; i < t.op->field_count(); ++i) {
    const pb::FieldDescriptor* f = t.op->field(i);
    const pb::FieldDescriptor* g = t.object->FindFieldByName(f->name());
    // Passed over are the object's own op field, fields the object does not have, fields that are
    // not lists on both sides, and fields that belong to the key, since a patch must still address
    // the same object.
    if (f->name() == "op" || g == nullptr || !g->is_repeated() || !f->is_repeated() || t.IsKeyField(g)) continue;
    SetOp(r->AddMessage(ops.get(), f), op);
    any = true;
  }
  // Without a list field the patch would change nothing, so the caller gets no value and adds no
  // transaction for it.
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
    // The reference stays valid through the round because the outer list grows again only at the
    // start of the next one.
    Transactions& tx = out.emplace_back();
    // The put has to be the first transaction of each type: the patches and the delete need the
    // object to exist, and FanoutSeeds takes the first group of updates as the filled object's
    // put.
    tx.push_back({xal::cairndb::PutRequest(*object)});
    if (t->elementUpdates) {
      // APPEND and REMOVE go into separate transactions, so the server describes each as a change
      // of its own.
      for (db::OpMsg::Type op : {db::OpMsg::APPEND, db::OpMsg::REMOVE})
        if (auto patch = ListPatch(*t, *object, op)) tx.push_back({*patch});
    }
    tx.push_back({xal::cairndb::DeleteRequest(*object)});
  }
  return out;
}

// The monitor updates the server describes for each transaction.
std::vector<std::vector<db::MonitorUpdateMsg>> Updates(const Transactions& transactions) {
  // Each call starts with an empty store, so results do not depend on earlier calls. Within a call
  // all transactions go to the same store, and a delete or a patch finds what an earlier
  // transaction put there.
  xal::cairndb::server::Store store;
  std::vector<std::vector<db::MonitorUpdateMsg>> out;
  for (const auto& t : transactions) {
    xal::cairndb::server::Store::Requests requests;
    for (const auto& r : t) *requests.Add() = r;
    std::vector<xal::cairndb::server::Change> changes;
    // The entry is added before the store is asked, so the result has one group per transaction
    // and its positions match the input even when some are refused. Callers test for an empty
    // first group for this reason.
    auto& updates = out.emplace_back();  // empty for a transaction the store refuses
    if (!store.Apply(requests, &changes).ok()) continue;
    for (auto& c : changes) updates.push_back(c.update);
  }
  return out;
}

// cairndb_updates records: kind 0 update, 1 barrier, 2 backing update, 3 backing barrier, 5 up.
std::string UpdateRecords(const std::vector<std::vector<db::MonitorUpdateMsg>>& transactions, char updateKind) {
  // The stream opens with the channel-up record, as nothing before it would belong to a
  // connection.
  std::string out(1, '\x05');
  for (const auto& t : transactions) {
    for (const auto& u : t) out += updateKind + Text16(u.SerializeAsString());
    // The barrier's kind is the update's kind plus one: 0 is followed by 1, and 2 by 3. It is
    // written after a refused transaction too, which then shows as a barrier without updates.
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
  // The update is made by the real store instead of by hand, so it has the form a monitor would
  // receive. Taking the first element of the first group requires that the store accepts the put.
  auto updates = Updates({{xal::cairndb::PutRequest(b)}});
  return updates.front().front();
}

// ---- update records (tests/fuzz/support/UpdateRecords.h) ----

// One record: the type's index in the target's table, operation, property, id, value, no span.
std::string UpdateRecord(uint8_t type, uint8_t op, uint16_t property, const std::string& id, const std::string& value) {
  // The layout is type, operation, two bytes of property, the id behind a one-byte length, the
  // value behind a two-byte length, and a closing zero for the absent span. An id can therefore
  // have at most 255 bytes. The operation has to stay at offset 1, because the callers that build
  // removals overwrite that byte.
  return std::string(1, static_cast<char>(type)) + static_cast<char>(op) + Be16(property) + static_cast<char>(id.size()) +
         id + Text16(value) + '\0';
}
// One transaction: its head byte, the record count, the records.
std::string RecordTransaction(char head, const std::vector<std::string>& records) {
  // The count is a single byte, so a transaction can state at most 255 records. An empty list
  // gives just the head and a zero.
  std::string out{head, static_cast<char>(records.size())};
  for (const auto& r : records) out += r;
  return out;
}

// ---- the overlay channel and the overlay app's database inputs ----

// The overlay module's side of a channel: what it sends, in order.
class CapturePort : public xal::dpsim::ChannelPort {
 public:
  const std::string& Name() const override { return name_; }
  // Keeps messages in the order they were sent; the position of the first one matters to
  // OverlaySeeds.
  void Send(Bytes msg) override { sent.push_back(std::move(msg)); }
  void Disconnect() override {}
  std::vector<Bytes> sent;

 private:
  std::string name_ = "vxlan";
};

// What the simulator's overlay module sends in a session: the Open ACK, its instances, VNIs,
// VTEPs, VM MACs and routing-domain VTEPs, Full Sync End, then the queries, alarms, reports
// and leaves of its commands.
std::vector<Bytes> OverlayModuleMessages() {
  std::string error;
  // The state given here is what the module reports once its session opens. The commands below
  // name the same VNI, MAC and VTEPs, so the two lists have to be changed together.
  auto module = xal::dpsim::Hlx7Module::Create(
      "vni 5001 3,instance 3,vtep 5001 10.0.0.7 16,vmmac 5001 02:00:00:00:00:09 10.0.0.7,rdvtep 3 10.0.0.8 17 global",
      &error);
  if (!module) {
    std::cerr << "hlx7: " << error << "\n";
    std::exit(1);
  }
  CapturePort port;
  module->OnConnect(port);
  // Stands in for the agent's side of the handshake: a message of 13 bytes with one TLV of 9. It
  // is sent after OnConnect and before the commands, so what these make the module send is
  // captured in an open session.
  module->OnMessage(port, H("00 0d 00 0d 00 01 00 09 01 00 00 00 01"));
  // Run in order, queries and alarms first, then the removals of what was configured above and
  // last the leaves. Removing earlier would leave the queries without their entries.
  for (const char* line : {"query-mac 5001 02:00:00:00:00:09", "query-arp 5001 10.0.1.5 10.0.1.6", "query-nd 5001 fd00::5",
                           "tep-alarm 1 1 3 v4 pyxnic0 hs-1", "tep-alarm 2 0 1 v6 pyxnic1", "outofsync",
                           "vmmac-del 5001 02:00:00:00:00:09", "vtep-del 5001 10.0.0.7 16", "rdvtep-del 3 10.0.0.8 17 global",
                           "leave 5001", "instance-leave 3"}) {
    // A refused command ends the program, since the seeds would otherwise lack the message it
    // stands for without anyone noticing.
    if (!module->Configure(line, &error)) {
      std::cerr << "hlx7: " << error << "\n";
      std::exit(1);
    }
  }
  return port.sent;
}

// An overlay message cut to `size` bytes with its length field saying so; with fitTlv the
// first TLV's length is cut to fit too.
Bytes OverlayCut(const Bytes& m, size_t size, bool fitTlv) {
  Bytes t = Truncated(m, size);
  // Here the first TLV follows the four-byte header directly, so its length is at offset 6
  // whatever the type; TruncatedTlv would look for it elsewhere in a message numbered like an
  // Update. A cut to 20 bytes writes 20 at offset 2 and 16 at offset 6. Below 8 bytes the field is
  // not complete and stays.
  if (fitTlv && size >= 8) kcp::PutBe16(t.data() + 6, static_cast<uint16_t>(size - 4));
  return t;
}

void OverlaySeeds() {
  const std::vector<Bytes> messages = OverlayModuleMessages();
  std::string road;
  for (const Bytes& m : messages) {
    // The target's own session control carries the session id of the run.
    if (kcp::GetBe16(m.data()) != 13) road += Str(m);
  }
  // The same messages are sent under four setup bytes. Adding the character 0 turns them into
  // digits, so the names end in 2, 3, 6 and 7.
  for (char setup : {'\x02', '\x03', '\x06', '\x07'}) Write("l2app_messages", std::string("road-") + char('0' + setup), setup + road);
  // Puts back the module's own first message, which carries the session id of this capture and not
  // that of the target's run, ahead of the messages filtered above.
  Write("l2app_messages", "stale-session", '\x01' + Str(messages.front()) + road);
  for (size_t i = 0; i < messages.size(); ++i) {
    const Bytes& m = messages[i];
    // The index keeps names apart where several messages have the same type; the type behind it
    // tells what the seed holds.
    const std::string name = "msg" + std::to_string(i) + "-" + std::to_string(kcp::GetBe16(m.data()));
    Write("l2app_messages", name, '\x07' + Str(m));
    for (size_t cut : {5, 6, 8, 9, 12, 14, 20, 40}) {
      if (cut >= m.size()) continue;
      Write("l2app_messages", name + "-cut" + std::to_string(cut), '\x07' + Str(OverlayCut(m, cut, false)));
      Write("l2app_messages", name + "-fit" + std::to_string(cut), '\x07' + Str(OverlayCut(m, cut, true)));
    }
  }

  // l2app_database: transactions of ReadUpdateRecords (tests/fuzz/support/UpdateRecords.h), type
  // indexes of the target's tables: config 0 switch, 1 port; L2 0 switch FIB, 1 domain FIB, 2 group.
  const auto record = UpdateRecord;
  const auto transaction = RecordTransaction;
  // The ids of two switches in serialized form. The config transaction below is about the first,
  // and the FIB records are written for both, so each FIB record is also seen for a switch without
  // that config.
  const std::string ls = UuidBytes("22222222-2222-4222-8222-222222222222");
  const std::string joined = UuidBytes("11111111-1111-4111-8111-111111111111");
  const std::string rd = UuidBytes("d1d1d1d1-0000-4000-8000-000000000001");
  db::LogSwitchConfigMsg sw;
  Havlo::StringToUuidMsg("22222222-2222-4222-8222-222222222222", *sw.mutable_id());
  sw.set_vni(5002);
  Havlo::StringToUuidMsg("d1d1d1d1-0000-4000-8000-000000000001", *sw.mutable_routing_domain_id());
  sw.set_mac_management(7);
  sw.set_subnet_access_mode(1);
  const std::string swValue = sw.SerializeAsString();
  db::LogSwitchVtepEntryMsg vtep;
  vtep.mutable_vtep_ip()->set_ipv4(0x0a000009);
  // The shift binds more tightly than the or, so the label is 2 times 131072 plus 5, which is
  // 262149. The same expression is used in the MAC entry, the group and the group label, which
  // ties these records to each other.
  vtep.mutable_vtep_label()->set_label(2u << 17 | 5);
  db::LogSwitchMacEntryMsg mac;
  mac.mutable_mac()->set_mac(0x02000000000aull);
  mac.mutable_vtep_ip()->set_ipv4(0x0a000009);
  mac.mutable_vtep_mac()->set_mac(0x0200000000eeull);
  mac.set_vtep_label(2u << 17 | 5);
  db::LogSwitchIpEntryMsg ip;
  ip.mutable_ip()->set_ipv4(0x0a000106);
  ip.mutable_mac()->set_mac(0x02000000000aull);
  db::VtepGroupMsg group;
  group.set_label(2u << 17 | 5);
  group.set_group_type(1);
  group.set_ha_mode(1);
  group.set_activeness_protocol(1);
  auto* member = group.add_vtep_entries();
  member->mutable_vtep_ip()->set_ipv4(0x0a000009);
  member->mutable_vtep_label()->set_label(100);
  // The value is 511 and needs nine bits, so a reader that keeps the flags in one byte would lose
  // the highest.
  member->set_vtep_flags(0x1ff);
  // The group records are keyed by the label as decimal text, here 262149, and not by a serialized
  // UUID.
  const std::string label = std::to_string(2u << 17 | 5);
  std::vector<std::string> config;
  // One record per property, all with the same complete switch as value. The property number tells
  // the target which part of it changed.
  for (uint16_t property : {10, 16, 21, 27, 11, 14}) config.push_back(record(0, 1, property, ls, swValue));
  const std::string configTx = transaction('\x00', config);
  std::vector<std::string> fib;
  db::VtepLabelMsg groupLabel;
  groupLabel.set_label(2u << 17 | 5);
  for (const std::string& id : {joined, ls}) {
    // The record with property 0 and no value stands for the object itself and goes ahead of the
    // records for its entries.
    fib.push_back(record(0, 1, 0, id, ""));
    fib.push_back(record(0, 1, 302, id, vtep.SerializeAsString()));
    fib.push_back(record(0, 1, 301, id, mac.SerializeAsString()));
    fib.push_back(record(0, 1, 300, id, ip.SerializeAsString()));
    fib.push_back(record(0, 1, 303, id, groupLabel.SerializeAsString()));
  }
  fib.push_back(record(1, 1, 0, rd, ""));
  fib.push_back(record(1, 1, 302, rd, vtep.SerializeAsString()));
  fib.push_back(record(1, 1, 301, rd, mac.SerializeAsString()));
  fib.push_back(record(2, 1, 304, label, group.SerializeAsString()));
  std::vector<std::string> removals;
  // Turns each put into the matching removal by replacing the byte at offset 1, so type, property,
  // id and value remain those of the put.
  for (const std::string& r : fib) removals.push_back(r.substr(0, 1) + '\x02' + r.substr(2));
  const std::string fibTx = transaction('\x01', fib);
  const std::string removeTx = transaction('\x01', removals);
  const std::string switchGone = transaction('\x00', {record(0, 2, 0, ls, swValue), record(0, 2, 0, joined, "")});
  for (char setup : {'\x03', '\x07'}) {
    const std::string s(1, setup);
    Write("l2app_database", "switch-" + std::to_string(setup), s + configTx);
    Write("l2app_database", "fib-" + std::to_string(setup), s + fibTx);
    // Replaces the head bytes of two finished transactions: 0 becomes 2 and 1 becomes 3. The lower
    // bit still picks the table, and the records behind the head are unchanged.
    Write("l2app_database", "full-sync-" + std::to_string(setup), s + '\x02' + configTx.substr(1) + '\x03' + fibTx.substr(1));
    // Puts config and FIB in place, then takes the FIB entries away and the switches last, so the
    // removals meet state that exists.
    Write("l2app_database", "road-" + std::to_string(setup), s + configTx + fibTx + removeTx + switchGone);
  }
  // The same transactions under a setup byte of 0, for the path in which the database inputs
  // arrive without the setup used above.
  Write("l2app_database", "no-session", '\x00' + configTx + fibTx);
}

// ---- the intrusion-detection app's records ----

// ids_records: a mode byte, then (0) transactions of ReadUpdateRecords over the types 0
// signatures, 1 threshold configuration, 2 context profile, 3 barrier; (1) a tar archive; (2) a
// JSON signature list; (3) "IDS" NUL "IDS_PCAP" texts. Archives go plain: the gzip reader
// passes them through.
void IdsSeeds() {
  using Havlo::test::TarArchive;
  // The archive serves as an input of its own and as the bundle inside the signature objects.
  // Besides the two wanted files it holds an absolute path and an entry of tar type 2, a symbolic
  // link.
  const std::string bundle = TarArchive()
                                 .Dir("./")
                                 .Dir("./rules/")
                                 .File("./rules/xal-idps.rules", "alert tcp any any\n")
                                 .File("./xal-idps.addrs.yaml", "HOME_NET: any\n")
                                 .File("/absolute", "a")
                                 .Entry("link", '2')
                                 .End()
                                 .Bytes();
  Write("ids_records", "archive", '\x01' + bundle);
  Write("ids_records", "archive-climbing", '\x01' + TarArchive().Dir("../up/").File("../evil", "x").End().Bytes());
  // The name field of a tar header is 100 bytes long. A name of exactly that length leaves no room
  // for a closing NUL, so the reader has to stop by the field's size.
  Write("ids_records", "archive-full-name", '\x01' + TarArchive().File(std::string(100, 'n'), "z").End().Bytes());
  // The middle element is a plain number and not an object, and the last has an additional key, so
  // the list cannot be read with one fixed shape in mind.
  Write("ids_records", "list", std::string("\x02") + R"([{"signature": "YWJj"}, 5, {"rev": 1, "signature": "I2Ryb3AgYW55"}])");
  Write("ids_records", "list-skipped", std::string("\x02") + R"([{"signature": 7}, {"other": "x"}, {"signature": "YWJj"}])");
  // The NUL between the two texts is added as a character, because one inside the literal would
  // end it there.
  Write("ids_records", "profile", std::string("\x03[10:1,20:0:drop,30:0:block,40]") + '\0' + "true:100:2000");
  Write("ids_records", "profile-empty", std::string("\x03[]") + '\0' + "false:0:0");

  db::UuidMsg uuid;
  uuid.set_lo(7);
  const std::string id = uuid.SerializeAsString();
  db::IdsSignaturesMsg system;
  *system.mutable_id() = uuid;
  system.set_system_bundle(bundle);
  system.set_classification_config("config classification: misc\n");
  db::IdsSignaturesMsg custom;
  *custom.mutable_id() = uuid;
  custom.set_custom_bundle(bundle);
  custom.mutable_tenant_context()->set_org("org-1");
  db::IdsThresholdConfigMsg threshold;
  *threshold.mutable_id() = uuid;
  threshold.set_threshold_bundle(TarArchive().File("threshold.config", "suppress gen_id 1\n").End().Bytes());
  db::BarrierMsg barrier;
  *barrier.mutable_id() = uuid;
  barrier.set_barrier_number(9);
  const auto record = [&id](uint8_t type, uint8_t op, const std::string& value) {
    return UpdateRecord(type, op, 0, id, value);
  };
  // Signatures, thresholds and the barrier go into one transaction, and the barrier is last so
  // that it follows the records it closes.
  const std::string put = RecordTransaction(
      '\x00', {record(0, 1, system.SerializeAsString()), record(1, 1, threshold.SerializeAsString()),
               record(3, 1, barrier.SerializeAsString())});
  const std::string removed = RecordTransaction(
      '\x00', {record(0, 2, system.SerializeAsString()), record(1, 2, threshold.SerializeAsString())});
  // Deletes the custom signatures before they were ever put and then puts them in the same
  // transaction, so the final state depends on the records being taken in order.
  const std::string customTx = RecordTransaction(
      '\x00', {record(0, 2, custom.SerializeAsString()), record(0, 1, custom.SerializeAsString())});
  // Ends with a transaction of another head byte and no records, which leaves nothing listed for
  // the objects put before it.
  Write("ids_records", "records", '\x00' + put + removed + customTx + RecordTransaction('\x01', {}));
}

// ---- the firewall's database objects ----

// dfw_objects: transactions of ReadUpdateRecords; type indexes of the target's table: 0 rule,
// 1 section, 2 container, 3 config span, 4 context profile, 5 group relation, 6 IP-reputation
// chunk, 7.. settings (136, 128, 195, 110, 5).
// dfw_pelq_messages: the firewall kernel channel's messages of the tests, whole and cut short.
void PelqSeeds() {
  namespace pelq = xal::dpsim::pelq;
  const std::map<std::string, Bytes> messages{
      {"notify-held", pelq::FilterNotification(0, "ostrad-sfw", "nic-1", "vif-1")},
      {"notify-imported", pelq::FilterNotification(pelq::kNotifyImported, "ostrad-sfw", "nic-2", "vif-2")},
      {"notify-si", pelq::FilterNotification(pelq::kNotifyImported, "ostrad-si", "nic-1", "vif-1")},
      {"notify-no-vif", pelq::FilterNotification(0, "ostrad-sfw", "nic-1", "")},
      {"travant", pelq::TravantFailure("nic-1", "00000000-0000-0000-0000-000000000005")},
      {"flood-raise", pelq::FloodLimit("nic-1", "vif-1", "UDP", "CRITICAL", 0)},
      {"flood-clear", pelq::FloodLimit("nic-1", "vif-1", "TCP", "WARNING", pelq::kFloodEnded)},
  };
  Bytes all;
  for (const auto& [name, m] : messages) {
    Write("dfw_pelq_messages", name, m);
    // One byte is missing and the length field admits it, so the message is well framed and its
    // last field is what comes up short.
    Write("dfw_pelq_messages", name + "-short", Truncated(m, m.size() - 1));
    all.insert(all.end(), m.begin(), m.end());
  }
  Write("dfw_pelq_messages", "all", all);
  Bytes unknown = messages.at("notify-held");
  // The type is big-endian, so changing the byte at offset 1 changes its low half while length and
  // body stay those of a valid notification.
  unknown[1] = 2;
  Write("dfw_pelq_messages", "unknown-type", unknown);
  // dfw_ntp_output: a u8 (bit 0: the run succeeded) and the monitor tests' outputs.
  for (const auto& [name, out] : std::map<std::string, std::string>{
           {"up", "1\n"}, {"ten", "10"}, {"zero", "0"}, {"letter", "x"}, {"five-bytes", "12345"}, {"empty", ""}}) {
    Write("dfw_ntp_output", name, std::string(1, '\x01') + out);
    Write("dfw_ntp_output", name + "-failed", std::string(1, '\0') + out);
  }
}

// device_requests: byte 0 the device, byte 1 the piece size, then request frames.
void DeviceSeeds() {
  namespace kdev = xal::kdev;
  // Encodes the requests one after another into a single byte stream, in the order given. Where a
  // later request needs a device that an earlier one opened, that order matters.
  auto frames = [](std::initializer_list<std::pair<uint32_t, kdev::Bytes>> requests) {
    kdev::Bytes all;
    for (const auto& [command, payload] : requests) {
      const kdev::Bytes f = kdev::EncodeRequest(command, payload);
      all.insert(all.end(), f.begin(), f.end());
    }
    return all;
  };
  // Lets a request body be written as a lambda. The writer appends to the local buffer, which is
  // returned once the lambda has run.
  auto payload = [](const std::function<void(kdev::WireWriter&)>& fill) {
    kdev::Bytes b;
    kdev::WireWriter w(b);
    fill(w);
    return b;
  };
  const qvs_port_ port = PelqFirewall::PortOf({"nic-1", "ostrad-sfw"});
  auto withPort = [&](kdev::WireWriter& w) { w.Raw(&port, sizeof port); };
  FwFilterQueryPayload query{};
  // The header states the size of the query that is written behind it, so both have to come from
  // the same struct.
  FwIoctlRequestHeader header{kFwIoctlFilterCount, 0, sizeof query, 1};
  const kdev::Bytes count = payload([&](kdev::WireWriter& w) {
    w.Raw(&header, sizeof header);
    w.U8(1);
    w.Raw(&query, sizeof query);
  });
  // The fields have no tags and are read by position, so the order and the width of every call
  // have to match the reader. A count goes before each list: one rule text follows the second
  // U32(1), and one further text the third.
  const kdev::Bytes evaluate = payload([&](kdev::WireWriter& w) {
    withPort(w);
    w.U32(1);
    w.U8(0);  // create ruleset
    w.Text("mainrs");
    w.Text("");
    w.U8(0);
    w.Text("");
    w.Text("");
    w.U32(0);
    w.U32(1);
    w.Text("rule 7 in allow");
    w.U32(1);
    w.Text("rsrc7");
    w.U8(0);
    w.U64(0);
    const uint8_t id[16] = {};
    w.Raw(id, sizeof id);
    w.I32(0);
    w.Blob(kdev::Bytes{});
    w.U32(0);
    w.Text("");
  });
  const kdev::Bytes open = payload([](kdev::WireWriter& w) { w.Text("/dev/xal-pelq"); });
  const kdev::Bytes version = payload([&](kdev::WireWriter& w) {
    withPort(w);
    w.U32(3);
  });
  const kdev::Bytes ruleSets = payload([&](kdev::WireWriter& w) {
    withPort(w);
    w.U8(static_cast<uint8_t>(PelqFirewall::FwCall::kRuleSetList));
  });
  // The open request comes first and the others follow on the same stream, each aimed at the port
  // computed above.
  const kdev::Bytes firewall = frames({{PelqFirewall::kFwRequestOpen, open},
                                       {PelqFirewall::kFwRequestExportVersion, version},
                                       {PelqFirewall::kFwRequestEvaluate, evaluate},
                                       {PelqFirewall::kFwRequestRuleSets, ruleSets},
                                       {kFwIoctlFilterCount, count}});
  Write("device_requests", "firewall", std::string("\x00\x00") + Str(firewall));
  Write("device_requests", "firewall-pieces", std::string("\x00\x07") + Str(firewall));
  Write("device_requests", "firewall-cut",
        std::string("\x00\x00") + Str(Truncated(firewall, firewall.size() - 3)));
  HkfTableRequest include{};
  // Exactly the ten letters are copied, without a NUL; the struct was zeroed when it was declared,
  // so the rest of the field is zero.
  std::memcpy(include.agent, "ostrad-sfw", 10);
  include.table = 1;
  include.size = 15;
  kdev::Bytes tables = payload([&](kdev::WireWriter& w) { w.Raw(&include, sizeof include); });
  // Adds the 15 table bytes that the size field of the struct announces. The two numbers have to
  // be changed together.
  tables.resize(tables.size() + 15, 6);
  Write("device_requests", "tables", std::string("\x01\x00") + Str(frames({{kHkfSetIncludeTable, tables}})));
  const kdev::Bytes si = payload([](kdev::WireWriter& w) {
    uint8_t block[32] = {3, 0, 0, 0, 0, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 1};
    w.U8(1);
    w.Raw(block, sizeof block);
    const uint8_t list[16] = {1, 0, 0, 0, 16, 0, 0, 0, 1};
    w.Blob(list, sizeof list);
    w.Blob(kdev::Bytes(16, 1));
  });
  Write("device_requests", "si-nsh", std::string("\x02\x00") + Str(frames({{3, si}})));
  const kdev::Bytes mac = payload([](kdev::WireWriter& w) {
    const uint8_t arg[24] = {249, 0, 0, 0, 1};
    w.U8(1);
    w.Raw(arg, sizeof arg);
    // The blob has 249 bytes, the same number as the first byte of the argument above.
    w.Blob(kdev::Bytes(249, 0));
  });
  Write("device_requests", "mac-table", std::string("\x03\x00") + Str(frames({{50, mac}, {51, mac}})));
  const kdev::Bytes spf = payload([](kdev::WireWriter& w) {
    const uint8_t arg[24] = {0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    w.U8(1);
    w.Raw(arg, sizeof arg);
    w.Blob(kdev::Bytes{});
  });
  Write("device_requests", "spf", std::string("\x04\x00") + Str(frames({{8195, spf}})));
  const kdev::Bytes session = payload([](kdev::WireWriter& w) {
    w.U64(9);
    w.U8(0);
  });
  Write("device_requests", "statistics", std::string("\x05\x03") + Str(frames({{1, session}, {2, session}})));
  // The four low bytes are little-endian: 0x20 plus 0xbf times 256 plus 2 times 65536 makes
  // 180000. The same payload is then sent under both commands.
  const kdev::Bytes flowCache = payload([](kdev::WireWriter& w) {
    const uint8_t param[16] = {0x20, 0xbf, 0x02, 0, 0, 0, 0, 0, 2};  // 180000 ms, the expiry time
    w.U8(1);
    w.U32(sizeof param);
    w.U8(1);
    w.Blob(param, sizeof param);
  });
  Write("device_requests", "flow-cache", std::string("\x06\x00") + Str(frames({{10, flowCache}, {11, flowCache}})));
}

void FirewallSeeds() {
  namespace t = Havlo::test;
  // The position in this table is the type byte of the record, so the order has to be that of the
  // target's table. Type 29 is sent as 0, and type 136, the first of the settings, as 7.
  static constexpr uint32_t kTypes[] = {29, 30, 31, 32, 129, 130, 221, 136, 128, 195, 110, 5};
  const auto record = [](uint8_t type, uint8_t op, const std::string& id, const std::string& value) {
    return UpdateRecord(type, op, 0, id, value);
  };
  const auto transaction = RecordTransaction;
  // Every firewall type filled, put and then deleted.
  std::string every;
  for (size_t i = 0; i < std::size(kTypes); ++i) {
    const auto* info = xal::cairndb::ObjectRegistry::Instance().Find(kTypes[i]);
    // A type the registry does not have is skipped without closing the gap, so the indexes of the
    // types after it remain right.
    if (info == nullptr) continue;
    auto object = info->NewObject();
    Fill(object.get(), 0);
    std::string id;
    // The id is taken by reflection and just when it is a message. For other types the record goes
    // out with an empty id, as asking for a message field of another kind would abort.
    if (const auto* f = object->GetDescriptor()->FindFieldByName("id");
        f != nullptr && f->cpp_type() == pb::FieldDescriptor::CPPTYPE_MESSAGE) {
      id = object->GetReflection()->GetMessage(*object, f).SerializeAsString();
    }
    const std::string put = transaction('\x00', {record(static_cast<uint8_t>(i), 1, id, object->SerializeAsString())});
    Write("dfw_objects", "type-" + std::to_string(kTypes[i]), put + transaction('\x00', {record(static_cast<uint8_t>(i), 2, id, "")}));
    // Collects the puts without the deletes, so in the combined seed all types exist side by side.
    every += put;
  }
  Write("dfw_objects", "every-type", every);
  // The tests' objects: a section with a rule, a container, a span with a category and a
  // bucket, a relation, a chunk.
  db::ConfigSpanMsg span = t::DbSpan(1, {"vif-1", "vif-2"});
  auto* bucket = span.add_category_buckets();
  // The category below has bucket 1, its id 4 is the one set on the section, and the bucket spans
  // 1 to 9. The objects of this seed are meant to refer to each other in this way.
  bucket->set_name("bucket");
  bucket->set_start(1);
  bucket->set_end(9);
  auto* category = span.add_categories();
  category->set_name("category");
  category->set_category_id(4);
  category->set_bucket(1);
  category->set_priority(2);
  db::RuleSectionMsg section = t::DbSection(3, 10);
  section.set_category_id(4);
  db::IpReputationConfigMsg chunk;
  *chunk.mutable_id() = t::DbId(8);
  chunk.set_data(std::string(32, '\x0a'));
  db::ContainerMsg web = t::DbContainer(6, 3);
  web.add_ip_addresses()->set_ipv4(0x0a000001);
  web.mutable_ip_addresses(0)->set_prefix_length(24);
  web.add_mac_addresses()->set_mac(0xaabbccddeeffull);
  db::ContainerMsg blocked = t::DbContainer(7, 4);
  blocked.set_ip_reputation(true);
  blocked.add_exclude_addresses()->set_ipv4(0x0a000002);
  db::ContextProfileMsg office;
  *office.mutable_id() = t::DbId(40);
  // Three attributes that together describe one time window: a day, a start and end in one text,
  // and the zone they are given in.
  for (const auto& [key, value] : {std::pair("WEEKDAY", "MONDAY"), std::pair("DAILY_INTERVAL", "09:00,17:00"),
                                   std::pair("TIME_ZONE", "UTC")}) {
    auto* a = office.add_attributes();
    a->set_key(key);
    a->add_values()->set_text(value);
  }
  const auto id = [&](uint64_t lo) { return t::DbId(lo).SerializeAsString(); };
  // The first argument is again the index into the type table. The span and the section go ahead
  // of the rule, which names section 3, and container 4 ahead of the relation that lists it.
  const std::vector<std::string> objects{
      record(3, 1, id(901), span.SerializeAsString()),
      record(1, 1, id(3), section.SerializeAsString()),
      record(0, 1, id(1), t::DbRule(1, 1001, 3).SerializeAsString()),
      record(2, 1, id(4), t::DbContainer(4, 7).SerializeAsString()),
      record(5, 1, id(5), t::DbRelation(5, {4}).SerializeAsString()),
      record(6, 1, id(8), chunk.SerializeAsString()),
      record(2, 1, id(6), web.SerializeAsString()),
      record(2, 1, id(7), blocked.SerializeAsString()),
      record(4, 1, id(40), office.SerializeAsString()),
  };
  std::vector<std::string> removals;
  // Works on the finished records and replaces the operation at offset 1, so each removal has the
  // same id as its put.
  for (const std::string& r : objects) removals.push_back(r.substr(0, 1) + '\x02' + r.substr(2));
  Write("dfw_objects", "rules", transaction('\x00', objects));
  // The same objects arrive under another head byte and are then removed one by one, in the order
  // they were put.
  Write("dfw_objects", "full-sync-then-removed", transaction('\x01', objects) + transaction('\x00', removals));
}

// dfw_alarm_bodies: kernel messages of types 5 and 6 (header: big-endian type and length).
void FirewallAlarmSeeds() {
  // The length counts the four header bytes. A body of 200 bytes gives 204, written as 00 cc.
  const auto message = [](uint16_t type, const Bytes& body) {
    const size_t length = body.size() + 4;
    Bytes m = {static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type), static_cast<uint8_t>(length >> 8),
               static_cast<uint8_t>(length)};
    m.insert(m.end(), body.begin(), body.end());
    return m;
  };
  const std::string lsp = "6a000000-0000-4000-8000-00000000000a";
  const auto cat = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  namespace t = Havlo::test;
  Write("dfw_alarm_bodies", "travant", message(5, t::TravantBody("nic-1", lsp)));
  Write("dfw_alarm_bodies", "flood-raise-clear",
        cat({message(6, t::FloodBody("nic-1", "vif1", "TCP", "WARNING", 0)),
             message(6, t::FloodBody("nic-1", "vif1", "UDP", "CRITICAL", 0)),
             message(6, t::FloodBody("nic-1", "vif1", "UDP", "CRITICAL", 1))}));
  Write("dfw_alarm_bodies", "unknown-vifs",
        cat({message(6, t::FloodBody("n", "vif2", "TCP", "CRITICAL", 0)), message(6, t::FloodBody("n", "vif9", "", "", 0))}));
  Bytes cut = t::FloodBody("nic-1", "vif1", "TCP", "CRITICAL", 0);
  // The body is shortened before the header is added, so the header agrees with it: 299 bytes plus
  // 4 are stated as 303. What is missing can be noticed by the body's reader alone.
  cut.resize(299);
  Write("dfw_alarm_bodies", "cut", cat({message(6, cut), message(5, Bytes(200, 'n'))}));
}

// ---- the SmartNIC fan-out ----

// smartnic_fanout records: kind 0 host update, 1 host barrier, 2 card update, 3 card barrier
// (a vdb byte: vdb 2 + byte % 4), 5 channel up.
void FanoutSeeds(const std::vector<std::vector<db::MonitorUpdateMsg>>& demoUpdates,
                 const std::vector<Transactions>& perType) {
  // The standby id is the active one plus one, for example 0xa1 and 0xa2, so the starting values
  // have to lie at least two apart to keep the cards distinct.
  const auto backing = [](const std::string& hs, uint32_t vdb, uint64_t active) {
    db::HostSwitchSmartnicBackingMsg b;
    b.set_host_switch_id(hs);
    b.set_vdb_id(vdb);
    b.mutable_active_smartnic_id()->set_lo(active);
    b.mutable_standby_smartnic_id()->set_lo(active + 1);
    return xal::cairndb::PutRequest(b);
  };
  // "a" is every text of the filled objects: the host switch of the filled transport node.
  const auto backings = Updates({{backing("hs-1", 2, 0xa1), backing("hs-2", 3, 0xc1), backing("a", 4, 0xe1)}});
  // The common opening of the fan-out seeds: channel up, the three backings as host updates and a
  // barrier. The records that follow then meet cards whose vdbs are already known.
  std::string open = "\x05";
  for (const auto& u : backings.front()) open += '\0' + Text16(u.SerializeAsString());
  open += '\x01';
  const auto host = [](const std::vector<std::vector<db::MonitorUpdateMsg>>& transactions) {
    std::string out;
    for (const auto& t : transactions) {
      for (const auto& u : t) out += '\0' + Text16(u.SerializeAsString());
      out += '\x01';
    }
    return out;
  };
  // The pick byte is mapped to 2 plus its remainder by 4, so 0 writes to vdb 2 of hs-1, 1 to vdb 3
  // of hs-2 and 2 to vdb 4 of the host switch named a. The barrier has to repeat the same byte, or
  // it would close another vdb.
  const auto card = [](uint8_t vdbPick, const std::vector<std::vector<db::MonitorUpdateMsg>>& transactions) {
    std::string out;
    for (const auto& t : transactions) {
      for (const auto& u : t) out += std::string("\x02", 1) + static_cast<char>(vdbPick) + Text16(u.SerializeAsString());
      out += std::string("\x03", 1) + static_cast<char>(vdbPick);
    }
    return out;
  };
  Write("smartnic_fanout", "demo", open + host(demoUpdates));
  // The cards' runtime types (24, 225, 25, 26, 112, 125, 142) written into both card vdbs.
  std::vector<std::vector<db::MonitorUpdateMsg>> cardTypes;
  for (const auto& t : perType) {
    const auto updates = Updates(t);
    // A type whose put was refused has an empty first group. There is then no update to take the
    // type number from, and it is left out.
    if (updates.empty() || updates.front().empty()) continue;
    const uint32_t type = updates.front().front().object_type();
    for (uint32_t c : {24u, 225u, 25u, 26u, 112u, 125u, 142u}) {
      // Takes all groups of a matching type, the patches and the delete included, not just the
      // put.
      if (type == c) cardTypes.insert(cardTypes.end(), updates.begin(), updates.end());
    }
    // Each host type placed while both cards are open.
    Write("smartnic_fanout", "type-" + std::to_string(type), open + host(updates));
  }
  std::vector<std::vector<db::MonitorUpdateMsg>> everyType;
  for (const auto& t : perType) {
    const auto updates = Updates(t);
    if (!updates.empty()) everyType.push_back(updates.front());  // the filled object put
  }
  // The filled objects name the host switch a, whose card has vdb 4; pick 2 sends the card types
  // to that same vdb.
  Write("smartnic_fanout", "every-type", open + host(everyType) + card(2, cardTypes));
  Write("smartnic_fanout", "cards", open + card(0, cardTypes) + card(1, cardTypes));
  // After the first card's records two single-byte records and a second opening follow, so the
  // backings are sent again before the other card writes.
  Write("smartnic_fanout", "demo-and-cards", open + host(demoUpdates) + card(0, cardTypes) + std::string("\x04\x05", 2) +
                                                 open + card(1, cardTypes));
  // The backings moved to other vdbs and removed.
  const auto moved = Updates({{backing("hs-1", 2, 0xa1), backing("hs-2", 3, 0xc1)},
                              {backing("hs-1", 4, 0xa1)},
                              {xal::cairndb::DeleteRequest(db::HostSwitchSmartnicBackingMsg())}});
  // In the moved backings hs-1 goes from vdb 2 to vdb 4, and pick 2 writes the card types into
  // that new vdb.
  Write("smartnic_fanout", "backings-moved", "\x05" + host(moved) + card(2, cardTypes));
}

void DatabaseSeeds(const fs::path& source) {
  const Transactions demo = DemoTransactions(source);
  const std::vector<Transactions> perType = FilledObjectTransactions();
  // The transactions of all types in one sequence, used for the server session and the journal,
  // where one store sees them all.
  Transactions filled;
  for (const auto& t : perType) filled.insert(filled.end(), t.begin(), t.end());
  const auto demoUpdates = Updates(demo);

  // The agent's database client: decoders, caches and the config app.
  for (char persona : {'\0', '\1', '\2'}) {
    // The persona is the first input byte, and as a digit it becomes the end of the name.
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
  FanoutSeeds(demoUpdates, perType);
  // Kind 2 makes these backing updates, each followed by its barrier of kind 3. The second swaps
  // the two cards and sets the failover flag.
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
    // Every update of a transaction is sent as a frame of its own, and one barrier frame follows
    // when the transaction is complete, also when it brought no updates.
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
  // The body is a string field 1 of four bytes. All of its letters are written in hex because an f
  // typed directly behind the escape for 4 would be read as part of that escape.
  found->set_object_body("\x0a\x04\x66\x75\x7a\x7a");
  wire::Frame echo;
  echo.set_request_id(4);
  echo.mutable_reply()->set_code(wire::OK);
  echo.mutable_reply()->set_echo_text("fuzz");
  Write("cairndb_client_wire", "demo", server + Frame(query) + Frame(echo));
  wire::Frame refused;
  // No request id is set, so the refusal cannot be matched to any call the client has made.
  refused.mutable_reply()->set_code(wire::RESOURCE_EXHAUSTED);
  refused.mutable_reply()->set_error("frame too large");
  Write("cairndb_client_wire", "refused", Frame(refused));

  // The server: a client's session.
  std::string client;
  // Each frame takes the next number, so the ids within a session rise and none is used twice.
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
  // Keeps the hello, the new vdb and the monitor before the demo is added. The session with every
  // type starts from this copy; its further ids continue behind those of the demo, which leaves a
  // gap but no repeat.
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
  // The query alone, as the first frame of a connection that never introduced itself.
  Write("cairndb_server_requests", "no-hello", Frame(q));

  // The journal of the demo, and of every type.
  const fs::path journal = gOut / "journal.tmp";
  // Both rounds write to the same temporary path, and each result is read back before the next
  // round replaces it.
  for (const auto& [name, transactions] : {std::pair{"demo", demo}, std::pair{"every-type", filled}}) {
    std::vector<wire::JournalRecord> records;
    uint64_t tx = 0;
    for (const auto& t : transactions) {
      auto& r = records.emplace_back();
      r.set_transaction_id(++tx);
      // Only the first record of a journal adds vdb 2, before any later transaction could refer to
      // it.
      if (tx == 1) r.add_added_vdbs(2);
      for (const auto& m : t) *r.add_requests() = m;
    }
    xal::cairndb::server::Journal j;
    if (!j.Rewrite(journal.string(), records).ok()) std::exit(1);
    Write("cairndb_journal", name, ReadFile(journal));
  }
  // Removed at the end because it lies in the output directory itself, where each other entry is
  // the directory of a target.
  fs::remove(journal);
}

// ---- path tracing and live trace ----

void TraceSeeds() {
  using Havlo::test::RecordBytes;
  using B = Havlo::ObservationBuilder;
  // Eight bytes: four of zero and then 10.0.0.1. The records write it with Raw at fixed offsets,
  // so its size decides which bytes they cover.
  const Bytes v4 = H("00 00 00 00 0a 00 00 01"), mac = H("00 50 56 00 00 09");
  const std::vector<std::pair<std::string, Bytes>> records{
      {"forward", RecordBytes(B::kForward, 4).U16(26, 1).Raw(28, v4).Raw(44, v4).U32(60, 7).Text(74, "uplink0").bytes()},
      {"drop", RecordBytes(B::kDrop, 4).U32(26, 5).Uuid(30, 1, 2).bytes()},
      {"receive", RecordBytes(B::kReceive, 4).U16(26, 3).U16(64, 12).Text(66, "up").bytes()},
      {"deliver-vif", RecordBytes(B::kDeliver, 1).U16(26, 1).Uuid(28, 5, 6).Text(44, "vif-11").bytes()},
      {"deliver-lif", RecordBytes(B::kDeliver, 1).U16(26, 3).Text(44, "lif-1").U16(144, 5).Raw(146, mac).bytes()},
      {"deliver-cif", RecordBytes(B::kDeliver, 1).U16(26, 1).Text(44, "qv_11").Text(92, "vif-11").bytes()},
      {"logical-forward", RecordBytes(B::kLogicalForward, 1).U32(26, 0x80000064).Uuid(65, 9, 9).U16(191, 2).bytes()},
      {"logical-receive", RecordBytes(B::kLogicalReceive, 2).U32(26, 5001).U8(31, 1).Uuid(48, 3, 4).Uuid(65, 5, 6).bytes()},
      {"logical-receive-cif", RecordBytes(B::kLogicalReceive, 11).U8(64, 1).Text(65, "qv_11").bytes()},
      {"logical-drop", RecordBytes(B::kLogicalDrop, 2).U16(26, 3).U32(28, 100).bytes()},
      {"replication", RecordBytes(B::kLogicalReplication, 4).U16(26, 1).Raw(28, v4).U32(32, 77).Text(36, "up1").bytes()},
      {"relay", RecordBytes(B::kLogicalRelay, 4).U8(26, 1).U8(27, 1).Raw(28, v4).Raw(44, v4).Uuid(60, 3, 4).bytes()},
  };
  std::string all;
  for (const auto& [name, r] : records) {
    Write("pathsonde_records", name, '\x02' + Str(r));
    // The record loses its last byte and its length field is lowered to match, so a reader has to
    // test the size before it takes the last field.
    Write("pathsonde_records", name + "-cut", '\x02' + Str(Truncated(r, r.size() - 1)));
    all += Str(r);
  }
  Write("pathsonde_records", "unknown-and-short", std::string(1, '\0') + Str(H("00 0b 00 0a 00 00 00 01 05 03 00 63 00 04")));
  ostrad::xal::pathsonde::PathsondeMsg request;
  auto* r = request.mutable_packet_out_request();
  r->mutable_src_port()->set_hi(0xabc);
  r->mutable_src_port()->set_lo(11);
  r->mutable_request_id()->set_hi(1);
  r->mutable_request_id()->set_lo(77);
  r->set_packet(std::string(64, '\x45'));
  // The request stands behind a two-byte length, ahead of the records. The same head byte value
  // must not be used without it, as the target would take the first record for that length.
  Write("pathsonde_records", "request-and-all", '\x03' + Text16(request.SerializeAsString()) + all);

  auto fragment = [](uint8_t id, uint8_t kind, uint32_t remaining, size_t data, uint16_t type = 22) {
    // The head has 12 bytes: type, length, id, kind, inner type and the count of bytes still to
    // come. The stated length is that plus the data, so 50 data bytes give 62.
    std::string b = Be16(50) + Be16(12 + data) + std::string{static_cast<char>(id), static_cast<char>(kind)} + Be16(type) +
                    Be32(remaining);
    for (size_t i = 0; i < data; ++i) b += static_cast<char>(i);
    return b;
  };
  // The remaining counts 100, 50 and 0 match what follows each piece of 50 bytes, for a message of
  // 150.
  Write("livetrace_fragments", "in-order", fragment(5, 0, 100, 50) + fragment(5, 1, 50, 50) + fragment(5, 1, 0, 50));
  // The middle piece states 40 where 50 bytes are still to come, so the count does not fit the
  // data received so far.
  Write("livetrace_fragments", "out-of-order", fragment(6, 0, 100, 50) + fragment(6, 1, 40, 50) + fragment(6, 1, 0, 50));
  // The first piece comes twice, then one of another kind, and the last changes the inner type
  // from 22 to 23 under the same id.
  Write("livetrace_fragments", "duplicate-first-and-other-kind",
        fragment(7, 0, 10, 5) + fragment(7, 0, 10, 5) + fragment(7, 2, 5, 5) + fragment(7, 1, 0, 10, 23));
  Write("livetrace_fragments", "expired", fragment(8, 0, 10, 5) + Str(H("00 05 00 04")) + fragment(8, 1, 0, 10) +
                                              fragment(9, 0, 4, 0) + Str(H("00 01 00 04")) + fragment(9, 1, 0, 4));
  // The first states the largest count four bytes can hold, the second 2 MiB, each with almost no
  // data, so a buffer sized by that count would be far too large. The last message has 11 bytes,
  // one fewer than the fragment head.
  Write("livetrace_fragments", "short-and-huge", fragment(1, 0, 0xffffffff, 0) + fragment(2, 0, 2u << 20, 4) +
                                                     Str(H("00 32 00 0b 01 00 00 16 00 00 00")));
}

// ---- intrusion detection ----

void IdsEngineSeeds() {
  namespace idps = ostrad::xal::lcp::idps;
  // The length is a parameter of its own and not taken from the value, so a seed can state more
  // than it delivers.
  auto tlv = [](uint32_t type, const std::string& value, size_t length) {
    std::string h(8, '\0');
    const uint32_t n = static_cast<uint32_t>(length);
    std::memcpy(h.data(), &type, 4);  // the engine's byte order is the host's
    std::memcpy(h.data() + 4, &n, 4);
    return h + value;
  };
  // The reply types have no common base with a status, so the field is found by name. It has to
  // exist as an int32 in every type passed here, because the lookup result is used without a test.
  auto withStatus = [](pb::Message&& m, int32_t status) {
    m.GetReflection()->SetInt32(&m, m.GetDescriptor()->FindFieldByName("status"), status);
    return m.SerializeAsString();
  };
  const std::string ok = "{\"return\": \"OK\"}";
  // The commands' types in the order the target numbers them, each with a good reply.
  idps::DumpCounterResponseMsg counters;
  counters.set_text("counters: all");
  idps::GetUptimeResponseMsg uptime;
  uptime.set_uptime(3600);
  idps::ListProfilesResponseMsg profiles;
  profiles.add_profile_ids("profile-1");
  idps::GetLogLevelResponseMsg level;
  level.set_level(3);
  idps::GetAlertLogResponseMsg alert;
  alert.set_state(2);
  idps::GetSignActionResponseMsg action;
  action.set_action("alert");
  idps::GetRulesResponseMsg rules;
  auto* rule = rules.add_rules();
  rule->set_rule_id(1001);
  rule->set_action(21);
  idps::ProfileStatusResponseMsg status;
  status.set_text("profile-1: loaded");
  // The position is the command number the target uses, the first member is the reply type. They
  // drift apart since types 9 and 10 are not in the list: position 7 has type 11, and position 11
  // has type 15.
  const std::vector<std::pair<uint32_t, std::string>> replies{
      {2, withStatus(std::move(counters), 1)},     {3, withStatus(std::move(uptime), 1)},
      {4, withStatus(std::move(profiles), 1)},     {5, withStatus(std::move(level), 1)},
      {6, withStatus(idps::SetLogLevelResponseMsg(), 1)}, {7, withStatus(std::move(alert), 1)},
      {8, withStatus(idps::SetAlertLogResponseMsg(), 1)}, {11, withStatus(idps::RuleUpdateResponseMsg(), 1)},
      {12, withStatus(idps::ProfileInfoResponseMsg(), 1)}, {13, withStatus(idps::ReloadSignatureResponseMsg(), 1)},
      {14, withStatus(std::move(action), 1)},      {15, withStatus(std::move(rules), 1)},
      {16, withStatus(std::move(status), 1)}};
  std::string every, all;
  // Commands and replies are collected in the same order, because the n-th reply answers the n-th
  // command.
  for (size_t i = 0; i < replies.size(); ++i) {
    every += static_cast<char>(i);
    all += tlv(replies[i].first, replies[i].second, replies[i].second.size());
  }
  Write("ids_engine", "every-command", Text16(ok) + static_cast<char>(every.size()) + every + all);
  idps::GenericResponseMsg generic;
  generic.set_status(7);
  // Two commands are sent. The first is answered by the generic type 1 in place of its own, the
  // second by type 99, which is not among the replies above.
  Write("ids_engine", "generic-and-third-type",
        Text16(ok) + "\x02\x01\x03" + tlv(1, generic.SerializeAsString(), generic.ByteSizeLong()) + tlv(99, "abc", 3));
  Write("ids_engine", "error-status", Text16(ok) + "\x01\x01" + tlv(3, withStatus(idps::GetUptimeResponseMsg(), 2), 2));
  // The header promises 0x7fffffff bytes and none follow, so a reader must not reserve that much
  // before the data arrives.
  Write("ids_engine", "over-long-value", Text16(ok) + "\x02\x01\x01" + tlv(3, "", 0x7fffffff));
  // Command 11 expects reply type 15, so the type is right. Three bytes of the value are there
  // where the length says 10.
  Write("ids_engine", "cut-value", Text16(ok) + "\x01\x0b" + tlv(15, replies[11].second.substr(0, 3), 10));
  Write("ids_engine", "version-refused", Text16("{\"return\": \"NO\"}") + "\x01\x01");
  Write("ids_engine", "version-incomplete", Text16("{\"return\":") + "\x01\x01");

  using Havlo::test::TarArchive;
  const std::string list = R"([{"signature": "YWJj"}, 5, {"rev": 1, "signature": "I2Ryb3AgYW55"}, {"signature": 7}])";
  Write("ids_bundles", "signatures", std::string(1, '\0') + TarArchive::Gzip(list));
  Write("ids_bundles", "signatures-plain", std::string(1, '\0') + list);
  // The fixed part of a gzip header takes 10 bytes, so 20 bytes end inside the compressed data:
  // the format is recognized but the stream is never finished.
  Write("ids_bundles", "signatures-cut", std::string(1, '\0') + TarArchive::Gzip(list).substr(0, 20));
  // Each archive shows one property: names that leave the directory, entry types other than files
  // and directories, deep paths, a checksum that is off by one, and no end marker. The stated size
  // of eleven octal sevens is 8589934591 bytes for an entry that holds one.
  const std::vector<std::pair<std::string, TarArchive>> archives{
      {"rules", TarArchive().Dir("./").Dir("./rules/").File("./rules/xal-idps.rules", "alert tcp any any\n").End()},
      {"absolute", TarArchive().File("/etc/passwd", "x").End()},
      {"climbing", TarArchive().File("ok", "1").File("../evil", "x").Dir("../up/").Dir("d/..").End()},
      {"others", TarArchive().Entry("sym", '2', std::string(700, 's')).Entry("hard", '1').Entry("fifo", '6')
                     .Entry("pax", 'x', std::string(30, 'p')).File("next", "ok").End()},
      {"deep", TarArchive().File("a/b/c/f", std::string(1000, 'q')).End()},
      {"bad-checksum", TarArchive().Entry("f", '0', "x", 1).End()},
      {"no-end", TarArchive().File("f", "x")},
      {"lying-size", TarArchive().Entry("f", '0', "x", 0, "77777777777").End()},
  };
  // Both forms of every archive are written, so the tar reader gets its cases even when an altered
  // input no longer decompresses.
  for (const auto& [name, a] : archives) {
    Write("ids_bundles", "tar-" + name, '\x01' + TarArchive::Gzip(a.Bytes()));
    Write("ids_bundles", "plain-" + name, '\x01' + a.Bytes());
  }
}

// ---- the load balancer ----

void LbSeeds() {
  // The position is the type byte of the record, so in the calls below 0 is the service, 1 the
  // virtual server and 2 the pool.
  static constexpr uint32_t kTypes[] = {72, 63, 69, 64, 68, 31, 130};
  auto id = [](uint64_t n) {
    db::UuidMsg u;
    u.set_hi(0x0a0b0c0d0e0f1011ull);
    u.set_lo(n);
    return u;
  };
  // Takes the id from the message itself, so record and value cannot disagree. The message must
  // have an id field that is a message.
  auto record = [](uint8_t pick, uint8_t op, const pb::Message& m) {
    const auto* f = m.GetDescriptor()->FindFieldByName("id");
    return UpdateRecord(pick, op, 0, m.GetReflection()->GetMessage(m, f).SerializeAsString(), m.SerializeAsString());
  };
  db::LbPoolMsg pool;
  *pool.mutable_id() = id(5);
  pool.set_display_name("pool-5");
  pool.set_algorithm(1);
  for (uint32_t a : {0x0a000105u, 0x0a000106u}) {
    auto* m = pool.add_members();
    m->mutable_ip_address()->set_ipv4(a);
    m->set_port("8080");
    m->set_weight(2);
  }
  db::LbPoolMsg grouped;
  *grouped.mutable_id() = id(6);
  *grouped.mutable_member_group()->mutable_container_id() = id(20);
  grouped.mutable_member_group()->set_ip_revision(1);
  grouped.mutable_member_group()->set_port("443");
  db::LbVirtualServerMsg server;
  *server.mutable_id() = id(3);
  server.mutable_ip_address()->set_ipv4(0x0a000001);
  server.set_port("80");
  server.set_ip_protocol(1);
  *server.mutable_pool_id() = id(5);
  *server.mutable_application_profile_id() = id(7);
  *server.mutable_persistence_profile_id() = id(8);
  db::LbServiceMsg service;
  *service.mutable_id() = id(1);
  service.set_display_name("lbs-1");
  service.set_log_level(1);
  *service.add_virtual_server_ids() = id(3);
  *service.mutable_attachment()->mutable_target_id() = id(20);
  service.set_create_time(1700000000);
  std::string every;
  for (size_t i = 0; i < std::size(kTypes); ++i) {
    const auto* info = xal::cairndb::ObjectRegistry::Instance().Find(kTypes[i]);
    if (info == nullptr) continue;
    auto object = info->NewObject();
    Fill(object.get(), 0);
    every += RecordTransaction('\x00', {record(static_cast<uint8_t>(i), 1, *object)});
  }
  // Referenced objects go first: the pools, then the virtual server that names pool 5, then the
  // service that names the virtual server.
  const std::string road = RecordTransaction('\x00', {record(2, 1, pool), record(2, 1, grouped), record(1, 1, server),
                                                       record(0, 1, service)});
  db::LogSwitchPortConfigMsg port;
  port.mutable_attachment()->mutable_vif();
  const std::string vifPort =
      RecordTransaction('\x02', {UpdateRecord(7, 1, 51, id(30).SerializeAsString(), port.SerializeAsString())});
  Write("lb_config", "every-type", '\x00' + every);
  Write("lb_config", "road", '\x00' + vifPort + road);
  // Deletes the virtual server before the pool it uses, and closes with a transaction under head 1
  // that lists nothing.
  Write("lb_config", "road-then-deletes", '\x00' + road +
                                              RecordTransaction('\x00', {record(1, 2, server), record(2, 2, pool)}) +
                                              RecordTransaction('\x01', {}));
  Write("lb_config", "full-sync", '\x00' + RecordTransaction('\x01', {record(2, 1, pool), record(1, 1, server),
                                                                       record(0, 1, service)}));

  // The messages the app writes for that state: a full update, then deletes.
  PelqFirewall::FwDevice::Instance().Reset();
  // Runs the real app to obtain its messages, so these seeds follow the app's format when it
  // changes. The firewall device is one shared instance and is reset before and after, so nothing
  // left in it affects this run or what comes later.
  boost::intrusive_ptr<Havlo::LbAppImpl> app(new Havlo::LbAppImpl(nullptr, nullptr, nullptr));
  std::list<Havlo::CairnDBUpdateMsg> updates;
  for (const pb::Message* m : std::initializer_list<const pb::Message*>{&pool, &grouped, &server, &service}) {
    // The type is chosen by comparing addresses: the service is 72, the virtual server 63, and
    // both pools fall through to 69.
    const uint32_t type = m == &service ? 72 : m == &server ? 63 : 69;
    updates.emplace_back(type, std::string(), Havlo::OPERATION_UPDATE, 0u, m->SerializeAsString());
  }
  app->UpdateDesiredState(updates, false);
  // The buffer gets the cache's total size before the entries are written into it. The cache is
  // then cleared, since the next message would otherwise repeat these entries.
  auto message = [&app](bool fullSync) {
    std::string out(app->_updateCache.GetTotalSize(), '\0');
    app->_updateCache.WriteEntries(reinterpret_cast<uint8_t*>(out.data()), static_cast<uint32_t>(out.size()), fullSync);
    app->_updateCache.Clear();
    return Be32(out.size()) + out;
  };
  app->_updateCache.BuildFullUpdate();
  const std::string full = message(true);
  // The deletes are entered by hand into the emptied cache and written with the flag off, so they
  // form a second message of their own.
  app->_updateCache.AddEntry(Havlo::VS_DELETE, Havlo::ToUuidKey(id(3)));
  app->_updateCache.AddEntry(Havlo::POOL_DELETE, Havlo::ToUuidKey(id(5)));
  app->_updateCache.AddEntry(Havlo::LBS_DELETE, Havlo::ToUuidKey(id(1)));
  const std::string deletes = message(false);
  Write("lb_config", "messages", '\x01' + full + deletes);
  // The four-byte prefix still states the size of the full message, of which about half is there.
  Write("lb_config", "message-cut", '\x01' + full.substr(0, full.size() / 2));
  std::string lying = full;
  // The first 4 skips the prefix that message() put in front, the second is the offset of the
  // length within the message.
  lying[4 + 4] = static_cast<char>(lying[4 + 4] + 8);  // dataLen beyond the message
  Write("lb_config", "message-lying", '\x01' + lying + deletes);
  PelqFirewall::FwDevice::Instance().Reset();
}

// ---- the firewall realisation's kernel tables ----

void KernelTableSeeds() {
  // Both ids also appear in the table entries: they differ in the fourth byte, 03 against 0f,
  // which is the byte entry() takes as its argument.
  const std::string vm = "50010203-0405-0607-0809-0a0b0c0d0e0f", vm2 = "5001020f-0405-0607-0809-0a0b0c0d0e0f";
  auto shortText = [](const std::string& t) { return static_cast<char>(t.size()) + t; };
  // agent pick, name, VM, vif, LSP, flags, vif reference.
  auto filter = [&](char agent, const std::string& name, const std::string& vmText, const std::string& vif,
                    const std::string& lsp, char flags) {
    // A filter with no vif gets the reference 0, any other the reference 7. Texts have one-byte
    // lengths and may be empty.
    return std::string(1, agent) + shortText(name) + shortText(vmText) + shortText(vif) + shortText(lsp) + flags +
           Be32(vif.empty() ? 0 : 7);
  };
  // An entry has 23 bytes: three lead bytes, the 16 bytes of a VM id and the index in four bytes,
  // low byte first. With 3 as argument the id is that of vm, with 15 that of vm2.
  auto entry = [](uint8_t vmLast, uint32_t index) {
    std::string e{'\x01', '\x14', '\x00', '\x50', '\x01', '\x02', static_cast<char>(vmLast)};
    for (char c : {4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}) e += c;
    for (int i = 0; i < 4; ++i) e += static_cast<char>(index >> (8 * i));
    return e;
  };
  const std::string lsp = "00000000-0000-0000-0000-000000000006";
  // The leading 4 is the number of filters behind it and has to follow when one is added. The
  // third has neither vif nor LSP, the last differs from the first by its flag byte.
  const std::string filters = std::string("\x04") + filter(0, "nic-vif1", vm, "vif1", lsp, 0) +
                              filter(1, "nic-vif2", vm2, "vif2", "lsp-si", 0) +
                              filter(0, "nic-unbound", vm, "", "", 0) + filter(0, "nic-vif3", vm, "vif3", lsp, '\x80');
  // Two lines map a number to a VM id, the last has no number before the colon.
  const std::string vms = Text16("17:" + vm + "\n21:" + vm2 + "\nx:y\n");
  const std::string tables = Text16(entry(3, 1) + entry(15, 2)) + Text16(entry(3, 1));
  Write("dfw_kernel_tables", "filters-and-tables", std::string("\x0c") + filters + tables + vms + '\x0f');
  Write("dfw_kernel_tables", "no-tables", std::string("\x04") + filters + Text16("") + Text16("") + vms + '\x05');
  Write("dfw_kernel_tables", "lying-counts", std::string("\x0f\x03\x02") + filters + tables + vms + '\xff');
  for (const auto& [name, stated] : {std::pair("stated-size-4g", 0xFFFFFFFFu), std::pair("stated-size-past-the-table", 1000u)}) {
    // The head 0x1c is 0x0c with one more bit, and a stated size of four bytes comes between head
    // and filters. Both sizes are larger than the tables really are.
    Write("dfw_kernel_tables", name, std::string("\x1c") + Be32(stated) + filters + tables + vms + '\x0f');
  }
  std::string bad = entry(3, 1);
  bad[0] = 2;
  Write("dfw_kernel_tables", "bad-tables",
        std::string("\x0c") + filters + Text16(entry(3, 1) + entry(15, 2).substr(0, 10)) + Text16(bad) + vms + '\x03' +
            Str(H("00 01 00 08 01 02 03 04")));
  Write("dfw_kernel_tables", "unterminated-texts",
        std::string("\x04\x01") + std::string(1, '\x02') + shortText(std::string(100, 'a')) + shortText(std::string(100, 'n')) +
            shortText(std::string(128, 'v')) + shortText(std::string(48, 'f')) + shortText(std::string(48, 'l')) + '\x80' +
            Be32(1) + Text16("") + Text16("") + vms + '\x01');
}

// ---- the routing module's channel ----

void RoutingSeeds() {
  using xal::dpsim::QrtModule;
  const uint8_t v6a[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
  const uint8_t v6b[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const std::string lrpA = "aaaaaaaa-0000-4000-8000-00000000000a", lrpB = "aaaaaaaa-0000-4000-8000-00000000000b";
  const std::string v1 = "11000000-0000-4000-8000-000000000001";
  const std::vector<std::pair<std::string, Bytes>> messages{
      {"full-sync-everything", QrtModule::InstanceReport(0xFFFFFFFF, 2)},
      {"full-sync-router", QrtModule::InstanceReport(4097, 2)},
      {"instance-change-1", QrtModule::InstanceReport(4097, 1)},
      {"instance-change-3", QrtModule::InstanceReport(9, 3)},
      {"dad-duplicate", QrtModule::DadReport(lrpA, v6a, 1, v1)},
      {"dad-ok", QrtModule::DadReport(lrpB, v6b, 2, v1)},
      {"dad-unknown-lif", QrtModule::DadReport("lif-404", v6a, 1, v1)},
  };
  std::string all;
  for (const auto& [name, m] : messages) {
    Write("l3app_messages", name, '\x01' + Str(m));
    // Three bytes are cut from the end and the length field follows, so the last field of each
    // report is incomplete.
    Write("l3app_messages", name + "-cut", '\x01' + Str(Truncated(m, m.size() - 3)));
    all += Str(m);
  }
  Write("l3app_messages", "all-without-topology", '\x00' + all);
  Write("l3app_messages", "other-types", '\x01' + Str(H("00 01 00 04 00 02 00 05 00 03 00 04 00 63 00 04")));
}

// ---- the BFD session app ----

void BfdSeeds() {
  const std::string ls = UuidBytes("11111111-1111-4111-8111-111111111111");  // the joined switch
  const std::string rd = UuidBytes("d1d1d1d1-0000-4000-8000-000000000001");
  const std::string node = UuidBytes("70000000-0000-4000-8000-000000000007");
  const std::string zone = "a1000000-0000-4000-8000-0000000000a1";
  auto vtep = [](uint32_t ip, uint32_t label) {
    db::LogSwitchVtepEntryMsg e;
    e.mutable_vtep_ip()->set_ipv4(ip);
    e.mutable_vtep_label()->set_label(label);
    return e.SerializeAsString();
  };
  auto chunk = [](char head, const std::vector<std::string>& records) {
    std::string out{head, static_cast<char>(records.size())};
    for (const auto& r : records) out += r;
    return out;
  };
  db::BfdGlobalConfigMsg global;
  global.set_enabled(true);
  global.set_vtep_health_interval(1000);
  global.set_multiple(3);
  db::TransportNodeConfigMsg switches;
  auto* ts = switches.add_transport_switches();
  ts->set_host_switch_id("qvs-one");
  Havlo::StringToUuidMsg(zone, *ts->add_transport_zone_ids());
  db::TransportNodeConfigMsg bfd;
  auto* z = bfd.add_bfd();
  Havlo::StringToUuidMsg(zone, *z->mutable_transport_zone_id());
  z->set_enabled(true);
  z->set_vtep_health_interval(1000);
  z->set_latency_enable(true);
  db::VtepLabelMsg label;
  // 0x20 is 32, and the group's records below use that number as decimal text for their id. The
  // label record and the group therefore meet under the same key.
  label.set_label(0x20);
  db::VtepGroupMsg group;
  group.set_label(0x20);
  group.set_group_type(1);
  group.set_activeness_protocol(2);
  // Two members whose labels are the last byte of their addresses, 8 and 9.
  for (uint32_t ip : {0x0a000008u, 0x0a000009u}) {
    auto* e = group.add_vtep_entries();
    e->mutable_vtep_ip()->set_ipv4(ip);
    e->mutable_vtep_label()->set_label(ip & 0xff);
  }
  db::LogSwitchConfigMsg inDomain;
  *inDomain.mutable_id() = [&] { db::UuidMsg u; u.ParseFromString(ls); return u; }();
  inDomain.mutable_routing_domain_id()->ParseFromString(rd);
  // The records go in with the transport switches ahead of the BFD settings, and both name the
  // same zone, which is what connects the settings with the host switch.
  const std::string config = chunk('\x01', {UpdateRecord(1, 1, Havlo::Prop::TN_TRANSPORT_SWITCHES, node, switches.SerializeAsString()),
                                              UpdateRecord(1, 1, Havlo::Prop::TN_BFD, node, bfd.SerializeAsString()),
                                              UpdateRecord(0, 1, Havlo::Prop::LS_ROUTING_DOMAIN_ID, ls, inDomain.SerializeAsString())});
  // The local VTEP is entered for the switch as well as for its routing domain, each time after a
  // record for the object itself. The remote entries below use the same two ids, so each finds a
  // local counterpart.
  const std::string local = chunk('\x03', {UpdateRecord(0, 1, 0, ls, ""), UpdateRecord(0, 1, 302, ls, vtep(0x0a000001, 0x10)),
                                             UpdateRecord(1, 1, 0, rd, ""), UpdateRecord(1, 1, 302, rd, vtep(0x0a000001, 0x10))});
  const std::string remote = chunk('\x02', {UpdateRecord(2, 1, 302, ls, vtep(0x0a000007, 0x11)),
                                              UpdateRecord(3, 1, 302, rd, vtep(0x0a000007, 0x11)),
                                              UpdateRecord(2, 1, 303, ls, label.SerializeAsString()),
                                              UpdateRecord(4, 1, 304, "32", group.SerializeAsString())});
  const std::string globalChunk = chunk('\x00', {UpdateRecord(0, 1, 0, node, global.SerializeAsString())});
  // The message has 13 bytes, which is what its length field 0x0d says, and contains zeros, hence
  // the explicit size. Join and leave differ in the last byte alone.
  const std::string join = std::string("\x04") + Text16(std::string("\x00\x03\x00\x0d\x00\x00\x00\x03\x00\x00\x13\x89\x01", 13));
  const std::string leave = std::string("\x04") + Text16(std::string("\x00\x03\x00\x0d\x00\x00\x00\x03\x00\x00\x13\x89\x00", 13));
  Write("bfdapp_inputs", "global-and-zones", '\x07' + globalChunk + config);
  Write("bfdapp_inputs", "sessions", '\x07' + config + local + remote);
  // The removal repeats the address and label of the remote VTEP that was added before, so it
  // matches that entry exactly; the group goes by its key.
  Write("bfdapp_inputs", "sessions-then-gone",
        '\x07' + local + remote + chunk('\x02', {UpdateRecord(2, 2, 302, ls, vtep(0x0a000007, 0x11)), UpdateRecord(4, 2, 304, "32", "")}) +
            chunk('\x0b', {}));
  Write("bfdapp_inputs", "join-and-leave", '\x03' + local + remote + join + leave);
  Write("bfdapp_inputs", "no-session", '\x00' + globalChunk + config + local + remote);
}

// ---- the container service ----

void LattixSeeds(const fs::path& source) {
  auto frame = [](const std::string& payload) {
    // The length does not count itself, and its bytes are copied as they lie in memory. Seeds
    // written on a machine of another byte order would therefore differ.
    const int32_t n = static_cast<int32_t>(payload.size());
    return std::string(reinterpret_cast<const char*>(&n), 4) + payload;  // host byte order
  };
  auto tarvel = [](const std::string& app, const std::string& version) {
    ostrad::xal::lcp::container::CifConfigRequestMsg m;
    if (!version.empty()) m.mutable_version()->set_version(version);
    m.set_app_id(app);
    return m.SerializeAsString();
  };
  Write("lattix_local_clients", "tarvel-known", '\x00' + frame(tarvel("ns.pod-1", "1.0.0")));
  Write("lattix_local_clients", "tarvel-waiting", '\x00' + frame(tarvel("ns.pod-2", "1.0.0")));
  Write("lattix_local_clients", "tarvel-version", '\x00' + frame(tarvel("ns.pod-1", "9.0.0")) + frame(tarvel("x", "")));
  // The first frame holds a field 1 whose length never ends, so it fails in the parser. The second
  // is just a length of four 0xff bytes, which is -1 as a signed number.
  Write("lattix_local_clients", "tarvel-bad-frames", '\x00' + frame("\x0a\xff") + std::string("\xff\xff\xff\xff", 4));
  // The arguments are pasted in without escaping, so a quote or backslash in one of them would
  // change the JSON around it.
  auto cni = [](const std::string& op, const std::string& key, const std::string& id, const std::string& version) {
    return R"({"version":")" + version + R"(","op":")" + op + R"(","config":{"container_id":")" + id +
           R"(","netns_path":"/proc/42/ns/net","dev":"eth0","container_key":")" + key + R"("}})";
  };
  const std::string id = "0123456789abcdef0123";
  Write("lattix_local_clients", "cni-add", '\x01' + frame(cni("ADD", "ns.pod-1", id, "2.0.0")));
  Write("lattix_local_clients", "cni-del", '\x01' + frame(cni("DEL", "ns.pod-1", id, "2.0.0")));
  Write("lattix_local_clients", "cni-waiting", '\x01' + frame(cni("ADD", "ns.pod-2", id, "2.0.0")));
  // Three reasons to refuse in a row: an id with path and shell characters, a version other than
  // the 2.0.0 used in the accepted seeds, and an op that is a number.
  Write("lattix_local_clients", "cni-refused", '\x01' + frame(cni("ADD", "ns.pod-1", "../x;rm", "2.0.0")) +
                                                   frame(cni("ADD", "ns.pod-1", id, "1.0.0")) + frame("{\"op\":7}"));
  // Of the 40 bytes four are the length, so 36 bytes of JSON arrive from a message that announced
  // more.
  Write("lattix_local_clients", "cni-cut", '\x01' + frame(cni("ADD", "ns.pod-1", id, "2.0.0")).substr(0, 40));

  // A control socket's requests, as ovs-appctl writes them.
  auto request = [](const std::string& method, const std::string& params) {
    return R"({"method":")" + method + R"(","params":[)" + params + R"(],"id":0})";
  };
  Write("control_socket_requests", "echo", request("fuzz/echo", R"("a","b")"));
  Write("control_socket_requests", "two", request("fuzz/echo", "") + request("fuzz/refuse", ""));
  Write("control_socket_requests", "refused", request("fuzz/echo", R"("a","b","c")") + request("fuzz/echo", "1") +
                                                  request("list-commands", "") + request("vlog/list", ""));
  Write("control_socket_requests", "past-the-bound", request("fuzz/echo", '"' + std::string(5000, 'a') + '"'));
  Write("control_socket_requests", "cut", request("fuzz/echo", R"("a")").substr(0, 20));
  Write("control_socket_requests", "not-a-request", R"({"result":"x","error":null,"id":0} [1,2)");

  const std::string example = ReadFile(source / "examples/lattix.xml");
  // The example is optional: when the file is absent or empty no seed is written, as an empty one
  // would teach the target nothing.
  if (!example.empty()) Write("lattix_settings", "example", example);
  Write("lattix_settings", "values",
        "<config><lattix><channel><prefix>24</prefix><CIP>169.254.1.0</CIP><VIP>169.254.1.1</VIP><vlan>100</vlan>"
        "<serverPort>2345</serverPort><connection><timeout>1000</timeout><keepalive><enable>true</enable>"
        "<probes>9</probes><idle>6</idle><interval>2.9</interval></keepalive></connection>"
        "<version><major>1</major><minor>1</minor></version></channel><security><bytesRate>100</bytesRate></security>"
        "<bmc><flowCheckInterval>3</flowCheckInterval></bmc></lattix></config>");
  // A prefix of 40 is more than the 32 bits of an IPv4 address, and the vlan is negative. The
  // document itself is well-formed, so the values are reached.
  Write("lattix_settings", "bad", "<config><lattix><channel><prefix>40</prefix><vlan>-1</vlan></channel></lattix></config>");
  Write("lattix_settings", "not-xml", "<config><lattix>");
}

}  // namespace

void LivetraceSeeds() {
  namespace lt = ostrad::xal::livetrace;
  using xal::dpsim::LivetraceModule;
  // Kernel messages, byte 0 = both capturing sessions.
  auto stream = [](const std::vector<Bytes>& msgs) {
    // The head byte is written once, and the messages follow without separators, since each
    // carries its own length.
    std::string s("\x03", 1);
    for (const Bytes& m : msgs) s += Str(m);
    return s;
  };
  Bytes capture = LivetraceModule::Capture(1, 7, false, 5, Bytes(60, 0x40));
  capture[30] = 0x09;
  capture[32] = 10;
  const Bytes fragmented = LivetraceModule::Capture(2, 3, true, 5, Bytes(117, 0x41));
  // Cuts the second capture into pieces of 50, which gives the target a message that has to be put
  // together before it can be read.
  std::vector<Bytes> pieces = LivetraceModule::Fragments(5, fragmented, 50);
  // A body of zeros in which single bytes are set. The name copied to offset 10 is closed by the
  // zeros behind it.
  Bytes counter(10 + 97);
  counter[7] = 1;
  counter[9] = 1;
  std::copy_n("qv-11", 5, counter.begin() + 10);
  Bytes trace(18 + 107);
  trace[1] = 2;
  trace[11] = 1;
  Write("livetrace_messages", "capture", stream({capture}));
  Write("livetrace_messages", "fragments", stream(pieces));
  // Seven bytes of body are one fewer than the eight of id, kind, inner type and remaining count
  // that open a fragment.
  Write("livetrace_messages", "short-fragment", stream({LivetraceModule::Message(50, Bytes(7))}));
  Write("livetrace_messages", "counter", stream({LivetraceModule::Message(20, counter)}));
  Write("livetrace_messages", "trace", stream({LivetraceModule::Message(21, trace)}));
  Write("livetrace_messages", "barrier-invalidate",
        stream({LivetraceModule::Message(11, H("00 00 00 00 00 00 00 01 01 01")),
                LivetraceModule::Message(10, H("00 00 00 00 00 00 00 02 00 0b 02")),
                LivetraceModule::Message(12, H("00 00 00 00 00 00 00 02"))}));
  // Requests.
  lt::LivetraceMsg create;
  auto* r = create.mutable_request();
  r->set_slot(3);
  r->mutable_metadata()->set_session_id(9);
  r->set_timeout(600);
  r->mutable_src_port()->set_hi(1);
  r->mutable_src_port()->set_lo(2);
  auto* a = r->mutable_action_config();
  a->mutable_count_action_config()->set_direction(lt::DIRECTION_FORWARD);
  auto* t = a->mutable_trace_action_config();
  t->set_direction(lt::DIRECTION_BACKWARD);
  t->mutable_sampling_config()->set_sampling_type(lt::SAMPLING_FIRST_N);
  // 70000 does not fit 16 bits; kept in two bytes it would become 4464.
  t->mutable_sampling_config()->mutable_first_n_args()->set_number(70000);
  *a->mutable_pktcap_action_config() = lt::LivetracePktcapActionConfigMsg();
  a->mutable_pktcap_action_config()->set_direction(lt::DIRECTION_FORWARD);
  *a->mutable_pktcap_action_config()->mutable_sampling_config() = t->sampling_config();
  a->mutable_datapath_stats_action_config()->set_direction(lt::DIRECTION_BACKWARD);
  Write("livetrace_requests", "every-action", create.SerializeAsString());
  auto* f = r->mutable_fields_filter();
  f->mutable_src_prefix()->set_ipv4(0x0a000000);
  f->mutable_src_prefix()->set_prefix_length(8);
  // The length 4 is given for the first part, and twelve zeros complete the 16 bytes of an IPv6
  // address, here 2001:db8:: as a single host.
  f->mutable_dst_prefix()->set_ipv6(std::string("\x20\x01\x0d\xb8", 4) + std::string(12, '\0'));
  f->mutable_dst_prefix()->set_prefix_length(128);
  f->set_dst_port(443);
  Write("livetrace_requests", "fields-filter", create.SerializeAsString());
  // The filter from the seed before is removed, so this request selects packets by its rule text
  // and nothing else. The text has a misspelled keyword, which leaves the refusal to the rule
  // parser.
  r->clear_fields_filter();
  r->mutable_rule()->set_text("src hots 10.0.0.1");
  Write("livetrace_requests", "bad-rule", create.SerializeAsString());
  lt::LivetraceMsg del;
  del.mutable_delete_request()->set_slot(5);
  del.mutable_delete_request()->mutable_metadata()->set_session_id(9);
  Write("livetrace_requests", "delete", del.SerializeAsString());
}

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: fuzz_seeds <source dir> <output dir>\n";
    return 2;
  }
  const fs::path source = argv[1];
  // Has to be set before the first seed function, as Write puts everything below it. The functions
  // need no results from each other. One that calls exit leaves the seeds written before it in
  // place and those after it missing.
  gOut = argv[2];
  ChannelSeeds();
  IpDiscoverySeeds();
  DhcpOptionSeeds();
  AgentLinkSeeds();
  LivetraceSeeds();
  RpcSeeds();
  TextSeeds(source);
  OverlaySeeds();
  FirewallSeeds();
  DeviceSeeds();
  IdsSeeds();
  FirewallAlarmSeeds();
  PelqSeeds();
  DatabaseSeeds(source);
  TraceSeeds();
  IdsEngineSeeds();
  LbSeeds();
  KernelTableSeeds();
  RoutingSeeds();
  BfdSeeds();
  LattixSeeds(source);
  return 0;
}
