#pragma once
// Dates of the proleptic Gregorian calendar as day numbers since 1970-01-01 (2000-03-01 is day
// 11017), for timestamps in files and the local calendar of reading statistics. Pure; any thread.

#include <cstdint>

namespace vq {

// Linear in the day, so day 31 of a short month runs into the next one.
int64_t days_from_civil(int64_t year, int64_t month, int64_t day);
// The date of a day number.
void civil_from_days(int64_t days, int64_t& year, int64_t& month, int64_t& day);

}  // namespace vq
