#include "tests/support/intake/StandInDecoders.h"

#include <deque>
#include <mutex>
#include <set>

namespace Havlo::test {

namespace db = ostrad::xal::cairndb;

namespace {

std::mutex scriptMu;
std::deque<UpdateRecordList> script;

// Comparing serialised bytes ignores order and merges duplicates; an entry with one changed field
// counts as a different entry.
std::set<std::string> Entries(const db::ArpTableConfigMsg& table) {
  std::set<std::string> out;
  for (const auto& e : table.entries()) out.insert(e.SerializeAsString());
  return out;
}

}  // namespace

void PushScriptedRecords(UpdateRecordList records) {
  std::lock_guard<std::mutex> lock(scriptMu);
  script.push_back(std::move(records));
}

void DecodeScripted(const db::MonitorUpdateMsg&, UpdateRecordList& out) {
  std::lock_guard<std::mutex> lock(scriptMu);
  if (script.empty()) return;
  // Each call uses up one pushed list, adding its records after those already in out.
  out.splice(out.end(), script.front());
  script.pop_front();
}

void DecodeArpEntries(const db::MonitorUpdateMsg& update, db::ArpTableConfigMsg& object, db::ArpTableConfigOpMsg& op,
                      UpdateRecordList& out) {
  ParseUpdateBodies(update, object, op);
  db::ArpTableConfigMsg old;
  ParseOldObjectBody(update, old);
  const uint32_t dbOp = DatabaseOperation(op);
  // For operation 8 the id comes from the old object when it has one, otherwise from the new body.
  const std::string id = SerializedId(dbOp == 8 && old.has_id() ? old.id() : object.id());
  const std::set<std::string> before = Entries(old);
  const std::set<std::string> after = dbOp == 8 ? std::set<std::string>() : Entries(object);
  if (dbOp != 7 && dbOp != 8) return;
  // Removes go out before appends: old {A, B} and new {B, C} give a remove of A, then an append of
  // C. With operation 8 the after set is empty, so each old entry is removed.
  for (const std::string& e : before) {
    if (!after.count(e)) out.emplace_back(82, id, OPERATION_REMOVE, 404, e);
  }
  for (const std::string& e : after) {
    if (!before.count(e)) out.emplace_back(82, id, OPERATION_APPEND, 404, e);
  }
}

DecoderRoutes UnboundRoutes() {
  DecoderRoutes routes(DecoderRoutes::BuiltIn());
  for (const DecoderRoute& row : DecoderRoutes::BuiltIn().Rows()) {
    for (size_t stage = 0; stage < row.stages.size(); ++stage) routes.Bind(row.objectType, stage, nullptr);
  }
  return routes;
}

DecoderRoutes StandInRoutes(std::initializer_list<uint32_t> scripted) {
  DecoderRoutes routes = UnboundRoutes();
  routes.Bind(2, 0, Bind<&DecodeWholeObject<db::LogSwitchPortConfigMsg, db::LogSwitchPortConfigOpMsg>>());
  routes.Bind(3, 0, Bind<&DecodeWholeObject<db::LogRouterConfigMsg, db::LogRouterConfigOpMsg>>());
  routes.Bind(29, 0, Bind<&DecodeWholeObject<db::RuleMsg, db::RuleOpMsg>>());
  routes.Bind(82, 0, Bind<&DecodeArpEntries>());
  for (uint32_t type : scripted) {
    const DecoderRoute* row = routes.Find(type);
    for (size_t stage = 0; row != nullptr && stage < row->stages.size(); ++stage) {
      routes.Bind(type, stage, Bind<&DecodeScripted>());
    }
  }
  return routes;
}

ScopedRoutes::ScopedRoutes(DecoderRoutes routes) : routes_(std::move(routes)) {
  {
    std::lock_guard<std::mutex> lock(scriptMu);
    script.clear();
  }
  // Install gets the address of the member, so this object must outlive its use by decoding.
  DecoderRoutes::Install(&routes_);
}

ScopedRoutes::~ScopedRoutes() {
  // The routes are uninstalled before routes_ is destroyed, so the installed pointer doesn't
  // dangle.
  DecoderRoutes::Install(nullptr);
  std::lock_guard<std::mutex> lock(scriptMu);
  script.clear();
}

}  // namespace Havlo::test
