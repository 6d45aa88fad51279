#pragma once
// How the records returned to the pages are written as JSON: members in their fixed order.
// Each to_json lives in its record's namespace so that nlohmann finds it.
#include <nlohmann/json.hpp>

#include "db/parts.hpp"
#include "db/reports.hpp"
#include "db/users.hpp"
#include "devices/gpio_lines.hpp"
#include "devices/serial_commands.hpp"

namespace parts {
inline void to_json(nlohmann::ordered_json& j, const PartInfo& p) {
    j = {{"cable_id", p.cable_id}, {"wo", p.wo}, {"fc", p.fc}, {"part_no", p.part_no}};
}
inline void to_json(nlohmann::ordered_json& j, const PartNameEntry& p) {
    j = {{"tavrin_part_name", p.tavrin_part_name}, {"part_no", p.part_no}, {"wo", p.wo},       {"fc", p.fc},
         {"cable_id", p.cable_id},                 {"day_target", p.day_target}, {"print_type", p.print_type}};
}
}  // namespace parts

namespace users {
inline void to_json(nlohmann::ordered_json& j, const UserEntry& u) {
    j = {{"username", u.username}, {"password", u.password}, {"role", u.role}};
}
}  // namespace users

namespace reports {
inline void to_json(nlohmann::ordered_json& j, const PartResultCounts& c) { j = {{"pass", c.pass}, {"fail", c.fail}}; }
inline void to_json(nlohmann::ordered_json& j, const ReportEntry& r) {
    j = {{"part_no", r.part_no}, {"date", r.date}, {"time", r.time},         {"shift", r.shift},
         {"op_name", r.op_name}, {"wo", r.wo},     {"fc", r.fc},             {"result", r.result},
         {"res_data", r.res_data}, {"error", r.error}};
}
}  // namespace reports

namespace serial_ports {
inline void to_json(nlohmann::ordered_json& j, const SavedPorts& p) {
    j = {{"tavrin_port", p.tavrin_port}, {"printer_port", p.printer_port}};
}
}  // namespace serial_ports

namespace gpio_lines {
inline void to_json(nlohmann::ordered_json& j, const GpioStatus& s) {
    j = nlohmann::ordered_json::array({s.message, s.level, s.high});
}
}  // namespace gpio_lines
