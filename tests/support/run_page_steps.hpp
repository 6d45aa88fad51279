#pragma once
// The end of a cycle as the run page sends it, for the programs that run cycles without the page:
// the system test's driver in the guest (tests/system/box_driver.cpp) and the cluster drill
// (support/cluster_drill.cpp). Both take the order from here, so neither drifts from the other:
// the report is stored first; then the part's counter is raised and, once that succeeded, the
// counts are read back. A failed save does not stop the count (the report is kept on disk).
//
//   auto end = run_page::end_cycle(call, part, report_arguments, pass, [&](const Result<Json>& saved) {
//       ... what the caller does the moment the save has answered ...
//   });
#include <string>
#include <utility>

#include "bridge/json_text.hpp"
#include "common/result.hpp"

namespace run_page {

using bridge::Json;

struct CycleEnd {
    Result<Json> saved;   // save_report_to_db's answer
    Result<Json> raised;  // update_test_result_count's
    Result<Json> counts;  // get_or_insert_test_result_count's, or the raise's error
};

// `call(command, arguments)` sends one command and returns its answer (Result<Json>); `report`
// is save_report_to_db's arguments; `after_save(saved)` runs between the save and the count (the
// page's ":KEY EXIT" after a PASS is stored goes out there).
template <class Call, class AfterSave>
CycleEnd end_cycle(Call&& call, const std::string& part, Json report, bool pass, AfterSave&& after_save) {
    CycleEnd end{call("save_report_to_db", std::move(report)), fail("not raised"), fail("not read")};
    after_save(end.saved);
    end.raised = call("update_test_result_count", Json{{"partName", part}, {"result", pass ? "pass_" : "fail_"}});
    end.counts = end.raised ? call("get_or_insert_test_result_count", Json{{"partName", part}})
                            : Result<Json>(fail(end.raised.error()));
    return end;
}

}  // namespace run_page
