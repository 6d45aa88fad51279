/*
 * Checks a filter's date bounds by shape only: ten characters, with dashes at index 4 and 7 and
 * only digits or dashes anywhere.
 */
#include "common/dates.hpp"

#include <algorithm>

namespace {

bool is_date(const std::string& text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return c == '-' || (c >= '0' && c <= '9'); });
}

}  // namespace

Result<DateRange> date_range_of(const std::optional<std::string>& from, const std::optional<std::string>& to) {
    // A missing end becomes empty, which means no bound on that side.
    DateRange range{from.value_or(""), to.value_or("")};
    // The start is checked before the end, so only the first bad one is named.
    for (const std::string* date : {&range.from, &range.to})
        if (!date->empty() && !is_date(*date)) return fail("Invalid date '" + *date + "': dates are written yyyy-mm-dd");
    return range;
}
