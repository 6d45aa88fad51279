/*
 * Declares the part catalogue's operations, all keyed by part number: adding a part, updating it
 * in full or only its wo and cable_id, deleting it, listing the part names, the details of one
 * name, and every entry. Each call that changes the catalogue takes the caller's session beside
 * the database, while the readers take the database alone. Every call answers a Result.
 */
#pragma once
// The part catalogue (part_name_add), keyed by part number.
#include <cstdint>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace db {
class Database;
}
namespace rights {
class Session;
}

namespace parts {

// What get_part_details answers for one part name: its cable, work order, fc and part number,
// without the name itself.
struct PartInfo {
    std::string cable_id;
    std::string wo;
    std::string fc;
    std::string part_no;
};

// One whole catalogue row as fetch_part_name_entries lists it; day_target is 0 unless set.
struct PartNameEntry {
    std::string tavrin_part_name;
    std::string part_no;
    std::string wo;
    std::string fc;
    std::string cable_id;
    std::int32_t day_target = 0;
    std::string print_type;
};

// The server records the changes of the catalogue (add, update, delete) in the audit trail
// (audit/audit.hpp), naming session.who().
Result<std::string> add_part(const db::Database& database, const rights::Session& session,
                             const std::string& tavrin_part_name, const std::string& part_no, const std::string& wo,
                             const std::string& fc, const std::string& cable_id, std::int32_t day_target,
                             const std::string& print_type);
// day_target comes as text here, where add_part takes it as a number.
Result<std::string> update_part_by_number(const db::Database& database, const rights::Session& session,
                                          const std::string& part_no, const std::string& wo, const std::string& fc,
                                          const std::string& cable_id, const std::string& day_target,
                                          const std::string& print_type);
// Takes only wo and cable_id beside the part number that picks the part.
Result<std::string> update_part_limited_by_number(const db::Database& database, const rights::Session& session,
                                                  const std::string& part_no, const std::string& wo,
                                                  const std::string& cable_id);
Result<std::string> delete_part_by_number(const db::Database& database, const rights::Session& session,
                                          const std::string& part_no);
Result<std::vector<std::string>> get_part_names(const db::Database& database);
Result<PartInfo> get_part_details(const db::Database& database, const std::string& part_name);
Result<std::vector<PartNameEntry>> fetch_part_name_entries(const db::Database& database);
// Deletes by part number like delete_part_by_number, but answers no text.
Result<void> delete_part_entry(const db::Database& database, const rights::Session& session,
                               const std::string& part_no);

}  // namespace parts
