#pragma once
// The date range of a list's filter (the report list, the audit trail, the exports).
#include <optional>
#include <string>

#include "common/result.hpp"

struct DateRange {
    std::string from, to;  // yyyy-mm-dd, or empty: no bound on that side
};

// Each end empty or a day written yyyy-mm-dd (digits and dashes only, so it may stand in a
// statement); the text names the end that is neither.
Result<DateRange> date_range_of(const std::optional<std::string>& from, const std::optional<std::string>& to);
