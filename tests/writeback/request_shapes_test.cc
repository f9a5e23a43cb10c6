// The requests the write-back builds from runtime change records, exactly as it hands them to
// the database client (seen through a SmartNIC host's fan-out), for both halves.
#include <gtest/gtest.h>

#include "runtime/GlobalLock.h"
#include "tests/decoder_l3/DecoderCases.h"  // ScopedTracer
#include "tests/support/runtime/LogCapture.h"
#include "tests/writeback/WriteBackFixture.h"

namespace Havlo::test {
namespace {

// Feeds runtime change records straight into the observer and compares the requests it hands to
// the recorder, rendered as one text line per request. The fixture's two helpers take the global
// lock, call the config or L2 half, then drain the recorder, so a result holds that call's
// hand-overs alone. The raw requests are not drained and pile up over a test; they serve the
// checks on span contexts and exact bytes, which the text lines leave out. The last two tests
// build their own client for other personas. The environment is registered during static
// initialisation, before the tests run, and gtest owns it.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new WorkGroupEnvironment(1, 4));

using Records = std::list<CairnDBUpdateMsg>;
using Lines = std::vector<std::string>;

// Serialized VIF state holding one MAC. An empty id leaves the id field unset, which gives a value
// that names no VIF.
std::string VifValue(const std::string& id, uint64_t mac) {
  db::VifStateMsg v;
  if (!id.empty()) v.set_id(id);
  v.add_macs()->set_mac(mac);
  return v.SerializeAsString();
}

// gtest builds a new fixture for each test, so caches, client and recorder start empty every time.
// The client is not started, since the hand-over to the recorder is all these tests look at.
class RequestShapesTest : public ::testing::Test {
 protected:
  RequestShapesTest() : wb_(kPersonaSmartnicHost, false) {}

  // Takes the records by value so that a test can pass a braced list while the observer still
  // receives a named one. The inner block releases the lock before the recorder is read.
  std::vector<HandOver> Config(Records updates, bool fullSync = false) {
    {
      GlobalLockGuard lock(*GlobalRecursiveMutex());  // as the caches call their observers
      wb_.Observer().ProcessConfigRuntimeStateUpdate(updates, fullSync);
    }
    // Take empties the recorder's hand-overs, so a second call in the same test does not see the
    // first one's. Requests() is not reset by it.
    return wb_.Recorder().Take();
  }
  // The L2 counterpart of Config. Its hand-overs can also fill the second list, which the config
  // half leaves empty.
  std::vector<HandOver> L2(Records updates, bool fullSync = false) {
    {
      GlobalLockGuard lock(*GlobalRecursiveMutex());  // as the caches call their observers
      wb_.Observer().ProcessL2RuntimeStateUpdate(updates, fullSync);
    }
    return wb_.Recorder().Take();
  }

  WriteBack wb_;
};

// With no records and no full sync the observer returns without a hand-over, a completion report
// or a span. The full-sync flag alone changes that, as the next test shows.
TEST_F(RequestShapesTest, EmptyDeltasWriteNothingAndTellTheClientNothing) {
  ScopedTracer tracer;
  LogCapture logs;
  EXPECT_TRUE(Config({}).empty());
  EXPECT_TRUE(L2({}).empty());
  EXPECT_FALSE(logs.Contains("Fullsync between"));
  EXPECT_FALSE(tracer->Find("StateCacheObserver.ProcessConfigRuntimeStateUpdate").has_value());
}

// An empty full sync still has work to do: it flushes the half's two types, 24 and 225 for config,
// 25 and 26 for L2, so that old objects go even when no new ones follow.
TEST_F(RequestShapesTest, FirstFullSyncsFlushTheirTwoTypesAndReportTheHalfComplete) {
  LogCapture logs;
  EXPECT_EQ(Config({}, true), (std::vector<HandOver>{{1, true, {"Flush 24 [1]", "Flush 225 [1]"}, {}}}));
  EXPECT_TRUE(logs.Contains("CairndbClient: Fullsync between config and DP is done."));
  // Must be checked before the L2 call below, because the capture keeps collecting and that call
  // logs this very message.
  EXPECT_FALSE(logs.Contains("Fullsync between L2 and DP"));
  EXPECT_EQ(L2({}, true), (std::vector<HandOver>{{2, true, {"Flush 25 [1]", "Flush 26 [1]"}, {}}}));
  EXPECT_TRUE(logs.Contains("CairndbClient: Fullsync between L2 and DP is done."));
}

// A record without a property acts on the whole object: op 1 gives a Put, op 2 a Delete. With a
// property it becomes a Patch, where op 1 turns into SET and op 2 into CLEAR.
TEST_F(RequestShapesTest, VifStateRecordsBecomePutsPatchesAndDeletes) {
  ScopedLogLevel level(kLogDebug);
  LogCapture logs;
  db::VifStateMsg binding;
  binding.set_id("vif-1");
  binding.add_discovered_bindings()->set_vlan(5);
  // Same binding plus a kind, sent under the same property 250. The patch then names two parts,
  // discovered_bindings and vif_kind, so the operation depends on what the value contains and not
  // on the property alone.
  db::VifStateMsg container = binding;
  container.set_vif_kind(3);
  db::VifStateMsg hwMac;
  hwMac.set_id("vif-1");
  // 0x42 shows up as 66 in the expected text.
  hwMac.mutable_fixed_hw_mac()->set_mac(0x42);
  // Nine records give nine requests in the same order. Property 250 patches the bindings, 251 the
  // macs and 252 the fixed hardware MAC; 253 yields an empty operation while its object still
  // carries the MAC.
  const auto handed = Config({Rec(24, "vif-1", 1),                               // connect
                              Rec(24, "vif-1", 1, 250, binding.SerializeAsString()),  // discovered binding
                              Rec(24, "vif-1", 1, 250, container.SerializeAsString()),
                              Rec(24, "vif-1", 1, 251, VifValue("vif-1", 7)),
                              Rec(24, "vif-1", 1, 252, hwMac.SerializeAsString()),
                              Rec(24, "vif-1", 1, 253, VifValue("vif-1", 8)),  // no part of its own
                              Rec(24, "vif-1", 2, 252, hwMac.SerializeAsString()),
                              Rec(24, "vif-1", 2, 251, VifValue("vif-1", 7)),
                              Rec(24, "vif-1", 2)});
  const std::string b = "discovered_bindings { vlan: 5 }";
  EXPECT_EQ(handed, (std::vector<HandOver>{
                        {1,
                         false,
                         {"Put 24 [1] id: \"vif-1\"",
                          "Patch 24 [1] op { discovered_bindings { op { op: SET } } } object { id: \"vif-1\" " + b + " }",
                          "Patch 24 [1] op { discovered_bindings { op { op: SET } } vif_kind { op: SET } } object { id: "
                          "\"vif-1\" " +
                              b + " vif_kind: 3 }",
                          "Patch 24 [1] op { macs { op { op: SET } } } object { id: \"vif-1\" macs { mac: 7 } }",
                          "Patch 24 [1] op { fixed_hw_mac { op { op: SET } } } object { id: \"vif-1\" fixed_hw_mac { mac: "
                          "66 } }",
                          "Patch 24 [1] op {  } object { id: \"vif-1\" macs { mac: 8 } }",
                          "Patch 24 [1] op { fixed_hw_mac { op { op: CLEAR } } } object { id: \"vif-1\" fixed_hw_mac { "
                          "mac: 66 } }",
                          "Patch 24 [1] op { macs { op { op: CLEAR } } } object { id: \"vif-1\" macs { mac: 7 } }",
                          "Delete 24 [1] key { id: \"vif-1\" }"},
                         {}}}));
  EXPECT_TRUE(logs.Contains("StateCacheObserver: VIF_FIXED_HW_MAC is deleted for vif vif-1"));
  EXPECT_TRUE(logs.Contains("StateCacheObserver: prepare VIF_STATE Put object (id vif-1)"));
  EXPECT_TRUE(logs.Contains("StateCacheObserver: prepare VIF_STATE Patch object (id vif-1) property CLEAR"));
  // One dump per request, so nine for the nine records above.
  EXPECT_EQ(logs.Count("StateCacheObserver: dump modify {"), 9u);
  EXPECT_TRUE(logs.Contains("StateCacheObserver: write local config to CairnDB"));
}

// The record's id wins over the one in the value: a missing id is filled in and "other" is
// replaced, so both records end up as the same patch for vif-2.
TEST_F(RequestShapesTest, APatchValueWithoutTheVifsIdIsAddressedToTheVif) {
  const auto handed = Config({Rec(24, "vif-2", 1, 251, VifValue("", 7)), Rec(24, "vif-2", 1, 251, VifValue("other", 7))});
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0].msgs,
            (Lines{"Patch 24 [1] op { macs { op { op: SET } } } object { id: \"vif-2\" macs { mac: 7 } }",
                   "Patch 24 [1] op { macs { op { op: SET } } } object { id: \"vif-2\" macs { mac: 7 } }"}));
  // A value that names the VIF goes out byte for byte as it came.
  const std::string value = VifValue("vif-2", 9);
  // The returned text is ignored here; the check reads the raw request instead, and back() is the
  // one just added.
  Config({Rec(24, "vif-2", 1, 251, value)});
  // Compares serialized bytes, because the text form would look the same even if the value had
  // been parsed and encoded again.
  EXPECT_EQ(wb_.Recorder().Requests().back().modify(0).patch_msg().object_body(), value);
}

// Unlike VIF state, this type has no patches. A record with a property or an add with a value is
// logged and skipped, and the records after it are still processed: of five, the first and last
// become requests.
TEST_F(RequestShapesTest, TravantStatusTakesOnlyObjectAddsAndRemovals) {
  LogCapture logs;
  const auto handed = Config({Rec(225, "vif-3", 1), Rec(225, "vif-3", 1, 0, "value"), Rec(225, "vif-3", 2, 7),
                              Rec(225, "vif-3", 1, 7), Rec(225, "vif-3", 2)});
  EXPECT_EQ(handed, (std::vector<HandOver>{
                        {1, false, {"Put 225 [1] id: \"vif-3\"", "Delete 225 [1] key { id: \"vif-3\" }"}, {}}}));
  // The two refused adds are the one with a value and the one with property 7; the refused removal
  // is the op 2 record with property 7.
  EXPECT_EQ(logs.Count("StateCacheObserver: failed to process TRAVANT_STATUS update message"), 2u);
  EXPECT_EQ(logs.Count("StateCacheObserver: failed to process TRAVANT_STATUS deletion message"), 1u);
}

TEST_F(RequestShapesTest, WithATraceVifRequestsCarryItsContextAndTagTheSpan) {
  ScopedTracer tracer;
  Config({Rec(24, "vif-1", 1), Rec(24, "vif-1", 2), Rec(225, "vif-1", 1)});
  const auto span = tracer->Find("StateCacheObserver.ProcessConfigRuntimeStateUpdate");
  ASSERT_TRUE(span.has_value());
  EXPECT_EQ(span->level, 2u);
  // The described lines leave the span context out, so it has to be read from the requests
  // themselves.
  const auto requests = wb_.Recorder().Requests();
  ASSERT_EQ(requests.size(), 3u);
  const db::SpanContextMsg& put = requests[0].modify(0).put_msg().span_context();
  EXPECT_EQ(put.span_id(), span->info.spanId);
  EXPECT_EQ(put.trace_id_low(), span->info.traceIdLow);
  EXPECT_TRUE(requests[1].modify(0).delete_msg().has_span_context());
  EXPECT_FALSE(requests[2].modify(0).put_msg().has_span_context());  // TRAVANT_STATUS: never
  using Tag = std::pair<std::string, std::string>;
  // Each type 24 record adds an operation and a VIF tag, in record order. The type 225 record adds
  // none, although it has the same id.
  EXPECT_EQ(span->tags, (std::vector<Tag>{{"operation", "PUT"}, {"VIF", "vif-1"}, {"operation", "DELETE"},
                                          {"VIF", "vif-1"}}));
}

// Called inside a span of its caller, the observer's span is that span's child: the requests
// name the caller's span as their parent, and the debug record prints it.
TEST_F(RequestShapesTest, WithinACallersSpanVifRequestsNameItAsTheirParent) {
  ScopedTracer tracer;
  ScopedLogLevel level(kLogDebug);
  LogCapture logs;
  {
    // The inner block ends the caller's workflow before the spans are looked up.
    xal::wft::WorkflowUtil caller("ConfigApp.UpdateRuntimeState", xal::wft::TraceLevel{2});
    Config({Rec(24, "vif-1", 1), Rec(24, "vif-1", 1, 251, VifValue("vif-1", 1))});
  }
  const auto caller = tracer->Find("ConfigApp.UpdateRuntimeState");
  const auto span = tracer->Find("StateCacheObserver.ProcessConfigRuntimeStateUpdate");
  ASSERT_TRUE(caller.has_value() && span.has_value());
  const auto requests = wb_.Recorder().Requests();
  ASSERT_EQ(requests.size(), 2u);
  // Covers a Put and a Patch, since both request kinds must carry the same context.
  for (const db::SpanContextMsg& ctx :
       {requests[0].modify(0).put_msg().span_context(), requests[1].modify(0).patch_msg().span_context()}) {
    EXPECT_EQ(ctx.span_id(), span->info.spanId);
    // The trace id is shared with the caller, while the span id is the observer's own and the
    // caller's span id appears as the parent.
    EXPECT_EQ(ctx.trace_id_high(), caller->info.traceIdHigh);
    EXPECT_EQ(ctx.trace_id_low(), caller->info.traceIdLow);
    EXPECT_EQ(ctx.parent_span_id(), caller->info.spanId);
  }
  EXPECT_TRUE(logs.Contains("parent id " + std::to_string(caller->info.spanId)));
}

TEST_F(RequestShapesTest, WithoutATraceNothingCarriesASpanContext) {
  Config({Rec(24, "vif-1", 1), Rec(24, "vif-1", 1, 251, VifValue("vif-1", 1)), Rec(24, "vif-1", 2)});
  for (const auto& r : wb_.Recorder().Requests()) {
    const auto& m = r.modify(0);
    // Each request has just one of the three kinds. Protobuf returns a default instance for the
    // unset ones, which has no span context, so all three can be asked without knowing the kind.
    EXPECT_FALSE(m.put_msg().has_span_context() || m.patch_msg().has_span_context() ||
                 m.delete_msg().has_span_context());
  }
}

// Entries of a logical switch are list items, so an add becomes APPEND and a removal REMOVE, in
// place of SET and CLEAR. The value is a single entry message that the observer places in the
// matching list of an object carrying the switch's id.
TEST_F(RequestShapesTest, LogicalSwitchStateRecordsBecomeAppendAndRemovePatches) {
  ScopedLogLevel level(kLogDebug);
  LogCapture logs;
  // The record id is a serialized UUID message, not text. 0x15 is printed as 21 in the requests
  // and as the group 0015 in the log.
  const std::string ls = UuidBytes(0x15, 1);
  db::LogSwitchVtepEntryMsg vtep;
  vtep.mutable_vtep_ip()->set_ipv4(0x0a000001);
  vtep.mutable_vtep_label()->set_label(7);
  db::LogSwitchIpEntryMsg ip;
  ip.mutable_ip()->set_ipv4(0x0a000002);
  db::LogSwitchMacEntryMsg mac;
  mac.mutable_mac()->set_mac(0xab);
  // Property 302 goes to vtep_entries, 300 to ip_entries and 301 to mac_entries. Property 303
  // matches no list, so its patch has an empty operation and an object with the id alone; its
  // value is not passed on.
  const auto handed = L2({Rec(25, ls, 1), Rec(25, ls, 1, 302, ""),  // an add without a value is a put
                          Rec(25, ls, 1, 302, vtep.SerializeAsString()), Rec(25, ls, 1, 300, ip.SerializeAsString()),
                          Rec(25, ls, 2, 301, mac.SerializeAsString()), Rec(25, ls, 1, 303, "x"),
                          Rec(25, ls, 2, 302, vtep.SerializeAsString()), Rec(25, ls, 2)});
  const std::string id = "id { hi: 21 lo: 1 }";
  EXPECT_EQ(handed, (std::vector<HandOver>{
                        {2,
                         false,
                         {"Put 25 [1] " + id, "Put 25 [1] " + id,
                          "Patch 25 [1] op { vtep_entries { op { op: APPEND } } } object { " + id +
                              " vtep_entries { vtep_ip { ipv4: 167772161 } vtep_label { label: 7 } } }",
                          "Patch 25 [1] op { ip_entries { op { op: APPEND } } } object { " + id +
                              " ip_entries { ip { ipv4: 167772162 } } }",
                          "Patch 25 [1] op { mac_entries { op { op: REMOVE } } } object { " + id +
                              " mac_entries { mac { mac: 171 } } }",
                          "Patch 25 [1] op {  } object { " + id + " }",
                          "Patch 25 [1] op { vtep_entries { op { op: REMOVE } } } object { " + id +
                              " vtep_entries { vtep_ip { ipv4: 167772161 } vtep_label { label: 7 } } }",
                          "Delete 25 [1] key { " + id + " }"},
                         {}}}));
  const std::string text = "00000000-0000-0015-0000-000000000001";
  EXPECT_TRUE(logs.Contains("StateCacheObserver: prepare LOG_SWITCH_STATE Patch object (id " + text + ") APPEND L2_VTEP"));
  EXPECT_TRUE(logs.Contains("StateCacheObserver: prepare LOG_SWITCH_STATE Patch object (id " + text + ") REMOVE L2_VM_MAC"));
  // The two spaces before the bracket set this message apart from the two checked above. It is
  // logged once per patch: of the eight records, two are puts, one is a delete and five are
  // patches.
  EXPECT_EQ(logs.Count("StateCacheObserver: prepare LOG_SWITCH_STATE Patch object  (id " + text + ")"), 5u);
  EXPECT_TRUE(logs.Contains("StateCacheObserver: write local l2 to CairnDB"));
}

// Requests for the all-zero domain go into the second list even though their records come first
// here. The others follow the two flushes in the main list, in record order.
TEST_F(RequestShapesTest, RoutingDomainRecordsAreVtepsAndTheZeroDomainGoesLast) {
  const std::string rd = UuidBytes(0x26, 2), zero = UuidBytes(0, 0);
  db::LogSwitchVtepEntryMsg vtep;
  vtep.mutable_vtep_label()->set_label(9);
  const std::string v = vtep.SerializeAsString();
  // The property is not used to choose a list for this type: 301 appends to vtep_entries just as
  // 302 does. The type 0 record produces nothing and does not stop the Delete after it.
  const auto handed = L2({Rec(26, zero, 1), Rec(26, zero, 1, 302, v), Rec(26, rd, 1), Rec(26, rd, 1, 301, v),
                          Rec(26, rd, 2, 302, v), Rec(0, "", 2), Rec(26, rd, 2)},
                         true);
  const auto patchOf = [](const std::string& op, const std::string& id) {
    return "Patch 26 [1] op { vtep_entries { op { op: " + op + " } } } object { " + id +
           " vtep_entries { vtep_label { label: 9 } } }";
  };
  const std::string id = "id { hi: 38 lo: 2 }", zeroId = "id { hi: 0 lo: 0 }";
  EXPECT_EQ(handed, (std::vector<HandOver>{{2,
                                            true,
                                            {"Flush 25 [1]", "Flush 26 [1]", "Put 26 [1] " + id,
                                             patchOf("APPEND", id), patchOf("REMOVE", id), "Delete 26 [1] key { " + id + " }"},
                                            {"Put 26 [1] " + zeroId, patchOf("APPEND", zeroId)}}}));
}

// A main VDB id of 0 means there is no database to address, so both halves log the failure and
// build no request, not even the flushes of a full sync.
TEST(RequestShapesCardTest, WithoutAMainVdbNothingIsBuilt) {
  LogCapture logs;
  WriteBack wb(kPersonaSmartnic, false);
  // Precondition of the test: with a nonzero id the full syncs below would build flushes.
  ASSERT_EQ(wb.Client().GetMainVdbId(), 0u);
  std::list<CairnDBUpdateMsg> none;
  {
    GlobalLockGuard lock(*GlobalRecursiveMutex());
    wb.Observer().ProcessConfigRuntimeStateUpdate(none, true);
    wb.Observer().ProcessL2RuntimeStateUpdate(none, true);
  }
  EXPECT_TRUE(logs.Contains("StateCacheObserver: Failed to get VDB ID when processing VIF_STATE message."));
  EXPECT_TRUE(logs.Contains("StateCacheObserver: Failed to get VDB ID when processing L2 runtime message."));
  // The record list is empty, so flushes are the only requests that could have been built.
  EXPECT_FALSE(logs.Contains("Flush object"));
  // The half is reported complete all the same.
  EXPECT_TRUE(logs.Contains("CairndbClient: Fullsync between config and DP is done."));
  EXPECT_TRUE(logs.Contains("CairndbClient: Fullsync between L2 and DP is done."));
}

// Registration and its removal each succeed once and return false when repeated.
TEST(RegistrationTest, RegistersOnceWithBothRuntimeHalves) {
  LogCapture logs;
  WriteBack wb(kPersonaOther, false);
  EXPECT_TRUE(wb.Observer().RegisterRuntimeCaches());
  EXPECT_TRUE(logs.Contains("StateCacheObserver: registered config and l2 runtime cache"));
  EXPECT_FALSE(wb.Observer().RegisterRuntimeCaches());
  EXPECT_TRUE(logs.Contains("StateCacheObserver: failed in registering runtime cache"));
  // Registered as the L2 runtime observer exactly once.
  EXPECT_FALSE(wb.L2().RegisterRuntimeStateObserver(&wb.Observer()));
  // Succeeds despite the refused attempts above, so those left the first registration in place.
  EXPECT_TRUE(wb.Observer().UnregisterRuntimeCaches());
  EXPECT_TRUE(logs.Contains("StateCacheObserver: unregistered config and l2 runtime cache"));
  EXPECT_FALSE(wb.Observer().UnregisterRuntimeCaches());
  EXPECT_TRUE(logs.Contains("StateCacheObserver: failed in unregistering runtime cache"));
}

}  // namespace
}  // namespace Havlo::test
