/*
 * Turns a CLI11 parse error into this program's wording by matching the parser's English text
 * against three patterns in turn. A message that fits none comes back unchanged. As the match is
 * on text, a library release that words these phrases differently would bring its own wording back
 * without any error.
 */
#include "tools/ecwhost/usage_words.h"

#include <regex>

namespace {

// The operands a command takes, as its help names them: "FILE OUT".
std::string operandsOf(const CLI::App& command) {
    std::string names;
    for (const CLI::Option* option : command.get_options())
        if (option->get_positional()) names += (names.empty() ? "" : " ") + option->get_name();
    return names;
}

// With no command, or a name the command does not know, the words simply end without a
// description.
std::string describedValue(const CLI::App* command, const std::string& name, const std::string& form) {
    const CLI::Option* option = command == nullptr ? nullptr : command->get_option_no_throw(name);
    std::string words = name + ": wants a value (" + form + ")";
    return option == nullptr ? words : words + ": " + option->get_description();
}

}  // namespace

std::string usageWords(const CLI::ParseError& error, const CLI::App* command) {
    const std::string said = error.what();
    std::smatch part;
    // The pattern must cover the whole message: "--size: 1 required TEXT missing" gives the name
    // "--size" and the form "TEXT".
    if (std::regex_match(said, part, std::regex("(-[^:]+): [0-9]+ required (.+) missing")))
        return describedValue(command, part[1].str(), part[2].str());
    if (std::regex_match(said, part, std::regex("(-[^:]+): At Most 1 required but received ([0-9]+)")))
        return part[1].str() + ": given " + part[2].str() + " times; give it once";
    // Leftover words come from the command itself, so without one the parser's message stands.
    if (command != nullptr && std::regex_match(said, std::regex("The following arguments? (?:was|were) not expected: .+"))) {
        std::string extras;
        for (const std::string& word : command->remaining()) extras += (extras.empty() ? "'" : " '") + word + "'";
        return extras + (command->remaining().size() > 1 ? " are" : " is") + " more than " + command->get_name() +
               " takes (" + operandsOf(*command) + " and options)";
    }
    return said;
}
