// Time-based attributes: weekday names, calendar-time and interval texts, the rewrite of a
// local-time schedule as a UTC schedule under the process's time zone (TZ), and calendar
// times as time stamps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <stdexcept>

#include "dfw/DfwTimeAttributes.h"
#include "platform/pelqfw/PelqException.h"

namespace Havlo {
namespace {

// Sets TZ for a scope.
class ScopedTimeZone {
 public:
  // The old value is copied into a string before setenv runs, because the pointer from getenv may
  // stop being valid once the environment changes. The tzset call makes the C library take up the
  // new zone for the local-time conversions that follow.
  explicit ScopedTimeZone(const char* zone) {
    const char* old = std::getenv("TZ");
    if (old) saved_ = old, hadZone_ = true;
    setenv("TZ", zone, 1);
    tzset();
  }
  // A TZ that was not set at the start is removed again rather than set to an empty text, since
  // the two can mean different zones to the C library. Without the second tzset the test's zone
  // would stay in force for later tests in the process.
  ~ScopedTimeZone() {
    if (hadZone_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::string saved_;
  // Tells a TZ that was absent from one that was present but empty; saved_ is empty in both cases.
  bool hadZone_ = false;
};

using Texts = std::list<std::string>;

// Names match only in upper case. An unknown name gives -1 as a number and an empty text as a
// neighbour, so callers can tell it from SUNDAY, which is 0.
TEST(DfwTimeAttributesTest, Weekdays) {
  EXPECT_EQ(DfwWeekdayNumber("SUNDAY"), 0);
  EXPECT_EQ(DfwWeekdayNumber("SATURDAY"), 6);
  EXPECT_EQ(DfwWeekdayNumber("sunday"), -1);
  EXPECT_EQ(DfwNextWeekday("SATURDAY"), "SUNDAY");
  EXPECT_EQ(DfwPreviousWeekday("SUNDAY"), "SATURDAY");
  EXPECT_EQ(DfwNextWeekday("sunday"), "");
  EXPECT_EQ(DfwPreviousWeekday("sunday"), "");
  Texts days{"MONDAY", "SATURDAY"};
  DfwShiftWeekdaysForward(days);
  EXPECT_EQ(days, (Texts{"TUESDAY", "SUNDAY"}));
  DfwShiftWeekdaysBack(days);
  DfwShiftWeekdaysBack(days);
  EXPECT_EQ(days, (Texts{"SUNDAY", "FRIDAY"}));
  Texts out;
  // The shift of 1 is added to each weekday number and wraps at seven: MONDAY 1 becomes 2,
  // SATURDAY 6 becomes 0. The unknown "x" still produces an entry, and its -1 is not shifted to 0,
  // which would have read as Sunday.
  DfwAppendDayIntervals("1:0,2:0", {"MONDAY", "SATURDAY", "x"}, 1, out);
  EXPECT_EQ(out, (Texts{"1:0,2:0,2", "1:0,2:0,0", "1:0,2:0,-1"}));
  // The presence of the key is what counts: an interval key with an empty list is already
  // recurring, while start time and zone alone are not.
  EXPECT_TRUE(DfwHasRecurringTimeKey({{kDfwTimeInterval, {}}}));
  EXPECT_FALSE(DfwHasRecurringTimeKey({{kDfwTimeStart, {"1/1/2024,0:0"}}, {kDfwTimeZone, {"LOCAL"}}}));
}

TEST(DfwTimeAttributesTest, CalendarTimeTexts) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {"1/31/2020,0:0", true},       {"12/31/2024,23:59", true}, {"2//1/2020,10:10", true},
      {"02/01/2020,10:10am", true},  {"13/1/2020,10:10", false}, {"2/0/2020,10:10", false},
      {"2/1/2020,24:00", false},     {"2/1/2020,10:60", false},  {"2/1/2020,10", false},
      {"2/1/2020,10:10:10", false},  {"a/1/2020,10:10", false},  {"2/1/99999999999,10:10", false},
      {"/2/1/2020,10:10/", true},    {"", false},
  };
  // The check looks at numbers and their ranges, not at exact spelling. Empty pieces between
  // slashes are dropped, so "2//1/2020" passes, and so do letters after the minutes, as in
  // "10:10am". A year too large for the number type is refused.
  for (const Case& c : cases) EXPECT_EQ(DfwIsValidDateTime(c.text), c.valid) << c.text;
  EXPECT_EQ(DfwDateTimeText(boost::posix_time::ptime(boost::gregorian::date(2024, 3, 5),
                                                     boost::posix_time::hours(9) + boost::posix_time::minutes(5))),
            "3/5/2024,9:5");
  // February 30 has a day within 1 to 31, so only building the real date exposes it, as
  // out_of_range. Text that is no number at all gives invalid_argument instead, so a caller has to
  // expect both kinds.
  EXPECT_THROW(DfwParseDate("2/30/2024,1:0"), std::out_of_range);
  EXPECT_THROW(DfwParseDate("x/1/2024,1:0"), std::invalid_argument);
  EXPECT_EQ(DfwParseInterval("9:00,17:30").second, boost::posix_time::hours(17) + boost::posix_time::minutes(30));
}

// A null argument leaves its key out of the map altogether, which is a different input from a key
// with an empty list.
DfwTimeMap Schedule(const char* weekday, const char* start, const char* end, const char* interval, const char* zone) {
  DfwTimeMap map;
  if (weekday) map[kDfwTimeWeekday] = {weekday};
  if (start) map[kDfwTimeStart] = {start};
  if (end) map[kDfwTimeEnd] = {end};
  if (interval) map[kDfwTimeInterval] = {interval};
  if (zone) map[kDfwTimeZone] = {zone};
  return map;
}

// Etc zone names carry the POSIX sign, so GMT-2 is ahead of UTC. In the first case Monday 01:00 to
// 05:00 becomes Sunday 23:00 to Monday 03:00: one interval closes at 23:59 with day 0, the other
// opens at 00:00 with day 1, and the weekday key goes because the days now stand in the intervals.
// The calendar times take their clock part from the interval: in the second case 1/1 at 0:0 with
// an interval from 22:00 gives 1/1 22:00 local, which is 1/2 1:0 in UTC.
TEST(DfwTimeAttributesTest, LocalSchedulesBecomeUtcSchedules) {
  struct Case {
    const char* tz;
    DfwTimeMap in, out;
  } cases[] = {
      // Two hours ahead of UTC: the interval crosses midnight in UTC and splits per weekday.
      {"Etc/GMT-2",
       Schedule("MONDAY", "1/1/2024,1:0", "12/31/2024,5:0", "01:00,05:00", "local"),
       {{kDfwTimeStart, {"12/31/2023,23:0"}},
        {kDfwTimeEnd, {"12/31/2024,3:0"}},
        {kDfwTimeInterval, {"23:0,23:59,0", "00:00,3:0,1"}},
        {kDfwTimeZone, {"UTC"}}}},
      // Three hours behind: the whole interval moves to the next day.
      {"Etc/GMT+3",
       Schedule("MONDAY", "1/1/2024,0:0", "1/2/2024,0:0", "22:00,23:00", "LOCAL"),
       {{kDfwTimeWeekday, {"TUESDAY"}},
        {kDfwTimeStart, {"1/2/2024,1:0"}},
        {kDfwTimeEnd, {"1/3/2024,2:0"}},
        {kDfwTimeInterval, {"1:0,2:0"}},
        {kDfwTimeZone, {"UTC"}}}},
      // Local time equal to UTC: texts rewritten unpadded, days kept.
      {"UTC",
       Schedule("FRIDAY", "02/01/2024,09:00", "02/03/2024,09:00", "09:00,17:05", "Local"),
       {{kDfwTimeWeekday, {"FRIDAY"}},
        {kDfwTimeStart, {"2/1/2024,9:0"}},
        {kDfwTimeEnd, {"2/3/2024,17:5"}},
        {kDfwTimeInterval, {"9:0,17:5"}},
        {kDfwTimeZone, {"UTC"}}}},
      // Without an interval the whole day is taken.
      {"UTC",
       Schedule("FRIDAY", "2/1/2024,0:0", "2/3/2024,0:0", nullptr, "local"),
       {{kDfwTimeWeekday, {"FRIDAY"}},
        {kDfwTimeStart, {"2/1/2024,0:0"}},
        {kDfwTimeEnd, {"2/3/2024,23:59"}},
        {kDfwTimeInterval, {"0:0,23:59"}},
        {kDfwTimeZone, {"UTC"}}}},
      // A UTC schedule, and a local one without weekday or interval, are left as they are.
      {"Etc/GMT-2", Schedule("MONDAY", "1/1/2024,1:0", "1/2/2024,1:0", "01:00,05:00", "utc"),
       Schedule("MONDAY", "1/1/2024,1:0", "1/2/2024,1:0", "01:00,05:00", "UTC")},
      {"Etc/GMT-2", Schedule(nullptr, "1/1/2024,1:0", "1/2/2024,1:0", nullptr, "local"),
       Schedule(nullptr, "1/1/2024,1:0", "1/2/2024,1:0", nullptr, "LOCAL")},
  };
  for (Case& c : cases) {
    // Built anew for each case, so the previous zone is restored before the next one is set.
    ScopedTimeZone tz(c.tz);
    // The map is rewritten in place, so c.in holds the result afterwards. Even a schedule that is
    // otherwise left alone gets its zone text in upper case.
    DfwNormaliseTimeAttributes(c.in);
    EXPECT_EQ(c.in, c.out) << c.tz;
  }
}

TEST(DfwTimeAttributesTest, SchedulesThatCannotBeNormalised) {
  ScopedTimeZone tz("Etc/GMT-2");
  DfwTimeMap badDate = Schedule("MONDAY", "2/30/2024,1:0", "3/1/2024,1:0", nullptr, "LOCAL");
  EXPECT_THROW(DfwNormaliseTimeAttributes(badDate), std::out_of_range);
  // Mended: a schedule without its zone, or a local weekly one without its calendar times,
  // is refused as an invalid value instead of read past its lists.
  DfwTimeMap noZone = Schedule("MONDAY", "1/1/2024,1:0", "1/2/2024,1:0", nullptr, nullptr);
  // Copied from noZone and then given the key with an empty list, so a missing key and an empty
  // one are both covered.
  DfwTimeMap emptyZone = noZone;
  emptyZone[kDfwTimeZone] = {};
  DfwTimeMap noStart = Schedule("MONDAY", nullptr, "1/2/2024,1:0", nullptr, "LOCAL");
  DfwTimeMap noEnd = Schedule("MONDAY", "1/1/2024,1:0", nullptr, nullptr, "LOCAL");
  const std::pair<DfwTimeMap*, const char*> cases[] = {
      {&noZone, "TIME_ZONE"}, {&emptyZone, "TIME_ZONE"}, {&noStart, "START_TIME"}, {&noEnd, "END_TIME"}};
  // The table holds pointers because the call takes a map it may change. The exception's text is
  // just the name of the offending key.
  for (const auto& [map, key] : cases) {
    try {
      DfwNormaliseTimeAttributes(*map);
      // Reached only if nothing was thrown; without it, a schedule accepted by mistake would pass
      // the test unnoticed.
      ADD_FAILURE() << key;
    } catch (const PelqFirewall::CInvalidAttrValue& e) {
      EXPECT_STREQ(e.what(), key);
    }
  }
}

TEST(DfwTimeAttributesTest, CalendarTimesAsTimeStamps) {
  struct Case {
    const char* tz;
    const char* zone;
    int64_t stamp;
  } cases[] = {
      {"UTC", "utc", 1704067200},        {"UTC", "LOCAL", 1704067200},     {"Etc/GMT-2", "local", 1704060000},
      {"Etc/GMT-2", "UTC", 1704067200},  {"Etc/GMT+3", "Utc", 1704067200}, {"Etc/GMT+3", "LOCAL", 1704078000},
  };
  for (const Case& c : cases) {
    ScopedTimeZone tz(c.tz);
    // The function changes the zone text it is given, so it needs a string of its own. A UTC
    // schedule ignores TZ. For LOCAL, midnight two hours ahead of UTC comes 7200 seconds earlier,
    // 1704067200 - 7200 = 1704060000, and three hours behind it comes 10800 later, 1704078000.
    std::string zone = c.zone;
    EXPECT_EQ(DfwCalendarTimeToEpoch("1/1/2024,0:0", zone), c.stamp) << c.tz << " " << c.zone;
    EXPECT_EQ(zone == "UTC" || zone == "LOCAL", true) << zone;  // upper-cased in place
  }
  std::string zone = "UTC";
  // Unreadable text gives 0 instead of an exception, so a caller cannot tell it from the epoch
  // itself.
  EXPECT_EQ(DfwCalendarTimeToEpoch("not a time", zone), 0);
  EXPECT_EQ(DfwLocalCalendarTime("13/40/2024"), 0);
}

}  // namespace
}  // namespace Havlo
