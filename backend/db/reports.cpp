#include "db/reports.hpp"
namespace reports {
Result<PartResultCounts> get_or_insert_test_result_count(const std::string&) { return fail("get_or_insert_test_result_count is not built yet"); }
Result<std::string> update_test_result_count(const std::string&, const std::string&) { return fail("update_test_result_count is not built yet"); }
Result<void> save_report_to_db(const std::string&, const std::string&, const std::string&, const std::string&, const std::string&, const std::string&, const std::string&, const std::string&, const std::string&, const std::string&) { return fail("save_report_to_db is not built yet"); }
Result<std::vector<ReportEntry>> fetch_report_entries() { return fail("fetch_report_entries is not built yet"); }

}  // namespace reports
