// doctor: what the system tells about its HID devices, for whoever connects
// a real unit or wonders why none is found, with one line of advice per
// problem.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <utility>

#include "cli/CliContext.h"
#include "cli/CliOptions.h"
#include "cli/CliSensor.h"
#include "cli/Commands.h"
#include "cli/JsonWriter.h"
#include "support/TextColumns.h"
#include "support/TextFormat.h"
#include "usb/HidDoctor.h"

namespace {

// The tool's texts in one language, with their %1, %2, %3 filled in.
class Texts {
public:
    // The language is fixed when the object is made, so CmdDoctor can hand NotFoundText one
    // English object and one in the chosen language and get the same reason twice.
    explicit Texts(int language) : language_(language) {}

    // The text in UTF-8 with %1, %2, ... replaced by `values` (UTF-8).
    std::string operator()(CliText say, const std::vector<std::string>& values = {}) const
    {
        // The text becomes UTF-8 before the values go in. They are UTF-8 already, and converting
        // the filled text would encode their non-ASCII bytes a second time.
        return FormatValues(Utf8(CliTextFor(say, language_)), values);
    }

private:
    int language_;
};

// At least four lower-case digits: 0x5 gives "0005". %04x pads but does not cut, so 0x12345 would
// give "12345".
std::string Hex4(unsigned value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}

// "USB", "Bluetooth" ("usb", "bluetooth" in JSON), or the kernel's bus
// number in hex.
std::string BusName(const DoctorNode& node, bool json)
{
    // 3 and 5 are the Linux input bus types for USB and Bluetooth. Another bus keeps its number in
    // both outputs, so 0x18 reads "0018".
    if (node.bus == 3) return json ? "usb" : "USB";
    if (node.bus == 5) return json ? "bluetooth" : "Bluetooth";
    return Hex4(node.bus);
}

// Null stands for a node that is neither, and PrintJson turns it into a JSON null. A caller has to
// test the pointer before making a string of it.
const char* KindName(NodeKind kind)
{
    return kind == NodeKind::Sensor ? "sensor" : kind == NodeKind::Bootloader ? "bootloader" : nullptr;
}

// These words are JSON values that scripts compare, so they are not translated; LayoutText has the
// wording for people. With no default case, a compiler that checks enum switches can point out a
// new enumerator that has no word yet.
const char* ProblemName(DescriptorProblem problem)
{
    switch (problem) {
    case DescriptorProblem::None:
        return "none";
    case DescriptorProblem::Missing:
        return "missing";
    case DescriptorProblem::Empty:
        return "empty";
    case DescriptorProblem::Truncated:
        return "truncated";
    case DescriptorProblem::Malformed:
        return "malformed";
    }
    return "";
}

const char* AccessName(NodeAccess access)
{
    // Whatever is neither Granted nor Denied reads "missing", so a new NodeAccess value would need
    // a branch of its own here and in PrintText.
    return access == NodeAccess::Granted ? "granted" : access == NodeAccess::Denied ? "denied" : "missing";
}

const char* GroupStateName(GroupState state)
{
    switch (state) {
    case GroupState::Member:
        return "member";
    case GroupState::NotInSession:
        return "notInSession";
    case GroupState::NotMember:
        return "notMember";
    case GroupState::NoGroup:
        return "noGroup";
    }
    return "";
}

// "numbered, input 8 bytes (ID 1) + 64 bytes (ID 2), output none"
std::string LayoutText(const Texts& say, const ReportLayout& layout)
{
    // A descriptor with a problem is described by that problem alone. Only None goes on to the
    // sizes below, so the report lists of an unreadable descriptor are not consulted.
    switch (layout.problem) {
    case DescriptorProblem::None:
        break;
    case DescriptorProblem::Missing:
        return say(CliText::NoDescriptor);
    case DescriptorProblem::Empty:
        return say(CliText::CannotBeRead, {say(CliText::Empty)});
    case DescriptorProblem::Truncated:
        return say(CliText::CannotBeRead, {say(CliText::Truncated)});
    case DescriptorProblem::Malformed:
        return say(CliText::CannotBeRead, {say(CliText::Malformed)});
    }
    // Builds one direction's list, such as "8 bytes (ID 1) + 64 bytes (ID 2)". Without numbered
    // reports the ID is left out, as it tells nothing then; an empty list gives the word for none,
    // so the direction is still mentioned.
    auto sizes = [&](const std::vector<ReportBytes>& reports) {
        if (reports.empty()) return say(CliText::None);
        std::string text;
        for (const ReportBytes& report : reports) {
            if (!text.empty()) text += " + ";
            text += say(CliText::Bytes, {std::to_string(report.bytes)});
            if (layout.numbered) text += " (ID " + std::to_string(report.id) + ")";
        }
        return text;
    };
    return say(layout.numbered ? CliText::Numbered : CliText::Unnumbered) + ", " + say(CliText::Input) + " " +
           sizes(layout.input) + ", " + say(CliText::Output) + " " + sizes(layout.output);
}

std::string HolderName(const Texts& say, const NodeHolder& holder)
{
    // The program's name can be empty. The table and the advice both come here, so they call the
    // same holder by the same name.
    return holder.comm.empty() ? say(CliText::UnknownProgram) : holder.comm;
}

std::string AdviceText(const Texts& say, const DoctorReport& report, const DoctorAdvice& advice)
{
    // The three group texts share this list: %1 is the group's name and %2 the user's, in that
    // order.
    const std::vector<std::string> group = {report.groupName, report.userName};
    switch (advice.kind) {
    case AdviceKind::PlugIn:
        return say(CliText::PlugIn);
    case AdviceKind::InstallRule:
        return say(CliText::InstallRule);
    case AdviceKind::ReloadUdev:
        return say(CliText::ReloadUdev);
    case AdviceKind::UseSeat:
        return say(CliText::UseSeat);
    case AdviceKind::JoinGroup:
        return say(CliText::JoinGroup, group);
    case AdviceKind::LogInAgain:
        return say(CliText::LogInAgain, group);
    case AdviceKind::CreateGroup:
        return say(CliText::CreateGroup, group);
    case AdviceKind::CloseProgram: {
        // advice.node and advice.holder are plain indexes and are not checked here. The advice
        // must therefore come from this very report, with its nodes and holders still in the same
        // order.
        const DoctorNode& node = report.nodes[advice.node];
        const NodeHolder& holder = node.holders[advice.holder];
        // The lock decides: a holder that has the node both open and locked gets the text about
        // the lock.
        return say(holder.locked ? CliText::CloseLocked : CliText::CloseOpen,
                   {HolderName(say, holder), std::to_string(holder.pid), node.path});
    }
    case AdviceKind::LayoutDiffers: {
        const DoctorNode& node = report.nodes[advice.node];
        return say(CliText::LayoutDiffers, {node.path, LayoutText(say, node.reports)});
    }
    }
    return "";
}

// "label:" lines, indented and padded so that the values line up.
class Labels {
public:
    Labels(std::string indent, std::initializer_list<std::string> labels) : indent_(std::move(indent))
    {
        // Widths are counted in terminal columns, not bytes. An accented letter takes two bytes in
        // UTF-8 but one column, and counting bytes would push the values out of line.
        for (const std::string& label : labels) width_ = std::max(width_, TextColumns(label));
    }
    std::string operator()(const std::string& label, const std::string& value) const
    {
        // The 2 makes room for the colon and at least one space. If the widest label has 12
        // columns, all are padded to 14, so a 6-column label gets its colon and 7 spaces.
        return indent_ + PadToColumns(label + ":", width_ + 2) + value + '\n';
    }

private:
    std::string indent_;
    std::size_t width_ = 0;
};

std::string JoinFolders(const std::vector<std::string>& folders)
{
    std::string text;
    // The separator is chosen before the append changes text, so the first folder gets none: "a"
    // and "b" give "a, b", and an empty list gives an empty string.
    for (const std::string& folder : folders) text += (text.empty() ? "" : ", ") + folder;
    return text;
}

// The texts take just the user's name, because PrintText has already put the group's name into the
// label before them.
std::string GroupText(const Texts& say, const DoctorReport& report)
{
    switch (report.group) {
    case GroupState::Member:
        return say(CliText::Member, {report.userName});
    case GroupState::NotInSession:
        return say(CliText::NotInSession, {report.userName});
    case GroupState::NotMember:
        return say(CliText::NotMember, {report.userName});
    case GroupState::NoGroup:
        return say(CliText::NoGroup);
    }
    return "";
}

void PrintText(CliContext& context, const Texts& say, const DoctorRoots& roots, const DoctorReport& report,
               const std::vector<std::string>& advice)
{
    std::ostream& out = context.io.out;
    // Kept in variables because each is needed twice: to measure the column in `global` and again
    // as the label of its line.
    const std::string rule = say(CliText::Rule), group = say(CliText::Group, {report.groupName});
    // Holds the labels of all lines a node can have, including the usable line that some nodes
    // lack, so the values start in the same column for each node. A label added to the loop
    // belongs here too, or it may be wider than the column.
    const Labels label("  ", {say(CliText::Bus), say(CliText::Id), say(CliText::Manufacturer), say(CliText::Product),
                              say(CliText::Serial), say(CliText::Interface), say(CliText::Matches),
                              say(CliText::Access), say(CliText::HeldBy), say(CliText::Reports), say(CliText::Usable)});
    const Labels global("", {rule, group});
    auto orDash = [](const std::string& text) { return text.empty() ? std::string("-") : text; };
    // A folder that could not be listed is told apart from one that was listed and held no nodes.
    // The path is built from roots.sysfs, so it names the place that was really looked at, also
    // under another root.
    if (!report.listed)
        out << say(CliText::NotListed, {roots.sysfs + "/class/hidraw"}) << '\n';
    else if (report.nodes.empty())
        out << say(CliText::NoNodes) << '\n';
    for (const DoctorNode& node : report.nodes) {
        // Puts a blank line between nodes but not before the first. The test compares addresses,
        // so the loop variable must stay a reference: a copy would not have the address of the
        // first element.
        if (&node != &report.nodes.front()) out << '\n';
        out << node.path << '\n';
        out << label(say(CliText::Bus), node.idsKnown ? BusName(node, false) : say(CliText::Unknown));
        out << label(say(CliText::Id),
                     node.idsKnown ? Hex4(node.vendorId) + ":" + Hex4(node.productId) : say(CliText::Unknown));
        out << label(say(CliText::Manufacturer), orDash(node.manufacturer));
        out << label(say(CliText::Product), orDash(node.product));
        out << label(say(CliText::Serial), orDash(node.serial));
        // A negative number means that no interface is known. 0 is a real interface and is printed
        // as such.
        out << label(say(CliText::Interface), node.interfaceNumber < 0 ? "-" : std::to_string(node.interfaceNumber));
        out << label(say(CliText::Matches), node.kind == NodeKind::Sensor       ? say(CliText::Sensor)
                                            : node.kind == NodeKind::Bootloader ? say(CliText::Bootloader)
                                                                                : say(CliText::Neither));
        out << label(say(CliText::Access), say(node.access == NodeAccess::Granted  ? CliText::AccessGranted
                                               : node.access == NodeAccess::Denied ? CliText::AccessDenied
                                                                                   : CliText::NodeMissing));
        std::string holders;
        for (const NodeHolder& holder : node.holders) {
            if (!holders.empty()) holders += ", ";
            holders += say(holder.locked ? CliText::HolderLocked : CliText::HolderOpen,
                           {HolderName(say, holder), std::to_string(holder.pid)});
        }
        out << label(say(CliText::HeldBy), holders.empty() ? say(CliText::Nobody) : holders);
        std::string reports = LayoutText(say, node.reports);
        // The verdict is added for a layout that could be read; for another, LayoutText has
        // already given the reason.
        if (node.reports.Readable())
            reports += " (" + say(node.reports.AsExpected() ? CliText::AsExpected : CliText::NotAsExpected) + ")";
        out << label(say(CliText::Reports), reports);
        // For a node that is neither sensor nor bootloader the question does not arise, so the
        // line is left out. PrintJson differs here and writes "usable" for every node.
        if (node.Matches()) out << label(say(CliText::Usable), say(node.Usable() ? CliText::Yes : CliText::No));
    }
    out << '\n';
    // Shows the path of the rule that was found or, failing that, the folders that were searched,
    // so the reader knows where one would count.
    out << global(rule, report.rulePath.empty() ? say(CliText::RuleMissing, {JoinFolders(report.ruleFolders)})
                                                : report.rulePath);
    out << global(group, GroupText(say, report));
    out << '\n' << say(CliText::Advisory) << '\n';
    if (report.unreadableProcesses > 0)
        out << say(CliText::Unreadable, {std::to_string(report.unreadableProcesses)}) << '\n';
    if (!advice.empty()) {
        out << '\n' << say(CliText::AdviceHeading) << '\n';
        for (const std::string& line : advice) out << "- " << line << '\n';
    }
}

void PrintJson(CliContext& context, const DoctorReport& report, const std::vector<std::string>& advice,
               const CliMessage& reason)
{
    // Takes the writer just after Key, when it waits for a value, and returns it so that the chain
    // can go on. Empty text becomes null, which lets a script tell an unknown value from a real
    // one.
    auto textOrNull = [](JsonWriter& json, const std::string& utf8) -> JsonWriter& {
        return utf8.empty() ? json.Null() : json.Utf8String(utf8);
    };
    JsonWriter json;
    // "simulated" tells this object from the one SimulatedDoctor writes, whose nodes carry fewer
    // keys.
    json.BeginDocument().Key("simulated").Bool(false).Key("listed").Bool(report.listed);
    json.Key("nodes").BeginArray();
    for (const DoctorNode& node : report.nodes) {
        json.BeginObject().Key("path").Utf8String(node.path).Key("name").Utf8String(node.name);
        // The three keys are written either way, as null when the numbers are unknown, so a script
        // finds them in every node.
        if (node.idsKnown) {
            json.Key("bus").String(BusName(node, true)).Key("vendorId").String(Hex4(node.vendorId));
            json.Key("productId").String(Hex4(node.productId));
        } else {
            json.Key("bus").Null().Key("vendorId").Null().Key("productId").Null();
        }
        textOrNull(json.Key("manufacturer"), node.manufacturer);
        textOrNull(json.Key("product"), node.product);
        textOrNull(json.Key("serial"), node.serial);
        json.Key("interface");
        if (node.interfaceNumber < 0)
            json.Null();
        else
            json.Integer(node.interfaceNumber);
        json.Key("matches");
        if (const char* kind = KindName(node.kind))
            json.String(kind);
        else
            json.Null();
        json.Key("access").String(AccessName(node.access)).Key("ruleApplied").Bool(node.ruleApplied);
        json.Key("holders").BeginArray();
        for (const NodeHolder& holder : node.holders) {
            json.BeginObject().Key("pid").Integer(holder.pid);
            textOrNull(json.Key("comm"), holder.comm);
            json.Key("open").Bool(holder.open).Key("locked").Bool(holder.locked).EndObject();
        }
        json.EndArray().Key("reports").BeginObject().Key("readable").Bool(node.reports.Readable());
        // The keys depend on "readable": if true there are "numbered", "input", "output" and
        // "expected", otherwise just "problem". A script has to look at "readable" first.
        if (node.reports.Readable()) {
            json.Key("numbered").Bool(node.reports.numbered);
            // Pairs each key with a pointer to its list, so one loop writes both directions
            // without copying the vectors.
            for (auto [key, reports] :
                 {std::pair{"input", &node.reports.input}, std::pair{"output", &node.reports.output}}) {
                json.Key(key).BeginArray();
                // In this loop `report` is one entry of the descriptor and hides the DoctorReport
                // of the same name.
                for (const ReportBytes& report : *reports)
                    json.BeginObject().Key("id").Integer(report.id).Key("bytes").Integer(report.bytes).EndObject();
                json.EndArray();
            }
            json.Key("expected").Bool(node.reports.AsExpected());
        } else {
            json.Key("problem").String(ProblemName(node.reports.problem));
        }
        json.EndObject().Key("usable").Bool(node.Usable()).EndObject();
    }
    json.EndArray();
    // "installed" and "path" both come from rulePath, so they agree: "installed" is false exactly
    // when "path" is null.
    json.Key("rule").BeginObject().Key("installed").Bool(!report.rulePath.empty());
    textOrNull(json.Key("path"), report.rulePath).Key("folders").BeginArray();
    for (const std::string& folder : report.ruleFolders) json.Utf8String(folder);
    json.EndArray().EndObject();
    json.Key("group").BeginObject().Key("name").Utf8String(report.groupName);
    json.Key("state").String(GroupStateName(report.group)).Key("user").Utf8String(report.userName).EndObject();
    json.Key("unreadableProcesses").Integer(report.unreadableProcesses);
    json.Key("advice").BeginArray();
    for (const std::string& line : advice) json.Utf8String(line);
    json.EndArray().Key("found").Bool(report.Found());
    // The report stands for the error object: a script gets one object.
    if (!report.Found()) ErrorMembers(json, reason, CliNotFound);
    context.io.out << json.EndObject().Text() << '\n';
}

// Why nothing usable was found: a unit this user may not open is named, as
// the report lists it; else there is none.
std::string NotFoundText(const Texts& say, const DoctorReport& report)
{
    // The first matching node with denied access is the one named. A matching node that fails for
    // another reason does not count here and leads to the general text below.
    for (const DoctorNode& node : report.nodes)
        if (node.Matches() && node.access == NodeAccess::Denied)
            return say(CliText::FoundNoAccess,
                       {say(node.kind == NodeKind::Sensor ? CliText::Sensor : CliText::Bootloader), node.path});
    return say(CliText::NoDevice);
}

// The simulated bus has no sysfs: its devices are what discovery finds.
int SimulatedDoctor(CliContext& context, const Texts& say)
{
    // Owns copies of the device's texts, because the devices are closed before anything is
    // printed. `mode` can stay a pointer, as it points to a string literal.
    struct Listed {
        const char* mode;
        std::string product, serial, path;
    };
    std::vector<Listed> listed;
    // Two searches, sensors first and then bootloaders; the output keeps that order.
    for (const auto& [mode, filter] :
         {std::pair{"sensor", SensorFilter()}, std::pair{"bootloader", BootloaderFilter()}}) {
        for (auto& device : FindAll(filter)) {
            listed.push_back({mode, device->product, device->serial, device->path});
            // Closed once its texts are copied, so no device stays open while the list is printed.
            // get() just lends the pointer; the element of the list still owns the device.
            CloseDevice(device.get());
        }
    }
    std::ostream& out = context.io.out;
    if (context.options.json) {
        JsonWriter json;
        json.BeginDocument().Key("simulated").Bool(true).Key("nodes").BeginArray();
        for (const Listed& device : listed) {
            // Product and serial are not UTF-8 here, as the Utf8 calls of the plain listing show,
            // so they go through String and not through Utf8String as in PrintJson.
            json.BeginObject().Key("path").String(device.path).Key("matches").String(device.mode);
            json.Key("product").String(device.product).Key("serial").String(device.serial);
            json.Key("usable").Bool(true).EndObject();
        }
        // There is no advice for simulated devices, but the empty array keeps the key for scripts
        // that read both kinds of report.
        json.EndArray().Key("advice").BeginArray().EndArray().Key("found").Bool(!listed.empty());
        if (listed.empty()) ErrorMembers(json, context.Both(CliText::NoDevice), CliNotFound);
        out << json.EndObject().Text() << '\n';
    } else {
        out << say(CliText::Simulated) << '\n';
        for (const Listed& device : listed)
            out << device.path << "  " << device.mode << "  " << Utf8(device.product) << "  " << Utf8(device.serial)
                << "  " << say(CliText::Usable) << '\n';
    }
    out << std::flush;
    if (!listed.empty()) return CliDone;
    // The second argument is false even with JSON asked for: the object above already carries the
    // error members, and a second object would break a script that expects one.
    return TellError(context.io, false, CliNotFound, "hxr820b", context.Both(CliText::NoDevice));
}

} // namespace

int CmdDoctor(CliContext& context, const std::vector<std::string>& args)
{
    ParsedArgs parsed;
    std::string error;
    if (!ParseArgs(args, {}, parsed, error)) return UsageError(context, "doctor", error);
    if (!parsed.positional.empty()) return UsageError(context, "doctor", "unexpected " + parsed.positional.front());
    const Texts say(context.options.language);
    // Branches off before the environment and the system are looked at, so a simulated run does
    // not depend on the machine's own devices.
    if (context.options.simulate) return SimulatedDoctor(context, say);

    // The system's roots; tests lay a fixture tree under another.
    const char* prefix = std::getenv("HXR_DOCTOR_ROOT");
    // getenv gives null for an unset variable, and a string must not be built from null. The empty
    // prefix stands for the real system.
    const DoctorRoots roots = DoctorRootsUnder(prefix ? prefix : "");
    const DoctorReport report = InspectHidDevices(roots);
    std::vector<std::string> advice;
    // The advice becomes text once, here, so both outputs carry the same sentences in the same
    // order, in the chosen language.
    for (const DoctorAdvice& item : AdviceFor(report)) advice.push_back(AdviceText(say, report, item));
    // In English for scripts, as every error; in the chosen language for people.
    const CliMessage reason{NotFoundText(Texts(LanguageEnglish), report), NotFoundText(say, report)};
    if (context.options.json)
        PrintJson(context, report, advice, reason);
    else
        PrintText(context, say, roots, report, advice);
    // Flushed before TellError, so that the report comes ahead of the error message when both go
    // to one terminal.
    context.io.out << std::flush;
    if (report.Found()) return CliDone;
    return TellError(context.io, false, CliNotFound, "hxr820b", reason);
}
