// A subcommand's own options: the parser, and the rule of a number option.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "cli/CliText.h"

struct CliContext;

// Options of a subcommand: "--name value", "--name=value" or a flag.
struct OptionRule {
    const char* name; // with its dashes, e.g. "--offset" or "-o"
    bool takesValue;
};
struct ParsedArgs {
    std::map<std::string, std::string> values; // by the option's name as listed; "" for flags
    std::vector<std::string> positional;
    bool Has(const char* name) const { return values.count(name) != 0; }
    std::string Value(const char* name) const
    {
        auto it = values.find(name);
        return it == values.end() ? std::string() : it->second;
    }
};
// False with `error` set for an unknown option or a missing value. After
// "--" every word is positional.
[[nodiscard]] bool ParseArgs(const std::vector<std::string>& args, const std::vector<OptionRule>& rules,
                             ParsedArgs& parsed, std::string& error);

// The rule of an option that takes a number: the one place such a value is
// read. Minimum and maximum are in units of its last decimal (80000 for
// 0.80000 with 5 decimals); a number is digits with an optional minus and at
// most one full stop, whatever the locale.
struct NumberRule {
    std::int64_t minimum;
    std::int64_t maximum;
    int decimals; // 0: whole numbers only
    CliText what; // what it counts, for the reason
};
// Option `name`'s value in units of the rule's last decimal into `value`,
// untouched when the option is not given. False with `reason` set (UTF-8,
// in the context's language) for a value the rule refuses: what it takes,
// and the value given.
[[nodiscard]] bool ReadNumberOption(const CliContext& context, const ParsedArgs& parsed, const char* name,
                                    const NumberRule& rule, std::int64_t& value, std::string& reason);

// True for text that fits on one line: UTF-8 without control characters
// (an operator's name).
[[nodiscard]] bool OneLineText(const std::string& text);
