#include "bridge/dispatcher.hpp"

namespace bridge {

const Command* Dispatcher::find(std::string_view name) const {
    for (const Command& command : table_)
        if (command.name == name) return &command;
    return nullptr;
}

namespace {
// Handlers report failures as values; an exception escaping one is an internal fault, and the
// page still gets exactly one answer.
Result<Json> run_guarded(const Command& command, StationContext& station, const Json& args) {
    try {
        return command.run(station, args);
    } catch (const std::exception& fault) {
        return fail(errors::internal_fault(command.name, fault.what()));
    }
}

// The session admits the call or refuses it, with its text.
Result<Json> run_admitted(const Command& command, StationContext& station, const Json& args) {
    if (auto admitted = station.session.admit(command.name, command.allow, command.reaches_database); !admitted) return fail(admitted.error());
    return run_guarded(command, station, args);
}
}  // namespace

void Dispatcher::dispatch(std::string_view name, Json args, Answer answer) const {
    const Command* command = find(name);
    if (!command) return answer(fail(errors::not_found(name)));
    if (command->mode == Mode::sync) return answer(run_admitted(*command, station_, args));
    // The task takes its own copy of the command: closing the window ends the dispatcher while
    // tasks still run or wait for a worker.
    // The context outlives the pool (it is made before it), so the task may hold it.
    workers_.post([command = *command, &station = station_, args = std::move(args), answer = std::move(answer)] {
        answer(run_admitted(command, station, args));
    });
}

void Dispatcher::page_opened(std::string_view page) const {
    if (page == "index.html") station_.session.end();
}

}  // namespace bridge
