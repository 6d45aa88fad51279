#include "db/parts.hpp"
namespace parts {
Result<std::string> add_part(const std::string&, const std::string&, const std::string&, const std::string&, const std::string&, std::int32_t, const std::string&) { return fail("add_part is not built yet"); }
Result<std::string> update_part_by_number(const std::string&, const std::string&, const std::string&, const std::string&, const std::string&, const std::string&) { return fail("update_part_by_number is not built yet"); }
Result<std::string> update_part_limited_by_number(const std::string&, const std::string&, const std::string&) { return fail("update_part_limited_by_number is not built yet"); }
Result<std::string> delete_part_by_number(const std::string&) { return fail("delete_part_by_number is not built yet"); }
Result<std::vector<std::string>> get_part_names() { return fail("get_part_names is not built yet"); }
Result<PartInfo> get_part_details(const std::string&) { return fail("get_part_details is not built yet"); }
Result<std::vector<PartNameEntry>> fetch_part_name_entries() { return fail("fetch_part_name_entries is not built yet"); }
Result<void> delete_part_entry(const std::string&) { return fail("delete_part_entry is not built yet"); }

}  // namespace parts
