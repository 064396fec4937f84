#pragma once
// Shell completion for a CLI11 program, written from the same App tree that --help prints:
// subcommands, their options and flags (a subcommand with fallthrough() takes its parent's
// too), fixed value sets (CLI::IsMember), and file or folder names for values and positionals
// whose type name or name says FILE or DIR. Hidden options (empty group) are left out.
#include <CLI/CLI.hpp>

#include <string>

namespace velkor::completion {

enum class Shell { Bash, Zsh };

// The completion script of `app` for the command `program`.
std::string Script(const CLI::App& app, const std::string& program, Shell shell);

// Adds the hidden option `--completion bash|zsh`: it prints the script of the whole `app` on
// stdout and ends the parse with CLI::Success (exit code 0). Call it once the app is complete.
void AddCompletionOption(CLI::App& app, const std::string& program);

}  // namespace velkor::completion
