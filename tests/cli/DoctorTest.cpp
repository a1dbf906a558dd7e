// doctor on fixture trees (sysfs, /dev, /proc and the rule folders under
// one root), in English and Danish, as text and JSON, and on the simulated
// bus.
#include "tests/cli/CliFixture.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "common/Unprivileged.h"
#include "tests/usb/SysfsFixture.h"
#include "usb/HidDoctor.h"

namespace {

// The length is spelled out because the bytes contain zeros: from a plain pointer the string would
// end before the second byte and hold one byte instead of 27. The tests below expect doctor to
// read this one as unnumbered, 64 bytes each way, the layout it calls expected.
const std::string SensorDescriptor = std::string("\x06\x00\xFF\x09\x01\xA1\x01\x15\x00\x26\xFF\x00\x75\x08\x95\x40"
                                                 "\x09\x01\x81\x02\x95\x40\x09\x01\x91\x02\xC0",
                                                 27);
// Same 64-byte sizes, but with report ID 1 in both directions; that difference alone makes doctor
// refuse the sensor in the "numbered reports" case. The length must be kept equal to the bytes
// when they are edited, since a larger one would read past the literal.
const std::string NumberedDescriptor = std::string("\xA1\x01\x85\x01\x75\x08\x95\x40\x81\x02\x91\x02\xC0", 13);

// Adds to CliTest the means to give doctor a made-up machine. A test fills a SysfsFixture,
// declares a Rooted for it, and then calls Run, which executes the tool in this process and so
// sees the environment variable that Rooted sets.
class DoctorTest : public CliTest {
protected:
    // Points doctor at `tree` for the life of the object.
    class Rooted {
    public:
        // Declare it after the tree, so that it is destroyed first and the variable is gone before
        // the tree is. Two must not be alive together: the destructor clears the variable and does
        // not bring back an earlier value, so the first to end would unroot the other.
        explicit Rooted(const SysfsFixture& tree) { ::setenv("HXR_DOCTOR_ROOT", tree.Root().c_str(), 1); }
        ~Rooted() { ::unsetenv("HXR_DOCTOR_ROOT"); }
    };

    // `n` is the node's number, so 0 is the node doctor names hidraw0. Vendor, product and
    // interface are set here; the name strings and the serial are left to AddUsb's defaults, which
    // the expected outputs below spell out.
    static void AddSensor(SysfsFixture& tree, int n, const std::string& descriptor = SensorDescriptor)
    {
        tree.AddUsb(n, HxrVendorId, SensorProductId);
        // Without this step doctor prints "-" for the interface, as it does for the keyboard,
        // which is never given a number.
        tree.SetInterfaceNumber(n, 0);
        tree.SetReportDescriptor(n, descriptor);
    }

    // `under` is appended straight to the root, so it must begin with a slash. The returned path
    // is the one doctor is expected to print, which lets a test compare the two without building
    // it again.
    static std::string InstallRule(const SysfsFixture& tree, const std::string& under = "/usr/lib/udev/rules.d")
    {
        const std::string folder = tree.Root() + under;
        // Creates the missing parent folders as well, and does not fail when the folder is already
        // there.
        std::filesystem::create_directories(folder);
        SysfsFixture::Put(folder + "/" + UdevRuleName, "SUBSYSTEM==\"hidraw\"\n");
        return folder + "/" + UdevRuleName;
    }

    // A keyboard beside the sensor, and a node whose sysfs files are junk.
    static void AddOthers(SysfsFixture& tree)
    {
        // The empty third string is the serial, which doctor must show as "-" in text and as null
        // in JSON. No report descriptor is set either, so the keyboard's reports count as missing
        // rather than malformed.
        tree.AddUsb(1, 0x046D, 0xC31C, {"Logitech\n", "USB Keyboard\n", std::nullopt});
        // The value after HID_ID= is not hexadecimal, so bus, vendor and product must all come out
        // as unknown, not as zero or as leftovers from another node.
        tree.AddBare(2, std::string("HID_ID=\xFF\xFE:zz\n"));
        tree.SetReportDescriptor(2, std::string(300, '\xFF'));
    }
};

// The two foreign nodes stand beside a good sensor on purpose: neither may change the exit code,
// write to standard error or bring out advice.
TEST_F(DoctorTest, AReadySensorInEnglishAndDanish)
{
    SysfsFixture tree;
    AddSensor(tree, 0);
    AddOthers(tree);
    const std::string rule = InstallRule(tree);
    Rooted rooted(tree);

    CliRun english = Run({"doctor"});
    EXPECT_EQ(english.code, CliDone) << english.err;
    EXPECT_EQ(english.err, "");
    // One unbroken string from the sensor's path to the keyboard's: it fixes the order of the
    // fields, allows no extra line in the block, and shows that node 1 follows node 0.
    EXPECT_TRUE(Has(english.out, tree.DevPath(0) +
                                     "\n"
                                     "  bus:          USB\n"
                                     "  ID:           1781:0c53\n"
                                     "  manufacturer: Brimvale\n"
                                     "  product:      HXR820B\n"
                                     "  serial:       A0001\n"
                                     "  interface:    0\n"
                                     "  matches:      sensor\n"
                                     "  access:       read and write\n"
                                     "  in use by:    nobody\n"
                                     "  reports:      unnumbered, input 64 bytes, output 64 bytes (as expected)\n"
                                     "  usable:       yes\n\n" +
                                     tree.DevPath(1) + "\n"))
        << english.out;
    EXPECT_TRUE(
        Has(english.out, "  serial:       -\n  interface:    -\n  matches:      neither sensor nor bootloader\n"))
        << english.out;
    // Junk in sysfs is said to be so, and nothing is guessed from it.
    EXPECT_TRUE(Has(english.out, tree.DevPath(2) + "\n  bus:          unknown\n  ID:           unknown\n"))
        << english.out;
    EXPECT_TRUE(Has(english.out, "  reports:      cannot be read (malformed)\n")) << english.out;
    // The group line is checked only up to its label, because what follows depends on whether the
    // machine running the test has the group and who is in it.
    EXPECT_TRUE(Has(english.out, "\nudev rule:     " + rule + "\ngroup plugdev: ")) << english.out;
    EXPECT_TRUE(Has(english.out, "The device lock is advisory: another program (a browser's WebHID, a hidapi tool)"))
        << english.out;
    EXPECT_FALSE(Has(english.out, "Advice:")) << english.out;

    CliRun danish = Run({"--lang", "da", "doctor"});
    EXPECT_EQ(danish.code, CliDone) << danish.err;
    EXPECT_TRUE(Has(danish.out, "  passer til:  sensor\n"
                                "  adgang:      l\xC3\xA6se og skrive\n"
                                "  i brug af:   ingen\n"
                                "  rapporter:   unummererede, input 64 byte, output 64 byte (som forventet)\n"
                                "  brugbar:     ja\n"))
        << danish.out;
    EXPECT_TRUE(Has(danish.out, "\nudev-regel:     " + rule + "\ngruppe plugdev: ")) << danish.out;
    EXPECT_TRUE(Has(danish.out, "Enhedsl\xC3\xA5sen er kun vejledende")) << danish.out;
}

// Each case breaks one thing and names the advice it must lead to. The exit code and the error
// line are the same throughout, even where a sensor's node is present but cannot be used.
TEST_F(DoctorTest, NoUsableSensorExitsThreeWithAdvice)
{
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas cannot capture anything; what they need must
        // come from the tree they are handed.
        void (*setUp)(SysfsFixture& tree);
        // Whether the rule is put in the tree. With it absent, the advice gains the two steps of
        // installing the rule and reloading udev.
        bool rule;
        // The placeholder is needed because the tree, and with it the path, does not exist until
        // the loop below makes one for the case.
        std::vector<std::string> english; // advice lines ("%P": the sensor's path)
        std::vector<std::string> danish;
    } cases[] = {
        {"nothing attached",
         [](SysfsFixture& tree) { AddOthers(tree); },
         false,
         {"No sensor or bootloader is attached: plug the sensor in with a data cable and run doctor again",
          "Install the udev rule: the hxr820b package, or sudo cp packaging/70-hxr820b.rules /etc/udev/rules.d/",
          "Reload udev and replug the sensor: sudo udevadm control --reload && sudo udevadm trigger"},
         {"Ingen sensor eller bootloader er tilsluttet: s\xC3\xA6t sensoren i med et datakabel, og k\xC3\xB8r doctor "
          "igen",
          "Install\xC3\xA9r udev-reglen: pakken hxr820b, eller sudo cp packaging/70-hxr820b.rules /etc/udev/rules.d/",
          "Genindl\xC3\xA6s udev, og s\xC3\xA6t sensoren i igen: sudo udevadm control --reload && sudo udevadm "
          "trigger"}},
        {"no node made",
         [](SysfsFixture& tree) {
             AddSensor(tree, 0);
             // Only the /dev node goes; the sysfs entry stays. Doctor still knows of the sensor,
             // and since the rule is installed the one step left to advise is a reload.
             std::filesystem::remove(tree.DevPath(0));
         },
         true,
         {"Reload udev and replug the sensor: sudo udevadm control --reload && sudo udevadm trigger"},
         {"Genindl\xC3\xA6s udev, og s\xC3\xA6t sensoren i igen: sudo udevadm control --reload && sudo udevadm "
          "trigger"}},
        {"locked by another program",
         [](SysfsFixture& tree) {
             AddSensor(tree, 0);
             // The lock table names a file by device and inode, not by path, so the entry must
             // carry the numbers of the real file in the tree or doctor could not tie the lock to
             // this node.
             struct stat status = {};
             ::stat(tree.DevPath(0).c_str(), &status);
             char id[64];
             // Device numbers are hexadecimal with at least two digits and the inode is decimal,
             // as in /proc/locks: device 8, 1 and inode 1234 give "08:01:1234". Even the widest
             // values take under 40 characters, so the buffer is large enough.
             std::snprintf(id, sizeof id, "%02x:%02x:%llu", ::major(status.st_dev), ::minor(status.st_dev),
                           static_cast<unsigned long long>(status.st_ino));
             // The lock line holds only a number. Process 77 must exist in the tree for the advice
             // to call it hidtool, so the pid here and in the next line must stay the same.
             tree.AddProcess(77, "hidtool");
             tree.SetLocks(std::string("1: FLOCK  ADVISORY  WRITE 77 ") + id + " 0 EOF\n");
         },
         true,
         {"Close hidtool (pid 77): it holds the lock on %P"},
         {"Luk hidtool (pid 77): det holder l\xC3\xA5sen p\xC3\xA5 %P"}},
        {"numbered reports",
         [](SysfsFixture& tree) { AddSensor(tree, 0, NumberedDescriptor); },
         true,
         {"%P has another report layout than this tool expects (unnumbered, 64 bytes each way): numbered, input 64 "
          "bytes (ID 1), output 64 bytes (ID 1)"},
         {"%P har et andet rapportformat, end dette v\xC3\xA6rkt\xC3\xB8j forventer (unummererede, 64 byte hver vej): "
          "nummererede, input 64 byte (ID 1), output 64 byte (ID 1)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SysfsFixture tree;
        c.setUp(tree);
        if (c.rule) InstallRule(tree);
        Rooted rooted(tree);
        // Builds the advice block as doctor prints it, one "- " line for each entry. It captures
        // this pass's tree, whose path fills the placeholder.
        auto lines = [&](const std::vector<std::string>& advice) {
            std::string text;
            for (std::string line : advice) {
                // `line` is a copy, so the table keeps its placeholder. The 2 is the length of
                // "%P", and only the first one in a line is replaced.
                if (std::size_t at = line.find("%P"); at != std::string::npos) line.replace(at, 2, tree.DevPath(0));
                text += "- " + line + "\n";
            }
            return text;
        };
        CliRun english = Run({"doctor"});
        EXPECT_EQ(english.code, CliNotFound);
        EXPECT_EQ(english.err, "hxr820b: No sensor or bootloader found\n");
        EXPECT_TRUE(Has(english.out, "\nAdvice:\n" + lines(c.english))) << english.out;
        // Here the language follows the command and uses the "=" form; the test above puts it
        // first as two words. Both spellings and both positions have to work.
        CliRun danish = Run({"doctor", "--lang=da"});
        EXPECT_EQ(danish.code, CliNotFound);
        EXPECT_EQ(danish.err, "hxr820b: Ingen sensor eller bootloader fundet\n");
        // The literal is split after \xA5 because a hexadecimal escape takes as many digits as
        // follow: "\xA5d" would be read as one escape, not as the byte and the letter d. The same
        // split is needed wherever a, b, c, d, e or f comes next.
        EXPECT_TRUE(Has(danish.out, "\nR\xC3\xA5"
                                    "d:\n" +
                                        lines(c.danish)))
            << danish.out;
    }
}

// Covers the three kinds of node, then takes the sensor's node away and reads the same tree again
// to see the failing report.
TEST_F(DoctorTest, JsonIsOneObjectWithEveryField)
{
    SysfsFixture tree;
    AddSensor(tree, 0);
    AddOthers(tree);
    const std::string rule = InstallRule(tree);
    // This process has the node open but holds no lock on it. That must not make the sensor
    // unusable: the run still succeeds, the holder is listed as open and not locked, and one piece
    // of advice names it.
    tree.AddProcess(4242, "firefox", {tree.DevPath(0)});
    Rooted rooted(tree);

    CliRun run = Run({"doctor", "--json"});
    EXPECT_EQ(run.code, CliDone) << run.err;
    // The object must stay on one line, since Json parses a single line of the output.
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
    QJsonObject json = Json(run.out);
    EXPECT_FALSE(json["simulated"].toBool());
    EXPECT_TRUE(json["found"].toBool());
    EXPECT_FALSE(json.contains("error"));
    QJsonArray nodes = json["nodes"].toArray();
    ASSERT_EQ(nodes.size(), 3);
    QJsonObject sensor = nodes[0].toObject();
    EXPECT_EQ(sensor["path"].toString().toStdString(), tree.DevPath(0));
    EXPECT_EQ(sensor["name"].toString(), "hidraw0");
    EXPECT_EQ(sensor["bus"].toString(), "usb");
    EXPECT_EQ(sensor["vendorId"].toString(), "1781");
    EXPECT_EQ(sensor["productId"].toString(), "0c53");
    EXPECT_EQ(sensor["manufacturer"].toString(), "Brimvale");
    EXPECT_EQ(sensor["product"].toString(), "HXR820B");
    EXPECT_EQ(sensor["serial"].toString(), "A0001");
    // The default of -1 tells a real interface 0 from a field that is absent or not a number,
    // which would otherwise also read as 0.
    EXPECT_EQ(sensor["interface"].toInt(-1), 0);
    EXPECT_EQ(sensor["matches"].toString(), "sensor");
    EXPECT_EQ(sensor["access"].toString(), "granted");
    EXPECT_TRUE(sensor["usable"].toBool());
    QJsonArray holders = sensor["holders"].toArray();
    ASSERT_EQ(holders.size(), 1);
    EXPECT_EQ(holders[0].toObject()["pid"].toInt(), 4242);
    EXPECT_EQ(holders[0].toObject()["comm"].toString(), "firefox");
    EXPECT_TRUE(holders[0].toObject()["open"].toBool());
    EXPECT_FALSE(holders[0].toObject()["locked"].toBool());
    QJsonObject reports = sensor["reports"].toObject();
    EXPECT_TRUE(reports["readable"].toBool());
    EXPECT_FALSE(reports["numbered"].toBool());
    EXPECT_TRUE(reports["expected"].toBool());
    EXPECT_EQ(reports["input"].toArray()[0].toObject()["bytes"].toInt(), 64);
    EXPECT_EQ(reports["output"].toArray()[0].toObject()["id"].toInt(-1), 0);

    QJsonObject keyboard = nodes[1].toObject();
    EXPECT_TRUE(keyboard["matches"].isNull());
    EXPECT_TRUE(keyboard["serial"].isNull());
    EXPECT_TRUE(keyboard["interface"].isNull());
    EXPECT_EQ(keyboard["reports"].toObject()["problem"].toString(), "missing");
    QJsonObject junk = nodes[2].toObject();
    EXPECT_TRUE(junk["vendorId"].isNull());
    EXPECT_EQ(junk["reports"].toObject()["problem"].toString(), "malformed");

    EXPECT_TRUE(json["rule"].toObject()["installed"].toBool());
    EXPECT_EQ(json["rule"].toObject()["path"].toString().toStdString(), rule);
    QStringList folders;
    for (const QJsonValue folder : json["rule"].toObject()["folders"].toArray()) folders << folder.toString();
    const QString root = QString::fromStdString(tree.Root());
    EXPECT_EQ(folders,
              QStringList({root + "/etc/udev/rules.d", root + "/run/udev/rules.d", root + "/usr/local/lib/udev/rules.d",
                           root + "/usr/lib/udev/rules.d", root + "/lib/udev/rules.d"}));
    // Installed and applied are separate answers. The rule's file is in the tree, but this node
    // was not given the owner, group and mode that the plugdev test below sets. The default of
    // true makes an absent field fail.
    EXPECT_FALSE(sensor["ruleApplied"].toBool(true));
    EXPECT_EQ(json["group"].toObject()["name"].toString(), "plugdev");
    EXPECT_FALSE(json["group"].toObject()["state"].toString().isEmpty());
    QJsonArray advice = json["advice"].toArray();
    ASSERT_EQ(advice.size(), 1);
    EXPECT_EQ(advice[0].toString().toStdString(), "Close firefox (pid 4242): it has " + tree.DevPath(0) + " open");

    // Nothing found: the report carries the error's members too.
    std::filesystem::remove(tree.DevPath(0));
    // The sysfs entry is still there, so the node stays in the list with access "missing". The
    // "error" member remains English whatever the language, for programs to match on, while
    // "message" follows --lang.
    CliRun missing = Run({"--json", "--lang", "da", "doctor"});
    EXPECT_EQ(missing.code, CliNotFound);
    QJsonObject none = Json(missing.out);
    EXPECT_FALSE(none["found"].toBool());
    EXPECT_EQ(none["exit"].toInt(), CliNotFound);
    EXPECT_EQ(none["error"].toString(), "No sensor or bootloader found");
    EXPECT_EQ(none["message"].toString(), QString::fromUtf8("Ingen sensor eller bootloader fundet"));
    EXPECT_EQ(none["nodes"].toArray()[0].toObject()["access"].toString(), "missing");
    EXPECT_TRUE(none["advice"].toArray()[0].toString().startsWith(QString::fromUtf8("Genindl\xC3\xA6s udev")));
}

// Wherever udev reads the rule from, doctor finds it; where it is not, the
// folders it looked in are udev's.
TEST_F(DoctorTest, TheRuleInEachFolderUdevReads)
{
    // A new tree for each folder, so the rule is in one place at a time and the printed path
    // proves which folder it was found in.
    for (const char* folder :
         {"/etc/udev/rules.d", "/run/udev/rules.d", "/usr/local/lib/udev/rules.d", "/usr/lib/udev/rules.d"}) {
        SCOPED_TRACE(folder);
        SysfsFixture tree;
        AddSensor(tree, 0);
        const std::string rule = InstallRule(tree, folder);
        Rooted rooted(tree);
        CliRun run = Run({"doctor"});
        EXPECT_EQ(run.code, CliDone) << run.err;
        EXPECT_TRUE(Has(run.out, "\nudev rule:     " + rule + "\n")) << run.out;
        EXPECT_FALSE(Has(run.out, "Advice:")) << run.out;
    }
    SysfsFixture tree;
    AddSensor(tree, 0);
    Rooted rooted(tree);
    const std::string& r = tree.Root();
    CliRun run = Run({"doctor"});
    // With no rule anywhere, the folders must be listed in this order, the same one the JSON test
    // expects.
    EXPECT_TRUE(Has(run.out, "\nudev rule:     not installed (looked in " + r + "/etc/udev/rules.d, " + r +
                                 "/run/udev/rules.d, " + r + "/usr/local/lib/udev/rules.d, " + r +
                                 "/usr/lib/udev/rules.d, " + r + "/lib/udev/rules.d)\n"))
        << run.out;
}

// The package's rule as udevd applies it (crw-rw---- root plugdev), for a
// user outside plugdev: the advice is the group or the seat, not a reload,
// and the last line names the unit that was found.
TEST_F(DoctorTest, TheRuleAppliedForAUserOutsidePlugdev)
{
    // The group must exist on the machine itself, as its real number is needed to give the node
    // away below.
    const group* plugdev = ::getgrnam("plugdev");
    if (!plugdev) GTEST_SKIP() << "no group plugdev";
    if (::geteuid() != 0) GTEST_SKIP() << "only root makes a node of a group the test's user is not in";
    SysfsFixture tree;
    AddSensor(tree, 0);
    InstallRule(tree);
    ::chmod(tree.Root().c_str(), 0755);
    // Root as owner, plugdev as group and nothing for others: a user who is neither is refused,
    // which is the state under test. Both calls are asserted, since a node left open to the user
    // would test something else.
    ASSERT_EQ(::chown(tree.DevPath(0).c_str(), 0, plugdev->gr_gid), 0);
    ASSERT_EQ(::chmod(tree.DevPath(0).c_str(), 0660), 0);
    // Set before the child starts, so the child's runs find the variable in the environment they
    // inherit.
    Rooted rooted(tree);

    // The runs' output, from the unprivileged child.
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    // The tool runs in the child because root could open the node whatever its mode. What the
    // child stores in memory does not reach this process, so the results come back through the
    // pipe and a status.
    const ChildRun child = RunUnprivileged([&] {
        ::close(pipe[0]);
        std::string all;
        // The order fixes the indexes used below: 0 is English, 1 Danish, 2 JSON. The first entry
        // spells out its type, from which the list's type is deduced.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"doctor"}, {"--lang", "da", "doctor"}, {"doctor", "--json"}}) {
            const CliRun run = Run(args);
            // Each run is closed by a zero character, which its text does not contain. It is added
            // as a character, since the string literal "\0" would add nothing.
            all += std::to_string(run.code) + "\n" + run.err + run.out + '\0';
        }
        // The pipe is read only after the child has finished, so the three runs together must fit
        // in the pipe's buffer, or the write would wait for a reader that never comes. A short
        // write gives status 1.
        const bool written = ::write(pipe[1], all.data(), all.size()) == static_cast<ssize_t>(all.size());
        return written ? 0 : 1;
    });
    ::close(pipe[1]);
    std::string all;
    char buffer[4096];
    // Reading ends when no write end is left open, which is why this process closes its own copy
    // first; otherwise the loop would wait for ever.
    for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;) all.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe[0]);
    // Checked after the pipe is closed, and before the status, which means nothing if the child
    // could not change user.
    if (child.skipped) GTEST_SKIP() << child.reason;
    ASSERT_EQ(child.status, 0);
    std::vector<std::string> runs;
    // Cuts at each zero: for "ab\0cd\0" the zeros are at 2 and 5, giving "ab" from 0 and "cd" from
    // 3; the search from 6 finds none and the loop ends. Text after the last zero would be
    // dropped.
    for (std::size_t start = 0, end; (end = all.find('\0', start)) != std::string::npos; start = end + 1)
        runs.push_back(all.substr(start, end - start));
    ASSERT_EQ(runs.size(), 3u);

    const passwd* account = ::getpwuid(UnprivilegedUid());
    // A user number without an account has no name, so the number stands in for it; the advice is
    // expected to do the same.
    const std::string user = account ? account->pw_name : std::to_string(UnprivilegedUid()), path = tree.DevPath(0);
    // Takes the first two lines, the exit code and the error. In "3\nmsg\nrest" the inner search
    // finds 1, the outer one starting at 2 finds 5, and the first 6 characters are kept.
    EXPECT_EQ(runs[0].substr(0, runs[0].find('\n', runs[0].find('\n') + 1) + 1),
              "3\nhxr820b: A sensor was found at " + path + ", but this user may not open it\n");
    EXPECT_TRUE(Has(runs[0], "  access:       not for this user\n")) << runs[0];
    EXPECT_TRUE(Has(runs[0], "\nAdvice:\n"
                             "- Run the tool in a session at the machine (not over SSH or from a service): the rule's "
                             "uaccess gives the user at the machine access\n"
                             "- Or add " +
                                 user + " to the group plugdev (access also without a local session): sudo adduser " +
                                 user + " plugdev, then log in again\n"))
        << runs[0];
    // The node already has the rule's group and mode, so a reload would change nothing for this
    // user.
    EXPECT_FALSE(Has(runs[0], "Reload udev")) << runs[0];

    EXPECT_EQ(runs[1].substr(0, runs[1].find('\n', runs[1].find('\n') + 1) + 1),
              "3\nhxr820b: En sensor er fundet p\xC3\xA5 " + path +
                  ", men denne bruger m\xC3\xA5 ikke \xC3\xA5"
                  "bne den\n");
    EXPECT_TRUE(
        Has(runs[1], "\nR\xC3\xA5"
                     "d:\n"
                     "- K\xC3\xB8r v\xC3\xA6rkt\xC3\xB8jet i en session ved maskinen (ikke over SSH eller fra en "
                     "tjeneste): reglens uaccess giver brugeren ved maskinen adgang\n"
                     "- Eller meld " +
                         user + " ind i gruppen plugdev (adgang ogs\xC3\xA5 uden lokal session): sudo adduser " + user +
                         " plugdev, og log ind igen\n"))
        << runs[1];

    // The exit code stands before the report in the child's text, so parsing starts at the first
    // brace.
    const std::string json = runs[2].substr(runs[2].find('{'));
    QJsonObject report = Json(json.substr(0, json.find('\n') + 1));
    EXPECT_EQ(report["error"].toString().toStdString(),
              "A sensor was found at " + path + ", but this user may not open it");
    EXPECT_EQ(report["exit"].toInt(), CliNotFound);
    // True here with the same rule file as in the JSON test, where it was false: the node's owner,
    // group and mode make the difference.
    EXPECT_TRUE(report["nodes"].toArray()[0].toObject()["ruleApplied"].toBool());
    EXPECT_EQ(report["advice"].toArray().size(), 2);
}

TEST_F(DoctorTest, NoHidrawAtAll)
{
    SysfsFixture tree;
    // Removes the whole class folder rather than emptying it, so that doctor meets a folder it
    // cannot read, which it must report apart from a folder without nodes.
    std::filesystem::remove_all(tree.Sysfs() + "/class");
    Rooted rooted(tree);
    CliRun run = Run({"doctor"});
    EXPECT_EQ(run.code, CliNotFound);
    EXPECT_TRUE(
        Has(run.out, tree.Sysfs() + "/class/hidraw cannot be read: no hidraw nodes (is the hidraw driver loaded?)\n"))
        << run.out;
}

// No tree is set up, and the output is compared whole, so a line about a real device, a rule or
// advice would fail the test.
TEST_F(DoctorTest, SimulatedBus)
{
    // A bootloader alone counts as found. An empty list after "=" gives a bus with nothing on it,
    // which leaves just the heading and the not-found code.
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* out;
    } cases[] = {
        {{"--simulate", "doctor"},
         CliDone,
         "Simulated bus in use (--simulate): the system's devices were not looked at.\n"
         "sim:hidraw0  sensor  HXR820B  SIM0001  usable\n"},
        {{"--simulate=bootloader", "--lang", "da", "doctor"},
         CliDone,
         "Simuleret bus i brug (--simulate): systemets enheder er ikke unders\xC3\xB8gt.\n"
         "sim:hidraw0  bootloader  HXR820B Bootloader  SIM0001  brugbar\n"},
        {{"--simulate=", "doctor"},
         CliNotFound,
         "Simulated bus in use (--simulate): the system's devices were not looked at.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        CliRun run = Run(c.args);
        EXPECT_EQ(run.code, c.code) << run.err;
        EXPECT_EQ(run.out, c.out);
    }
    QJsonObject json = Json(Run({"--simulate=sensor,bootloader", "--json", "doctor"}).out);
    EXPECT_TRUE(json["simulated"].toBool());
    EXPECT_TRUE(json["found"].toBool());
    QJsonArray nodes = json["nodes"].toArray();
    ASSERT_EQ(nodes.size(), 2);
    EXPECT_EQ(nodes[1].toObject()["matches"].toString(), "bootloader");
    // Serials follow the place in the list, not the kind of unit: a bootloader alone is SIM0001 in
    // the table above, and here, second, it is SIM0002.
    EXPECT_EQ(nodes[1].toObject()["serial"].toString(), "SIM0002");
    EXPECT_TRUE(nodes[0].toObject()["usable"].toBool());
}

TEST_F(DoctorTest, HelpAndUsage)
{
    EXPECT_TRUE(Has(Run({"--help"}).out, "  doctor               why no sensor is found"));
    EXPECT_TRUE(Has(Run({"doctor", "--help"}).out, "Usage: hxr820b doctor\n"));
    // A surplus word is refused with the command's name and a pointer to its own help; an option
    // doctor does not know ends with the same usage code.
    CliRun extra = Run({"doctor", "now"});
    EXPECT_EQ(extra.code, CliUsage);
    EXPECT_EQ(extra.err, "hxr820b doctor: unexpected now\nTry 'hxr820b doctor --help'.\n");
    EXPECT_EQ(Run({"doctor", "--all"}).code, CliUsage);
}

} // namespace
