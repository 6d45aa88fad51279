#pragma once
// Escaping of received bytes for the log files: printable ASCII stays as it is,
// a backslash doubles, CR/LF/TAB become \r \n \t and every other byte \xHH,
// so one received line is always one log line.

#include <string>
#include <string_view>

namespace cell_sim {

inline std::string escape_bytes(std::string_view bytes) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char c : bytes) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c >= 0x20 && c < 0x7F) {
                    out += static_cast<char>(c);
                } else {
                    out += "\\x";
                    out += hex[c >> 4];
                    out += hex[c & 0x0F];
                }
        }
    }
    return out;
}

}  // namespace cell_sim
