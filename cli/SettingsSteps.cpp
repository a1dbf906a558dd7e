/*
 * Turns settings records into the text the form shows and decides from it whether two records
 * differ. ShownValues fills a form of its own from a record; SettingsDifferences compares two such
 * lists and then adds the raw numbers that the text cannot tell apart. WriteVerified relies on
 * that comparison: it sends a record, has the sensor read back and reports each differing field by
 * its key. Every message is built in English first, then in the language asked for.
 */
#include "cli/SettingsSteps.h"

#include <cstddef>
#include <cstring>
#include <utility>

#include "cli/CliContext.h"
#include "support/TextFormat.h"

// The literals are split because a hex escape takes every hex digit that follows: C and F are hex
// digits, so in one piece they would become part of the escape.
const char* UnitText(bool fahrenheit)
{
    return fahrenheit ? "\xB0"
                        "F"
                      : "\xB0"
                        "C";
}

const char* JsonName(const char* element)
{
    static constexpr std::pair<const char*, const char*> Names[] = {
        {"Fahrenheit", "unit"}, {"Mode", "mode"},   {"Jto", "jto"},
        {"Jtf", "jtf"},         {"Tt1", "tt1"},     {"Tt2", "tt2"},
        {"St", "st"},           {"Ht", "ht"},       {"SwitchInv", "switchInv"},
        {"Name", "name"},       {"Flags", "flags"}, {"ConstantCurrent", "constantCurrent"},
    };
    for (const auto& [from, to] : Names)
        if (std::strcmp(element, from) == 0) return to;
    // The argument's own pointer comes back here, so this result lives only as long as the
    // caller's string.
    return element;
}

const char* ModeName(int mode, int language)
{
    switch (mode) {
    case ModeTransmitter:
        return "transmitter";
    case ModeSwitch:
        return "switch";
    case ModeConstantCurrent:
        return CliTextFor(CliText::ConstantCurrent, language);
    }
    return CliTextFor(CliText::Unknown, language);
}

std::string NameOf(const SettingsRecord& record)
{
    // A name that fills the whole array has no terminating zero, so the length is bounded by the
    // array's size.
    return std::string(record.Name, strnlen(record.Name, sizeof record.Name));
}

std::vector<ShownValue> ShownValues(const SettingsRecord& record, bool fahrenheit)
{
    PlainSettingsForm form;
    if (fahrenheit) form.ChangeUnit(true);
    FillForm(form.view, record, fahrenheit);
    std::vector<ShownValue> values;
    // Taken from the record's own flag, not from the parameter, which only sets the unit of the
    // temperatures. Two records with different flags thus still have their temperatures compared
    // in one unit.
    values.push_back({"Fahrenheit", (record.Flags & FlagFahrenheit) ? "1" : "0"});
    values.push_back({"Mode", ModeName(record.Mode)});
    for (const FieldRow& row : FieldRows) values.push_back({row.key, form.view.Field(row.fieldId).Text()});
    values.push_back({"SwitchInv", record.SwitchInv ? "1" : "0"});
    values.push_back({"Name", NameOf(record)});
    return values;
}

std::vector<SettingsChange> SettingsDifferences(const SettingsRecord& from, const SettingsRecord& to, bool fahrenheit)
{
    std::vector<ShownValue> before = ShownValues(from, fahrenheit);
    std::vector<ShownValue> after = ShownValues(to, fahrenheit);
    std::vector<SettingsChange> changes;
    // Pairing by index holds because ShownValues gives the same keys in the same order for every
    // record.
    for (std::size_t i = 0; i < before.size(); ++i)
        if (before[i].text != after[i].text) changes.push_back({before[i].key, before[i].text, after[i].text});
    // Values the form does not show, and differences its rounding hides.
    auto raw = [&](const char* key, bool differs, long a, long b) {
        // A key already listed with its form text is not listed twice. If 2500 and 2504 show as
        // the same text, the loop above finds nothing and this adds "2500" and "2504", marked raw.
        bool listed = false;
        for (const SettingsChange& change : changes) listed = listed || std::strcmp(change.key, key) == 0;
        if (differs && !listed) changes.push_back({key, std::to_string(a), std::to_string(b), true});
    };
    raw("Jto", from.Jto != to.Jto, from.Jto, to.Jto);
    raw("Jtf", from.Jtf != to.Jtf, from.Jtf, to.Jtf);
    raw("Tt1", from.Tt1 != to.Tt1, from.Tt1, to.Tt1);
    raw("Tt2", from.Tt2 != to.Tt2, from.Tt2, to.Tt2);
    raw("St", from.St != to.St, from.St, to.St);
    raw("Ht", from.Ht != to.Ht, from.Ht, to.Ht);
    const auto otherFlags = static_cast<std::uint16_t>(~FlagFahrenheit);
    // The unit flag is masked out of the test, as it is compared under "Fahrenheit", but the
    // numbers listed are the whole Flags values.
    raw("Flags", (from.Flags & otherFlags) != (to.Flags & otherFlags), from.Flags, to.Flags);
    raw("ConstantCurrent", from.ConstantCurrent != to.ConstantCurrent, from.ConstantCurrent, to.ConstantCurrent);
    return changes;
}

WriteResult WriteVerified(CliSensor& sensor, const SettingsRecord& wanted, int language)
{
    SettingsRecord sent = wanted;
    SetSettings(sensor, sent);
    // The failure flag is tested first, so nothing is read back after a failed write.
    if (sensor.communicationFailed || !sensor.ReadSettings()) {
        return {WriteOutcome::CommunicationFailed,
                {Utf8(FormMessageText(FormMessage::CommunicationFailed, LanguageEnglish)),
                 Utf8(FormMessageText(FormMessage::CommunicationFailed, language))}};
    }
    // The whole-record comparison below catches what this list misses: SwitchInv 1 and 2 both show
    // as "1", for example.
    std::vector<SettingsChange> differing = SettingsDifferences(sent, sensor.form.settings, sensor.form.fahrenheit);
    // Whatever the form does not show counts as well (the CRC aside).
    if (differing.empty() && std::memcmp(&sent, &sensor.form.settings, offsetof(SettingsRecord, Crc)) != 0)
        differing.push_back({"record", "", ""});
    if (differing.empty()) return {WriteOutcome::Verified, {}};
    std::string fields;
    for (const SettingsChange& change : differing) fields += (fields.empty() ? "" : ", ") + std::string(change.key);
    auto said = [&fields](int in) { return Utf8(Format(CliTextFor(CliText::VerifyFailed, in), fields)); };
    return {WriteOutcome::Differs, {said(LanguageEnglish), said(language)}};
}

CliMessage FormProblemMessage(const FormProblem& problem, int language)
{
    // A form in each language for the field's label.
    PlainSettingsForm english(LanguageEnglish);
    PlainSettingsForm chosen(language);
    // Form and language must go in matching pairs, or a label would stand in a sentence of the
    // other language.
    return {Utf8(ProblemText(english.view, problem, LanguageEnglish)),
            Utf8(ProblemText(chosen.view, problem, language))};
}
