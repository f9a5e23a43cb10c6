// The realisation-barrier tracker: barriers announced to card vdbs, reports of the host and the
// cards, completion per vertical, eviction, forgotten vdbs and merged error lists.
#include <gtest/gtest.h>

#include <algorithm>

#include "smartnic/Mux.h"
#include "smartnic/Rtf.h"
#include "tests/smartnic/DemuxTestKit.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo::test {
namespace {

// The list of card vdbs is no part of this message; the tests hand it to UpdateCairndbBarrier as a
// separate argument and leave the host's vdb 1 out of it.
db::MonitorUpdateMsg BarrierUpdate(uint64_t number) {
  db::BarrierMsg b;
  b.mutable_id()->set_lo(1);
  b.set_barrier_number(number);
  db::MonitorUpdateMsg u;
  u.set_object_type(110);
  u.set_object_body(b.SerializeAsString());
  return u;
}

// The message names the vertical and the number but not the sender, so the reporting vdb is always
// the second argument of HandleProcessedBarrierUpdate. The op travels in op_body, apart from the
// object, which lets a test send a CLEAR (op 8) whose object is still complete.
db::MonitorUpdateMsg CardBarrier(uint32_t vertical, uint64_t number, uint32_t op = 7) {
  db::ProcessedBarrierMsg b;
  b.set_vertical_id(vertical);
  b.set_barrier_number(number);
  db::ProcessedBarrierOpMsg o;
  o.mutable_op()->set_op(static_cast<db::OpMsg::Type>(op));
  db::MonitorUpdateMsg u;
  u.set_object_type(112);
  u.set_op_body(o.SerializeAsString());
  u.set_object_body(b.SerializeAsString());
  return u;
}

db::RealizationErrorMsg Error(uint32_t code) {
  db::RealizationErrorMsg e;
  e.set_error_code(code);
  return e;
}

// An empty code list gives a status without errors, which still makes the tracker write the
// component's merged list.
db::MonitorUpdateMsg CardStatus(uint32_t component, const std::vector<uint32_t>& codes) {
  db::RuntimeStatusMsg s;
  s.set_component_id(component);
  for (uint32_t c : codes) *s.add_errors() = Error(c);
  db::MonitorUpdateMsg u;
  u.set_object_type(125);
  u.set_object_body(s.SerializeAsString());
  return u;
}

// The writer stands before the tracker because members are initialised in this order and Rtf's
// constructor is given the writer.
struct RtfFixture {
  RecordingWriter writer;
  boost::intrusive_ptr<Rtf> rtf{new Rtf(writer)};
};

TEST(Rtf, AVerticalIsWrittenOnceOnTheLastReportInAnyOrder) {
  // In these orders 1 is the host and 5 and 7 are cards. Two orders end with a card and two with
  // the host, so completion is tried from both entry points.
  const std::vector<std::vector<uint32_t>> orders = {{1, 5, 7}, {5, 1, 7}, {7, 5, 1}, {5, 7, 1}};
  for (const auto& order : orders) {
    RtfFixture f;
    f.rtf->UpdateCairndbBarrier(BarrierUpdate(42), {5, 7});
    for (size_t i = 0; i < order.size(); ++i) {
      if (order[i] == 1) {
        f.rtf->HandleLocalProcessedBarrierMsg(1, 42);
      } else {
        f.rtf->HandleProcessedBarrierUpdate(CardBarrier(1, 42), order[i]);
      }
      // Take also empties the recorder, so each round sees just the lines of its own report: none
      // for i = 0 and 1, and the barrier line for i = 2.
      const auto written = f.writer.Take();
      EXPECT_EQ(written, i + 1 == order.size() ? std::vector<std::string>{"barrier 1 42"} : std::vector<std::string>{})
          << order[0] << order[1] << order[2] << " after " << i;
    }
    // Again from the same vdb: nothing more.
    f.rtf->HandleProcessedBarrierUpdate(CardBarrier(1, 42), 5);
    EXPECT_TRUE(f.writer.Take().empty());
  }
}

TEST(Rtf, BarriersApartAbove32BitsAreTrackedApart) {
  RtfFixture f;
  // This is 4294967301, whose low 32 bits are 5. With numbers cut to 32 bits the second
  // announcement would land on barrier 5 and make it wait for vdb 7, and the host's report below
  // would write nothing.
  const uint64_t high = (1ull << 32) + 5;
  f.rtf->UpdateCairndbBarrier(BarrierUpdate(5), {});
  f.rtf->UpdateCairndbBarrier(BarrierUpdate(high), {7});
  f.rtf->HandleLocalProcessedBarrierMsg(3, 5);
  EXPECT_EQ(f.writer.Take(), (std::vector<std::string>{"barrier 3 5"}));
  f.rtf->HandleLocalProcessedBarrierMsg(3, high);
  EXPECT_TRUE(f.writer.Take().empty());
  f.rtf->HandleProcessedBarrierUpdate(CardBarrier(3, high), 7);
  EXPECT_EQ(f.writer.Take(), (std::vector<std::string>{"barrier 3 " + std::to_string(high)}));
}

TEST(Rtf, ABarrierExpectingOnlyTheHostCompletesWithItsReports) {
  RtfFixture f;
  f.rtf->UpdateCairndbBarrier(BarrierUpdate(9), {});
  // With no card expected, each host report completes its vertical at once, so the lines come in
  // report order (3, 1, 10) and not sorted.
  for (uint32_t vertical : {3u, 1u, 10u}) f.rtf->HandleLocalProcessedBarrierMsg(vertical, 9);
  EXPECT_EQ(f.writer.Take(), (std::vector<std::string>{"barrier 3 9", "barrier 1 9", "barrier 10 9"}));
  std::list<RtfTableRow> rows;
  f.rtf->GetRtfTable(rows);
  // Once verticals 1, 3 and 10 are complete the barrier has no row left, neither as received nor
  // as processed.
  EXPECT_TRUE(rows.empty());
}

TEST(Rtf, ACompletedBarrierTakesTheOlderOnesWithBothTheirEntries) {
  RtfFixture f;
  // Barrier 18 waits for vdb 5, which stays silent until 20 is complete.
  f.rtf->UpdateCairndbBarrier(BarrierUpdate(18), {5});
  f.rtf->UpdateCairndbBarrier(BarrierUpdate(20), {});
  // This gives barrier 18 an entry among the processed reports too, so the empty table below
  // proves that both entries were removed.
  f.rtf->HandleLocalProcessedBarrierMsg(1, 18);
  for (uint32_t vertical : {1u, 3u, 10u}) f.rtf->HandleLocalProcessedBarrierMsg(vertical, 20);
  // Drops the three lines of barrier 20, so the last check sees only what the late report for 18
  // causes.
  f.writer.Take();
  std::list<RtfTableRow> rows;
  f.rtf->GetRtfTable(rows);
  EXPECT_TRUE(rows.empty());  // barrier 18's processed entry went too
  LogCapture logs;
  f.rtf->HandleProcessedBarrierUpdate(CardBarrier(1, 18), 5);
  EXPECT_TRUE(logs.Contains("RTF: Cannot find barrierNum 18 in _receivedBarrierMap"));
  EXPECT_TRUE(f.writer.Take().empty());
}

TEST(Rtf, ReannouncingClearsTheReportsAndTheHundredthEvicts) {
  RtfFixture f;
  f.rtf->UpdateCairndbBarrier(BarrierUpdate(1), {5});
  f.rtf->HandleLocalProcessedBarrierMsg(1, 1);
  // The same number again starts the barrier afresh: the host's report from the line before is
  // lost, and vdb 5 alone can't complete vertical 1.
  f.rtf->UpdateCairndbBarrier(BarrierUpdate(1), {5});
  f.rtf->HandleProcessedBarrierUpdate(CardBarrier(1, 1), 5);
  EXPECT_TRUE(f.writer.Take().empty());  // the host's report must come again
  // Barrier 1 is still held, so these 99 announcements bring the map to exactly 100 entries.
  for (uint64_t n = 2; n <= 100; ++n) f.rtf->UpdateCairndbBarrier(BarrierUpdate(n), {5});
  LogCapture logs;
  // The map is full, so the lowest number, 1, makes room for 101. The host's report for 1 then
  // finds no barrier.
  f.rtf->UpdateCairndbBarrier(BarrierUpdate(101), {5});
  EXPECT_TRUE(logs.Contains("RTF: The size of _receivedBarrierMap 100 reaches the max 100, least barrier number 1"));
  f.rtf->HandleLocalProcessedBarrierMsg(1, 1);
  EXPECT_TRUE(logs.Contains("RTF: Cannot find barrierNum 1 in _receivedBarrierMap"));
}

TEST(Rtf, ReportsOutsideWhatWasAnnouncedAreDropped) {
  RtfFixture f;
  LogCapture logs;
  db::MonitorUpdateMsg bad;
  bad.set_object_body("\x08");  // truncated
  f.rtf->UpdateCairndbBarrier(bad, {5});
  EXPECT_TRUE(logs.Contains("RTF: Bad cairndb barrier"));
  f.rtf->UpdateCairndbBarrier(BarrierUpdate(3), {5});
  // Barrier 3 is known and vdb 5 is expected, so the vertical is the sole reason for the drop; the
  // tracked ones are 1, 3 and 10.
  f.rtf->HandleProcessedBarrier(2, 3, 5);  // vertical 2 is none of the three
  EXPECT_TRUE(logs.Contains("RTF: Cannot find barrierNum 3 verticalId 2 in _processedBarrierMap"));
  f.rtf->HandleProcessedBarrierUpdate(CardBarrier(1, 3), 6);
  EXPECT_TRUE(logs.Contains("RTF: vdbId 6 is not contained in _receivedBarrierMap!"));
  // The barrier number is left unset. An unset number would read as 0, so the tracker has to look
  // at the fields' presence and not at their values.
  db::ProcessedBarrierMsg half;
  half.set_vertical_id(1);
  db::MonitorUpdateMsg u;
  u.set_object_body(half.SerializeAsString());
  f.rtf->HandleProcessedBarrierUpdate(u, 5);
  EXPECT_TRUE(logs.Contains("RTF: Received error ProcessedBarrierMsg from vdbId 5 has_vertical_id: true, has_barrier_num: false"));
  // A CLEAR that carries both fields still counts.
  f.rtf->HandleProcessedBarrierUpdate(CardBarrier(1, 3, 8), 5);
  // The host is the last one missing. That the line is written shows that vdb 5's CLEAR counted,
  // and that the dropped reports left barrier 3 intact.
  f.rtf->HandleLocalProcessedBarrierMsg(1, 3);
  EXPECT_EQ(f.writer.Take(), (std::vector<std::string>{"barrier 1 3"}));
}

TEST(Rtf, ForgettingTheLastMissingVdbWritesTheVertical) {
  RtfFixture f;
  const uint64_t high = (1ull << 32) + 7;
  f.rtf->UpdateCairndbBarrier(BarrierUpdate(high), {5, 7});
  f.rtf->HandleLocalProcessedBarrierMsg(1, high);
  f.rtf->HandleProcessedBarrierUpdate(CardBarrier(1, high), 5);
  EXPECT_TRUE(f.writer.Take().empty());
  // Host and vdb 5 have reported, so taking vdb 7 out of the expected ones completes vertical 1
  // without a further report. Verticals 3 and 10 have no reports and stay unwritten.
  f.rtf->DeleteVdbId(7);
  // The full number, not its low 32 bits.
  EXPECT_EQ(f.writer.Take(), (std::vector<std::string>{"barrier 1 " + std::to_string(high)}));
}

TEST(Rtf, ErrorListsOfEveryVdbAreWrittenTogether) {
  RtfFixture f;
  // Every report writes the component's whole merged list again: the host's codes first, then the
  // cards' by rising vdb. A new list from a vdb replaces its old one, so 21 and 22 vanish when 23
  // arrives.
  f.rtf->HandleLocalRuntimeErrorMsg(1, {Error(11)});
  f.rtf->HandleRuntimeStatusUpdate(CardStatus(1, {21, 22}), 5);
  f.rtf->HandleRuntimeStatusUpdate(CardStatus(1, {31}), 7);
  f.rtf->HandleRuntimeStatusUpdate(CardStatus(1, {23}), 5);  // replaces vdb 5's list
  EXPECT_EQ(f.writer.Take(), (std::vector<std::string>{"status 1 11", "status 1 11 21 22", "status 1 11 21 22 31",
                                                       "status 1 11 23 31"}));
  // Deleting a vdb writes the shortened list at once, without code 31.
  f.rtf->DeleteVdbId(7);
  EXPECT_EQ(f.writer.Take(), (std::vector<std::string>{"status 1 11 23"}));
  // Unlike DeleteVdbId, a flush writes nothing itself. The effect shows with the next report: the
  // host's empty list gives a bare "status 1", so code 23 is gone.
  f.rtf->FlushVdbReports(5);
  f.rtf->HandleLocalRuntimeErrorMsg(1, {});
  EXPECT_EQ(f.writer.Take(), (std::vector<std::string>{"status 1"}));
}

TEST(Rtf, AFlushForgetsOnlyThatVdbsReports) {
  RtfFixture f;
  f.rtf->UpdateCairndbBarrier(BarrierUpdate(4), {5, 7});
  f.rtf->HandleLocalProcessedBarrierMsg(1, 4);
  f.rtf->HandleLocalRuntimeErrorMsg(1, {Error(11)});
  for (uint32_t vdb : {5u, 7u}) {
    f.rtf->HandleProcessedBarrierUpdate(CardBarrier(3, 4), vdb);
    // The codes are 50 and 70, so a mix-up of the two cards' lists would show.
    f.rtf->HandleRuntimeStatusUpdate(CardStatus(1, {vdb * 10}), vdb);
  }
  f.writer.Take();
  f.rtf->FlushVdbReports(5);
  f.rtf->FlushVdbReports(1);  // the host's own reports are never flushed
  EXPECT_TRUE(f.writer.Take().empty());
  std::list<RtfTableRow> rows;
  f.rtf->GetRtfTable(rows);
  std::vector<std::string> text;
  for (const auto& r : rows) {
    text.push_back(r.tableType + " " + r.barrierNumber + " " + r.verticalId + " " + r.componentId + " " + r.vdbId);
  }
  // The flush took vdb 5's processed report and its error list but left it among the received
  // barrier's expected vdbs, so barrier 4 still waits for it to report again. Compare DeleteVdbId,
  // which ends the waiting.
  EXPECT_EQ(text, (std::vector<std::string>{
                      "ReceivedBarrierMap 4 N/A N/A 1", "ReceivedBarrierMap 4 N/A N/A 5",
                      "ReceivedBarrierMap 4 N/A N/A 7", "ProcessedBarrierMap 4 VERTICAL_ID_DFW N/A 1",
                      "ProcessedBarrierMap 4 VERTICAL_ID_L3 N/A 7", "RuntimeErrorMap N/A N/A COMPONENT_ID_DFW_HAVLO 1",
                      "RuntimeErrorMap N/A N/A COMPONENT_ID_DFW_HAVLO 7"}));
}

// Each card's first barrier after the channel came up, through the multiplexer: a card's stale
// reports go before its full sync delivers them again, and no other card's go with them.
TEST(Rtf, ACardsFirstBarrierKeepsTheOtherCardsReports) {
  struct Case {
    const char* name;
    bool card7OpensLater;  // vdb 7 is opened after card 5's reports are in
  };
  const Case cases[] = {{"both open at the reconnect", false}, {"a card vdb opened later", true}};
  for (const Case& c : cases) {
    RtfFixture f;
    // The multiplexer shares the fixture's tracker and writer, so what the cards send through it
    // can be read from the same recorder.
    boost::intrusive_ptr<Mux> mux{new Mux(f.writer, f.rtf)};
    mux->ChannelStatusChangeCB(true);
    mux->InitVdbData(5);
    if (!c.card7OpensLater) mux->InitVdbData(7);
    f.rtf->UpdateCairndbBarrier(BarrierUpdate(9), {5, 7});
    f.rtf->HandleLocalProcessedBarrierMsg(1, 9);
    mux->SmartNicMonitorUpdateCB(5, CardStatus(1, {55}));
    mux->SmartNicMonitorUpdateCB(5, CardBarrier(1, 9));
    // Card 5's first barrier: its old reports are flushed and the ones just sent take their place.
    mux->SmartNicMonitorBarrierCB(5);
    if (c.card7OpensLater) mux->InitVdbData(7);
    mux->SmartNicMonitorUpdateCB(7, CardStatus(1, {}));
    mux->SmartNicMonitorUpdateCB(7, CardBarrier(1, 9));
    mux->SmartNicMonitorBarrierCB(7);
    // The second "status 1 55" comes from card 7's empty list merged with card 5's. Had card 7's
    // first barrier flushed card 5 as well, it would read "status 1" and barrier 9 would never
    // complete.
    EXPECT_EQ(f.writer.Take(), (std::vector<std::string>{"status 1 55", "status 1 55", "barrier 1 9"})) << c.name;
  }
}

}  // namespace
}  // namespace Havlo::test
