// Runs one station command from a shell, through the same dispatcher as the window:
//   station-invoke get_part_details '{"partName":"ABC"}'
// The answer goes to standard output as one JSON value: the result (exit status 0), or the error
// text as a JSON string (exit status 1). A usage error exits with 2.
#include <cstdio>
#include <future>
#include <iostream>

#include "bridge/command_table.hpp"
#include "bridge/dispatcher.hpp"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: station-invoke COMMAND ['{\"key\": \"value\", ...}']\n";
        return 2;
    }
    bridge::Json args = argc == 3 ? bridge::Json::parse(argv[2], nullptr, false) : bridge::Json::object();
    if (args.is_discarded()) {
        std::cerr << "The arguments are not valid JSON\n";
        return 2;
    }
    TaskPool workers(2);
    bridge::Dispatcher dispatcher(bridge::command_table(), workers);
    std::promise<Result<bridge::Json>> answered;
    dispatcher.dispatch(argv[1], std::move(args), [&](Result<bridge::Json> result) { answered.set_value(std::move(result)); });
    Result<bridge::Json> result = answered.get_future().get();
    std::cout.flush();
    if (!result) {
        std::cout << bridge::json_text(bridge::Json(result.error())) << "\n";
        return 1;
    }
    std::cout << bridge::json_text(*result) << "\n";
    return 0;
}
