#pragma once
// Carries one call to its command: look the name up, decode, run, answer. Knows nothing of GTK;
// the window shell, station-invoke and the tests all use it.
#include <functional>
#include <string_view>
#include <vector>

#include "bridge/command.hpp"
#include "common/task_pool.hpp"

namespace bridge {

// Receives the command's outcome exactly once. Synchronous commands answer on the calling thread
// before dispatch returns; asynchronous ones answer later on a worker thread.
using Answer = std::function<void(Result<Json>)>;

class Dispatcher {
public:
    // `station` must outlive `workers`: asynchronous commands use it on the pool's threads.
    Dispatcher(std::vector<Command> table, StationContext& station, TaskPool& workers)
        : table_(std::move(table)), station_(station), workers_(workers) {}

    void dispatch(std::string_view name, Json args, Answer answer) const;
    // The window shows `page` ("index.html"): the login page ends the login session.
    void page_opened(std::string_view page) const;

private:
    const Command* find(std::string_view name) const;

    std::vector<Command> table_;
    StationContext& station_;
    TaskPool& workers_;
};

}  // namespace bridge
