// doctor: what the system tells about its HID devices, for whoever connects
// a real unit or wonders why none is found, with one line of advice per
// problem.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <utility>

#include "cli/CliContext.h"
#include "cli/CliSensor.h"
#include "usb/HidDoctor.h"

namespace {

enum class Say {
    Bus, Id, Manufacturer, Product, Serial, Interface, Matches, Access, HeldBy, Reports, Usable, Rule, Group,
    Unknown, Sensor, Bootloader, Neither, AccessGranted, AccessDenied, NodeMissing, Nobody, HolderOpen,
    HolderLocked, UnknownProgram, Unnumbered, Numbered, Input, Output, None, Bytes, AsExpected, NotAsExpected,
    NoDescriptor, CannotBeRead, Empty, Truncated, Malformed, Yes, No, RuleMissing, Member, NotInSession,
    NotMember, NoGroup, NoNodes, NotListed, Advisory, Unreadable, AdviceHeading, Simulated,
    PlugIn, InstallRule, ReloadUdev, JoinGroup, LogInAgain, CreateGroup, CloseOpen, CloseLocked, LayoutDiffers,
};

// Latin-1, as the tool's other texts; %1, %2, %3 are filled in.
const char* Text(Say say, bool danish)
{
    switch (say) {
    case Say::Bus: return "bus";
    case Say::Id: return "ID";
    case Say::Manufacturer: return danish ? "producent" : "manufacturer";
    case Say::Product: return danish ? "produkt" : "product";
    case Say::Serial: return danish ? "serienummer" : "serial";
    case Say::Interface: return "interface";
    case Say::Matches: return danish ? "passer til" : "matches";
    case Say::Access: return danish ? "adgang" : "access";
    case Say::HeldBy: return danish ? "i brug af" : "in use by";
    case Say::Reports: return danish ? "rapporter" : "reports";
    case Say::Usable: return danish ? "brugbar" : "usable";
    case Say::Rule: return danish ? "udev-regel" : "udev rule";
    case Say::Group: return danish ? "gruppe %1" : "group %1";
    case Say::Unknown: return danish ? "ukendt" : "unknown";
    case Say::Sensor: return "sensor";
    case Say::Bootloader: return "bootloader";
    case Say::Neither: return danish ? "hverken sensor eller bootloader" : "neither sensor nor bootloader";
    case Say::AccessGranted: return danish ? "l\xE6se og skrive" : "read and write";
    case Say::AccessDenied: return danish ? "ikke for denne bruger" : "not for this user";
    case Say::NodeMissing: return danish ? "noden findes ikke" : "the node does not exist";
    case Say::Nobody: return danish ? "ingen" : "nobody";
    case Say::HolderOpen: return danish ? "%1 (pid %2, \xE5" "ben)" : "%1 (pid %2, open)";
    case Say::HolderLocked: return danish ? "%1 (pid %2, l\xE5st)" : "%1 (pid %2, locked)";
    case Say::UnknownProgram: return danish ? "et ukendt program" : "an unknown program";
    case Say::Unnumbered: return danish ? "unummererede" : "unnumbered";
    case Say::Numbered: return danish ? "nummererede" : "numbered";
    case Say::Input: return "input";
    case Say::Output: return "output";
    case Say::None: return danish ? "ingen" : "none";
    case Say::Bytes: return danish ? "%1 byte" : "%1 bytes";
    case Say::AsExpected: return danish ? "som forventet" : "as expected";
    case Say::NotAsExpected: return danish ? "ikke som forventet" : "not as expected";
    case Say::NoDescriptor: return danish ? "ukendt (ingen report_descriptor)" : "unknown (no report_descriptor)";
    case Say::CannotBeRead: return danish ? "kan ikke l\xE6ses (%1)" : "cannot be read (%1)";
    case Say::Empty: return danish ? "tom" : "empty";
    case Say::Truncated: return danish ? "afkortet" : "truncated";
    case Say::Malformed: return danish ? "ugyldig" : "malformed";
    case Say::Yes: return danish ? "ja" : "yes";
    case Say::No: return danish ? "nej" : "no";
    case Say::RuleMissing: return danish ? "ikke installeret (s\xF8gt i %1)" : "not installed (looked in %1)";
    case Say::Member: return danish ? "%1 er medlem" : "%1 is a member";
    case Say::NotInSession:
        return danish ? "%1 er opf\xF8rt, men denne session er ikke med endnu"
                      : "%1 is listed, but this session is not in it yet";
    case Say::NotMember: return danish ? "%1 er ikke medlem" : "%1 is not a member";
    case Say::NoGroup: return danish ? "findes ikke" : "does not exist";
    case Say::NoNodes: return danish ? "Ingen hidraw-noder" : "No hidraw nodes";
    case Say::NotListed:
        return danish ? "%1 kan ikke l\xE6ses: ingen hidraw-noder (er hidraw-driveren indl\xE6st?)"
                      : "%1 cannot be read: no hidraw nodes (is the hidraw driver loaded?)";
    case Say::Advisory:
        return danish ? "Enhedsl\xE5sen er kun vejledende: et andet program (en browsers WebHID, et hidapi-v\xE6rkt\xF8j) "
                        "kan \xE5" "bne samme node og tage sensorens svar; \"i brug af\" viser, hvem der har den."
                      : "The device lock is advisory: another program (a browser's WebHID, a hidapi tool) can open "
                        "the same node and take the sensor's replies; \"in use by\" shows who has it.";
    case Say::Unreadable:
        return danish ? "%1 processer kunne ikke unders\xF8ges (andre brugeres): k\xF8r sudo hxr820b doctor for at se alle"
                      : "%1 processes could not be looked into (other users'): run sudo hxr820b doctor to see all";
    case Say::AdviceHeading: return danish ? "R\xE5" "d:" : "Advice:";
    case Say::Simulated:
        return danish ? "Simuleret bus i brug (--simulate): systemets enheder er ikke unders\xF8gt."
                      : "Simulated bus in use (--simulate): the system's devices were not looked at.";
    case Say::PlugIn:
        return danish ? "Ingen sensor eller bootloader er tilsluttet: s\xE6t sensoren i med et datakabel, og k\xF8r doctor igen"
                      : "No sensor or bootloader is attached: plug the sensor in with a data cable and run doctor again";
    case Say::InstallRule:
        return danish ? "Install\xE9r udev-reglen: pakken hxr820b, eller sudo cp packaging/70-hxr820b.rules /etc/udev/rules.d/"
                      : "Install the udev rule: the hxr820b package, or sudo cp packaging/70-hxr820b.rules /etc/udev/rules.d/";
    case Say::ReloadUdev:
        return danish ? "Genindl\xE6s udev, og s\xE6t sensoren i igen: sudo udevadm control --reload && sudo udevadm trigger"
                      : "Reload udev and replug the sensor: sudo udevadm control --reload && sudo udevadm trigger";
    case Say::JoinGroup:
        return danish ? "Eller meld %2 ind i gruppen %1 (adgang ogs\xE5 uden lokal session): sudo adduser %2 %1, og log ind igen"
                      : "Or add %2 to the group %1 (access also without a local session): sudo adduser %2 %1, then log in again";
    case Say::LogInAgain:
        return danish ? "Log ind igen: %2 er med i gruppen %1, men denne session er ikke"
                      : "Log in again: %2 is in the group %1, but this session is not";
    case Say::CreateGroup:
        return danish ? "Gruppen %1 findes ikke: sudo groupadd --system %1 && sudo adduser %2 %1, og log ind igen"
                      : "The group %1 does not exist: sudo groupadd --system %1 && sudo adduser %2 %1, then log in again";
    case Say::CloseOpen:
        return danish ? "Luk %1 (pid %2): det har %3 \xE5" "ben" : "Close %1 (pid %2): it has %3 open";
    case Say::CloseLocked:
        return danish ? "Luk %1 (pid %2): det holder l\xE5sen p\xE5 %3" : "Close %1 (pid %2): it holds the lock on %3";
    case Say::LayoutDiffers:
        return danish ? "%1 har et andet rapportformat, end dette v\xE6rkt\xF8j forventer (unummererede, 64 byte hver vej): %2"
                      : "%1 has another report layout than this tool expects (unnumbered, 64 bytes each way): %2";
    }
    return "";
}

class Texts {
public:
    explicit Texts(int language) : danish_(language == LanguageDanish) {}

    // The text in UTF-8 with %1, %2, ... replaced by `values` (UTF-8).
    std::string operator()(Say say, const std::vector<std::string>& values = {}) const
    {
        const std::string text = Utf8(Text(say, danish_));
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const std::size_t index = i + 1 < text.size() ? static_cast<std::size_t>(text[i + 1] - '1') : values.size();
            if (text[i] == '%' && index < values.size()) {
                out += values[index];
                ++i;
            } else {
                out += text[i];
            }
        }
        return out;
    }

private:
    bool danish_;
};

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
    if (node.bus == 3) return json ? "usb" : "USB";
    if (node.bus == 5) return json ? "bluetooth" : "Bluetooth";
    return Hex4(node.bus);
}

const char* KindName(NodeKind kind)
{
    return kind == NodeKind::Sensor ? "sensor" : kind == NodeKind::Bootloader ? "bootloader" : nullptr;
}

const char* ProblemName(DescriptorProblem problem)
{
    switch (problem) {
    case DescriptorProblem::None: return "none";
    case DescriptorProblem::Missing: return "missing";
    case DescriptorProblem::Empty: return "empty";
    case DescriptorProblem::Truncated: return "truncated";
    case DescriptorProblem::Malformed: return "malformed";
    }
    return "";
}

const char* AccessName(NodeAccess access)
{
    return access == NodeAccess::Granted ? "granted" : access == NodeAccess::Denied ? "denied" : "missing";
}

const char* GroupStateName(GroupState state)
{
    switch (state) {
    case GroupState::Member: return "member";
    case GroupState::NotInSession: return "notInSession";
    case GroupState::NotMember: return "notMember";
    case GroupState::NoGroup: return "noGroup";
    }
    return "";
}

// "numbered, input 8 bytes (ID 1) + 64 bytes (ID 2), output none"
std::string LayoutText(const Texts& say, const ReportLayout& layout)
{
    switch (layout.problem) {
    case DescriptorProblem::None: break;
    case DescriptorProblem::Missing: return say(Say::NoDescriptor);
    case DescriptorProblem::Empty: return say(Say::CannotBeRead, {say(Say::Empty)});
    case DescriptorProblem::Truncated: return say(Say::CannotBeRead, {say(Say::Truncated)});
    case DescriptorProblem::Malformed: return say(Say::CannotBeRead, {say(Say::Malformed)});
    }
    auto sizes = [&](const std::vector<ReportBytes>& reports) {
        if (reports.empty()) return say(Say::None);
        std::string text;
        for (const ReportBytes& report : reports) {
            if (!text.empty()) text += " + ";
            text += say(Say::Bytes, {std::to_string(report.bytes)});
            if (layout.numbered) text += " (ID " + std::to_string(report.id) + ")";
        }
        return text;
    };
    return say(layout.numbered ? Say::Numbered : Say::Unnumbered) + ", " + say(Say::Input) + " " +
           sizes(layout.input) + ", " + say(Say::Output) + " " + sizes(layout.output);
}

std::string HolderName(const Texts& say, const NodeHolder& holder)
{
    return holder.comm.empty() ? say(Say::UnknownProgram) : holder.comm;
}

std::string AdviceText(const Texts& say, const DoctorReport& report, const DoctorAdvice& advice)
{
    const std::vector<std::string> group = {report.groupName, report.userName};
    switch (advice.kind) {
    case AdviceKind::PlugIn: return say(Say::PlugIn);
    case AdviceKind::InstallRule: return say(Say::InstallRule);
    case AdviceKind::ReloadUdev: return say(Say::ReloadUdev);
    case AdviceKind::JoinGroup: return say(Say::JoinGroup, group);
    case AdviceKind::LogInAgain: return say(Say::LogInAgain, group);
    case AdviceKind::CreateGroup: return say(Say::CreateGroup, group);
    case AdviceKind::CloseProgram: {
        const DoctorNode& node = report.nodes[advice.node];
        const NodeHolder& holder = node.holders[advice.holder];
        return say(holder.locked ? Say::CloseLocked : Say::CloseOpen,
                   {HolderName(say, holder), std::to_string(holder.pid), node.path});
    }
    case AdviceKind::LayoutDiffers: {
        const DoctorNode& node = report.nodes[advice.node];
        return say(Say::LayoutDiffers, {node.path, LayoutText(say, node.reports)});
    }
    }
    return "";
}

// "label:" lines, indented and padded so that the values line up.
class Labels {
public:
    Labels(std::string indent, std::initializer_list<std::string> labels) : indent_(std::move(indent))
    {
        for (const std::string& label : labels) width_ = std::max(width_, Columns(label));
    }
    std::string operator()(const std::string& label, const std::string& value) const
    {
        return indent_ + label + ":" + std::string(width_ - Columns(label) + 1, ' ') + value + '\n';
    }

private:
    static std::size_t Columns(const std::string& utf8)
    {
        std::size_t columns = 0;
        for (char c : utf8) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        return columns;
    }
    std::string indent_;
    std::size_t width_ = 0;
};

std::string JoinFolders(const std::vector<std::string>& folders)
{
    std::string text;
    for (const std::string& folder : folders) text += (text.empty() ? "" : ", ") + folder;
    return text;
}

std::string GroupText(const Texts& say, const DoctorReport& report)
{
    switch (report.group) {
    case GroupState::Member: return say(Say::Member, {report.userName});
    case GroupState::NotInSession: return say(Say::NotInSession, {report.userName});
    case GroupState::NotMember: return say(Say::NotMember, {report.userName});
    case GroupState::NoGroup: return say(Say::NoGroup);
    }
    return "";
}

void PrintText(CliContext& context, const Texts& say, const DoctorRoots& roots, const DoctorReport& report,
               const std::vector<std::string>& advice)
{
    std::ostream& out = context.io.out;
    const std::string rule = say(Say::Rule), group = say(Say::Group, {report.groupName});
    const Labels label("  ", {say(Say::Bus), say(Say::Id), say(Say::Manufacturer), say(Say::Product), say(Say::Serial), say(Say::Interface),
                             say(Say::Matches), say(Say::Access), say(Say::HeldBy), say(Say::Reports),
                             say(Say::Usable)});
    const Labels global("", {rule, group});
    auto orDash = [](const std::string& text) { return text.empty() ? std::string("-") : text; };
    if (!report.listed) out << say(Say::NotListed, {roots.sysfs + "/class/hidraw"}) << '\n';
    else if (report.nodes.empty()) out << say(Say::NoNodes) << '\n';
    for (const DoctorNode& node : report.nodes) {
        if (&node != &report.nodes.front()) out << '\n';
        out << node.path << '\n';
        out << label(say(Say::Bus), node.idsKnown ? BusName(node, false) : say(Say::Unknown));
        out << label(say(Say::Id), node.idsKnown ? Hex4(node.vendorId) + ":" + Hex4(node.productId) : say(Say::Unknown));
        out << label(say(Say::Manufacturer), orDash(node.manufacturer));
        out << label(say(Say::Product), orDash(node.product));
        out << label(say(Say::Serial), orDash(node.serial));
        out << label(say(Say::Interface), node.interfaceNumber < 0 ? "-" : std::to_string(node.interfaceNumber));
        out << label(say(Say::Matches), node.kind == NodeKind::Sensor       ? say(Say::Sensor)
                                        : node.kind == NodeKind::Bootloader ? say(Say::Bootloader)
                                                                            : say(Say::Neither));
        out << label(say(Say::Access), say(node.access == NodeAccess::Granted  ? Say::AccessGranted
                                           : node.access == NodeAccess::Denied ? Say::AccessDenied
                                                                               : Say::NodeMissing));
        std::string holders;
        for (const NodeHolder& holder : node.holders) {
            if (!holders.empty()) holders += ", ";
            holders += say(holder.locked ? Say::HolderLocked : Say::HolderOpen,
                           {HolderName(say, holder), std::to_string(holder.pid)});
        }
        out << label(say(Say::HeldBy), holders.empty() ? say(Say::Nobody) : holders);
        std::string reports = LayoutText(say, node.reports);
        if (node.reports.Readable()) reports += " (" + say(node.reports.AsExpected() ? Say::AsExpected : Say::NotAsExpected) + ")";
        out << label(say(Say::Reports), reports);
        if (node.Matches()) out << label(say(Say::Usable), say(node.Usable() ? Say::Yes : Say::No));
    }
    out << '\n';
    out << global(rule, report.rulePath.empty() ? say(Say::RuleMissing, {JoinFolders(roots.ruleFolders)}) : report.rulePath);
    out << global(group, GroupText(say, report));
    out << '\n' << say(Say::Advisory) << '\n';
    if (report.unreadableProcesses > 0)
        out << say(Say::Unreadable, {std::to_string(report.unreadableProcesses)}) << '\n';
    if (!advice.empty()) {
        out << '\n' << say(Say::AdviceHeading) << '\n';
        for (const std::string& line : advice) out << "- " << line << '\n';
    }
}

void PrintJson(CliContext& context, const DoctorRoots& roots, const DoctorReport& report,
               const std::vector<std::string>& advice)
{
    auto textOrNull = [](JsonWriter& json, const std::string& utf8) -> JsonWriter& {
        return utf8.empty() ? json.Null() : json.Utf8String(utf8);
    };
    JsonWriter json;
    json.BeginObject().Key("simulated").Bool(false).Key("listed").Bool(report.listed);
    json.Key("nodes").BeginArray();
    for (const DoctorNode& node : report.nodes) {
        json.BeginObject().Key("path").Utf8String(node.path).Key("name").Utf8String(node.name);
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
        json.Key("access").String(AccessName(node.access)).Key("holders").BeginArray();
        for (const NodeHolder& holder : node.holders) {
            json.BeginObject().Key("pid").Integer(holder.pid);
            textOrNull(json.Key("comm"), holder.comm);
            json.Key("open").Bool(holder.open).Key("locked").Bool(holder.locked).EndObject();
        }
        json.EndArray().Key("reports").BeginObject().Key("readable").Bool(node.reports.Readable());
        if (node.reports.Readable()) {
            json.Key("numbered").Bool(node.reports.numbered);
            for (auto [key, reports] : {std::pair{"input", &node.reports.input}, std::pair{"output", &node.reports.output}}) {
                json.Key(key).BeginArray();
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
    json.Key("rule").BeginObject().Key("installed").Bool(!report.rulePath.empty());
    textOrNull(json.Key("path"), report.rulePath).Key("folders").BeginArray();
    for (const std::string& folder : roots.ruleFolders) json.Utf8String(folder);
    json.EndArray().EndObject();
    json.Key("group").BeginObject().Key("name").Utf8String(report.groupName);
    json.Key("state").String(GroupStateName(report.group)).Key("user").Utf8String(report.userName).EndObject();
    json.Key("unreadableProcesses").Integer(report.unreadableProcesses);
    json.Key("advice").BeginArray();
    for (const std::string& line : advice) json.Utf8String(line);
    json.EndArray().Key("found").Bool(report.Found());
    // The report stands for the error object: a script gets one object.
    if (!report.Found()) ErrorMembers(json, context.Text(CliText::NoDevice), CliNotFound);
    context.io.out << json.EndObject().Text() << '\n';
}

// The simulated bus has no sysfs: its devices are what discovery finds.
int SimulatedDoctor(CliContext& context, const Texts& say)
{
    struct Listed {
        const char* mode;
        std::string product, serial, path;
    };
    std::vector<Listed> listed;
    for (const auto& [mode, filter] : {std::pair{"sensor", SensorFilter()}, std::pair{"bootloader", BootloaderFilter()}}) {
        for (auto& device : FindAll(filter)) {
            listed.push_back({mode, device->product, device->serial, device->path});
            CloseDevice(device.get());
        }
    }
    std::ostream& out = context.io.out;
    if (context.options.json) {
        JsonWriter json;
        json.BeginObject().Key("simulated").Bool(true).Key("nodes").BeginArray();
        for (const Listed& device : listed) {
            json.BeginObject().Key("path").String(device.path).Key("matches").String(device.mode);
            json.Key("product").String(device.product).Key("serial").String(device.serial);
            json.Key("usable").Bool(true).EndObject();
        }
        json.EndArray().Key("advice").BeginArray().EndArray().Key("found").Bool(!listed.empty());
        if (listed.empty()) ErrorMembers(json, context.Text(CliText::NoDevice), CliNotFound);
        out << json.EndObject().Text() << '\n';
    } else {
        out << say(Say::Simulated) << '\n';
        for (const Listed& device : listed)
            out << device.path << "  " << device.mode << "  " << Utf8(device.product) << "  " << Utf8(device.serial)
                << "  " << say(Say::Usable) << '\n';
    }
    out << std::flush;
    if (!listed.empty()) return CliDone;
    return TellError(context.io, false, CliNotFound, "hxr820b", context.Text(CliText::NoDevice));
}

} // namespace

int CmdDoctor(CliContext& context, const std::vector<std::string>& args)
{
    ParsedArgs parsed;
    std::string error;
    if (!ParseArgs(args, {}, parsed, error)) return UsageError(context, "doctor", error);
    if (!parsed.positional.empty()) return UsageError(context, "doctor", "unexpected " + parsed.positional.front());
    const Texts say(context.options.language);
    if (context.options.simulate) return SimulatedDoctor(context, say);

    // The system's roots; tests lay a fixture tree under another.
    const char* prefix = std::getenv("HXR_DOCTOR_ROOT");
    const DoctorRoots roots = DoctorRootsUnder(prefix ? prefix : "");
    const DoctorReport report = InspectHidDevices(roots);
    std::vector<std::string> advice;
    for (const DoctorAdvice& item : AdviceFor(report)) advice.push_back(AdviceText(say, report, item));
    if (context.options.json)
        PrintJson(context, roots, report, advice);
    else
        PrintText(context, say, roots, report, advice);
    context.io.out << std::flush;
    if (report.Found()) return CliDone;
    return TellError(context.io, false, CliNotFound, "hxr820b", context.Text(CliText::NoDevice));
}
