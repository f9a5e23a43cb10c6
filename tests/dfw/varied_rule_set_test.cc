// A varied rule set (sections of every kind and category, a time window, tenants, negations,
// exclusions, IP reputation, several services, context profiles, identity and IDS rules,
// applied-to lists, layer-2 rules, a rule id used twice) over several filters: every command
// list, the builder's rules of each port, the CLI views and what the firewall device holds once
// the lists are evaluated, compared with the stored expectation "varied_rule_set.expected" beside
// this file. Each transcript is made once with the records of every rule walked (trace level)
// and once without (debug level): the two must match byte for byte before either is compared.
// XAL_WRITE_EXPECTED=1 rewrites the expectation instead of comparing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "dfw/DfwCache.h"
#include "dfw/DfwLspMetrics.h"
#include "dfw/DfwText.h"
#include "tests/support/dfw/DfwLspMetricsTestPeer.h"
#include "tests/support/dfw/KernelFilters.h"
#include "tests/support/dfw/MsgCacheFixture.h"

namespace Havlo {
namespace {

namespace db = ostrad::xal::cairndb;
using namespace PelqFirewall;
using test::DbContainer;
using test::DbId;
using test::DbRelation;
using test::DbRule;
using test::DbSection;
using test::FwRecord;

// Containers, profiles, sections, rules and ports of the set.
enum : uint64_t {
  // Each value serves twice: as the low half of a DbId and as the key of the record that carries
  // the object. Rule objects have no names here and use the literals 0x301 to 0x310.
  kWeb = 0x101, kDb = 0x102, kExcluded = 0x103, kReputation = 0x104, kScope = 0x105, kIdentity = 0x106,
  kEmpty = 0x107, kSchedule = 0x140, kHttp = 0x141, kTls = 0x142,
  kUrgent = 0x201, kIds = 0x202, kPartner = 0x203, kTimed = 0x204, kSame = 0x205, kLayer2 = 0x206, kLate = 0x207,
  kBare = 0x208, kPortA = 0x601, kPortB = 0x602, kPortC = 0x603,
};

// kFilters below copies these strings during static initialisation, which runs top to bottom
// within one source file, so they must stay defined above it.
const std::string kLspA = DfwUuidToString(0, kPortA), kLspB = DfwUuidToString(0, kPortB),
                  kLspC = DfwUuidToString(0, kPortC);

// The address is written as one hex number, highest byte first: 0x0a010001 is 10.1.0.1. A prefix
// of 0 leaves the length field unset, so this helper cannot ask for an explicit /0.
db::IpPrefixMsg V4(uint32_t address, uint32_t prefix = 0) {
  db::IpPrefixMsg a;
  a.set_ipv4(address);
  if (prefix != 0) a.set_prefix_length(prefix);
  return a;
}

// Each port becomes a range with a start and no end set. Without ports the service names just the
// protocol, as rule 0x310 does with protocol 1. The returned pointer belongs to the rule and is
// valid only as long as the rule is.
db::ProtocolSpecMsg* Service(db::RuleMsg& rule, uint32_t protocol, std::initializer_list<uint32_t> ports = {}) {
  db::ProtocolSpecMsg* s = rule.add_services();
  s->set_protocol(protocol);
  for (uint32_t p : ports) s->mutable_destination_ports()->add_ranges()->set_start(p);
  return s;
}

// Appends to either side of a rule, so a second call on the same side adds to the ids already
// there.
void Containers(db::RuleAddressGroupMsg* side, std::initializer_list<uint64_t> ids) {
  for (uint64_t id : ids) *side->add_containers() = DbId(id);
}

// Every pair becomes one attribute with a single text value, so "09:00,17:00" travels as one
// string and is not split here.
db::ContextProfileMsg Profile(uint64_t id, std::initializer_list<std::pair<const char*, const char*>> attributes,
                              uint64_t lastModified) {
  db::ContextProfileMsg p;
  *p.mutable_id() = DbId(id);
  p.set_last_modified_time(lastModified);
  for (const auto& [key, value] : attributes) {
    auto* a = p.add_attributes();
    a->set_key(key);
    a->add_values()->set_text(value);
  }
  return p;
}

// Category 0 leaves both the id and the name unset, which is how a section without a category is
// made. The names agree with those Span gives to ids 1 and 2.
db::RuleSectionMsg Section(uint64_t id, uint64_t priority, uint32_t type, uint32_t category = 0) {
  db::RuleSectionMsg s = DbSection(id, priority, type);
  if (category != 0) {
    s.set_category_id(category);
    s.set_category_name(category == 1 ? "Emergency" : "Application");
  }
  return s;
}

// The span with two categories (category form) or two buckets (bucket form).
CairnDBUpdateMsg Span(bool buckets) {
  // The categories are added in both forms; the bucket form differs just by the two extra bucket
  // ranges, 0 to 1 for "src1" and 2 to 9 for "dest1".
  db::ConfigSpanMsg span = test::DbSpan(1, {});
  if (buckets) {
    for (const auto& [name, start, end] : {std::tuple("src1", 0u, 1u), std::tuple("dest1", 2u, 9u)}) {
      auto* b = span.add_category_buckets();
      b->set_name(name);
      b->set_start(start);
      b->set_end(end);
    }
  }
  // Category ids and buckets run in opposite directions: Emergency is id 1 in bucket 1 with
  // priority 2, Application is id 2 in bucket 0 with priority 1. Mixing up id, bucket and priority
  // therefore shows in the output.
  for (const auto& [id, bucket, priority] : {std::tuple(1u, 1u, 2u), std::tuple(2u, 0u, 1u)}) {
    auto* c = span.add_categories();
    c->set_name(id == 1 ? "Emergency" : "Application");
    c->set_category_id(id);
    c->set_bucket(bucket);
    c->set_priority(priority);
  }
  // Both forms use the same record type and key, so the span sent in the third round addresses the
  // same record as the first one.
  return FwRecord(32, 901, span);
}

std::list<CairnDBUpdateMsg> VariedRuleSet() {
  std::list<CairnDBUpdateMsg> records;
  db::ContainerMsg web = DbContainer(kWeb, 11);
  *web.add_ip_addresses() = V4(0x0a010001);
  *web.add_ip_addresses() = V4(0x0a010002);
  web.add_mac_addresses()->set_mac(0x0250560000aaull);
  db::ContainerMsg data = DbContainer(kDb, 12);
  *data.add_ip_addresses() = V4(0x0a020000, 16);
  db::ContainerMsg excluded = DbContainer(kExcluded, 13);
  *excluded.add_ip_addresses() = V4(0x0a030000, 24);
  *excluded.add_exclude_addresses() = V4(0x0a030009);
  // The flag is all that is set here; no address is added, so a rule naming this container depends
  // on the reputation flag.
  db::ContainerMsg reputation = DbContainer(kReputation, 14);
  reputation.set_ip_reputation(true);
  db::ContainerMsg scope = DbContainer(kScope, 15);
  *scope.add_ip_addresses() = V4(0x0a050001);
  // Carries attributes and no address, the counterpart to kWeb; rule 0x308 puts the two together
  // in one extended source.
  db::ContainerMsg identity = DbContainer(kIdentity, 16);
  identity.add_attributes("finance-staff");
  identity.add_attributes("audit-staff");
  for (const db::ContainerMsg* c : {&web, &data, &excluded, &reputation, &scope, &identity}) {
    records.push_back(FwRecord(31, c->id().lo(), *c));
  }
  records.push_back(FwRecord(31, kEmpty, DbContainer(kEmpty)));
  records.push_back(FwRecord(
      129, kSchedule,
      Profile(kSchedule, {{"WEEKDAY", "MONDAY"}, {"DAILY_INTERVAL", "09:00,17:00"}, {"TIME_ZONE", "UTC"}}, 21)));
  records.push_back(FwRecord(129, kHttp, Profile(kHttp, {{"APP_ID", "HTTP"}}, 22)));
  records.push_back(FwRecord(129, kTls, Profile(kTls, {{"APP_ID", "SSL"}}, 23)));

  // Sections are tied to rules by id: the third argument of DbRule names the section the rule
  // belongs to.
  db::RuleSectionMsg urgent = Section(kUrgent, 10, 0, 1);
  urgent.mutable_tenant_context()->set_org("organisation-one");
  urgent.mutable_tenant_context()->set_project("ledger");
  db::RuleSectionMsg timed = Section(kTimed, 30, 0, 2);
  *timed.mutable_schedule_id() = DbId(kSchedule);
  timed.set_tcp_strict(true);
  // The braces copy the sections, so urgent and timed must be complete by now. The priorities come
  // as 10, 20, 15, 30, 30, 40, 5, 50: not in order, with a tie between kTimed and kSame, so
  // delivery order cannot stand in for priority order. No rule refers to kBare, which covers an
  // empty section.
  for (const db::RuleSectionMsg& s :
       {urgent, Section(kIds, 20, 5, 2), Section(kPartner, 15, 4), timed, Section(kSame, 30, 6, 2),
        Section(kLayer2, 40, 0), Section(kLate, 5, 0, 2), Section(kBare, 50, 0)}) {
    records.push_back(FwRecord(30, s.id().lo(), s));
  }

  std::vector<db::RuleMsg> rules;
  {  // two combinable services and one that is not
    // DbRule takes the object's id, the rule id and the section. The object id is what keys the
    // record; the rule id may repeat, as 1 does in rule 0x310.
    db::RuleMsg r = DbRule(0x301, 1, kUrgent);
    Containers(r.mutable_source(), {kWeb});
    Containers(r.mutable_destination(), {kDb});
    // The first two services share protocol 6 and differ in port; the third has protocol 17, so it
    // cannot join them in one port list.
    Service(r, 6, {80});
    Service(r, 6, {443});
    Service(r, 17, {53});
    rules.push_back(r);
  }
  {  // own addresses, a negated destination, applied to port A
    db::RuleMsg r = DbRule(0x302, 2, kUrgent);
    *r.mutable_source()->add_ip_addresses() = V4(0x0b000001);
    *r.mutable_source()->add_ip_addresses() = V4(0x0b000002);
    Containers(r.mutable_destination(), {kWeb});
    r.mutable_destination()->set_negate(true);
    *r.mutable_applied_to()->add_lsps() = DbId(kPortA);
    rules.push_back(r);
  }
  {  // a composite source, an excluding destination, two context profiles, applied to a group
    // The pair kWeb and kDb returns as the source of rule 0x30b, in another section, so the same
    // combination is needed by two rules.
    db::RuleMsg r = DbRule(0x303, 3, kUrgent);
    Containers(r.mutable_source(), {kWeb, kDb});
    Containers(r.mutable_destination(), {kExcluded});
    *r.add_context_profiles() = DbId(kHttp);
    *r.add_context_profiles() = DbId(kTls);
    Service(r, 6, {8080});
    Service(r, 17, {5353});
    *r.mutable_applied_to()->add_containers() = DbId(kScope);
    rules.push_back(r);
  }
  {  // only a missing profile: kept without library rules, and never applies
    // The set delivers profiles 0x140 to 0x142, so id 0x1ff finds no profile.
    db::RuleMsg r = DbRule(0x304, 4, kUrgent);
    *r.add_context_profiles() = DbId(0x1ff);
    *r.mutable_applied_to()->add_lsps() = DbId(kPortB);
    rules.push_back(r);
  }
  {  // a negated excluding source
    db::RuleMsg r = DbRule(0x305, 5, kUrgent);
    Containers(r.mutable_source(), {kExcluded});
    r.mutable_source()->set_negate(true);
    Containers(r.mutable_destination(), {kDb});
    rules.push_back(r);
  }
  {  // an IDS rule
    // The IDS profile id is built from two numbers, unlike the other ids of the set, so both
    // halves of the id are in play.
    db::RuleMsg r = DbRule(0x306, 6, kIds);
    r.set_action(db::RULE_ACTION_DETECT);
    Containers(r.mutable_source(), {kDb});
    *r.add_ids_profiles() = DbId(0x77, 0x66);
    rules.push_back(r);
  }
  {  // an identity rule that is an IDS rule too
    // Identity containers go into the extended source; the ordinary source is left as DbRule made
    // it.
    db::RuleMsg r = DbRule(0x307, 7, kIds);
    *r.mutable_extended_source()->add_containers() = DbId(kIdentity);
    *r.add_ids_profiles() = DbId(0x78, 0x66);
    Containers(r.mutable_destination(), {kWeb});
    rules.push_back(r);
  }
  {  // an identity rule
    // One member of the extended source has attributes alone and the other has addresses alone.
    // Unlike the rule before it, this one names no IDS profile.
    db::RuleMsg r = DbRule(0x308, 8, kIds);
    *r.mutable_extended_source()->add_containers() = DbId(kIdentity);
    *r.mutable_extended_source()->add_containers() = DbId(kWeb);
    rules.push_back(r);
  }
  {  // a partner (service-insertion) rule
    db::RuleMsg r = DbRule(0x309, 9, kPartner);
    Containers(r.mutable_source(), {kWeb});
    Service(r, 6, {22});
    rules.push_back(r);
  }
  {  // IP reputation in the time window
    // The window is not on the rule: it comes from the section, whose schedule id points at the
    // Monday 09:00 to 17:00 UTC profile.
    db::RuleMsg r = DbRule(0x30a, 10, kTimed);
    Containers(r.mutable_source(), {kReputation});
    Containers(r.mutable_destination(), {kWeb});
    r.set_action(db::RULE_ACTION_DROP);
    rules.push_back(r);
  }
  {  // the same composite as rule 3, one own destination, applied to port B and the group
    // Applied both to a port and to a group: port B is named directly, and port A is related to
    // kScope through its relation record. The second round sends this rule again, applied to port
    // C instead.
    db::RuleMsg r = DbRule(0x30b, 11, kSame);
    Containers(r.mutable_source(), {kWeb, kDb});
    *r.mutable_destination()->add_ip_addresses() = V4(0x0c000001);
    *r.mutable_applied_to()->add_lsps() = DbId(kPortB);
    *r.mutable_applied_to()->add_containers() = DbId(kScope);
    rules.push_back(r);
  }
  {  // inspected: its bucket is the pre-filter one
    // The action is what sets this rule apart, and it is also the one rule given an explicit
    // priority here.
    db::RuleMsg r = DbRule(0x30c, 12, kSame);
    r.set_action(db::RULE_ACTION_ALLOW_INSPECT);
    Containers(r.mutable_destination(), {kDb});
    r.set_priority(2);
    rules.push_back(r);
  }
  {  // layer 2 first, then a layer-3 rule in the same section
    // The MAC address ends in bb where kWeb's ends in aa, so this rule's own address cannot be
    // mistaken for the container's in the output.
    db::RuleMsg r = DbRule(0x30d, 13, kLayer2);
    r.set_type(db::RULE_TYPE_LAYER2);
    r.mutable_source()->add_mac_addresses()->set_mac(0x0250560000bbull);
    rules.push_back(r);
    db::RuleMsg l3 = DbRule(0x30e, 14, kLayer2);
    Containers(l3.mutable_source(), {kEmpty});  // no address anywhere: kept without rules
    rules.push_back(l3);
    db::RuleMsg l3b = DbRule(0x30f, 15, kLayer2);
    Containers(l3b.mutable_destination(), {kScope});
    *l3b.mutable_applied_to()->add_lsps() = DbId(kPortC);
    rules.push_back(l3b);
  }
  {  // rule id 1 again, in another section
    // Same rule id as 0x301 but a different object, section and service; anything keyed by rule id
    // alone would merge the two.
    db::RuleMsg r = DbRule(0x310, 1, kLate);
    Containers(r.mutable_source(), {kDb});
    Service(r, 1);
    rules.push_back(r);
  }
  // The vector keeps the order in which the rules were written, so the rule records follow that
  // order too.
  for (const db::RuleMsg& r : rules) records.push_back(FwRecord(29, r.id().lo(), r));
  // Port A is related to kScope, the group that rules 0x303 and 0x30b are applied to. Port B is
  // related to kDb, and port C gets no relation record, so a rule applied to a group has nothing
  // to reach it by.
  records.push_back(FwRecord(130, kPortA, DbRelation(kPortA, {kScope, kWeb})));
  records.push_back(FwRecord(130, kPortB, DbRelation(kPortB, {kDb})));
  records.push_back(test::ChunkRecord(0x401));
  // The first two rounds run with this category form; the third delivers the bucket form.
  records.push_back(Span(false));
  return records;
}

struct FilterCase {
  const char* vif;
  const char* name;
  const char* agent;
  std::string lsp;
};

// vif-a appears twice, once for each agent, on the same port. vif-e has no port at all, and vif-d
// shares port C with vif-c but under the other agent. The fixture keeps its filters in this order,
// so an index is valid for both arrays.
const FilterCase kFilters[] = {
    {"vif-a", "nic-a", "ostrad-sfw", kLspA}, {"vif-b", "nic-b", "ostrad-sfw", kLspB},
    {"vif-c", "nic-c", "ostrad-sfw", kLspC}, {"vif-a", "nic-sa", "ostrad-si", kLspA},
    {"vif-e", "nic-e", "ostrad-sfw", ""},    {"vif-d", "nic-d", "ostrad-si", kLspC},
};

// shared goes to GetFilterConfig as an argument, ntpReady is set on the owner, and passSkipped
// decides whether the caller hands over a place for the skipped flag or a null pointer.
struct Variant {
  uint32_t flags;
  bool shared, ntpReady, passSkipped;
};

// The first four entries vary the feature flags alone; the last three hold the flags at 0x7 and
// vary the other settings.
const std::vector<Variant> kEveryVariant = {
    {0x1, false, true, true}, {0x3, false, true, true},  {0x5, false, true, true},   {0x7, false, true, true},
    {0x7, true, true, true},  {0x7, false, false, true}, {0x7, false, false, false},
};
// A shorter list for the later rounds, which are about changed input: one entry with flags 0x7 and
// one with 0x1 and shared sets.
const std::vector<Variant> kTwoVariants = {{0x7, false, true, true}, {0x1, true, true, true}};

// Element lines (four blanks) under one command or view item, and the elements of a device
// line after its colon, come from sets ordered by object address: sorted for the stored
// expectation, kept as made for the comparison of the two walks.
std::string Normalised(const std::string& transcript) {
  std::istringstream in(transcript);
  std::vector<std::string> lines, run;
  // Sorts the collected element lines and moves them to the output. It has to run before any other
  // line is stored, or elements would end up under the wrong header.
  auto flush = [&] {
    std::sort(run.begin(), run.end());
    lines.insert(lines.end(), run.begin(), run.end());
    run.clear();
  };
  bool sortable = false;
  for (std::string line; std::getline(in, line);) {
    // Rule lines start with three blanks, so they do not match here and keep their order, which is
    // part of what the test checks.
    if (line.rfind("    ", 0) == 0 && sortable) {
      run.push_back(line);
      continue;
    }
    flush();
    // Each line that is not collected decides anew whether the element lines after it may be
    // sorted.
    sortable = line.find("addrset") != std::string::npos || line.find("container") != std::string::npos ||
               line.find("view ") != std::string::npos;
    // Device lines hold their elements on the line itself: "  addrset x: b a" is cut after the
    // colon, the words are sorted, and the line becomes "  addrset x: a b".
    if (line.rfind("  addrset ", 0) == 0 || line.rfind("  container ", 0) == 0) {
      const std::size_t colon = line.find(':');
      std::istringstream elements(line.substr(colon + 1));
      std::vector<std::string> words;
      for (std::string w; elements >> w;) words.push_back(w);
      std::sort(words.begin(), words.end());
      line.resize(colon + 1);
      for (const std::string& w : words) line += " " + w;
    }
    lines.push_back(line);
  }
  // Elements at the very end of the transcript have no following line to flush them.
  flush();
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// Each round goes from Deliver through Build and two Transcripts to Apply. The device and the
// cache object live for the whole test, so what one round leaves on the device is the starting
// point of the next.
class DfwVariedRuleSetTest : public test::MsgCacheFixture {
 protected:
  DfwVariedRuleSetTest() {
    // The metrics are reached through a temporary peer, so they live outside this fixture and
    // could still hold values from an earlier test.
    DfwLspMetricsTestPeer().Clear();
    owner_->generationNumber = 9;
    for (const FilterCase& c : kFilters) {
      filters_.push_back(test::KernelFilter(c.name, c.agent, c.lsp, c.vif));
      device_->AddFilter(filters_.back());
    }
    // Gives the port of nic-a something to start from: rule sets and address sets, among them one
    // named like the container kWeb and others, such as "stale-set", that match no container of
    // the set.
    const FwPortKey a = test::PortKey(filters_[0]);
    device_->SeedRuleSet(a, "mainrs");
    device_->SeedRuleSet(a, "old-rules");
    device_->SeedAddrSet(a, "rsrc2", FwAddrSetState{});
    device_->SeedAddrSet(a, DfwUuidToString(0, kWeb), FwAddrSetState{});
    device_->SeedAddrSet(a, "stale-set", FwAddrSetState{});
    device_->SeedAddrSet(test::kSharedPort, "stale-shared", FwAddrSetState{});
    for (const FilterCase& c : kFilters) {
      // Registers vif-a, vif-b and vif-c. vif-e is left out for its empty port and vif-d for its
      // agent.
      if (!c.lsp.empty() && std::string(c.agent) == "ostrad-sfw") owner_->filters.Set(c.vif, RULE_COMPONENT_DFW, c.lsp);
    }
  }
  bool Build() {
    // The message cache is read under its lock. Call this after Deliver, since lists and views are
    // asked of the objects built here.
    xal::LockGuard lock(mutex_);
    return objects_->BuildFromMessageCache(*cache_);
  }

  // The records (not trace) written since the last call, without their headers.
  void TakeLogs(std::ostream& out) {
    for (const std::string& line : logs_.Lines()) {
      // Trace records exist in the walked run alone; keeping them would make the two transcripts
      // differ by design.
      if (line.find("level=\"trace\"") != std::string::npos) continue;
      // Time and thread change from run to run, so the text starts at the level. A line without a
      // level is kept whole.
      const std::size_t body = line.find("level=\"");  // past the time and the thread
      std::string text = body == std::string::npos ? line : line.substr(body);
      while (!text.empty() && text.back() == '\n') text.pop_back();
      out << "  log " << text << "\n";
    }
    // Emptying the capture puts each record under the step that wrote it, and not under a later
    // one as well.
    logs_.Clear();
  }

  // The indentation matters to Normalised: three blanks for rules, whose order counts, and four
  // for addresses and attributes, which may be sorted.
  static void Describe(std::ostream& out, CPelqFWCmdList* list) {
    if (list == nullptr) {
      out << "  null\n";
      return;
    }
    for (const CPelqFWCmd* c : list->commands()) {
      out << "  " << c->describe() << "\n";
      // The casts rely on type() naming the real class of the command, so a new case needs the
      // matching pair of type and class.
      switch (c->type()) {
        case FWCmdType::kCreateRuleSet:
          for (const CPelqFWRule* r : static_cast<const CPelqFWCmdCreateRuleSet*>(c)->rules().rules()) {
            out << "   rule " << r->toString() << "\n";
          }
          break;
        case FWCmdType::kCreateAddrSet:
          for (const CPelqFWAddress* a : static_cast<const CPelqFWCmdCreateAddrSet*>(c)->addresses().addresses()) {
            out << "    " << a->toString() << "\n";
          }
          break;
        case FWCmdType::kCreateContainer:
          for (const CPelqFWL7Attribute* a : static_cast<const CPelqFWCmdCreateContainer*>(c)->elements()) {
            out << "    " << a->toString() << "\n";
          }
          break;
        default:
          break;
      }
    }
  }

  static bool View(const DfwCliItem& item, void* context) {
    // The context must have been passed as a std::ostream pointer, as Views does; a pointer to a
    // derived stream turned into void* would not be valid for this cast.
    auto& out = *static_cast<std::ostream*>(context);
    out << "  view " << item.name << "\n";
    for (const CPelqFWAddress* a : item.addresses) out << "    " << a->toString() << "\n";
    for (const CPelqFWL7Attribute* a : item.attributes) out << "    " << a->toString() << "\n";
    return true;
  }
  static bool RuleSet(DfwRuleList rules, const std::string& section, void* context) {
    auto& out = *static_cast<std::ostream*>(context);
    out << "  section " << section << "\n";
    for (const CPelqFWRule* r : rules) out << "   rule " << r->toString() << "\n";
    return true;
  }

  void FilterLists(std::ostream& out, const Variant& v) {
    // The flags are not put back afterwards; each of the other steps sets the value it needs
    // before it asks for anything.
    objects_->featureFlags = v.flags;
    owner_->ntpReady = v.ntpReady;
    for (std::size_t i = 0; i < std::size(kFilters); ++i) {
      const FilterCase& c = kFilters[i];
      // Only settings that differ from the usual are spelled out: the last entry of kEveryVariant
      // gives "list vif-a/nic-a flags 7 ntp-not-ready no-skipped-flag".
      out << "list " << c.vif << "/" << c.name << " flags " << v.flags << (v.shared ? " shared" : "")
          << (v.ntpReady ? "" : " ntp-not-ready") << (v.passSkipped ? "" : " no-skipped-flag") << "\n";
      // Starting from false gives "skipped 0" a defined value when no pointer is passed.
      bool applied = false, skipped = false;
      CPelqFWCmdList* list =
          objects_->GetFilterConfig(c.vif, filters_[i], &applied, v.shared, v.passSkipped ? &skipped : nullptr);
      TakeLogs(out);
      // The list must be printed before it is freed on the next line.
      Describe(out, list);
      FW_FreeConfigFile(list);
      out << "  applied " << applied << " skipped " << skipped;
      // The alarm count and the metrics are looked up by vif and printed only if present, so an
      // entry that is absent changes the line too.
      if (auto count = owner_->RuleAlarmCount(c.vif)) out << " alarm " << *count;
      if (auto m = DfwLspMetricsTestPeer().GetLspMetrics(c.vif)) {
        out << " metrics " << m->rule_cnt << "/" << m->url_rule_cnt << "/" << m->ids_rule_cnt << "/" << m->idfw_rule_cnt
            << "/" << m->appid_rule_cnt << "/" << static_cast<int>(m->is_all_dfw);
      }
      out << "\n";
    }
    // BuilderRules, the views and Apply all run with the time source ready.
    owner_->ntpReady = true;
  }

  void BuilderRules(std::ostream& out) {
    objects_->featureFlags = 0x7;
    // Asks the rule builder directly, without the command lists around it, for three ports and an
    // empty port name, with three component types and both values of applyToAll: 24 combinations.
    for (const std::string& lsp : {kLspA, kLspB, kLspC, std::string()}) {
      for (RuleComponentType type : {RULE_COMPONENT_DFW, RULE_COMPONENT_SI, RULE_COMPONENT_ALL}) {
        for (bool applyToAll : {false, true}) {
          // The result containers are new for each combination, so nothing carries over from the
          // one before.
          std::set<DfwContainerId> ids;
          objects_->lspContainerMap->GetContainerIds(lsp, ids);
          DfwRuleList rules;
          DfwSetMap containers, profiles;
          bool applied = false;
          const bool ok = objects_->ruleSetBuilder->GetRules(lsp, type, ids, rules, containers, profiles, 0x7, &applied,
                                                             applyToAll, nullptr);
          out << "rules of '" << lsp << "' type " << type << (applyToAll ? " all" : "") << ": " << ok << " applied "
              << applied << "\n";
          TakeLogs(out);
          for (const CPelqFWRule* r : rules) out << "   rule " << r->toString() << "\n";
          // Name and size are enough here and avoid printing elements whose order depends on
          // addresses.
          for (const auto& [name, set] : containers) out << "  containers " << name << " " << set->addresses.size() << "\n";
          for (const auto& [name, set] : profiles) out << "  profiles " << name << " " << set->attributes.size() << "\n";
        }
      }
    }
  }

  void GlobalAndRefresh(std::ostream& out) {
    objects_->featureFlags = 0x7;
    out << "global\n";
    // This list is printed and freed but not evaluated; Apply evaluates a global list and reports
    // the outcome to the cache.
    CPelqFWCmdList* global = objects_->GetGlobalContainerConfig();
    TakeLogs(out);
    Describe(out, global);
    FW_FreeConfigFile(global);
    // One container, one context profile and one name that belongs to neither.
    std::set<std::string> changed{DfwUuidToString(0, kWeb), DfwUuidToString(0, kHttp), "stale-set"};
    objects_->UpdateChangedContainers(changed);
    for (std::size_t i = 0; i < std::size(kFilters); ++i) {
      out << "refresh " << kFilters[i].vif << "/" << kFilters[i].name << "\n";
      CPelqFWCmdList* list = objects_->GetVifAddrSetConfig(kFilters[i].vif, filters_[i], changed, nullptr);
      TakeLogs(out);
      Describe(out, list);
      FW_FreeConfigFile(list);
    }
  }

  void Views(std::ostream& out) {
    objects_->featureFlags = 0x7;
    // vif-x is not among the filters, which covers a question about an unknown vif.
    for (const char* vif : {"vif-a", "vif-b", "vif-c", "vif-x"}) {
      const DfwCache::CliVisitor visitor{&View, &out};
      out << "addrsets of " << vif << "\n";
      const bool addrSets = objects_->GetAddrSets(vif, visitor);
      out << "profiles of " << vif << "\n";
      const bool profiles = objects_->GetProfiles(vif, visitor);
      out << "containers of " << vif << "\n";
      const bool containers = objects_->GetContainers(vif, visitor, false);
      out << "rule sets of " << vif << "\n";
      const bool ruleSets = objects_->GetRuleSets(vif, {&RuleSet, &out});
      // The four results print as adjacent digits, in the order of the calls, so four successes
      // read "1111".
      out << "views of " << vif << ": " << addrSets << profiles << containers << ruleSets << "\n";
      TakeLogs(out);
    }
  }

  // Everything asked of the cache after one build, at one log level.
  std::string Transcript(LogLevel level, const std::vector<Variant>& variants) {
    test::ScopedDfwLogLevel scope(static_cast<int32_t>(level));
    // Drops what Build or the previous transcript logged, so both runs start from an empty
    // capture. No step below evaluates a list, so the device does not change between the two.
    logs_.Clear();
    std::ostringstream out;
    for (const Variant& v : variants) FilterLists(out, v);
    BuilderRules(out);
    GlobalAndRefresh(out);
    Views(out);
    return out.str();
  }

  // Every filter's full list and the global one evaluated on the device, which is then dumped.
  std::string Apply() {
    test::ScopedDfwLogLevel scope(kLogDebug);
    std::ostringstream out;
    objects_->featureFlags = 0x7;
    for (std::size_t i = 0; i < std::size(kFilters); ++i) {
      bool applied = false, skipped = false;
      CPelqFWCmdList* list = objects_->GetFilterConfig(kFilters[i].vif, filters_[i], &applied, false, &skipped);
      // No list means nothing to evaluate, and the filter then has no "evaluate" line in the
      // transcript.
      if (list == nullptr) continue;
      qvs_port_ port;
      DfwFillFilterPort(filters_[i], &port);
      out << "evaluate " << kFilters[i].name << ": " << device_.Evaluate(list, port) << "\n";
    }
    // The global list goes to the shared port after the filters' own lists, and the cache is told
    // whether it succeeded. The dump comes last, so it shows the combined result.
    const FWStatus_t status = device_.Evaluate(objects_->GetGlobalContainerConfig(), DfwSharedAddrSetFilterPort());
    objects_->GlobalContainerConfigEvaluated(status == FW_STATUS_OK);
    out << "evaluate global: " << status << "\n" << device_->Dump();
    logs_.Clear();
    return out.str();
  }

  // One round: the two transcripts, compared, then the device after the lists.
  std::string Round(const char* name, const std::vector<Variant>& variants) {
    // One build serves both transcripts, so they describe the same objects and are compared before
    // any sorting.
    EXPECT_TRUE(Build()) << name;
    const std::string walked = Transcript(kLogTrace, variants);
    const std::string fast = Transcript(kLogDebug, variants);
    EXPECT_EQ(walked, fast) << name;
    // Apply changes the device, so it has to come after both transcripts are made.
    return std::string("== ") + name + "\n" + fast + Apply();
  }

  // Members are destroyed in reverse order, so the fixture lets go of the cache object while the
  // device still exists.
  test::FreshDevice device_;
  std::vector<DfwKernelFilterRecord> filters_;
  boost::intrusive_ptr<DfwCache> objects_{new DfwCache(owner_.get())};
};

TEST_F(DfwVariedRuleSetTest, ListsViewsAndTheDeviceMatchTheirExpectation) {
  Deliver(VariedRuleSet(), true);
  std::string transcript = Round("category form", kEveryVariant);

  // A rule gone, a container grown, a rule applied elsewhere: the kernel's leftovers go.
  db::ContainerMsg web = DbContainer(kWeb, 31);
  *web.add_ip_addresses() = V4(0x0a010001);
  *web.add_ip_addresses() = V4(0x0a010003);
  // Same object id and rule id as before, but without the own destination and applied to port C in
  // place of port B and the group.
  db::RuleMsg moved = DbRule(0x30b, 11, kSame);
  Containers(moved.mutable_source(), {kWeb, kDb});
  *moved.mutable_applied_to()->add_lsps() = DbId(kPortC);
  Deliver({FwRecord(29, 0x302, DbRule(0x302, 2, kUrgent), OPERATION_DELETE), FwRecord(31, kWeb, web),
           FwRecord(29, 0x30b, moved)});
  transcript += Round("after changes", kTwoVariants);

  // Nothing but the span is sent, so the round shows the effect of switching to buckets on the
  // changed rule set.
  Deliver({Span(true)});
  transcript += Round("bucket form", kTwoVariants);

  const char* root = std::getenv("XAL_SOURCE_DIR");
  const std::filesystem::path path =
      (root != nullptr ? std::filesystem::path(root) / "tests" / "dfw" : std::filesystem::path(__FILE__).parent_path()) /
      "varied_rule_set.expected";
  // Writing and comparing use the same sorted text, so a rewritten file matches a later run
  // without further treatment.
  const std::string normalised = Normalised(transcript);
  // Just the exact value "1" rewrites; "0" or "true" still compares.
  if (const char* write = std::getenv("XAL_WRITE_EXPECTED"); write != nullptr && std::string(write) == "1") {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the skip returns from the test.
    std::ofstream(path) << normalised;
    GTEST_SKIP() << "wrote " << path;
  }
  std::ifstream in(path);
  // Stops on an unreadable expectation file, which would otherwise show up as a comparison with
  // empty text.
  ASSERT_TRUE(in.good()) << path;
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(normalised, expected.str());
}

}  // namespace
}  // namespace Havlo
