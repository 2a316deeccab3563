#include "jet/format/datetime.h"

#include <cmath>
#include <cstdio>

namespace jet {

namespace {

// Days from 1970-01-01 to 1899-12-30, the origin of Jet dates.
constexpr int64_t kJetEpochDays = -25569;
constexpr int64_t kSecondsPerDay = 86400;

}  // namespace

int64_t daysFromCivil(int year, int month, int day)
{
    // Counts whole 400-year eras from 0000-03-01 so that leap days fall at
    // the end of each computed year.
    int64_t y = static_cast<int64_t>(year) - (month <= 2 ? 1 : 0);
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civilFromDays(int64_t days, int& year, int& month, int& day)
{
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t doe = days - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

bool isValidDate(int year, int month, int day)
{
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1)
        return false;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int last = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
    return day <= last;
}

double toJetDate(const CivilDateTime& v)
{
    const int64_t dayNumber = daysFromCivil(v.year, v.month, v.day) - kJetEpochDays;
    const double fraction = (v.hour * 3600.0 + v.minute * 60.0 + v.second) / kSecondsPerDay;
    return dayNumber >= 0 ? static_cast<double>(dayNumber) + fraction
                          : static_cast<double>(dayNumber) - fraction;
}

CivilDateTime fromJetDate(double value)
{
    CivilDateTime out;
    if (!std::isfinite(value))
        return out;
    // Clamp to the range Jet can hold (years 100..9999) with a margin, so
    // that a garbage double never overflows the integer arithmetic below.
    if (value > 3.0e6)
        value = 3.0e6;
    if (value < -7.0e5)
        value = -7.0e5;
    const double whole = std::trunc(value);
    int64_t dayNumber = static_cast<int64_t>(whole);
    int64_t seconds = std::llround(std::fabs(value - whole) * kSecondsPerDay);
    if (seconds >= kSecondsPerDay) {
        seconds -= kSecondsPerDay;
        // The time of day carries forward in the calendar, whatever the sign.
        ++dayNumber;
    }
    civilFromDays(dayNumber + kJetEpochDays, out.year, out.month, out.day);
    out.hour = static_cast<int>(seconds / 3600);
    out.minute = static_cast<int>(seconds / 60 % 60);
    out.second = static_cast<int>(seconds % 60);
    return out;
}

std::string formatJetDate(double value)
{
    // Written digit by digit: exports format millions of dates.
    const CivilDateTime v = fromJetDate(value);
    char buffer[32];
    char* p = buffer;
    auto put = [&p](int number, int width) {
        if (number < 0) {
            *p++ = '-';
            number = -number;
        }
        char digits[12];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + number % 10);
            number /= 10;
        } while (number > 0);
        for (int k = n; k < width; ++k)
            *p++ = '0';
        while (n > 0)
            *p++ = digits[--n];
    };
    put(v.year, 4);
    *p++ = '-';
    put(v.month, 2);
    *p++ = '-';
    put(v.day, 2);
    *p++ = ' ';
    put(v.hour, 2);
    *p++ = ':';
    put(v.minute, 2);
    *p++ = ':';
    put(v.second, 2);
    return std::string(buffer, p);
}

}  // namespace jet
