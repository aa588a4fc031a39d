/*
 * Converts between the log's UTC text times and seconds since 1970 with integer calendar
 * arithmetic. Parsing checks each digit position and separator and the month's day count, leap
 * years included, then turns the date into days; formatting runs the inverse conversion and prints
 * the fixed 20-character form.
 */
#include "audit/log_time.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Exactly count digits, no sign or space; the caller sees to it that count bytes can be read.
bool read_digits(const char *text, int count, int &value)
{
    value = 0;
    for (int i = 0; i < count; i++) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t days_from_civil(int year, int month, int day)
{
    // Years are counted from March so a leap day falls last; era is the 400-year block, floored
    // for negative years. 1970-01-01: year 1969, era 4, year_of_era 369, day_of_year 306,
    // day_of_era 135080, and 4 × 146097 + 135080 − 719468 = 0.
    year -= month <= 2;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int year_of_era = static_cast<int>(year - era * 400);
    const int day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

int days_in_month(int year, int month)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// "2026-12-12" at the start of text.
bool parse_date(const char *text, std::int64_t &days)
{
    int year, month, day;
    if (!read_digits(text, 4, year) || text[4] != '-' || !read_digits(text + 5, 2, month) || text[7] != '-' ||
        !read_digits(text + 8, 2, day))
        return false;
    // Shape alone is not enough: 2025-02-29 or month 13 is refused here.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month))
        return false;
    days = days_from_civil(year, month, day);
    return true;
}

} // namespace

bool parse_utc_time(const char *text, std::size_t length, std::int64_t &seconds)
{
    std::int64_t days;
    int hour, minute, second;
    // The length is checked first, so every index up to 19 lies within the text.
    if (length != 20 || !parse_date(text, days) || text[10] != 'T' || !read_digits(text + 11, 2, hour) ||
        text[13] != ':' || !read_digits(text + 14, 2, minute) || text[16] != ':' ||
        !read_digits(text + 17, 2, second) || text[19] != 'Z')
        return false;
    // Second 60 is let through; 23:59:60 gives the same count as the next day's 00:00:00.
    if (hour > 23 || minute > 59 || second > 60)
        return false;
    seconds = days * 86400 + hour * 3600 + minute * 60 + second;
    return true;
}

bool parse_time_bound(const char *text, bool until, std::int64_t &seconds)
{
    const std::size_t length = std::strlen(text);
    std::int64_t days;
    if (length == 10 && parse_date(text, days)) {
        // For --until the day's last second, 23:59:59, is added.
        seconds = days * 86400 + (until ? 86399 : 0);
        return true;
    }
    return parse_utc_time(text, length, seconds);
}

void format_log_time(std::int64_t seconds, char *text)
{
    // Division truncates toward zero, so a negative remainder is moved up a day: −1 becomes day −1
    // at second 86399.
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        days--;
    }
    // The inverse of days_from_civil.
    days += 719468;
    // Floored, as in days_from_civil, so days before 0000-03-01 fall into a negative era.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t day_of_era = days - era * 146097;
    const std::int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const std::int64_t shifted_month = (5 * day_of_year + 2) / 153;
    const std::int64_t day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
    const std::int64_t month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
    const std::int64_t year = year_of_era + era * 400 + (month <= 2);
    // Times here come from four-digit years; anything else is shown clamped.
    const int shown_year = static_cast<int>(std::min<std::int64_t>(std::max<std::int64_t>(year, 0), 9999));
    const int second_of_day = static_cast<int>(rest);
    std::snprintf(text, LOG_TIME_SIZE, "%04d-%02d-%02dT%02d:%02d:%02dZ", shown_year, static_cast<int>(month),
                  static_cast<int>(day), second_of_day / 3600, second_of_day / 60 % 60, second_of_day % 60);
}
