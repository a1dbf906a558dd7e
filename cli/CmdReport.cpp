// report: the sensor's configuration report as a one-page PDF, the one the
// window makes, and its content as JSON.
#include <ostream>
#include <string>

#include "cli/CliContext.h"
#include "cli/CliOptions.h"
#include "cli/CliSensor.h"
#include "cli/Commands.h"
#include "cli/JsonWriter.h"
#include "cli/SettingsSteps.h"
#include "cli/StationConf.h"
#include "report/ReportContent.h"
#include "report/ReportPdf.h"
#include "support/SaveFile.h"
#include "support/TextEncoding.h"
#include "support/TextFormat.h"

namespace {

// A row's member: the settings' rows are named by their settings file
// elements ("Tt1"), whose members are named as read's ("tt1").
const char* MemberName(const ReportRow& row)
{
    return JsonName(row.key.c_str());
}

void SectionJson(JsonWriter& json, const ReportSection& section)
{
    json.Key(section.key.c_str()).BeginObject();
    for (const ReportRow& row : section.rows) json.Key(MemberName(row)).Utf8String(row.value);
    json.EndObject();
}

// {"value": -10.00, "unit": "°C"}: the number the page shows, as a number
// (null when there is none, a temperature that is not valid).
void NumberJson(JsonWriter& json, const char* key, const ReportNumber& number)
{
    json.Key(key).BeginObject().Key("value").NumberText(number.text);
    json.Key("unit").Utf8String(number.unit).EndObject();
}

// The numbers of a section beside its texts, under the same keys: the
// texts stay as they were for the scripts that read them.
void SectionNumbersJson(JsonWriter& json, const ReportSection& section)
{
    json.Key(section.key.c_str()).BeginObject();
    for (const ReportRow& row : section.rows)
        if (!row.number.text.empty() || !row.number.unit.empty()) NumberJson(json, MemberName(row), row.number);
    json.EndObject();
}

std::string ReportJson(const ConfigurationReport& report, Paper paper, const std::string& saved)
{
    JsonWriter json;
    json.BeginDocument().Key("title").Utf8String(report.title);
    json.Key("timestamp").String(StampIsoText(report.stamp));
    for (const ReportSection* section : ReportSections(report)) SectionJson(json, *section);
    json.Key("values").BeginObject();
    for (const ReportSection* section : {&report.settings, &report.calibration, &report.reading})
        SectionNumbersJson(json, *section);
    json.EndObject();
    const ReportMeaning& meaning = report.meaning;
    json.Key("meaning").BeginObject().Key("text").BeginArray();
    for (const std::string& sentence : meaning.sentences) json.Utf8String(sentence);
    json.EndArray().Key("points").BeginArray();
    for (const ReportPoint& point : meaning.points) {
        json.BeginObject().Key("point").Utf8String(point.label).Key("temperature").Utf8String(point.temperature);
        json.Key("current").Utf8String(point.current).Key("values").BeginObject();
        NumberJson(json, "temperature", point.temperatureNumber);
        NumberJson(json, "current", point.currentNumber);
        json.EndObject().EndObject();
    }
    json.EndArray().EndObject();
    json.Key("paper").String(paper == Paper::Letter ? "letter" : "a4");
    if (!saved.empty()) json.Key("saved").Utf8String(saved);
    json.EndObject();
    return json.Text();
}

} // namespace

int CmdReport(CliContext& context, const std::vector<std::string>& args)
{
    ParsedArgs parsed;
    std::string error;
    const std::vector<OptionRule> rules = {{"-o", true}, {"--output", true}, {"--operator", true}, {"--paper", true}};
    if (!ParseArgs(args, rules, parsed, error)) return UsageError(context, "report", error);
    if (!parsed.positional.empty()) return UsageError(context, "report", "unexpected " + parsed.positional.front());
    const bool hasOutput = parsed.Has("-o") || parsed.Has("--output");
    const std::string output = parsed.Has("-o") ? parsed.Value("-o") : parsed.Value("--output");
    if (hasOutput && output.empty()) return UsageError(context, "report", "-o needs a file name");
    if (!hasOutput && !context.options.json) return UsageError(context, "report", "no output file given (-o FILE)");
    const bool toStandardOutput = output == "-";
    if (toStandardOutput && context.options.json)
        return UsageError(context, "report", "-o - writes the PDF to standard output: it cannot go with --json");
    // A page of binary on the screen helps nobody, and may upset the terminal.
    if (toStandardOutput && context.io.outIsTerminal)
        return UsageError(context, "report", context.Text(CliText::PdfToTerminal));
    // The station's file names the operator and the station when no option does.
    StationConf conf;
    if (CliMessage failure; !LoadStationConf(context, conf, failure)) return context.Fail(CliFailed, failure);
    const std::string operatorName = parsed.Has("--operator") ? parsed.Value("--operator") : conf.operatorName;
    if (!OneLineText(operatorName))
        return UsageError(context, "report", "--operator takes a name of one line of text (UTF-8)");
    Paper paper = LocalePaper();
    if (parsed.Has("--paper")) {
        const std::string value = parsed.Value("--paper");
        if (value == "a4" || value == "A4") {
            paper = Paper::A4;
        } else if (value == "letter" || value == "Letter") {
            paper = Paper::Letter;
        } else {
            return UsageError(context, "report", "--paper takes a4 or letter");
        }
    }

    CliSensor sensor(context.options.language);
    if (int found = ConnectSensor(context, sensor); found != CliDone) return found;
    ReportSource source;
    // Everything is read before anything is written: a sensor that stops
    // answering leaves no file behind.
    if (!ReadReportSource(sensor, source))
        return context.Fail(CliFailed, context.Both(FormMessage::CommunicationFailed));
    ReportStamp stamp = context.io.reportStamp(operatorName);
    if (!conf.station.empty()) stamp.station = conf.station;
    const ConfigurationReport report = BuildReport(source, stamp, context.options.language);

    std::ostream& out = context.io.out;
    if (hasOutput) {
        const std::string pdf = ReportPdf(report, paper);
        if (pdf.empty()) return context.Fail(CliFailed, context.Both(CliText::ReportFailed));
        if (toStandardOutput) {
            out << pdf << std::flush;
            return out ? CliDone : context.FailOutput();
        }
        if (!SaveFile(output.c_str(), pdf))
            return context.Fail(CliFailed,
                                context.Both([&output](const CliContext& in) { return in.SaveRefusal(output); }));
    }
    if (context.options.json) {
        out << ReportJson(report, paper, output) << '\n' << std::flush;
    } else {
        context.io.err << Format(context.Text(CliText::Saved), output) << '\n' << std::flush;
    }
    return CliDone;
}
