// The option parser and the number options' rule.
#include "cli/CliOptions.h"

#include <algorithm>
#include <optional>

#include "cli/CliContext.h"
#include "support/TextEncoding.h"
#include "support/TextFormat.h"

bool ParseArgs(const std::vector<std::string>& args, const std::vector<OptionRule>& rules, ParsedArgs& parsed,
               std::string& error)
{
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--" && !optionsEnded) {
            optionsEnded = true;
            continue;
        }
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            parsed.positional.push_back(arg);
            continue;
        }
        std::string name = arg;
        std::optional<std::string> inlineValue;
        if (std::size_t equals = arg.find('='); equals != std::string::npos && arg.compare(0, 2, "--") == 0) {
            name = arg.substr(0, equals);
            inlineValue = arg.substr(equals + 1);
        }
        const OptionRule* rule = nullptr;
        for (const OptionRule& candidate : rules)
            if (name == candidate.name) rule = &candidate;
        if (!rule) {
            error = "unknown option " + arg;
            // A long option written with one dash, as the window's are.
            const std::string bare = arg.substr(0, arg.find('='));
            for (const OptionRule& candidate : rules)
                if (bare.compare(0, 2, "--") != 0 && "-" + bare == candidate.name)
                    error += std::string("; did you mean ") + candidate.name + "?";
            return false;
        }
        if (!rule->takesValue) {
            if (inlineValue) {
                error = name + " takes no value";
                return false;
            }
            parsed.values[rule->name] = "";
            continue;
        }
        if (inlineValue) {
            parsed.values[rule->name] = *inlineValue;
        } else if (i + 1 < args.size()) {
            parsed.values[rule->name] = args[++i];
        } else {
            error = name + " needs a value";
            return false;
        }
    }
    return true;
}

namespace {

enum class NumberSyntax { Number, Fraction, NotANumber };

// Reads "[-]digits[.digits]" (digits on at least one side of the full stop)
// into units of the `decimals`-th decimal; trailing zeros of the fraction do
// not count. A number too big for those units comes out beyond every range.
NumberSyntax ScanNumber(const std::string& text, int decimals, std::int64_t& scaled)
{
    std::size_t at = !text.empty() && text[0] == '-' ? 1 : 0;
    const bool minus = at == 1;
    const std::size_t point = text.find('.', at);
    const std::string whole = text.substr(at, point == std::string::npos ? std::string::npos : point - at);
    std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
    const auto digits = [](const std::string& part) {
        return part.find_first_not_of("0123456789") == std::string::npos;
    };
    if (!digits(whole) || !digits(fraction) || (whole.empty() && fraction.empty())) return NumberSyntax::NotANumber;
    if (point != std::string::npos && decimals == 0) return NumberSyntax::Fraction;
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    if (static_cast<int>(fraction.size()) > decimals) return NumberSyntax::Fraction;
    constexpr std::int64_t Beyond = INT64_MAX / 10; // past every option's range
    std::int64_t number = 0;
    const std::string all = whole + fraction + std::string(static_cast<std::size_t>(decimals) - fraction.size(), '0');
    for (char digit : all) number = number >= Beyond ? Beyond : number * 10 + (digit - '0');
    scaled = minus ? -number : number;
    return NumberSyntax::Number;
}

// `scaled` in units of the `decimals`-th decimal as the reason shows it: no
// trailing zeros of the fraction.
std::string NumberShown(std::int64_t scaled, int decimals)
{
    std::int64_t unit = 1;
    for (int i = 0; i < decimals; ++i) unit *= 10;
    const std::int64_t magnitude = scaled < 0 ? -scaled : scaled;
    std::string text = (scaled < 0 ? "-" : "") + std::to_string(magnitude / unit);
    if (decimals == 0) return text;
    std::string fraction = std::to_string(magnitude % unit);
    fraction.insert(0, static_cast<std::size_t>(decimals) - fraction.size(), '0');
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    return fraction.empty() ? text : text + '.' + fraction;
}

} // namespace

bool ReadNumberOption(const CliContext& context, const ParsedArgs& parsed, const char* name, const NumberRule& rule,
                      std::int64_t& value, std::string& reason)
{
    if (!parsed.Has(name)) return true;
    const std::string text = parsed.Value(name);
    std::int64_t scaled = 0;
    NumberSyntax syntax = ScanNumber(text, rule.decimals, scaled);
    if (syntax == NumberSyntax::Number && scaled >= rule.minimum && scaled <= rule.maximum) {
        value = scaled;
        return true;
    }
    // A decimal comma, as a Danish keypad types it, where a full stop would
    // have made a number.
    std::string withPoint = text;
    std::replace(withPoint.begin(), withPoint.end(), ',', '.');
    const bool comma = withPoint != text && ScanNumber(withPoint, rule.decimals, scaled) != NumberSyntax::NotANumber;
    CliText refusal = CliText::NumberOptionRange;
    if (rule.decimals == 0 && text.find_first_of(".,") != std::string::npos) {
        refusal = CliText::NumberOptionWhole;
    } else if (syntax == NumberSyntax::Fraction) {
        refusal = CliText::NumberOptionDecimals;
    } else if (syntax == NumberSyntax::NotANumber && comma) {
        refusal = CliText::NumberOptionComma;
    }
    reason = Format(context.Text(refusal), name, context.Text(rule.what), NumberShown(rule.minimum, rule.decimals),
                    NumberShown(rule.maximum, rule.decimals), rule.decimals);
    // The value as given, for the one typed among several options; an empty
    // one shows as nothing.
    if (!text.empty()) reason += ": " + text;
    return false;
}

bool OneLineText(const std::string& text)
{
    for (std::size_t at = 0; at < text.size();) {
        const auto c = static_cast<unsigned char>(text[at]);
        const std::size_t length = Utf8Length(text, at);
        if (length == 0 || c < 0x20 || c == 0x7F) return false;
        at += length;
    }
    return true;
}
