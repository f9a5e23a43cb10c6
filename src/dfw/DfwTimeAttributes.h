// Time-based attributes of containers: the schedule texts, the rewrite of a local-time
// schedule as a UTC schedule, and calendar times as time stamps.
//
// Contract: free functions of their arguments, the clock and the C library's time zone data
// (TZ); any thread. The parsing functions and the normalisation throw on texts they cannot
// read (std::invalid_argument, std::out_of_range, std::runtime_error) and the normalisation
// throws PelqFirewall::CInvalidAttrValue for a schedule without its zone or calendar texts.
#pragma once

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <utility>

#include "platform/pelqfw/PelqAttribute.h"

namespace Havlo {

// Key id -> the texts the container carries under it, in attribute order.
using DfwTimeMap = std::map<uint16_t, std::list<std::string>>;

inline constexpr uint16_t kDfwTimeWeekday = 12;
inline constexpr uint16_t kDfwTimeStart = 13;
inline constexpr uint16_t kDfwTimeEnd = 14;
inline constexpr uint16_t kDfwTimeInterval = 15;
inline constexpr uint16_t kDfwTimeZone = 16;

bool DfwIsTimeAttrKey(const PelqFirewall::FWAttrKeyDesc& descriptor);
int32_t DfwWeekdayNumber(const std::string& text);  // SUNDAY 0 .. SATURDAY 6, else -1
std::string DfwNextWeekday(const std::string& text);
std::string DfwPreviousWeekday(const std::string& text);
void DfwShiftWeekdaysForward(std::list<std::string>& weekdays);
void DfwShiftWeekdaysBack(std::list<std::string>& weekdays);
bool DfwHasRecurringTimeKey(const DfwTimeMap& map);

boost::gregorian::date DfwParseDate(const std::string& text);
std::pair<boost::posix_time::time_duration, boost::posix_time::time_duration> DfwParseInterval(
    const std::string& text);
std::string DfwTimeOfDayText(const boost::posix_time::ptime& t);  // "9:5"
std::string DfwDateTimeText(const boost::posix_time::ptime& t);   // "3/5/2024,9:5"
void DfwAppendDayIntervals(const std::string& interval, const std::list<std::string>& weekdays, int32_t shift,
                           std::list<std::string>& out);

void DfwNormaliseTimeAttributes(DfwTimeMap& map);

int64_t DfwLocalCalendarTime(const std::string& text);
int64_t DfwUtcCalendarTime(const std::string& text);
// zone is upper-cased in place: "UTC" reads the text as UTC, any other zone as local time.
int64_t DfwCalendarTimeToEpoch(const std::string& text, std::string& zone);

// month/day/year,hour:minute with values in range (empty pieces dropped, trailing characters
// of a number ignored).
bool DfwIsValidDateTime(const std::string& text);

// The text split at every separator, empty pieces dropped.
std::list<std::string> DfwSplitPieces(const std::string& text, const char* separators);
// A decimal number as std::stoi reads it (leading blanks and a sign; the rest of the piece
// ignored); false for no digits or a value beyond int.
bool DfwReadInt(const std::string& piece, int* value);
// Exactly `count` pieces of the text, each read with DfwReadInt into values[0..count-1].
bool DfwReadNumbers(const std::string& text, const char* separators, std::size_t count, int* values);

}  // namespace Havlo
