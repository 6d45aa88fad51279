#include "bridge/command_table.hpp"

#include "db/parts.hpp"
#include "db/report_export.hpp"
#include "db/reports.hpp"
#include "db/station_settings.hpp"
#include "db/users.hpp"
#include "devices/gpio_lines.hpp"
#include "devices/label_printer.hpp"
#include "devices/serial_commands.hpp"
#include "devices/tester.hpp"

namespace bridge {

// name, argument keys in decoding order, handler; argument kinds and the result shape come from
// the handler's signature.
std::vector<Command> command_table() {
    return {
        // users and the logged-in operator
        sync("register_user", {"userName", "password", "userType"}, users::register_user),
        sync("login", {"pwd"}, users::login),
        sync("login_update", {"username", "role"}, users::login_update),
        sync("ensure_single_logged_user", {"username", "role"}, users::ensure_single_logged_user),
        sync("get_logged_user", users::get_logged_user),
        sync("getloggeduser", users::getloggeduser),
        sync("get_userlogin", users::get_userlogin),
        sync("fetch_user_entries", users::fetch_user_entries),
        sync("delete_user_entry", {"username"}, users::delete_user_entry),
        // part catalogue
        sync("add_part", {"tavrinPartName", "partNo", "wo", "fc", "cableId", "dayTarget", "printType"}, parts::add_part),
        sync("update_part_by_number", {"partNo", "wo", "fc", "cableId", "dayTarget", "printType"}, parts::update_part_by_number),
        sync("update_part_limited_by_number", {"partNo", "wo", "cableId"}, parts::update_part_limited_by_number),
        sync("delete_part_by_number", {"partNo"}, parts::delete_part_by_number),
        sync("get_part_names", parts::get_part_names),
        sync("get_part_details", {"partName"}, parts::get_part_details),
        sync("fetch_part_name_entries", parts::fetch_part_name_entries),
        sync("delete_part_entry", {"partNo"}, parts::delete_part_entry),
        // station settings
        sync("store_port_setting", {"tavrinPort", "printerPort"}, settings::store_port_setting),
        sync("get_port_setting", settings::get_port_setting),
        sync("store_rejection_setting", {"settingsPassword", "rejectionBin", "both"}, settings::store_rejection_setting),
        sync("get_rejection_setting", settings::get_rejection_setting),
        sync("store_printer_setting", {"printSize", "printType"}, settings::store_printer_setting),
        sync("get_printer_setting", settings::get_printer_setting),
        sync("store_shift_setting", {"startTime", "endTime", "shiftName", "shiftTarget"}, settings::store_shift_setting),
        sync("get_shift_setting", settings::get_shift_setting),
        sync("store_cycle_setting", {"cycle", "cyclePn", "rejection"}, settings::store_cycle_setting),
        sync("get_cycle_setting", settings::get_cycle_setting),
        sync("verify_rejection_password", {"password"}, settings::verify_rejection_password),
        // counters and reports
        async("get_or_insert_test_result_count", {"partName"}, reports::get_or_insert_test_result_count),
        async("update_test_result_count", {"partName", "result"}, reports::update_test_result_count),
        sync("save_report_to_db", {"report"}, reports::save_report_to_db),  // each column under its argument key
        sync("fetch_report_entries", reports::fetch_report_entries),
        async("count_report_entries", reports::count_report_entries),
        async("fetch_report_range", {"start", "count"}, reports::fetch_report_range),
        async("summarize_reports", {"from", "to", "partNo", "result", "opName"}, reports::summarize_reports),
        async("fetch_report_block", {"fromId", "toId", "count", "from", "to", "partNo", "result", "opName"}, reports::fetch_report_block),
        async("find_report_by_serial", {"serial", "from", "to", "partNo", "result", "opName"}, reports::find_report_by_serial),
        async("report_filter_choices", reports::report_filter_choices),
        async("export_reports_to_drive", {"file", "afterId", "toId", "from", "to", "partNo", "result", "opName"}, reports::export_reports_to_drive),
        // serial ports
        sync("list_ports", serial_ports::list_ports),
        sync("list_serial_ports", serial_ports::list_serial_ports),
        sync("get_saved_ports", serial_ports::get_saved_ports),
        sync("connect_tavrin", {"portName"}, serial_ports::connect_tavrin),
        sync("connect_printer", {"port"}, serial_ports::connect_printer),
        // tester
        sync("write_and_read", {"portName", "messageContent"}, tester::write_and_read),
        sync("write_to_port", {"portName", "message"}, tester::write_to_port),
        sync("load_existing_files", {"portName"}, tester::load_existing_files),
        sync("test_selected_file", {"portName", "fileName"}, tester::test_selected_file),
        sync("load_and_test", {"portName", "fileName"}, tester::load_and_test),
        sync("get_initial_process_message", tester::get_initial_process_message),
        // label printer and I/O lines
        async("printcode", {"size", "des", "qrdata", "datee", "fc", "wo", "sno"}, label_printer::printcode),
        async("gpio", {"cd", "ip", "pin"}, gpio_lines::gpio),
    };
}

}  // namespace bridge
