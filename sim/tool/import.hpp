#pragma once
// velkor-dock-sim import: a recording from a USB capture of a session with a real dock.
#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace velkor::sim::tool {

struct ImportArgs {
    CLI::App* command = nullptr;
    std::string capture;
    std::string output;
    std::string device;  // BUS:ADDR, empty: found by its device descriptor
};

// Adds the subcommand to app; its values land in args.
void AddImportCommand(CLI::App& app, ImportArgs& args);

// Runs it: the exit code. arguments: the program's, after its name (kept in the recording).
int RunImport(const ImportArgs& args, const std::vector<std::string>& arguments);

}  // namespace velkor::sim::tool
