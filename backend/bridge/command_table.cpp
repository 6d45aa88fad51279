/*
 * Lists every command the pages can call, each built by the sync, async and alias_of helpers from
 * a name, who may run it in the window, its argument keys and a handler. The keys name the
 * handler's trailing parameters in order; its leading reference parameters are taken from the
 * station context, and the entry decodes, calls and encodes by itself. The tester exchanges,
 * connect_tavrin and printcode go through device_health, so their failures are also counted in the
 * station's health, while test_selected_file and load_and_test call the tester directly.
 */
#include "bridge/command_table.hpp"

#include "audit/audit.hpp"
#include "bridge/device_health.hpp"
#include "devices/gpio_lines.hpp"
#include "devices/label_printer.hpp"
#include "devices/serial_commands.hpp"
#include "devices/tester.hpp"
#include "health/metrics.hpp"
#include "parts/parts.hpp"
#include "reports/report_export.hpp"
#include "reports/report_yield.hpp"
#include "reports/reports.hpp"
#include "settings/station_settings.hpp"
#include "users/users.hpp"

namespace bridge {

using enum rights::Allow;

// name, who may run it in the window (login_page: anyone; signed_in: every role; supervisor:
// Supervisor, Admin, QC; admin: Admin, QC), argument keys in decoding order, handler; argument
// kinds and the result shape come from the handler's signature. alias_of(entry, "command") marks a
// second name for much the same answer, which older pages and tools call.
std::vector<Command> command_table() {
    // Example: audit::fetch_audit_entries takes a const db::Database& and two optional texts, so
    // with keys from and to it has one context piece, is marked as reaching the database, and
    // lists both keys as optional. A handler given more keys than parameters fails to compile.
    // save_report_to_db's "report" key only names the argument: the report is read from its
    // columns' own keys. getloggeduser and get_userlogin stand beside get_logged_user, and
    // list_ports beside list_serial_ports.
    return {
        // users and the logged-in operator
        sync("register_user", admin, {"userName", "password", "userType"}, users::register_user),
        sync("login", login_page, {"pwd", "username"}, users::login_in_session),
        sync("login_update", login_page, {"username", "role"}, users::login_update_in_session),
        sync("ensure_single_logged_user", admin, {"username", "role"}, users::ensure_single_logged_user),
        sync("get_logged_user", signed_in, users::get_logged_user),
        alias_of(sync("getloggeduser", signed_in, users::getloggeduser), "get_logged_user"),
        alias_of(sync("get_userlogin", admin, users::get_userlogin), "get_logged_user"),
        sync("fetch_user_entries", admin, users::fetch_user_entries),
        sync("delete_user_entry", admin, {"username"}, users::delete_user_entry),
        // part catalogue
        sync("add_part", admin, {"tavrinPartName", "partNo", "wo", "fc", "cableId", "dayTarget", "printType"}, parts::add_part),
        sync("update_part_by_number", admin, {"partNo", "wo", "fc", "cableId", "dayTarget", "printType"}, parts::update_part_by_number),
        sync("update_part_limited_by_number", supervisor, {"partNo", "wo", "cableId"}, parts::update_part_limited_by_number),
        sync("delete_part_by_number", admin, {"partNo"}, parts::delete_part_by_number),
        sync("get_part_names", signed_in, parts::get_part_names),
        sync("get_part_details", signed_in, {"partName"}, parts::get_part_details),
        sync("fetch_part_name_entries", supervisor, parts::fetch_part_name_entries),
        sync("delete_part_entry", admin, {"partNo"}, parts::delete_part_entry),
        // station settings
        sync("store_port_setting", admin, {"tavrinPort", "printerPort"}, settings::store_port_setting),
        sync("get_port_setting", admin, settings::get_port_setting),
        sync("store_rejection_setting", admin, {"settingsPassword", "rejectionBin", "both"}, settings::store_rejection_setting),
        sync("get_rejection_setting", signed_in, settings::get_rejection_setting),
        sync("store_printer_setting", admin, {"printSize", "printType"}, settings::store_printer_setting),
        sync("get_printer_setting", signed_in, settings::get_printer_setting),
        sync("store_shift_setting", admin, {"startTime", "endTime", "shiftName", "shiftTarget"}, settings::store_shift_setting),
        sync("get_shift_setting", admin, settings::get_shift_setting),
        sync("store_cycle_setting", admin, {"cycle", "cyclePn", "rejection"}, settings::store_cycle_setting),
        sync("get_cycle_setting", signed_in, settings::get_cycle_setting),
        sync("verify_rejection_password", signed_in, {"password"}, settings::verify_rejection_password),
        // counters and reports
        async("get_or_insert_test_result_count", signed_in, {"partName"}, reports::get_or_insert_test_result_count),
        async("update_test_result_count", signed_in, {"partName", "result"}, reports::update_test_result_count),
        sync("save_report_to_db", signed_in, {"report"}, reports::save_report_to_db),  // each column under its argument key
        sync("fetch_report_entries", supervisor, reports::fetch_report_entries),
        async("count_report_entries", supervisor, reports::count_report_entries),
        async("fetch_report_range", supervisor, {"start", "count"}, reports::fetch_report_range),
        async("summarize_reports", supervisor, {"from", "to", "partNo", "result", "opName"}, reports::summarize_reports),
        async("summarize_yield", supervisor, {"by", "from", "to", "partNo", "result", "opName"}, reports::summarize_yield),
        async("fetch_report_block", supervisor, {"fromId", "toId", "count", "from", "to", "partNo", "result", "opName"}, reports::fetch_report_block),
        async("find_report_by_serial", supervisor, {"serial", "from", "to", "partNo", "result", "opName"}, reports::find_report_by_serial),
        async("report_filter_choices", supervisor, reports::report_filter_choices),
        async("export_reports_to_drive", supervisor, {"file", "afterId", "toId", "from", "to", "partNo", "result", "opName"}, reports::export_reports_to_drive),
        // the audit trail of changes
        sync("fetch_audit_entries", admin, {"from", "to"}, audit::fetch_audit_entries),
        // serial ports
        alias_of(sync("list_ports", admin, serial_ports::list_ports), "list_serial_ports"),
        sync("list_serial_ports", admin, serial_ports::list_serial_ports),
        sync("get_saved_ports", signed_in, serial_ports::get_saved_ports),
        sync("connect_tavrin", signed_in, {"portName"}, device_health::connect_tavrin),
        sync("connect_printer", admin, {"port"}, serial_ports::connect_printer),
        // tester
        sync("write_and_read", signed_in, {"portName", "messageContent"}, device_health::write_and_read),
        sync("write_to_port", signed_in, {"portName", "message"}, device_health::write_to_port),
        sync("load_existing_files", signed_in, {"portName"}, device_health::load_existing_files),
        sync("test_selected_file", admin, {"portName", "fileName"}, tester::test_selected_file),
        sync("load_and_test", admin, {"portName", "fileName"}, tester::load_and_test),
        sync("get_initial_process_message", admin, tester::get_initial_process_message),
        // label printer and I/O lines
        async("printcode", signed_in, {"size", "des", "qrdata", "datee", "fc", "wo", "sno"}, device_health::printcode),
        async("gpio", signed_in, {"cd", "ip", "pin"}, gpio_lines::gpio),
        // the station's health (the run page says where its cycle stands)
        sync("report_cycle_phase", signed_in, {"phase"}, health::report_cycle_phase),
    };
}

}  // namespace bridge
