// The BFD session table: references and the records they cause, the 67-byte record and its
// fields, the full resend, and the rows for the CLI.
#include <gtest/gtest.h>

#include "runtime/GlobalLock.h"
#include "tests/bfdapp/BfdFixture.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo::test {
namespace {

using boost::asio::ip::make_address;

// Changes the session table directly, without the caches, and checks the kernel records, the log
// and the rows read back. A key holds an address pair and its labels. The ids name the local and
// remote objects that refer to it, with a type of 1, 2 or 3 for a switch, a routing domain or a
// group at the remote end. Several references can share one key, and the kernel hears a delete
// only when the last one for the pair and remote id is gone. Changes and resends run under the
// global lock.
class BfdTableTest : public BfdFixture {
 protected:
  // One table change; the records it causes go to the overlay app at once.
  void Change(uint32_t op, const Key& key, const Ids& ids) {
    // The lock is held across both steps, so the records are sent before another holder can change
    // the table.
    GlobalLock lock(*GlobalRecursiveMutex());
    App::MsgList out;
    bfd_->UpdateBFDTable(key, ids, &op, &out);
    app_->SendUpdateMsgListToDP(out);
  }
  // Labels left out are 0, and a tnVgLabel of 0 means that the session belongs to no group.
  static Key KeyOf(const char* local, const char* remote, uint32_t localLabel = 0, uint32_t remoteLabel = 0,
                   uint32_t tnVgLabel = 0) {
    Key k;
    k.localIP = make_address(local);
    k.remoteIP = make_address(remote);
    k.localLabel = localLabel;
    k.remoteLabel = remoteLabel;
    k.tnVgLabel = tnVgLabel;
    return k;
  }
};

TEST_F(BfdTableTest, ALogicalSwitchSessionIsOneUpdateMessage) {
  ConfigureSwitch(kLsText, 5001);
  OpenSession(true);
  // The VNI and the 3 given here return in the expected bytes as 00 00 13 89 and 00 00 00 03.
  // Without this step the session would not be sent.
  Deliver(kernel::VniChange(5001, 3, 1));  // the overlay app tells the BFD app the VNI
  sent_.Clear();
  Change(App::kTableAdd, KeyOf("10.0.0.1", "10.0.0.2", 16, 20), Ids{IdBytes(kLsText), IdBytes(kLsText), 1});
  // 0x47 is 71, the whole message, and 0x43 is 67, the record after the first four bytes. An IPv4
  // address fills 4 of its 16 bytes and zeros the rest. The labels 16 and 20 of the key do not
  // appear.
  const Bytes expected = Cat({H("00 05 00 47 00 0b 00 43 00 00 00 03 00 00 0a 00 00 01"), Bytes(12, 0),
                              H("0a 00 00 02"), Bytes(12, 0), H("00 00 00 13 89"), Bytes(16, 0), H("00 00 00 00")});
  EXPECT_EQ(sent_.OfType(vxlan::kMsgUpdate), std::vector<Bytes>{expected});
}

TEST_F(BfdTableTest, RecordsCarryTheRemoteGroupsFields) {
  KnowVni(kLsText, 5001);
  const std::string rd = "00112233-4455-4667-8899-aabbccddeeff";
  Change(App::kTableAdd, KeyOf("10.0.0.1", "10.0.0.3"), Ids{IdBytes(kLsText), IdBytes(rd), 2});
  // The group's id is its label in decimal text: "4660" is 0x1234, which is found in the last four
  // bytes of the record.
  Change(App::kTableAdd, KeyOf("2001:db8::1", "2001:db8::2", 0, 0, 0x1234), Ids{IdBytes(kLsText), "4660", 3});
  const std::vector<Bytes> records = BfdRecords();
  ASSERT_EQ(records.size(), 2u);
  const Bytes& domain = records[0];
  EXPECT_EQ(Bytes(domain.begin() + 4, domain.begin() + 8), H("ff ff ff ff")) << "the overlay app knows no domain";
  EXPECT_EQ(Bytes(domain.begin() + 43, domain.begin() + 47), H("00 00 00 00"));
  // The domain's id goes out as its 16 raw bytes, in the order of the text form.
  EXPECT_EQ(Bytes(domain.begin() + 47, domain.begin() + 63), H("00 11 22 33 44 55 46 67 88 99 aa bb cc dd ee ff"));
  const Bytes& group = records[1];
  EXPECT_EQ(group[42], 1) << "both IPv6";
  EXPECT_EQ(Bytes(group.begin() + 10, group.begin() + 26), H("20 01 0d b8 00 00 00 00 00 00 00 00 00 00 00 01"));
  EXPECT_EQ(Bytes(group.begin() + 63, group.begin() + 67), H("00 00 12 34"));
  EXPECT_EQ(Bytes(group.begin() + 43, group.begin() + 47), H("00 00 00 00")) << "a group session carries no VNI";
}

TEST_F(BfdTableTest, ReferencesDecideWhatTheKernelHears) {
  KnowVni(kLsText, 5001);
  KnowVni(kLs2Text, 5002);
  const std::string ls = IdBytes(kLsText), ls2 = IdBytes(kLs2Text), rd = IdBytes(kRdText);
  struct Step {
    const char* what;
    uint32_t op;
    Key key;
    Ids ids;
    std::vector<std::string> records;  // what this step sends
    const char* error;                 // a LCP00007 record's text, when due
  };
  // The remote label is part of the key, so a and b are two table entries although the kernel sees
  // one address pair.
  const Key a = KeyOf("10.0.0.1", "10.0.0.2", 1, 2);
  const Key b = KeyOf("10.0.0.1", "10.0.0.2", 1, 3);  // same pair, other remote label
  // The steps share one table, so their order matters. Entry a gains two local ids but sends one
  // add, and b sends another. Removing both references of a sends nothing, because b still holds
  // the pair for the same remote id. The delete goes out with b. Adding twice under a group label
  // sends twice without an error, while the same repeat without a label is logged and sends
  // nothing.
  const Step steps[] = {
      {"first reference", 0, a, {ls, ls, 1}, {"add 10.0.0.1>10.0.0.2 vni 5001"}, nullptr},
      {"second local id", 0, a, {rd, ls, 1}, {}, nullptr},
      {"repeated add without a group label", 0, a, {rd, ls, 1}, {}, "to be added, tnVgLabel : 0"},
      {"same remote id on the pair's other entry", 0, b, {ls, ls, 1}, {"add 10.0.0.1>10.0.0.2 vni 5001"}, nullptr},
      {"one local id goes", 1, a, {ls, ls, 1}, {}, nullptr},
      {"the last of the entry, another entry holds it", 1, a, {rd, ls, 1}, {}, nullptr},
      {"the last of the pair", 1, b, {ls, ls, 1}, {"del 10.0.0.1>10.0.0.2 vni 5001"}, nullptr},
      {"a reference the table does not hold", 1, b, {ls, ls, 1}, {}, "to be deleted, session type is : 1"},
      {"repeated add with a group label", 0, KeyOf("10.0.0.1", "10.0.0.9", 0, 0, 0x40001), {ls, ls2, 1},
       {"add 10.0.0.1>10.0.0.9 vni 5002"}, nullptr},
      {"again", 0, KeyOf("10.0.0.1", "10.0.0.9", 0, 0, 0x40001), {ls, ls2, 1}, {"add 10.0.0.1>10.0.0.9 vni 5002"},
       nullptr},
      {"mixed families", 0, KeyOf("10.0.0.1", "2001:db8::2"), {ls, ls, 1}, {}, nullptr},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    // A new capture for each step keeps an error of one step from counting in the next.
    LogCapture log;
    sent_.Clear();
    Change(s.op, s.key, s.ids);
    EXPECT_EQ(Sessions(), s.records);
    if (s.error)
      EXPECT_TRUE(log.HasTag("errorCode:LCP00007", s.error));
    else
      EXPECT_FALSE(log.Contains("errorCode")) << "no error record expected";
  }
  // The group-labelled session was added twice but counts once, and the mixed pair left nothing
  // behind.
  EXPECT_EQ(References(), 1u) << "only the group-labelled session is left";
}

TEST_F(BfdTableTest, MixedFamiliesAreRefusedWithAWarning) {
  LogCapture log;
  Change(App::kTableAdd, KeyOf("10.0.0.1", "2001:db8::2"), Ids{IdBytes(kLsText), IdBytes(kLsText), 1});
  EXPECT_TRUE(log.Contains("AddBFDSessionToBFDTable type error: Local IP type is v4: true, RemoteIP type is v4: false"));
  EXPECT_EQ(References(), 0u);
}

TEST_F(BfdTableTest, ASessionWithoutVniIsKeptAndSentByTheResend) {
  Change(App::kTableAdd, KeyOf("10.0.0.1", "10.0.0.2"), Ids{IdBytes(kLsText), IdBytes(kLsText), 1});
  EXPECT_TRUE(BfdRecords().empty());
  EXPECT_EQ(References(), 1u);
  // The VNI arrives after the session was stored. The resend looks it up when it sends, so the
  // record that could not go out before now can.
  KnowVni(kLsText, 5001);
  {
    GlobalLock lock(*GlobalRecursiveMutex());
    bfd_->SyncBFDSessionsToDataplane();
  }
  EXPECT_EQ(Sessions(), std::vector<std::string>{"add 10.0.0.1>10.0.0.2 vni 5001"});
}

TEST_F(BfdTableTest, TheResendSendsAGroupSessionOncePerSwitchOfItsLabel) {
  KnowVni(kLsText, 5001);
  KnowVni(kLs2Text, 5002);
  const std::string ls3 = "33333333-3333-4333-8333-333333333333";  // no VNI
  {
    GlobalLock lock(*GlobalRecursiveMutex());
    const uint32_t update = OPERATION_UPDATE;
    db::VtepLabelMsg label;
    label.set_label(77);
    // Three switches are bound to label 77, and the third has no VNI. The resend walks this
    // binding, so the single table entry should give two records and one error.
    for (const std::string* s : {&kLsText, &kLs2Text, &ls3}) bfd_->UpdateVGLSMap(label, UuidOf(*s), &update);
  }
  Change(App::kTableAdd, KeyOf("10.0.0.1", "10.0.0.7", 0, 0, 77), Ids{IdBytes(kLsText), "77", 3});
  sent_.Clear();
  // Capturing starts after the add, so the one error counted below belongs to the resend.
  LogCapture log;
  {
    GlobalLock lock(*GlobalRecursiveMutex());
    bfd_->SyncBFDSessionsToDataplane();
  }
  EXPECT_EQ(Sessions(), (std::vector<std::string>{"add 10.0.0.1>10.0.0.7 label 77", "add 10.0.0.1>10.0.0.7 label 77"}));
  EXPECT_EQ(log.Count("errorCode"), 1u);
  EXPECT_TRUE(log.HasTag("errorCode:LCP02201", "33333333-3333-4333-8333-333333333333*(LS)"));
  EXPECT_TRUE(log.Contains("Sync BFD sessions to dataplane"));
}

TEST_F(BfdTableTest, TheResendOfAnEmptyTableSendsAndLogsNothing) {
  LogCapture log;
  {
    GlobalLock lock(*GlobalRecursiveMutex());
    bfd_->SyncBFDSessionsToDataplane();
  }
  EXPECT_TRUE(sent_.All().empty());
  // The log line is left out too when there are no sessions to send.
  EXPECT_FALSE(log.Contains("Sync BFD sessions"));
}

TEST_F(BfdTableTest, RowsListEveryReferenceWithReadableIds) {
  Change(App::kTableAdd, KeyOf("10.0.0.1", "10.0.0.2", 0, 0, 0x40001), Ids{IdBytes(kLsText), IdBytes(kLsText), 1});
  // Same key and remote id as before but another local id, so this becomes a second reference in
  // the same row.
  Change(App::kTableAdd, KeyOf("10.0.0.1", "10.0.0.2", 0, 0, 0x40001), Ids{IdBytes(kRdText), IdBytes(kLsText), 1});
  Change(App::kTableAdd, KeyOf("10.0.0.1", "10.0.0.3", 0, 0, 99), Ids{IdBytes(kLsText), "99", 3});
  std::list<BFDSessionInfo> rows;
  // The lock stays held to the end of the test, covering the read of the table.
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  bfd_->GetBFDTable(&rows);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows.front().remoteIP.to_string(), "10.0.0.2");
  EXPECT_EQ(rows.front().remoteGroupLabel, 0x40001u);
  EXPECT_EQ(rows.front().sessions, (std::list<std::pair<std::string, std::string>>{{kLsText, kLsText}, {kRdText, kLsText}}));
  // A group's id is already readable text and is shown as it is, while the binary ids are turned
  // into UUID text.
  EXPECT_EQ(rows.back().sessions, (std::list<std::pair<std::string, std::string>>{{kLsText, "99"}}));
}

TEST_F(BfdTableTest, VtepEntriesWithoutAUsableAddressFormNoSession) {
  LogCapture log;
  db::LogSwitchVtepEntryMsg bad;
  // An IPv6 address needs 16 bytes, and this one has 15.
  bad.mutable_vtep_ip()->set_ipv6(std::string(15, '\x01'));
  App::IpAddress ip;
  uint32_t label = 0;
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  EXPECT_FALSE(bfd_->ParseVtepEntry(bad.SerializeAsString(), &label, &ip));
  // The bytes announce a field of 5 bytes but hold just one, so the message cannot be parsed.
  EXPECT_FALSE(bfd_->ParseVtepEntry(std::string("\x0a\x05\x01", 3), &label, &ip)) << "cut short";
  EXPECT_TRUE(log.Contains("IPv6 value of 15 bytes"));
  EXPECT_EQ(App::Ipv6BytesToString(std::string(16, '\xab')), "abab:abab:abab:abab:abab:abab:abab:abab");
  // A string of the wrong length, here 17 bytes, gives empty text instead of a shortened address.
  EXPECT_EQ(App::Ipv6BytesToString(std::string(17, '\xab')), "");
}

}  // namespace
}  // namespace Havlo::test
