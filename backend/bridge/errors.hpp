/*
 * Builds the plain-text failure messages the bridge returns for unknown commands, bad arguments,
 * handler exceptions, refused pages and oversized calls, each by formatting its inputs into one
 * string.
 */
#pragma once
// The bridge's own failure texts.
#include <string>
#include <string_view>

namespace bridge::errors {

inline std::string not_found(std::string_view command) {
    return "command " + std::string(command) + " not found";
}

inline std::string decoding_frame(std::string_view command, std::string_view key, std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

// The reason repeats command and key inside the frame, so one key gives the same prefix for
// missing and wrong-type failures.
inline std::string missing_key(std::string_view command, std::string_view key) {
    return decoding_frame(command, key,
                          "command " + std::string(command) + " missing required key " + std::string(key));
}

inline std::string wrong_type(std::string_view command, std::string_view key, std::string_view found,
                              std::string_view expected) {
    return decoding_frame(command, key,
                          "invalid type: found " + std::string(found) + ", expected " + std::string(expected));
}

inline std::string internal_fault(std::string_view command, std::string_view what) {
    return "Internal error in command " + std::string(command) + ": " + std::string(what);
}

inline std::string not_station_page() { return "Commands are accepted only from the station's own pages"; }

inline std::string call_too_large(std::string_view command, std::size_t limit) {
    // Integer division rounds down: a limit of 1,572,864 bytes reads 1536 KiB, and one of 1,500
    // bytes reads 1 KiB.
    return "The call of " + std::string(command) + " is larger than the " + std::to_string(limit / 1024) +
           " KiB a page may send";
}

}  // namespace bridge::errors
