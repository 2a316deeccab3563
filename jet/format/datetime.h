// Jet Date/Time values.
//
// Jet stores a date as an IEEE double: the integer part counts days from
// 1899-12-30 (negative before it) and the fraction is the time of day, which
// is always positive, even when the whole value is negative: -1.25 is
// 1899-12-29 06:00, not 18:00. Conversions here are exact to the second;
// a time that rounds up to 24:00 carries into the next calendar day.
#pragma once

#include <cstdint>
#include <string>

namespace jet {

struct CivilDateTime {
    int year = 1899;
    int month = 12;   // 1..12
    int day = 30;     // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;

    auto operator<=>(const CivilDateTime&) const = default;
};

// Day count from 1970-01-01 in the proleptic Gregorian calendar, and back.
int64_t daysFromCivil(int year, int month, int day);
void civilFromDays(int64_t days, int& year, int& month, int& day);

// True when year/month/day name a real calendar day (year 1..9999).
bool isValidDate(int year, int month, int day);

// The Jet double for a calendar date and time.
double toJetDate(const CivilDateTime& value);

// The calendar date and time of a Jet double, rounded to the second.
CivilDateTime fromJetDate(double value);

// "YYYY-MM-DD HH:MM:SS".
std::string formatJetDate(double value);

}  // namespace jet
