#pragma once
// The options of a station-db command line, by one rule for every command: each command names the
// options it takes; an option is given at most once, and one that takes a value takes the next
// argument whatever it says ("--config --force" names the file "--force").
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace station_db {

// An option a command takes: its name, and whether a value follows it (else it is a switch).
struct Option {
    std::string_view name;
    bool takes_value = true;
};
inline constexpr bool kSwitch = false;

// The options given on one command line; a switch given has an empty value.
class Options {
public:
    std::optional<std::string> value(std::string_view name) const;
    std::string value_or(std::string_view name, const std::string& otherwise) const;
    bool has(std::string_view name) const { return values_.contains(name); }

private:
    friend Result<Options> parse_options(std::span<const std::string> args, std::span<const Option> accepted);
    std::map<std::string, std::string, std::less<>> values_;
};

// The options after the command word, each one of `accepted`. Refused with a text that names the
// option: one the command does not take, one given twice, one without its value.
Result<Options> parse_options(std::span<const std::string> args, std::span<const Option> accepted);

}  // namespace station_db
