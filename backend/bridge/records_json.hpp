#pragma once
// How the records returned to the pages are written as JSON: members in their fixed order.
// Each to_json lives in its record's namespace so that nlohmann finds it. A record is taken by
// value: the bridge moves each record of a long list into its JSON, so no text is copied.
#include <nlohmann/json.hpp>
#include <utility>

#include "audit/audit.hpp"
#include "devices/gpio_lines.hpp"
#include "devices/serial_commands.hpp"
#include "parts/parts.hpp"
#include "reports/report_export.hpp"
#include "reports/report_yield.hpp"
#include "reports/reports.hpp"
#include "users/users.hpp"

namespace bridge {
// An object with these members in this order, the values moved in; sized once, no copies.
template <class... Values>
nlohmann::ordered_json object_of(std::pair<const char*, Values>... members) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    auto& items = object.get_ref<nlohmann::ordered_json::object_t&>();
    items.reserve(sizeof...(members));
    (items.emplace_back(members.first, std::move(members.second)), ...);
    return object;
}
}  // namespace bridge

namespace parts {
inline void to_json(nlohmann::ordered_json& j, PartInfo p) {
    j = bridge::object_of(std::pair{"cable_id", std::move(p.cable_id)}, std::pair{"wo", std::move(p.wo)},
                          std::pair{"fc", std::move(p.fc)}, std::pair{"part_no", std::move(p.part_no)});
}
inline void to_json(nlohmann::ordered_json& j, PartNameEntry p) {
    j = bridge::object_of(std::pair{"tavrin_part_name", std::move(p.tavrin_part_name)},
                          std::pair{"part_no", std::move(p.part_no)}, std::pair{"wo", std::move(p.wo)},
                          std::pair{"fc", std::move(p.fc)}, std::pair{"cable_id", std::move(p.cable_id)},
                          std::pair{"day_target", p.day_target}, std::pair{"print_type", std::move(p.print_type)});
}
}  // namespace parts

namespace audit {
// The rows before and after as the JSON they were written as (a text that is none stays a text).
inline nlohmann::ordered_json rows_of(std::string& text) {
    auto rows = nlohmann::ordered_json::parse(text, nullptr, false);
    return rows.is_discarded() ? nlohmann::ordered_json(std::move(text)) : rows;
}
inline void to_json(nlohmann::ordered_json& j, Entry e) {
    j = bridge::object_of(std::pair{"id", e.id}, std::pair{"made_at", std::move(e.made_at)},
                          std::pair{"made_by", std::move(e.made_by)}, std::pair{"command", std::move(e.command)},
                          std::pair{"before", rows_of(e.before)}, std::pair{"after", rows_of(e.after)});
}
}  // namespace audit

namespace users {
inline void to_json(nlohmann::ordered_json& j, UserEntry u) {
    j = bridge::object_of(std::pair{"username", std::move(u.username)}, std::pair{"password", std::move(u.password)},
                          std::pair{"role", std::move(u.role)});
}
}  // namespace users

namespace reports {
inline void to_json(nlohmann::ordered_json& j, PartResultCounts c) {
    j = bridge::object_of(std::pair{"pass", c.pass}, std::pair{"fail", c.fail});
}
// The columns of reach up to `widest`, moved out of `r` to the end of `object`.
inline void add_columns(nlohmann::ordered_json& object, Report& r, Reach widest) {
    auto& items = object.get_ref<nlohmann::ordered_json::object_t&>();
    items.reserve(items.size() + kReportColumns.size());
    for (const ReportColumn& c : kReportColumns)
        if (reaches(c, widest)) items.emplace_back(std::string(c.name), std::move(r.*c.member));
}
inline void to_json(nlohmann::ordered_json& j, Report r) {
    j = nlohmann::ordered_json::object();
    add_columns(j, r, Reach::listed);
}
inline void to_json(nlohmann::ordered_json& j, StoredReport r) {
    j = bridge::object_of(std::pair{"id", r.id});
    add_columns(j, r, Reach::stored);
}
// The starts of a summary, each block's first id, with every stretch of blocks whose starts step by
// exactly the block size (ids without gaps) written [first id, number of blocks]: the starts of
// ten million reports fit in a few numbers instead of fifty thousand.
inline nlohmann::ordered_json compact_starts(const std::vector<std::int64_t>& starts, std::int64_t block_size) {
    nlohmann::ordered_json written = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < starts.size();) {
        std::size_t end = i + 1;
        while (end < starts.size() && starts[end] == starts[end - 1] + block_size) ++end;
        if (end - i == 1) written.push_back(starts[i]);
        else written.push_back(nlohmann::ordered_json::array({starts[i], end - i}));
        i = end;
    }
    return written;
}
inline void to_json(nlohmann::ordered_json& j, ReportSummary s) {
    j = bridge::object_of(std::pair{"count", s.count}, std::pair{"pass", s.pass}, std::pair{"fail", s.fail},
                          std::pair{"block_size", s.block_size},
                          std::pair{"starts", compact_starts(s.starts, s.block_size)}, std::pair{"last_id", s.last_id});
}
inline void to_json(nlohmann::ordered_json& j, FoundReport f) {
    nlohmann::ordered_json position = f.position ? nlohmann::ordered_json(*f.position) : nlohmann::ordered_json();
    j = bridge::object_of(std::pair{"position", std::move(position)}, std::pair{"report", std::move(f.report)});
}
inline void to_json(nlohmann::ordered_json& j, ExportStep e) {
    j = bridge::object_of(std::pair{"folder", std::move(e.folder)}, std::pair{"file", std::move(e.file)},
                          std::pair{"removable", e.removable}, std::pair{"written", e.written},
                          std::pair{"last_id", e.last_id}, std::pair{"done", e.done});
}
inline void to_json(nlohmann::ordered_json& j, ReportChoices c) {
    j = bridge::object_of(std::pair{"parts", std::move(c.parts)}, std::pair{"operators", std::move(c.operators)});
}
// A yield group: the members that name it (by its grouping), then its counts. An hour that reads as
// none is null.
inline void to_json(nlohmann::ordered_json& j, YieldGroup g) {
    const std::pair count{"count", g.count}, passes{"pass", g.pass}, fails{"fail", g.fail};
    switch (g.by) {
        case YieldGrouping::hour: {
            nlohmann::ordered_json hour = g.hour < 0 ? nlohmann::ordered_json() : nlohmann::ordered_json(g.hour);
            j = bridge::object_of(std::pair{"date", std::move(g.date)}, std::pair{"hour", std::move(hour)}, count, passes,
                                  fails);
            break;
        }
        case YieldGrouping::shift:
            j = bridge::object_of(std::pair{"date", std::move(g.date)}, std::pair{"shift", std::move(g.shift)}, count,
                                  passes, fails);
            break;
        case YieldGrouping::part:
            j = bridge::object_of(std::pair{"part_no", std::move(g.part_no)}, count, passes, fails);
            break;
    }
}
}  // namespace reports

namespace serial_ports {
inline void to_json(nlohmann::ordered_json& j, SavedPorts p) {
    j = bridge::object_of(std::pair{"tavrin_port", std::move(p.tavrin_port)},
                          std::pair{"printer_port", std::move(p.printer_port)});
}
}  // namespace serial_ports

namespace gpio_lines {
inline void to_json(nlohmann::ordered_json& j, const GpioStatus& s) {
    j = nlohmann::ordered_json::array({s.message, s.level, s.high});
}
}  // namespace gpio_lines
