// The "dfw/" family: firewall state, rule limits and metrics, and settings, read through the
// firewall app's view for the CLI. Every command answers, also without the app.
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "cli/CliCommandTable.h"
#include "cli/CliFirewall.h"
#include "cli/CliJson.h"
#include "dfw/realize/DfwCliView.h"
#include "dfw/realize/DfwMain.h"
#include "platform/pelqfw/FwApi.h"
#include "runtime/Logger.h"
#include "runtime/Paths.h"

namespace Havlo {

namespace {

constexpr const char* kNotInitialized = "{\"result\" : \"not initialized\"}";
constexpr const char* kInvalidInput = "{\"result\" : \"invalid input\"}";
constexpr const char* kUnknownComponent = "{\"result\" : \"unknown component\"}";

constexpr const char* kDfwLevelNames[] = {"off", "fatal", "error", "warn", "info", "debug", "trace"};
constexpr const char* kLibLevelNames[] = {"off", "debug", "verbose", "noise", "trace"};

template <size_t N>
int LevelOfName(const char* const (&names)[N], std::string_view name) {
  for (size_t i = 0; i < N; ++i)
    if (name == names[i]) return static_cast<int>(i);
  return -1;
}
template <size_t N>
const char* NameOfLevel(const char* const (&names)[N], uint32_t level) {
  return level < N ? names[level] : "unknown";
}

DfwCliView* App(void* context) { return context == nullptr ? nullptr : static_cast<DfwMain*>(context)->CliView(); }

// The app, or null after answering the family's reply for its absence. argc < 0: no record;
// 0: the record without the argument count.
DfwCliView* AppOrNotInitialized(Unixctl::Connection* conn, int argc, void* context, const char* method) {
  DfwCliView* app = App(context);
  if (app == nullptr) {
    if (argc > 0) {
      HAVLO_LOG(kLogDebug, "%1: <EXP::> DFWMain is null %2", method, argc);
    } else if (argc == 0) {
      HAVLO_LOG(kLogDebug, "%1: <EXP::> DFWMain is null", method);
    }
    CliReply(conn, kNotInitialized);
  }
  return app;
}

// Setters answer invalid input without the app.
DfwCliView* AppOrInvalidInput(Unixctl::Connection* conn, void* context, const char* method) {
  DfwCliView* app = App(context);
  if (app == nullptr) {
    HAVLO_LOG(kLogDebug, "%1: Invalid input", method);
    CliReply(conn, kInvalidInput);
  }
  return app;
}

void ReplyLogged(Unixctl::Connection* conn, const char* format, const char* method, const std::string& text) {
  HAVLO_LOG(kLogDebug, format, method, Outside(text));
  CliReply(conn, text);
}

// ---- object-list builders ----

bool AddRuleSection(DfwRuleList rules, const std::string& sectionId, void* context) {
  Json texts = Json::Array();
  for (const PelqFirewall::CPelqFWRule* rule : rules) texts.AddString(rule->toString());
  static_cast<Json*>(context)->Add(std::move(Json::Object().Put("rules", std::move(texts)).Put("uuid", sectionId)));
  return true;
}

bool AddAddrSet(const DfwCliItem& item, void* context) {
  Json texts = Json::Array();
  std::set<std::string> seen;
  for (const PelqFirewall::CPelqFWAddress* a : item.addresses) {
    std::string text = a->toString();
    if (seen.insert(text).second) texts.AddString(text);
  }
  static_cast<Json*>(context)->Add(std::move(Json::Object().Put("addresses", std::move(texts)).Put("uuid", item.name)));
  return true;
}

bool AddProfile(const DfwCliItem& item, void* context) {
  Json texts = Json::Array();
  for (const PelqFirewall::CPelqFWL7Attribute* a : item.attributes) texts.AddString(a->toString());
  static_cast<Json*>(context)->Add(std::move(Json::Object().Put("attributes", std::move(texts)).Put("uuid", item.name)));
  return true;
}

bool AddContainer(const DfwCliItem& item, void* context) {
  Json texts = Json::Array();
  for (const PelqFirewall::CPelqFWAddress* a : item.addresses) texts.AddString(a->toString());
  for (const PelqFirewall::CPelqFWL7Attribute* a : item.attributes) texts.AddString(a->toString());
  static_cast<Json*>(context)->Add(std::move(Json::Object().Put("container", std::move(texts)).Put("uuid", item.name)));
  return true;
}

// {"<top>": [{"uuid": vif, "<list>": array}]} or "{}".
std::string VifListReply(const char* top, const char* list, const std::string& vif, bool ok, Json&& array) {
  if (!ok) return Json::Object().Text();
  Json entry = Json::Object();
  entry.Put("uuid", vif).Put(list, std::move(array));
  return Json::Object().Put(top, std::move(Json::Array().Add(std::move(entry)))).Text();
}

// Removes what is at the path and writes the text into a new owner-only file there, never
// through a link planted in its place. Empty on success, else the failure's text.
std::string WriteFreshFile(const std::string& path, const std::string& text) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::string("unlink: ") + std::strerror(errno);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::string("open: ") + std::strerror(errno);
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::string error = std::string("write: ") + std::strerror(n < 0 ? errno : EIO);
      ::close(fd);
      return error;
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return std::string("close: ") + std::strerror(errno);
  return std::string();
}

// std::stoi's rule: white space, a sign, at least one digit, up to the first non-digit; the
// value fits in 32 signed bits.
bool ParseInt32(const char* text, int32_t& out) {
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  const char* digits = p + ((*p == '+' || *p == '-') ? 1 : 0);
  if (*digits < '0' || *digits > '9') return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(p, &end, 10);
  if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
  out = static_cast<int32_t>(v);
  return true;
}

std::string Formatted64(const char* format, const char* a, const char* b, const char* method) {
  char buffer[64];
  const int n = b == nullptr ? std::snprintf(buffer, sizeof buffer, format, a) : std::snprintf(buffer, sizeof buffer, format, a, b);
  if (n < 0) {
    HAVLO_LOG(kLogError, "%1: result buffer write failed", method);
    buffer[0] = '\0';
  }
  return buffer;
}

Json AlarmStateObject(const DfwRuleAlarmState& s) {
  Json o = Json::Object();
  o.PutBool("approaching_state:", s.app_state)
      .Put("Approaching last sent:", CliFormatAlarmTime(s.app_time.tv_sec, s.app_time.tv_usec))
      .PutBool("exceeded_state:", s.exc_state)
      .Put("Exceeded last sent:", CliFormatAlarmTime(s.exc_time.tv_sec, s.exc_time.tv_usec));
  return o;
}

}  // namespace

std::string CliAddrSetOutputPath() { return RootedPath(kCliAddrSetOutputPath); }

std::string CliAddrSetReply(std::string text) {
  if (text.size() <= kCliAddrSetReplyLimit) return text;
  const std::string path = CliAddrSetOutputPath();
  std::string message;
  const std::string error = WriteFreshFile(path, text);
  if (error.empty()) {
    HAVLO_LOG(kLogInfo, "Resulting address set info is written to: %1", path);
    message = "Resulting address set info is written to: " + path;
  } else {
    message = "Resulting address set was too large to be written, Operation failed";
    HAVLO_LOG(kLogInfo, "Resulting address set info cannot be written to screen, writing to %1 failed with %2", path,
              error);
  }
  std::string().swap(text);
  return Json::Object().Put("dfw_vif_addrsets", message).Text();
}

std::string CliFormatAlarmTime(int64_t seconds, int64_t micros) {
  const int64_t whole = (seconds * 1000000 + micros) / 1000000;
  const time_t t = static_cast<time_t>(whole);
  struct tm parts {};
  gmtime_r(&t, &parts);
  char buffer[256];
  if (std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S.###%z", &parts) == 0) return std::string();
  std::string text = buffer;
  const size_t hashes = text.find("###");
  if (hashes != std::string::npos) {
    const int64_t u = micros < 0 ? 0 : micros;
    text[hashes] = static_cast<char>('0' + (u / 100000) % 10);
    text[hashes + 1] = static_cast<char>('0' + (u / 10000) % 10);
    text[hashes + 2] = static_cast<char>('0' + (u / 1000) % 10);
  }
  if (text.size() >= 5) {
    const std::string zone = text.substr(text.size() - 4);
    if (zone == "0000")
      text = text.substr(0, text.size() - 5) + "Z";
    else
      text = text.substr(0, text.size() - 2) + ":" + text.substr(text.size() - 2);
  }
  return text;
}

// ---- state ----

void HandleDfwVif(Unixctl::Connection* conn, int argc, const char*[], void* context) {
  DfwCliView* app = AppOrNotInitialized(conn, argc, context, "GetVifs");
  if (app == nullptr) return;
  DfwFilterMap filters;
  app->GetDfwVifs(filters);
  Json list = Json::Array();
  uint64_t count = 0;
  for (const auto& [key, record] : filters) {
    const std::string vif = KernelFilterText(record.info.vifId);
    if (vif.empty()) continue;
    Json o = Json::Object();
    o.Put("vif_id", vif)
        .Put("mac", MacText(record.mac))
        .Put("port_number", std::to_string(record.info.portNumber & 0xFFFFFFu))
        .PutInt("import_time", record.importTime);
    if (record.info.org[0] != '\0') {
      o.Put("org", KernelFilterText(record.info.org))
          .Put("project", KernelFilterText(record.info.project))
          .Put("vpc", KernelFilterText(record.info.vpc));
    }
    list.Add(std::move(o));
    ++count;
  }
  HAVLO_LOG(kLogDebug, "%1: Found %2 active filters from filter repo", "GetVifs", count);
  ReplyLogged(conn, "%1: VIF json %2", "GetVifs", Json::Object().Put("dfw_vif_list", std::move(list)).Text());
}

void HandleDfwExclude(Unixctl::Connection* conn, int argc, const char*[], void* context) {
  DfwCliView* app = AppOrNotInitialized(conn, argc, context, "GetExcludeList");
  if (app == nullptr) return;
  std::set<std::string> vifs;
  app->GetDfwExcludedVifs(vifs);
  HAVLO_LOG(kLogDebug, "%1: Found %2 exclude list entries from span config", "GetExcludeList",
            static_cast<uint64_t>(vifs.size()));
  Json list = Json::Array();
  for (const std::string& vif : vifs) list.AddString(vif);
  ReplyLogged(conn, "%1: EXCLUDE json %2", "GetExcludeList",
              Json::Object().Put("dfw_vif_exclude", std::move(Json::Object().Put("exclude_list", std::move(list)))).Text());
}

void HandleDfwSwitch(Unixctl::Connection* conn, int argc, const char*[], void* context) {
  DfwCliView* app = AppOrNotInitialized(conn, argc, context, "GetFirewallStatus");
  if (app == nullptr) return;
  const char* status = app->IsDfwEnabled() ? "enabled" : "disabled";
  HAVLO_LOG(kLogDebug, "%1: DFW status is: %2", "GetFirewallStatus", status);
  CliReply(conn, Json::Object().Put("dfw_switch", std::move(Json::Object().Put("fw_status", status))).Text());
}

void HandleDfwRules(Unixctl::Connection* conn, int argc, const char* argv[], void* context) {
  DfwCliView* app = AppOrNotInitialized(conn, argc, context, "GetRules");
  if (app == nullptr) return;
  Json sections = Json::Array();
  const bool ok = app->GetRules(argv[1], {AddRuleSection, &sections});
  ReplyLogged(conn, "%1: DFW Rules json %2", "GetRules",
              VifListReply("dfw_vif_rules", "rulesets", argv[1], ok, std::move(sections)));
}

void HandleDfwProfiles(Unixctl::Connection* conn, int argc, const char* argv[], void* context) {
  DfwCliView* app = AppOrNotInitialized(conn, argc, context, "GetProfiles");
  if (app == nullptr) return;
  Json profiles = Json::Array();
  const bool ok = app->GetProfiles(argv[1], {AddProfile, &profiles});
  ReplyLogged(conn, "%1: DFW Profiles json %2", "GetProfiles",
              VifListReply("dfw_vif_profiles", "profiles", argv[1], ok, std::move(profiles)));
}

void HandleDfwAddrSets(Unixctl::Connection* conn, int argc, const char* argv[], void* context) {
  DfwCliView* app = AppOrNotInitialized(conn, argc, context, "GetAddrsets");
  if (app == nullptr) return;
  Json sets = Json::Array();
  const bool ok = app->GetAddrSets(argv[1], {AddAddrSet, &sets});
  std::string text = VifListReply("dfw_vif_addrsets", "addrsets", argv[1], ok, std::move(sets));
  HAVLO_LOG(kLogDebug, "%1: DFW Addrsets json %2", "GetAddrsets", Outside(text));
  CliReply(conn, CliAddrSetReply(std::move(text)));
}

void HandleDfwVifContainers(Unixctl::Connection* conn, int argc, const char* argv[], void* context) {
  DfwCliView* app = AppOrNotInitialized(conn, argc, context, "GetVIFContainers");
  if (app == nullptr) return;
  std::vector<std::string> vifs;
  if (std::string_view(argv[1]) == "all") {
    DfwFilterMap filters;
    app->GetDfwFilters(filters);
    for (const auto& [key, record] : filters) vifs.push_back(KernelFilterText(record.info.vifId));
  } else {
    vifs.emplace_back(argv[1]);
  }
  Json list = Json::Array();
  for (const std::string& vif : vifs) {
    Json containers = Json::Array();
    if (!app->GetContainers(vif, {AddContainer, &containers}, false)) break;
    list.Add(std::move(Json::Object().Put("vif_uuid", vif).Put("containers", std::move(containers))));
  }
  ReplyLogged(conn, "%1: DFW Containers json %2", "GetVIFContainers",
              Json::Object().Put("dfw_vif_containers", std::move(list)).Text());
}

void HandleDfwContainers(Unixctl::Connection* conn, int argc, const char*[], void* context) {
  DfwCliView* app = AppOrNotInitialized(conn, argc, context, "GetContainers");
  if (app == nullptr) return;
  Json containers = Json::Array();
  (void)app->GetContainers(std::string(), {AddContainer, &containers}, true);
  ReplyLogged(conn, "%1: DFW Containers json %2", "GetContainers",
              Json::Object().Put("dfw_containers", std::move(containers)).Text());
}

void HandleDfwCounters(Unixctl::Connection* conn, int argc, const char*[], void* context) {
  DfwCliView* app = AppOrNotInitialized(conn, argc, context, "GetCounters");
  if (app == nullptr) return;
  Json counters = Json::Array();
  DfwCliView::CounterCallback callback{
      [](const std::string& name, uint64_t value, void* list) {
        static_cast<Json*>(list)->Add(std::move(Json::Object().PutInt(name.c_str(), static_cast<long long>(value))));
      },
      &counters};
  const bool ok = app->GetCounters(callback);
  ReplyLogged(conn, "%1: DFW Counters json %2", "GetCounters",
              ok ? Json::Object().Put("DFW counters", std::move(counters)).Text() : Json::Object().Text());
}

// ---- rule limits and metrics ----

void HandleDfwMaxRules(Unixctl::Connection* conn, int argc, const char* argv[], void* context) {
  const bool host = std::string_view(argv[0]) == "dfw/hostMaxRules";
  const char* method = host ? "SetHostMaxRuleCnt" : "SetVnicMaxRuleCnt";
  DfwCliView* app = AppOrNotInitialized(conn, argc, context, method);
  if (app == nullptr) return;
  int32_t value = 0;
  if (!ParseInt32(argv[1], value)) {
    HAVLO_LOG(kLogDebug, "%1: Invalid input %2", method, Outside(argv[1]));
    CliReply(conn, kInvalidInput);
    return;
  }
  if (host) {
    app->SetHostMaxRuleCnt(static_cast<uint32_t>(value));
    CliReply(conn, "Host Max rule count successfully set");
  } else {
    app->SetVnicMaxRuleCnt(static_cast<uint32_t>(value));
    CliReply(conn, "Vnic Max rule count successfully set");
  }
}

void HandleDfwVnicRuleCountTable(Unixctl::Connection* conn, int, const char*[], void* context) {
  DfwCliView* app = AppOrNotInitialized(conn, -1, context, "GetVnicRuleCountTable");
  if (app == nullptr) return;
  Json array = Json::Array();
  const bool ok = app->GetVnicRuleCountTable({[](const std::map<std::string, uint32_t>& counts, void* list) {
                                                Json o = Json::Object();
                                                for (const auto& [vif, n] : counts) o.PutInt(vif.c_str(), n);
                                                static_cast<Json*>(list)->Add(std::move(o));
                                              },
                                              &array});
  ReplyLogged(conn, "%1: DFW Vnic rule count json %2", "GetVnicRuleCountTable",
              ok ? Json::Object().Put("dfw_vnic_rule_count", std::move(array)).Text() : Json::Object().Text());
}

void HandleDfwVnicRuleAlarmState(Unixctl::Connection* conn, int, const char*[], void* context) {
  DfwCliView* app = AppOrNotInitialized(conn, -1, context, "GetVnicRuleAlarmData");
  if (app == nullptr) return;
  Json array = Json::Array();
  const bool ok =
      app->GetVnicRuleAlarmState({[](const std::map<std::string, DfwVnicRuleAlarmState>& states, void* list) {
                                    Json inner = Json::Array();
                                    for (const auto& [vif, s] : states) {
                                      Json o = AlarmStateObject(s);
                                      o.Put("vifid", vif);
                                      inner.Add(std::move(o));
                                    }
                                    static_cast<Json*>(list)->Add(std::move(inner));
                                  },
                                  &array});
  ReplyLogged(conn, "%1: DFW Vnic rule alarm data json %2", "GetVnicRuleAlarmData",
              ok ? Json::Object().Put("dfw_vnic_rule_alarm_data", std::move(array)).Text() : Json::Object().Text());
}

void HandleDfwHostRuleAlarmState(Unixctl::Connection* conn, int, const char*[], void* context) {
  DfwCliView* app = AppOrNotInitialized(conn, -1, context, "GetHostRuleAlarmData");
  if (app == nullptr) return;
  Json array = Json::Array();
  const bool ok = app->GetHostRuleAlarmState({[](const DfwHostRuleAlarmState& s, void* list) {
                                                static_cast<Json*>(list)->Add(AlarmStateObject(s));
                                              },
                                              &array});
  ReplyLogged(conn, "%1: DFW host rule alarm data json %2", "GetHostRuleAlarmData",
              ok ? Json::Object().Put("dfw_host_rule_alarm_data", std::move(array)).Text() : Json::Object().Text());
}

void HandleDfwRuleAlarmConfigData(Unixctl::Connection* conn, int, const char*[], void* context) {
  DfwCliView* app = AppOrNotInitialized(conn, -1, context, "GetRuleAlarmConfigData");
  if (app == nullptr) return;
  Json array = Json::Array();
  const bool ok = app->GetRuleAlarmConfigData({[](const DfwRuleAlarmConfig& c, void* list) {
                                                 Json o = Json::Object();
                                                 o.PutInt("RulesPerHostExceededThreshold:", c.RulesPerHostExceededThreshold)
                                                     .PutInt("RulesPerHostApproachingThreshold:",
                                                             c.RulesPerHostApproachingThreshold)
                                                     .PutInt("RulesPerVnicExceededThreshold:", c.RulesPerVnicExceededThreshold)
                                                     .PutInt("RulesPerVnicApproachingThreshold:",
                                                             c.RulesPerVnicApproachingThreshold)
                                                     .PutInt("hostMaxCount:", c.hostMaxCount)
                                                     .PutInt("vnicMaxCount:", c.vnicMaxCount);
                                                 static_cast<Json*>(list)->Add(std::move(o));
                                               },
                                               &array});
  ReplyLogged(conn, "%1: DFW rule alarm config data json %2", "GetRuleAlarmConfigData",
              ok ? Json::Object().Put("dfw_rule_alarm_config_data", std::move(array)).Text() : Json::Object().Text());
}

void HandleDfwTnMetrics(Unixctl::Connection* conn, int, const char*[], void* context) {
  DfwCliView* app = AppOrNotInitialized(conn, 0, context, "GetTnMetrics");
  if (app == nullptr) return;
  DfwTnMetrics m;
  if (!app->GetTnMetrics(m)) {
    CliReply(conn, Json::Object().Text());
    return;
  }
  Json o = Json::Object();
  o.Put("tn_uuid", m.tn_uuid)
      .PutInt("rule_cnt", m.rule_cnt)
      .PutInt("lsp_w_rule_cnt", m.lsp_w_rule_cnt)
      .PutInt("update_time", m.update_time);
  CliReply(conn, o.Text());
}

void HandleDfwLspMetrics(Unixctl::Connection* conn, int, const char*[], void* context) {
  DfwCliView* app = AppOrNotInitialized(conn, 0, context, "GetLspMetrics");
  if (app == nullptr) return;
  std::map<std::string, DfwLspMetricsEntry> metrics;
  Json list = Json::Array();
  if (app->GetLspMetrics(metrics)) {
    for (const auto& [vif, e] : metrics) {
      Json o = Json::Object();
      o.Put("tn_uuid", e.tn_uuid)
          .Put("lsp_uuid", e.lsp_uuid)
          .Put("vm_uuid", e.vm_uuid)
          .PutInt("rule_cnt", e.data.rule_cnt)
          .PutInt("url_rule_cnt", e.data.url_rule_cnt)
          .PutInt("ids_rule_cnt", e.data.ids_rule_cnt)
          .PutInt("idfw_rule_cnt", e.data.idfw_rule_cnt)
          .PutInt("appid_rule_cnt", e.data.appid_rule_cnt)
          .PutBool("is_all_dfw", e.data.is_all_dfw)
          .PutInt("update_time", e.data.update_time);
      list.Add(std::move(o));
    }
  }
  CliReply(conn, Json::Object().Put("lsp_metrics_list", std::move(list)).Text());
}

// ---- settings ----

void HandleDfwGetLogLevel(Unixctl::Connection* conn, int argc, const char*[], void* context) {
  DfwCliView* app = AppOrNotInitialized(conn, argc, context, "GetLogLevel");
  if (app == nullptr) return;
  uint8_t level = 0;
  app->GetLogLevel(level);
  CliReply(conn, Json::Object().Put("dfwLogLevel", NameOfLevel(kDfwLevelNames, level)).Text());
}

void HandleDfwSetLogLevel(Unixctl::Connection* conn, int, const char* argv[], void* context) {
  DfwCliView* app = AppOrInvalidInput(conn, context, "SetLogLevel");
  if (app == nullptr) return;
  const int level = LevelOfName(kDfwLevelNames, argv[1]);
  std::string result = "valid log levels: fatal, error, warn, info, debug, trace";
  if (level >= 0) {
    app->SetLogLevel(static_cast<uint8_t>(level));
    result = "success";
  }
  CliReply(conn, Json::Object().Put("result", result).Text());
}

void HandleDfwGetLibLogLevel(Unixctl::Connection* conn, int argc, const char* argv[], void* context) {
  DfwCliView* app = AppOrNotInitialized(conn, argc, context, "GetLibLogLevel");
  if (app == nullptr) return;
  std::map<uint8_t, uint8_t> levels;
  if (std::string_view(argv[1]) == "all") {
    app->GetLibLogLevels(levels);
  } else {
    const uint32_t component = FW_StringToComponent(argv[1]);
    if (component == kFwUnknownComponent) {
      CliReply(conn, kUnknownComponent);
      return;
    }
    uint32_t level = 0;
    app->GetLibLogLevel(static_cast<uint8_t>(component), &level);
    levels[static_cast<uint8_t>(component)] = static_cast<uint8_t>(level);
  }
  Json list = Json::Array();
  for (const auto& [component, level] : levels)
    list.Add(std::move(Json::Object().Put(FW_ComponentToString(component), NameOfLevel(kLibLevelNames, level))));
  CliReply(conn, Json::Object().Put("libLogLevel", std::move(list)).Text());
}

void HandleDfwSetLibLogLevel(Unixctl::Connection* conn, int, const char* argv[], void* context) {
  DfwCliView* app = AppOrInvalidInput(conn, context, "SetLibLogLevel");
  if (app == nullptr) return;
  uint32_t component = DfwCliView::kAllLibComponents;
  if (std::string_view(argv[1]) != "all") {
    component = FW_StringToComponent(argv[1]);
    if (component == kFwUnknownComponent) {
      CliReply(conn, kUnknownComponent);
      return;
    }
  }
  const int level = LevelOfName(kLibLevelNames, argv[2]);
  std::string result = "valid lib log levels: off, debug, verbose, noise, trace";
  if (level >= 0) {
    app->SetLibLogLevel(static_cast<uint8_t>(component), static_cast<uint8_t>(level));
    result = "success";
  }
  CliReply(conn, Json::Object().Put("result", result).Text());
}

void HandleDfwGetL2MacOptFlag(Unixctl::Connection* conn, int argc, const char*[], void* context) {
  DfwCliView* app = AppOrNotInitialized(conn, argc, context, "GetL2MacOptimization");
  if (app == nullptr) return;
  CliReply(conn, Json::Object().PutBool("L2 MAC Address optimization flag", app->GetMacsetOptimization()).Text());
}

void HandleDfwSetL2MacOptFlag(Unixctl::Connection* conn, int, const char* argv[], void* context) {
  DfwCliView* app = AppOrInvalidInput(conn, context, "SetL2MacOptimization");
  if (app == nullptr) return;
  app->SetMacsetOptimization(std::strncmp(argv[1], "true", 4) == 0);
  CliReply(conn, Json::Object()
                     .Put("result", Formatted64("Successfully configured L2 MAC Address optimization: %s", argv[1],
                                                nullptr, "SetL2MacOptimization"))
                     .Text());
}

void HandleDfwGetFeature(Unixctl::Connection* conn, int argc, const char*[], void* context) {
  DfwCliView* app = AppOrNotInitialized(conn, argc, context, "GetFeature");
  if (app == nullptr) return;
  const uint32_t word = app->GetFeature();
  std::string text;
  for (const auto& [bit, name] : {std::pair<uint32_t, const char*>{0x1, "dfw"}, {0x2, "idfw"}, {0x4, "ids"}}) {
    if ((word & bit) == 0) continue;
    if (!text.empty()) text += ",";
    text += name;
  }
  CliReply(conn, Json::Object().Put("Features", text).Text());
}

void HandleDfwSetFeature(Unixctl::Connection* conn, int, const char* argv[], void* context) {
  DfwCliView* app = AppOrInvalidInput(conn, context, "SetFeature");
  if (app == nullptr) return;
  const uint32_t bits = std::strncmp(argv[1], "idfw", 4) == 0 ? 0x2u : std::strncmp(argv[1], "ids", 3) == 0 ? 0x4u : 0u;
  app->SetFeature(bits, std::strncmp(argv[2], "true", 4) == 0);
  CliReply(conn, Json::Object()
                     .Put("result", Formatted64("Successfully configured DFW feature %s to %s", argv[1], argv[2],
                                                "SetFeature"))
                     .Text());
}

void HandleDfwIntDbgFlag(Unixctl::Connection* conn, int, const char*[], void*) {
  HAVLO_LOG(kLogInfo, "%1: command is deprecated", "SetIntDbgFlag");
  CliReply(conn, "Command is unsupported.");
}

}  // namespace Havlo
