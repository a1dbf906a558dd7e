// The JSON of every command as one schema: every object says its version,
// names its members in camelCase and gives numbers as numbers, errors in
// English with the chosen language beside them, status lines stamped on the
// tool's clock; and the manual page names each object's members, with their
// types, exactly as the commands write them.
#include "tests/cli/CliFixture.h"
#include "tests/cli/RecordFixture.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <utility>

#include "common/PostgresServer.h"
#include "common/TempDir.h"
#include "firmware/FirmwareImage.h"
#include "tests/report/FixedReportStamp.h"
#include "tests/usb/SysfsFixture.h"
#include "usb/HidDoctor.h"

namespace {

// A settings file as the window saves it, with these values.
std::string Settings(const std::string& tt1, const std::string& switchInv, const std::string& name,
                     const std::string& fahrenheit = "0", const std::string& mode = "0")
{
    return "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n"
           "<Brimvale GUID='5CF51107-4F26-4588-9BF7-95E2C4042859'><HXR820B Version='1.10 13.02.12.11:08.26'>"
           "<Fahrenheit>" +
           fahrenheit + "</Fahrenheit><Jto>0.00</Jto><Jtf>1.0000</Jtf><Mode>" + mode + "</Mode><Tt1>" + tt1 +
           "</Tt1><Tt2>100.0</Tt2><St>25.0</St><Ht>1.0</Ht><SwitchInv>" + switchInv + "</SwitchInv><Name>" + name +
           "</Name></HXR820B></Brimvale>";
}

QJsonObject Parsed(const char* json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(json), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << json;
    return document.object();
}

std::string Compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

// The JSON type of a value, in the manual page's words.
std::string TypeOf(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Null:
        return "null";
    case QJsonValue::Bool:
        return "boolean";
    case QJsonValue::Double:
        return "number";
    case QJsonValue::String:
        return "string";
    case QJsonValue::Array:
        return "array";
    case QJsonValue::Object:
        return "object";
    case QJsonValue::Undefined:
        break;
    }
    return "undefined";
}

// Member paths ("a", "a.b", "a[].b") and the types seen at each.
using Members = std::map<std::string, std::set<std::string>>;

void Collect(const QJsonObject& object, const std::string& prefix, Members& members)
{
    for (auto it = object.begin(); it != object.end(); ++it) {
        const std::string path = prefix + it.key().toStdString();
        members[path].insert(TypeOf(it.value()));
        if (it.value().isObject()) Collect(it.value().toObject(), path + ".", members);
        if (it.value().isArray())
            for (const QJsonValue item : it.value().toArray())
                if (item.isObject()) Collect(item.toObject(), path + "[].", members);
    }
}

// The manual page's JSON OUTPUT section: per object (its subsection), the
// members its term lines name and the types they allow. A quantity is an
// object of a value and a unit.
std::map<std::string, Members> PageMembers()
{
    std::ifstream file(HXR_MANUAL_PAGE);
    EXPECT_TRUE(file) << HXR_MANUAL_PAGE;
    std::map<std::string, Members> page;
    const std::regex term(R"(^(\*[^*]+\*(, \*[^*]+\*)*) \(([^)]+)\)$)");
    const std::regex name(R"(\*([^*]+)\*)");
    bool inSection = false;
    std::string object;
    for (std::string line; std::getline(file, line);) {
        if (line.rfind("# ", 0) == 0) {
            inSection = line == "# JSON OUTPUT";
            object.clear();
            continue;
        }
        if (!inSection) continue;
        if (line.rfind("## ", 0) == 0) {
            object = line.substr(3);
            page[object];
            continue;
        }
        std::smatch match;
        if (object.empty() || !std::regex_match(line, match, term)) continue;
        std::set<std::string> types;
        std::string words = std::regex_replace(match[3].str(), std::regex(", "), " or ");
        for (std::size_t at = 0; at != std::string::npos;) {
            const std::size_t end = words.find(" or ", at);
            std::string type = words.substr(at, end == std::string::npos ? end : end - at);
            at = end == std::string::npos ? end : end + 4;
            if (type.rfind("array of ", 0) == 0) type = "array";
            EXPECT_TRUE(type == "number" || type == "string" || type == "boolean" || type == "null" ||
                        type == "object" || type == "array" || type == "quantity")
                << "the page's type " << type << " in: " << line;
            types.insert(type);
        }
        const std::string names = match[1].str();
        for (auto it = std::sregex_iterator(names.begin(), names.end(), name); it != std::sregex_iterator(); ++it) {
            const std::string path = (*it)[1].str();
            if (types.count("quantity")) {
                page[object][path] = {"object"};
                page[object][path + ".value"] = {"number", "null"};
                page[object][path + ".unit"] = {"string"};
            } else {
                page[object][path] = types;
            }
        }
    }
    return page;
}

class JsonSchema : public CliTest {
protected:
    JsonSchema()
    {
        const std::vector<std::uint8_t> bytes = MakeFirmwareImage(MadeUpFirmwarePayload(), "2.05 01.12.2026");
        image = dir.Write("new.bin", std::string(bytes.begin(), bytes.end()));
        stamp = FixedReportStamp;
    }

    // A sensor that reads 21.50 °C, with a device ID of its own.
    std::shared_ptr<SimSensorMemory> PlugFixedSensor(const std::string& serial = "SIM0001")
    {
        auto memory = PlugSensor(serial);
        memory->fixedRawTemperature = 21.5f;
        memory->deviceId = 0x0000ABCD;
        return memory;
    }

    // Every line of a run's standard output as an object.
    static std::vector<QJsonObject> Objects(const std::string& out)
    {
        std::vector<QJsonObject> objects;
        objects.reserve(static_cast<std::size_t>(Lines(out)));
        for (int i = 0; i < Lines(out); ++i) objects.push_back(Json(out, i));
        return objects;
    }

    // The objects the commands print, by the name of the page's subsection
    // that documents them, from runs that together write every member.
    std::map<std::string, std::vector<QJsonObject>> Samples();

    TempDir dir;
    std::string image;
};

std::map<std::string, std::vector<QJsonObject>> JsonSchema::Samples()
{
    std::map<std::string, std::vector<QJsonObject>> samples;
    auto take = [&](const char* object, const CliRun& run) {
        EXPECT_GT(Lines(run.out), 0) << object << ": " << run.err;
        for (const QJsonObject& json : Objects(run.out)) samples[object].push_back(json);
    };
    // Runs of a loop: the units' objects, then the summary.
    auto takeLoop = [&](const char* unit, const char* summary, const CliRun& run) {
        std::vector<QJsonObject> objects = Objects(run.out);
        EXPECT_GE(objects.size(), 2u) << unit << ": " << run.out << run.err;
        if (objects.empty()) return;
        samples[summary].push_back(objects.back());
        objects.pop_back();
        for (const QJsonObject& json : objects) samples[unit].push_back(json);
    };

    take("errors", Run({"--json", "status"}));
    take("errors", Run({"--json", "frob"}));
    take("list", Run({"--json", "list"}));
    take("doctor --simulate", Run({"--json", "--simulate=", "doctor"}));

    auto memory = PlugFixedSensor();
    take("list", Run({"--json", "list"}));
    take("status", Run({"--json", "status"}));
    take("read", Run({"--json", "read"}));
    take("read -o", Run({"--json", "read", "-o", dir.Path() + "/saved.xml"}));
    take("write", Run({"--json", "write", "--dry-run", dir.Write("tank.xml", Settings("10.0", "1", "Tank 7"))}));
    take("calibrate", Run({"--json", "calibrate"}));
    take("report", Run({"--json", "report"}));
    take("report", Run({"--json", "report", "-o", dir.Path() + "/report.pdf"}));
    take("doctor --simulate", Run({"--json", "--simulate", "doctor"}));
    takeLoop("provision", "provision summary", Run({"--json", "provision", "--once"}));
    memory->faults.forgetWrites = true;
    take("write", Run({"--json", "write", "--yes", dir.Path() + "/tank.xml"}));
    memory->faults.forgetWrites = false;
    memory->faults.sensorBreak = true;
    take("status", Run({"--json", "status"}));
    memory->faults.sensorBreak = false;
    take("burn", Run({"--json", "burn", image}));
    UnplugAll();

    // A unit whose row cannot be written: after the start check the record
    // is a folder.
    PlugFixedSensor("SIM0002");
    const std::string record = dir.Path() + "/record.csv";
    bool replaced = false;
    takeLoop("provision", "provision summary",
             RunUntil({"--json", "provision", "--once", "--record", record}, [&](const std::string&) {
                 if (!std::exchange(replaced, true)) {
                     std::filesystem::remove(record);
                     std::filesystem::create_directory(record);
                 }
                 return false;
             }));
    UnplugAll();

    // A unit's rows of a record, every column set in one and none in the
    // other; and a unit it holds no row of.
    const std::string history = dir.Path() + "/history.csv";
    const RecordRow full = ProvisionedRow("SIM0001");
    RecordRow blank;
    blank.serial = "SIM0001";
    blank.durationSeconds = NAN;
    std::string reason;
    EXPECT_TRUE(AppendRecord(history, full, reason) && AppendRecord(history, blank, reason)) << reason;
    take("history", Run({"--json", "history", "SIM0001", "--record", history}));
    take("history", Run({"--json", "history", "SIM0009", "--record", history}));

    PlugBootloader("SIM0003", true);
    take("burn", Run({"--json", "burn", image}));
    takeLoop("provision", "provision summary", Run({"--json", "provision", "--once"}));
    PlugBootloader("SIM0004");
    takeLoop("burn", "burn summary",
             RunUntil({"--json", "burn", image, "--all"}, [](const std::string& out) { return Lines(out) >= 2; }));
    UnplugAll();

    // The system's side of doctor, on a fixture tree: a sensor a program
    // holds, a node whose descriptor is junk, the rule; then nothing usable.
    SysfsFixture tree;
    tree.AddUsb(0, HxrVendorId, SensorProductId);
    tree.SetInterfaceNumber(0, 0);
    tree.SetReportDescriptor(0, std::string("\xA1\x01\x75\x08\x95\x40\x81\x02\x91\x02\xC0", 11));
    tree.AddProcess(4242, "firefox", {tree.DevPath(0)});
    tree.AddBare(1, std::string("HID_ID=\xFF\xFE:zz\n"));
    tree.SetReportDescriptor(1, std::string(300, '\xFF'));
    const std::string rules = tree.Root() + "/usr/lib/udev/rules.d";
    std::filesystem::create_directories(rules);
    SysfsFixture::Put(rules + "/" + UdevRuleName, "SUBSYSTEM==\"hidraw\"\n");
    ::setenv("HXR_DOCTOR_ROOT", tree.Root().c_str(), 1);
    take("doctor", Run({"--json", "doctor"}));
    std::filesystem::remove(tree.DevPath(0));
    take("doctor", Run({"--json", "doctor"}));
    ::unsetenv("HXR_DOCTOR_ROOT");

    // The plant record's set-up, on the tests' own PostgreSQL server.
    PostgresServer& server = PostgresServer::Shared();
    if (server.Running())
        take("record init", Run({"--json", "record", "init", "--record", server.Address(server.NewDatabase())}));
    return samples;
}

// Each object the page documents is what the commands print, member for
// member, and every value has a type the page gives it: a member renamed,
// added or retyped without the page, or the page without the code, fails.
TEST_F(JsonSchema, TheManualPageNamesEveryMemberOfEveryObject)
{
    // Without it record init's object is not written.
    HXR_REQUIRE_POSTGRES(PostgresServer::Shared());
    const std::map<std::string, Members> page = PageMembers();
    ASSERT_FALSE(page.empty()) << "no JSON OUTPUT section with objects in " << HXR_MANUAL_PAGE;
    const std::map<std::string, std::vector<QJsonObject>> samples = Samples();
    std::set<std::string> documented, sampled;
    for (const auto& [object, members] : page) documented.insert(object);
    for (const auto& [object, objects] : samples) sampled.insert(object);
    EXPECT_EQ(documented, sampled);

    for (const auto& [object, objects] : samples) {
        SCOPED_TRACE(object);
        Members written;
        for (const QJsonObject& json : objects) Collect(json, "", written);
        const Members& named = page.count(object) ? page.at(object) : Members{};
        for (const auto& [path, types] : written) {
            auto it = named.find(path);
            if (it == named.end()) {
                ADD_FAILURE() << path << " is written but not in the page";
                continue;
            }
            for (const std::string& type : types)
                EXPECT_TRUE(it->second.count(type)) << path << " holds a " << type << ", which the page does not give";
        }
        for (const auto& [path, types] : named)
            EXPECT_TRUE(written.count(path)) << path << " is in the page but no run wrote it";
    }
}

// The rules of the schema, on every object of every command.
TEST_F(JsonSchema, EveryObjectSaysItsSchemaAndWritesNamesAndNumbersOneWay)
{
    const std::regex camelCase("[a-z][A-Za-z0-9]*");
    const std::regex decimal(R"(-?[0-9]+(\.[0-9]+)?)");
    // The report keeps the texts the page shows beside their numbers.
    const std::set<std::string> shownTexts = {"report", "unit", "settings", "calibration", "reading", "meaning"};
    for (const auto& [object, objects] : Samples()) {
        SCOPED_TRACE(object);
        for (const QJsonObject& json : objects) {
            EXPECT_TRUE(json["schema"].isDouble() && json["schema"].toDouble() == 1.0) << Compact(json);
            Members members;
            Collect(json, "", members);
            for (const auto& [path, types] : members)
                EXPECT_TRUE(std::regex_match(path.substr(path.find_last_of('.') + 1), camelCase)) << path;
            // A number written as a text: only identifiers in hex digits,
            // the record's failure codes ("6": a failed update's result)
            // and the report's shown texts may look like one.
            const std::string& name = object; // clang 14 captures no structured binding
            std::function<void(const QJsonObject&, const std::string&)> numbers = [&](const QJsonObject& in,
                                                                                      const std::string& at) {
                for (auto it = in.begin(); it != in.end(); ++it) {
                    const std::string key = it.key().toStdString();
                    if (name == "report" && at.empty() && shownTexts.count(key)) continue;
                    if (it.value().isObject()) numbers(it.value().toObject(), at + key + ".");
                    const bool identifier =
                        key == "failureCode" || (key.size() > 2 && key.compare(key.size() - 2, 2, "Id") == 0);
                    if (it.value().isString() && !identifier) {
                        EXPECT_FALSE(std::regex_match(it.value().toString().toStdString(), decimal))
                            << at << key << ": " << Compact(json);
                    }
                }
            };
            numbers(json, "");
        }
    }
}

// Whole objects, worked out by hand from the sensor's values: 21.50 °C is
// 70.7 °F, and over the span of 0 to 100 °C the current 4 + 16 * 0.215 mA.
TEST_F(JsonSchema, TheObjectsOfASensorAsWrittenOut)
{
    auto memory = PlugFixedSensor();
    const std::string path = dir.Path() + "/saved.xml";
    EXPECT_EQ(Json(Run({"--json", "read", "-o", path}).out),
              Parsed(("{\"schema\":1,\"serial\":\"SIM0001\",\"saved\":\"" + path + "\"}").c_str()));
    // A sensor break: no temperature, and the fault current of 3.6 mA.
    memory->faults.sensorBreak = true;
    QJsonObject broken = Json(Run({"--json", "status"}).out);
    broken.remove("timestamp");
    EXPECT_EQ(broken, Parsed(R"({"schema":1,"serial":"SIM0001","deviceId":"0000ABCD","firmware":"2.04 12.11.2026",
                                 "sensorError":true,"temperature":null,"unit":"C","loopCurrent":3.6,
                                 "currentUnit":"mA"})"))
        << Compact(broken);
    memory->faults.sensorBreak = false;

    const struct {
        std::vector<std::string> args;
        const char* expected; // "timestamp" aside
    } cases[] = {
        {{"list"},
         R"({"schema":1,"devices":[{"mode":"sensor","product":"HXR820B","serial":"SIM0001","path":"sim:hidraw0"}],
             "noAccess":[],"inUse":[]})"},
        {{"status"},
         R"({"schema":1,"serial":"SIM0001","deviceId":"0000ABCD","firmware":"2.04 12.11.2026","sensorError":false,
             "temperature":21.5,"unit":"C","loopCurrent":7.44,"currentUnit":"mA"})"},
        {{"status", "--fahrenheit"},
         R"({"schema":1,"serial":"SIM0001","deviceId":"0000ABCD","firmware":"2.04 12.11.2026","sensorError":false,
             "temperature":70.7,"unit":"F","loopCurrent":7.44,"currentUnit":"mA"})"},
        {{"read"},
         R"({"schema":1,"serial":"SIM0001","unit":"C","mode":"transmitter","jto":0,"jtf":1,"tt1":0,"tt2":100,
             "st":25,"ht":1,"switchInv":false,"name":"HXR820B","constantCurrent":12000,"currentUnit":"µA"})"},
        {{"read", "--fahrenheit"},
         R"({"schema":1,"serial":"SIM0001","unit":"F","mode":"transmitter","jto":0,"jtf":1,"tt1":32,"tt2":212,
             "st":77,"ht":1.8,"switchInv":false,"name":"HXR820B","constantCurrent":12000,"currentUnit":"µA"})"},
        {{"calibrate"},
         R"({"schema":1,"serial":"SIM0001","offset":0,"factor":1,"constantCurrent":12000,"currentUnit":"µA",
             "constantCurrentMode":false,"written":false})"},
        {{"calibrate", "--offset", "-12", "--factor", "1.2"},
         R"({"schema":1,"serial":"SIM0001","offset":-12,"factor":1.2,"constantCurrent":12000,"currentUnit":"µA",
             "constantCurrentMode":false,"written":true})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "--json");
        CliRun run = Run(args);
        ASSERT_EQ(run.code, CliDone) << run.err;
        ASSERT_EQ(Lines(run.out), 1) << run.out;
        QJsonObject json = Json(run.out);
        json.remove("timestamp");
        EXPECT_EQ(json, Parsed(c.expected)) << Compact(json);
    }

    // The report keeps its texts as its page shows them, under read's names,
    // and their numbers beside them.
    const QJsonObject report = Json(Run({"--json", "report"}).out);
    EXPECT_EQ(report["settings"].toObject(),
              Parsed(R"json({"mode":"Transmitter (4–20 mA)","unit":"°C","jto":"0.00 °C","jtf":"1.0000",
                             "tt1":"0.00 °C","tt2":"100.00 °C","st":"25.00 °C","ht":"1.00 °C","switchInv":"No",
                             "name":"HXR820B"})json"))
        << Compact(report["settings"].toObject());
    EXPECT_EQ(report["values"].toObject()["settings"].toObject(),
              Parsed(R"({"jto":{"value":0,"unit":"°C"},"jtf":{"value":1,"unit":""},"tt1":{"value":0,"unit":"°C"},
                         "tt2":{"value":100,"unit":"°C"},"st":{"value":25,"unit":"°C"},
                         "ht":{"value":1,"unit":"°C"}})"))
        << Compact(report["values"].toObject());
}

// write names what changes as read names it and gives it read's type; a
// difference the form's rounding hides comes in the record's own
// hundredths.
TEST_F(JsonSchema, WriteChangesAreNamedAndTypedAsReadsMembers)
{
    auto memory = PlugFixedSensor();
    const struct {
        const char* name;
        std::int16_t heldTt1; // hundredths of a degree Celsius
        std::string file;
        const char* expected;
    } cases[] = {
        {"nothing", 0, Settings("0.0", "0", "HXR820B"),
         R"({"schema":1,"serial":"SIM0001","unit":"C","currentUnit":"µA","changes":[],"written":false,"verified":false})"},
        {"fields, inversion and name", 0, Settings("10.0", "1", "Tank 7"),
         R"({"schema":1,"serial":"SIM0001","unit":"C","currentUnit":"µA","changes":[
             {"field":"tt1","from":0,"to":10},{"field":"switchInv","from":false,"to":true},
             {"field":"name","from":"HXR820B","to":"Tank 7"}],"written":false,"verified":false})"},
        // The file's 50.0 °F is 10.00 °C; the others are Fahrenheit as well.
        {"unit and mode", 0, Settings("50.0", "0", "HXR820B", "1", "1"),
         R"({"schema":1,"serial":"SIM0001","unit":"F","currentUnit":"µA","changes":[
             {"field":"unit","from":"C","to":"F"},{"field":"mode","from":"transmitter","to":"switch"},
             {"field":"tt1","from":32,"to":50},{"field":"tt2","from":212,"to":100},
             {"field":"st","from":77,"to":25},{"field":"ht","from":1.8,"to":1}],"written":false,"verified":false})"},
        // The form shows 10.05 as 10.0.
        {"hidden by rounding", 1005, Settings("10.0", "0", "HXR820B"),
         R"({"schema":1,"serial":"SIM0001","unit":"C","currentUnit":"µA","changes":[{"field":"tt1","from":10.05,"to":10}],
             "written":false,"verified":false})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        memory->settings.Tt1 = c.heldTt1;
        memory->settings.Seal();
        CliRun run = Run({"--json", "write", "--dry-run", dir.Write("file.xml", c.file)});
        ASSERT_EQ(run.code, CliDone) << run.err;
        EXPECT_EQ(Json(run.out), Parsed(c.expected)) << run.out;
    }
}

// The same difference as people read it: in degrees, finer than the form
// shows them, not as the record's hundredths.
TEST_F(JsonSchema, WriteTellsAHiddenDifferenceInDegrees)
{
    auto memory = PlugFixedSensor();
    memory->settings.Tt1 = 1005;
    memory->settings.Seal();
    CliRun run = Run({"write", "--dry-run", dir.Write("file.xml", Settings("10.0", "0", "HXR820B"))});
    ASSERT_EQ(run.code, CliDone) << run.err;
    EXPECT_EQ(run.out, "Tt1         10.05 -> 10.00 \xC2\xB0"
                       "C\n");
}

// "error" is English whatever the language, for scripts; "message" and
// standard error are in the chosen one. An error alone is an object of its
// own; a result that stands for it carries the same three members.
TEST_F(JsonSchema, ErrorsInEnglishWithTheMessageInTheChosenLanguage)
{
    const struct {
        const char* name;
        std::function<void()> setUp;
        std::vector<std::string> args;
        int code;
        bool alone; // else in the command's result
        const char* english;
        const char* danish; // UTF-8
    } cases[] = {
        {"no sensor", [] {}, {"status"}, CliNotFound, true, "No sensor found", "Ingen sensor fundet"},
        {"nothing to list",
         [] {},
         {"list"},
         CliNotFound,
         false,
         "No sensor or bootloader found",
         "Ingen sensor eller bootloader fundet"},
        {"a usage error has no translation",
         [] {},
         {"status", "--frob"},
         CliUsage,
         true,
         "unknown option --frob",
         "unknown option --frob"},
        {"more than one",
         [this] {
             PlugFixedSensor("SIM0001");
             PlugFixedSensor("SIM0002");
         },
         {"read"},
         CliMoreThanOne,
         true,
         "More than one sensor is connected! Choose one with --serial",
         "Mere end \xC3\xA9n sensor er tilsluttet! V\xC3\xA6lg en med --serial"},
        {"a bootloader only",
         [this] { PlugBootloader("SIM0001"); },
         {"calibrate"},
         CliNotFound,
         true,
         "No sensor found, but a bootloader (SIM0001): give it firmware with hxr820b burn IMAGE",
         "Ingen sensor fundet, men en bootloader (SIM0001): den f\xC3\xA5r firmware med hxr820b burn FIL"},
        // The field's label comes in each language too.
        {"a field the form refuses",
         [this] { PlugFixedSensor(); },
         {"write", "--dry-run", dir.Write("bad.xml", Settings("999.0", "0", "HXR820B"))},
         CliFailed,
         true,
         "Value error in field: Min. temperature [Tt1]",
         "Indtastningsfejl i feltet: Min. temperatur [Tt1]"},
        {"a sensor that forgets",
         [this] { PlugFixedSensor()->faults.forgetWrites = true; },
         {"write", "--yes", dir.Write("new.xml", Settings("10.0", "0", "HXR820B"))},
         CliFailed,
         false,
         "The sensor does not hold what was sent: Tt1",
         "Sensoren har ikke det, der blev sendt: Tt1"},
        {"a failed update",
         [this] { PlugBootloader("SIM0001", true); },
         {"burn", image},
         CliFailed,
         false,
         "Updating firmware failed (00000006): the bootloader does not answer",
         "Opdatering af firmware fejlede (00000006): bootloaderen svarer ikke"},
        {"a bootloader and no image",
         [this] { PlugBootloader("SIM0001"); },
         {"provision", "--once"},
         CliFailed,
         false,
         "The unit is in bootloader mode and no firmware image was given (--image)",
         "Enheden er i bootloader-tilstand, og der er intet firmware-image (--image)"},
    };
    for (const auto& c : cases) {
        for (const char* language : {"en", "da"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + language);
            UnplugAll();
            c.setUp();
            std::vector<std::string> args = {"--json", "--lang", language};
            args.insert(args.end(), c.args.begin(), c.args.end());
            CliRun run = Run(args);
            EXPECT_EQ(run.code, c.code) << run.err;
            ASSERT_GE(Lines(run.out), 1) << run.err;
            const QString message = QString::fromUtf8(std::string(language) == "da" ? c.danish : c.english);
            const QJsonObject json = Json(run.out);
            EXPECT_EQ(json["error"].toString(), QString::fromUtf8(c.english)) << run.out;
            EXPECT_EQ(json["message"].toString(), message) << run.out;
            EXPECT_EQ(json["exit"].toInt(), c.code) << run.out;
            if (c.alone) {
                EXPECT_EQ(json.keys(), (QStringList{"error", "exit", "message", "schema"})) << run.out;
            }
            // provision tells a unit's failure in its line alone.
            if (c.args.front() != "provision") {
                EXPECT_TRUE(Has(run.err, ": " + message.toStdString() + "\n")) << run.err;
            }
        }
    }
}

// --watch stamps each line as --csv stamps its row: the tool's clock from
// one look at the wall clock, so readings a minute apart on that clock are
// a minute apart in their stamps, however fast the test's clock runs.
TEST_F(JsonSchema, WatchLinesAreStampedAsTheCsvRows)
{
    PlugFixedSensor();
    using namespace std::chrono;
    const auto wallMillis = [] { return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count(); };
    const std::int64_t before = wallMillis();
    CliRun run = Run({"--json", "status", "--watch", "--interval", "60000", "--count", "3"});
    const std::int64_t after = wallMillis();
    ASSERT_EQ(run.code, CliDone) << run.err;
    ASSERT_EQ(Lines(run.out), 3) << run.out;
    const std::regex iso(R"((\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)\.(\d{3})Z)");
    std::vector<std::int64_t> stamps;
    for (const QJsonObject& json : Objects(run.out)) {
        const std::string text = json["timestamp"].toString().toStdString();
        std::smatch part;
        ASSERT_TRUE(std::regex_match(text, part, iso)) << text;
        const sys_days date{year{std::stoi(part[1])} / std::stoi(part[2]) / std::stoi(part[3])};
        stamps.push_back(duration_cast<milliseconds>(date.time_since_epoch()).count() +
                         ((std::stoll(part[4]) * 60 + std::stoll(part[5])) * 60 + std::stoll(part[6])) * 1000 +
                         std::stoll(part[7]));
    }
    EXPECT_GE(stamps[0], before - 1000);
    EXPECT_LE(stamps[0], after + 1000);
    EXPECT_EQ(stamps[1] - stamps[0], 60000);
    EXPECT_EQ(stamps[2] - stamps[1], 60000);
}

} // namespace
