/*
 * Rewrites recurring local-time schedules in UTC and turns calendar texts into epoch seconds.
 * DfwNormaliseTimeAttributes edits the map in place: it parses dates and the daily interval,
 * subtracts the current local offset, and writes the texts back. An interval that then crosses
 * midnight is split into two pieces, each carrying its own weekday number. The epoch functions
 * work apart from this, through strptime and mktime. Both paths take the offset or daylight-saving
 * flag from the present moment, so results depend on the clock and the time zone setting.
 */
#include "dfw/DfwTimeAttributes.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "dfw/DfwLog.h"
#include "link/MessageLogText.h"
#include "platform/pelqfw/PelqException.h"

namespace Havlo {

namespace pt = boost::posix_time;
namespace gr = boost::gregorian;

namespace {

constexpr const char* kWeekdays[] = {"SUNDAY", "MONDAY", "TUESDAY", "WEDNESDAY", "THURSDAY", "FRIDAY", "SATURDAY"};
constexpr const char* kCalendarFormat = "%m/%d/%Y,%H:%M";

// The tm fields count years from 1900 and months from 0, so 124 and 2 become March 2024.
pt::ptime FromTm(const std::tm& tm) {
  return pt::ptime(gr::date(static_cast<unsigned short>(tm.tm_year + 1900), static_cast<unsigned short>(tm.tm_mon + 1),
                            static_cast<unsigned short>(tm.tm_mday)),
                   pt::hours(tm.tm_hour) + pt::minutes(tm.tm_min) + pt::seconds(tm.tm_sec));
}

// The offset of local time from UTC, as it is now.
pt::time_duration LocalOffset() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) throw std::runtime_error("could not convert calendar time to local time");
  const pt::ptime l = FromTm(local);
  now = std::time(nullptr);
  std::tm utc{};
  if (gmtime_r(&now, &utc) == nullptr) throw std::runtime_error("could not convert calendar time to UTC time");
  // Positive east of Greenwich: 14:00 local against 12:00 UTC gives +2 h. Callers subtract it to
  // get from local time to UTC.
  return l - FromTm(utc);
}

// The first text under a key of the schedule; a schedule without it cannot be read.
std::string& FirstText(DfwTimeMap& map, uint16_t key) {
  auto it = map.find(key);
  if (it == map.end() || it->second.empty()) throw PelqFirewall::CInvalidAttrValue(PelqFirewall::dpID2str(key));
  // A reference into the map, so the caller can change the stored text in place.
  return it->second.front();
}

int CurrentDst() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_isdst;
}

// The struct is zeroed first because strptime sets only the fields its format names, and seconds
// are not among them.
bool ParseCalendar(const std::string& text, std::tm* tm) {
  *tm = std::tm{};
  return strptime(text.c_str(), kCalendarFormat, tm) != nullptr;
}

}  // namespace

bool DfwIsTimeAttrKey(const PelqFirewall::FWAttrKeyDesc& descriptor) {
  // The range test relies on the five time keys having consecutive ids, 12 to 16.
  return descriptor.keyId >= kDfwTimeWeekday && descriptor.keyId <= kDfwTimeZone;
}

int32_t DfwWeekdayNumber(const std::string& text) {
  for (int32_t i = 0; i < 7; ++i)
    if (text == kWeekdays[i]) return i;
  return -1;
}

std::string DfwNextWeekday(const std::string& text) {
  const int32_t n = DfwWeekdayNumber(text);
  return n < 0 ? std::string() : kWeekdays[(n + 1) % 7];
}

std::string DfwPreviousWeekday(const std::string& text) {
  const int32_t n = DfwWeekdayNumber(text);
  // Adding 6 steps back one day without a negative index: SUNDAY 0 becomes 6, SATURDAY.
  return n < 0 ? std::string() : kWeekdays[(n + 6) % 7];
}

void DfwShiftWeekdaysForward(std::list<std::string>& weekdays) {
  // A text that is no weekday name becomes empty, but the list keeps its length.
  for (std::string& w : weekdays) w = DfwNextWeekday(w);
}

void DfwShiftWeekdaysBack(std::list<std::string>& weekdays) {
  for (std::string& w : weekdays) w = DfwPreviousWeekday(w);
}

bool DfwHasRecurringTimeKey(const DfwTimeMap& map) {
  return map.count(kDfwTimeWeekday) != 0 || map.count(kDfwTimeInterval) != 0;
}

std::list<std::string> DfwSplitPieces(const std::string& text, const char* separators) {
  std::list<std::string> pieces;
  std::string current;
  for (char c : text) {
    // strchr also finds the terminating NUL of the separators, so a NUL in the text has to be
    // ruled out separately.
    if (std::strchr(separators, c) != nullptr && c != '\0') {
      if (!current.empty()) pieces.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is cleared before the next piece is
      // collected.
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) pieces.push_back(std::move(current));
  return pieces;
}

bool DfwReadInt(const std::string& piece, int* value) {
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(piece.c_str(), &end, 10);
  // ERANGE covers values beyond long; the explicit bounds cover values that fit long but not int.
  if (end == piece.c_str() || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
  *value = static_cast<int>(v);
  return true;
}

gr::date DfwParseDate(const std::string& text) {
  const std::list<std::string> pieces = DfwSplitPieces(text, "/,:");
  if (pieces.size() < 3) throw std::invalid_argument("calendar time without a date: " + text);
  auto it = pieces.begin();
  const int month = std::stoi(*it++);
  const int day = std::stoi(*it++);
  const int year = std::stoi(*it);
  for (int v : {year, month, day}) {
    // Checked before the narrowing casts, which would otherwise wrap 65537 to 1. The date
    // constructor then rejects impossible dates by throwing.
    if (v < 0 || v > 65535) throw std::out_of_range("date piece out of range: " + text);
  }
  return gr::date(static_cast<unsigned short>(year), static_cast<unsigned short>(month),
                  static_cast<unsigned short>(day));
}

std::pair<pt::time_duration, pt::time_duration> DfwParseInterval(const std::string& text) {
  const std::list<std::string> pieces = DfwSplitPieces(text, ":,");
  if (pieces.size() < 4) throw std::invalid_argument("daily interval without four numbers: " + text);
  auto it = pieces.begin();
  const int h1 = std::stoi(*it++), m1 = std::stoi(*it++), h2 = std::stoi(*it++), m2 = std::stoi(*it);
  // "08:30,17:15" gives 8 h 30 min and 17 h 15 min; pieces after the fourth are not read.
  return {pt::hours(h1) + pt::minutes(m1), pt::hours(h2) + pt::minutes(m2)};
}

std::string DfwTimeOfDayText(const pt::ptime& t) {
  const pt::time_duration d = t.time_of_day();
  return std::to_string(d.hours()) + ":" + std::to_string(d.minutes());
}

std::string DfwDateTimeText(const pt::ptime& t) {
  const gr::date d = t.date();
  return std::to_string(static_cast<int>(d.month())) + "/" + std::to_string(static_cast<int>(d.day())) + "/" +
         std::to_string(static_cast<int>(d.year())) + "," + DfwTimeOfDayText(t);
}

void DfwAppendDayIntervals(const std::string& interval, const std::list<std::string>& weekdays, int32_t shift,
                           std::list<std::string>& out) {
  for (const std::string& w : weekdays) {
    const std::string day = shift == 0 ? w : shift > 0 ? DfwNextWeekday(w) : DfwPreviousWeekday(w);
    // The weekday is appended as a number: "22:0,23:59" with MONDAY and shift 1 becomes
    // "22:0,23:59,2".
    out.push_back(interval + "," + std::to_string(DfwWeekdayNumber(day)));
  }
}

void DfwNormaliseTimeAttributes(DfwTimeMap& map) {
  std::string& zone = FirstText(map, kDfwTimeZone);
  for (char& c : zone) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // These schedules keep their texts; only the zone has been upper-cased by now.
  if (zone == "UTC" || !DfwHasRecurringTimeKey(map)) return;
  const gr::date startDate = DfwParseDate(FirstText(map, kDfwTimeStart));
  const gr::date endDate = DfwParseDate(FirstText(map, kDfwTimeEnd));
  // A schedule with weekdays but no interval is taken to cover the whole day.
  auto interval = map.count(kDfwTimeInterval) && !map[kDfwTimeInterval].empty()
                      ? DfwParseInterval(map[kDfwTimeInterval].front())
                      : DfwParseInterval("00:00,23:59");
  // The interval supplies the times of day, so those in the start and end texts are replaced. a
  // and b bound the first day's window, and c closes the last day's.
  const pt::ptime a(startDate, interval.first), b(startDate, interval.second), c(endDate, interval.second);
  const pt::time_duration offset = LocalOffset();
  const pt::ptime a2 = a - offset, b2 = b - offset, c2 = c - offset;
  map[kDfwTimeZone] = {"UTC"};
  map[kDfwTimeStart] = {DfwDateTimeText(a2)};
  map[kDfwTimeEnd] = {DfwDateTimeText(c2)};
  // Also creates the entry when the schedule had weekdays only; the split below appends to this
  // empty list.
  map[kDfwTimeInterval].clear();
  // Both ends share a UTC date, so one interval is enough. At offset -5 h, 20:00 to 22:00 becomes
  // 1:0 to 3:0 on the next date, and the weekdays move forward with it.
  if (a2.date() == b2.date()) {
    const std::string text = DfwTimeOfDayText(a2) + "," + DfwTimeOfDayText(b2);
    if (map.count(kDfwTimeWeekday)) {
      if (a2.date() > a.date()) DfwShiftWeekdaysForward(map[kDfwTimeWeekday]);
      if (a2.date() < a.date()) DfwShiftWeekdaysBack(map[kDfwTimeWeekday]);
    }
    map[kDfwTimeInterval] = {text};
    return;
  }
  std::list<std::string> weekdays;
  if (auto it = map.find(kDfwTimeWeekday); it != map.end()) {
    // Copied before the erase, which destroys the list. The weekday key goes because each split
    // interval names its own day.
    weekdays = it->second;
    map.erase(it);
  }
  const std::string first = DfwTimeOfDayText(a2) + ",23:59";
  const std::string second = "00:00," + DfwTimeOfDayText(b2);
  std::list<std::string>& out = map[kDfwTimeInterval];
  if (a2.date() == a.date()) {
    // The start kept its date, so the part after midnight belongs to the next day. At offset -5 h,
    // MONDAY 18:00 to 21:00 becomes "23:0,23:59,1" and "00:00,2:0,2".
    DfwAppendDayIntervals(first, weekdays, 0, out);
    DfwAppendDayIntervals(second, weekdays, 1, out);
  } else {
    // The start moved to another date, so the first part goes to the previous day. At offset +2 h,
    // MONDAY 01:00 to 05:00 becomes "23:0,23:59,0" and "00:00,3:0,1".
    DfwAppendDayIntervals(first, weekdays, -1, out);
    DfwAppendDayIntervals(second, weekdays, 0, out);
  }
}

int64_t DfwLocalCalendarTime(const std::string& text) {
  std::tm tm;
  // Zero stands for an unreadable text here and in DfwUtcCalendarTime.
  if (!ParseCalendar(text, &tm)) return 0;
  tm.tm_isdst = CurrentDst();
  return static_cast<int64_t>(std::mktime(&tm));
}

int64_t DfwUtcCalendarTime(const std::string& text) {
  std::tm tm;
  if (!ParseCalendar(text, &tm)) return 0;
  const std::time_t now = std::time(nullptr);
  std::tm local{}, utc{};
  localtime_r(&now, &local);
  gmtime_r(&now, &utc);
  // mktime reads its fields as local time, so the UTC-to-local difference is added first: with UTC
  // at 10:00 and local time at 12:00, a text of 08:00 becomes 10:00. Fields pushed out of range
  // are normalised by mktime.
  tm.tm_sec -= utc.tm_sec - local.tm_sec;
  tm.tm_min -= utc.tm_min - local.tm_min;
  tm.tm_hour -= utc.tm_hour - local.tm_hour;
  tm.tm_mday -= utc.tm_mday - local.tm_mday;
  tm.tm_mon -= utc.tm_mon - local.tm_mon;
  tm.tm_year -= utc.tm_year - local.tm_year;
  tm.tm_isdst = local.tm_isdst;
  return static_cast<int64_t>(std::mktime(&tm));
}

int64_t DfwCalendarTimeToEpoch(const std::string& text, std::string& zone) {
  for (char& c : zone) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (zone == "UTC") {
    DFW_LOG(kLogTrace, "dfw: input calender time %1 zone :%2\n", LogText(text), zone);
    return DfwUtcCalendarTime(text);
  }
  DFW_LOG(kLogTrace, "dfw: input calender time %1 zone :%2\n", LogText(text), "local");
  return DfwLocalCalendarTime(text);
}

bool DfwReadNumbers(const std::string& text, const char* separators, std::size_t count, int* values) {
  const std::list<std::string> pieces = DfwSplitPieces(text, separators);
  // The count is compared before anything is written, so values is never filled past its end. A
  // later unreadable piece still leaves earlier values written.
  if (pieces.size() != count) return false;
  for (const std::string& p : pieces)
    if (!DfwReadInt(p, values++)) return false;
  return true;
}

bool DfwIsValidDateTime(const std::string& text) {
  int v[5];
  if (!DfwReadNumbers(text, "/,:", 5, v)) return false;
  return v[0] >= 1 && v[0] <= 12 && v[1] >= 1 && v[1] <= 31 && v[2] >= 0 && v[3] >= 0 && v[3] <= 23 && v[4] >= 0 &&
         v[4] <= 59;
}

}  // namespace Havlo
