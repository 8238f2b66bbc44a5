// CLI11's own phrases ("1 required N missing") put in this program's words, where a
// person reads them.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

// What went wrong on the command line of command (the program's own when null): the
// parser's message, reworded where it is the parser's and not ours.
std::string usageWords(const CLI::ParseError& error, const CLI::App* command);
