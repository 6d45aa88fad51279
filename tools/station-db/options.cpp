/*
 * Parses command-line options once: parse_options walks the arguments in order and fills the map
 * that value, value_or and has only read afterwards.
 */
#include "options.hpp"

#include <algorithm>

namespace station_db {

std::optional<std::string> Options::value(std::string_view name) const {
    auto found = values_.find(name);
    if (found == values_.end()) return std::nullopt;
    return found->second;
}

std::string Options::value_or(std::string_view name, const std::string& otherwise) const {
    return value(name).value_or(otherwise);
}

Result<Options> parse_options(std::span<const std::string> args, std::span<const Option> accepted) {
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& name = args[i];
        auto option = std::find_if(accepted.begin(), accepted.end(), [&](const Option& o) { return o.name == name; });
        if (option == accepted.end()) return fail("unknown option " + name);
        if (options.has(name)) return fail(name + " is given twice");
        // A value-taking option as the last argument has nothing left to take, so it is refused
        // rather than stored empty.
        if (option->takes_value && i + 1 == args.size()) return fail(name + " needs a value");
        // ++i consumes the value, so it is never matched as an option; a switch stores the empty
        // string.
        options.values_[name] = option->takes_value ? args[++i] : "";
    }
    return options;
}

}  // namespace station_db
