#pragma once
// Escaping of received bytes for the log files: printable ASCII stays as it is,
// a backslash doubles, CR/LF/TAB become \r \n \t and every other byte \xHH,
// so one received line is always one log line. The control files write bytes the
// same way (unescape_bytes).

#include <expected>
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

// The bytes that `text` writes with escapes: \\ \" \r \n \t and \xHH (either case).
inline std::expected<std::string, std::string> unescape_bytes(std::string_view text) {
    auto hex_value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size()) return std::unexpected(std::string("a lone \\ at the end"));
        switch (text[i]) {
            case '\\': out += '\\'; break;
            case '"': out += '"'; break;
            case 'r': out += '\r'; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'x': {
                const int high = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
                const int low = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
                if (high < 0 || low < 0) return std::unexpected(std::string("\\x needs two hex digits"));
                out += static_cast<char>(high * 16 + low);
                i += 2;
                break;
            }
            default: return std::unexpected("unknown escape \\" + std::string(1, text[i]));
        }
    }
    return out;
}

}  // namespace cell_sim
