#include "bridge/json_text.hpp"

#include <vector>

namespace bridge {

namespace {

// Cuts valid UTF-8 to at most `size` bytes, at the start of a character.
void cut_at_character(std::string& text, std::size_t size) {
    if (text.size() <= size) return;
    while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) --size;
    text.resize(size);
}

class ExcerptWriter {
public:
    std::string write(const Json& value) {
        open(value);
        while (!open_containers_.empty() && !full()) step();
        if (!full()) return std::move(out_);
        cut_at_character(out_, excerpt_limit);
        return out_ + "…";
    }

private:
    struct Container {
        const Json* value;
        Json::const_iterator next;
    };

    bool full() const { return out_.size() > excerpt_limit; }

    // A text longer than the excerpt is cut before it is escaped: only its start can show.
    void write_text(const std::string& text) {
        if (text.size() <= excerpt_limit) return void(out_ += json_text(Json(text)));
        std::string start = json_text(Json(text.substr(0, excerpt_limit + 1)));
        start.pop_back();  // the closing quote: the text goes on
        out_ += start;
    }

    void open(const Json& value) {
        if (value.is_object() || value.is_array()) {
            out_ += value.is_object() ? '{' : '[';
            open_containers_.push_back({&value, value.cbegin()});
        } else if (value.is_string()) {
            write_text(value.get_ref<const std::string&>());
        } else {
            out_ += json_text(value);  // a number, a boolean or null
        }
    }

    // Writes the next member of the innermost open container, or closes it.
    void step() {
        Container& container = open_containers_.back();
        const bool is_object = container.value->is_object();
        if (container.next == container.value->cend()) {
            out_ += is_object ? '}' : ']';
            open_containers_.pop_back();
            return;
        }
        if (container.next != container.value->cbegin()) out_ += ',';
        auto member = container.next++;
        if (is_object) {
            write_text(member.key());
            out_ += ':';
        }
        open(*member);  // may add a container: `container` is not used after this
    }

    std::string out_;
    std::vector<Container> open_containers_;
};

}  // namespace

std::string json_excerpt(const Json& value) { return ExcerptWriter().write(value); }

Result<Json> parse_arguments(std::string_view text) {
    try {
        return Json::parse(text);
    } catch (const Json::parse_error& error) {
        std::string reason = error.what();
        if (auto at = reason.find(": "); at != std::string::npos) reason.erase(0, at + 2);  // "[json...] parse error at line 1, column 9"
        if (reason.size() > excerpt_limit) reason = reason.substr(0, excerpt_limit) + "…";
        return fail("The arguments are not valid JSON at byte " + std::to_string(error.byte) + ": " + reason);
    }
}

}  // namespace bridge
