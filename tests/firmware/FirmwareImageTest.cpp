/*
 * Checks how firmware images are built and read back, first through the library calls and then
 * through hxr820b-mkimage, run as a program. The library tests make images in memory and compare
 * them with offsets and CRCs worked out here. The program tests go through Run, which starts the
 * tool, waits for it and collects its exit code and both output streams by way of files in the
 * test's temporary folder. They then look at the bytes written, the messages and what the folder
 * holds, with the library's own image as the yardstick.
 */
#include "firmware/FirmwareImage.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "common/PrivateDevices.h"
#include "common/TempDir.h"
#include "common/Unprivileged.h"
#include "support/Crc32.h"
#include "support/Version.h"

// POSIX leaves this declaration to the program. Run hands the list on, so the tool gets the test's
// environment.
extern char** environ;

namespace {

// The ending NUL is not counted. This works only while both names are character arrays; for a
// pointer, sizeof would give the pointer's own size.
constexpr std::size_t GuidSize = sizeof ProductGuid - 1;
constexpr std::size_t TagSize = sizeof FirmwareVersionTag - 1;

std::vector<std::uint8_t> Bytes(const std::string& text)
{
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// Puts the last four bytes together, low byte first, without the helpers under test. The top byte
// is cast before its shift, as 0x80 or more moved up 24 places does not fit an int. The image must
// have at least four bytes.
std::uint32_t StoredCrc(const std::vector<std::uint8_t>& image)
{
    const std::uint8_t* p = image.data() + image.size() - 4;
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

TEST(FirmwareImageTest, ImageHoldsPayloadGuidVersionFillAndCrc)
{
    const std::vector<std::uint8_t> payload = MadeUpFirmwarePayload(1000, 7);
    const std::string version = "2.05 01.12.2026";
    std::vector<std::uint8_t> image = MakeFirmwareImage(payload, version);
    ASSERT_EQ(image.size(), 28672u);

    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), image.begin()));
    // The trailer follows the payload directly: 36 bytes of GUID, 11 of tag, 15 of version text
    // and a NUL, 63 in all. The fill therefore runs from 1063 up to 28668, where the four bytes of
    // the CRC begin.
    std::string trailer(image.begin() + 1000, image.begin() + 1000 + GuidSize + TagSize + version.size() + 1);
    EXPECT_EQ(trailer, std::string(ProductGuid) + "HXR820B-FW:" + version + std::string(1, '\0'));
    std::size_t fillStart = 1000 + trailer.size();
    EXPECT_TRUE(std::all_of(image.begin() + static_cast<std::ptrdiff_t>(fillStart), image.end() - 4,
                            [](std::uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(StoredCrc(image), Crc32(0, image.data(), 28668));
    EXPECT_TRUE(FirmwareImageValid(image));
    EXPECT_EQ(ImageVersionText(image), version);
}

TEST(FirmwareImageTest, VersionTextsRoundTrip)
{
    const std::string texts[] = {"", "2.04 12.11.2026", std::string(40, 'v'), "with blanks and: colons"};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        std::vector<std::uint8_t> image = MakeFirmwareImage(MadeUpFirmwarePayload(), text);
        ASSERT_EQ(image.size(), FirmwareImageSize);
        EXPECT_EQ(ImageVersionText(image), text);
        EXPECT_TRUE(FirmwareImageValid(image));
    }
}

TEST(FirmwareImageTest, RefusesWhatDoesNotFit)
{
    const std::string version = "1.0";
    // The CRC starts at 28668, and GUID, tag, text and the text's NUL must fit before it. For
    // "1.0" that leaves 28668 - 36 - 11 - 3 - 1 = 28617 bytes, at which the image has no fill at
    // all.
    const std::size_t room = 28668 - GuidSize - TagSize - version.size() - 1;
    EXPECT_EQ(FirmwarePayloadRoom(version), room);
    struct Case {
        const char* name;
        std::size_t payloadSize;
        std::string version;
        bool made;
    } cases[] = {
        {"empty payload", 0, version, true},
        {"payload that just fits", room, version, true},
        {"payload one byte too large", room + 1, version, false},
        {"payload of a whole image", FirmwareImageSize, version, false},
        {"version text of 41 characters", 10, std::string(41, 'v'), false},
        {"version text with a NUL", 10, std::string("1.0\0x", 5), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A refusal shows as an empty image. A text with a NUL inside is refused too: read back,
        // it would end at that NUL, so "1.0", NUL, "x" would come out as "1.0".
        std::vector<std::uint8_t> image = MakeFirmwareImage(std::vector<std::uint8_t>(c.payloadSize, 0x5A), c.version);
        if (c.made) {
            ASSERT_EQ(image.size(), FirmwareImageSize);
            EXPECT_TRUE(FirmwareImageValid(image));
            EXPECT_EQ(ImageVersionText(image), c.version);
        } else {
            EXPECT_TRUE(image.empty());
        }
    }
}

TEST(FirmwareImageTest, VersionTextIsFoundAfterTheFirstTag)
{
    // Texts with a NUL inside are built with an explicit length, which must change with them: 2
    // dots, 11 bytes of tag, "3.1 x", NUL and "rest" are 23. The inputs are far from image size,
    // so the lookup must work without a valid image.
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"no tag", "abc 2.05 def", ""},
        {"tag cut short", "xxHXR820B-FW", ""},
        {"text up to its NUL", std::string("..HXR820B-FW:3.1 x\0rest", 23), "3.1 x"},
        {"the first of two tags", std::string("HXR820B-FW:one\0HXR820B-FW:two\0", 30), "one"},
        {"no NUL before the end", "HXR820B-FW:tail", "tail"},
        {"at most 40 bytes", "HXR820B-FW:" + std::string(50, 'z'), std::string(40, 'z')},
        {"empty text", std::string("HXR820B-FW:\0", 12), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ImageVersionText(Bytes(c.bytes)), c.text);
    }
}

TEST(FirmwareImageTest, ValidityNeedsTheSizeAndAMatchingCrc)
{
    std::vector<std::uint8_t> image = MakeFirmwareImage(MadeUpFirmwarePayload(), "1.0");
    ASSERT_TRUE(FirmwareImageValid(image));

    // Each copy departs from the good image in one way: a payload bit, a bit in the last CRC byte,
    // one byte more, one byte less.
    std::vector<std::uint8_t> flipped = image;
    flipped[100] ^= 0x01;
    std::vector<std::uint8_t> crcFlipped = image;
    crcFlipped[28671] ^= 0x80;
    std::vector<std::uint8_t> longer = image;
    longer.push_back(0xFF);
    std::vector<std::uint8_t> shorter(image.begin(), image.end() - 1);
    // An image of one repeated value has a stored CRC as well, here 0xFFFFFFFF and 0 below.
    // Neither matches the CRC of the bytes before it, so both images are refused.
    std::vector<std::uint8_t> erased(FirmwareImageSize, 0xFF);
    std::vector<std::uint8_t> zeros(FirmwareImageSize, 0);

    EXPECT_FALSE(FirmwareImageValid(flipped));
    EXPECT_FALSE(FirmwareImageValid(crcFlipped));
    EXPECT_FALSE(FirmwareImageValid(longer));
    EXPECT_FALSE(FirmwareImageValid(shorter));
    EXPECT_FALSE(FirmwareImageValid(erased));
    EXPECT_FALSE(FirmwareImageValid(zeros));
    EXPECT_EQ(FirmwareImageCrc(zeros), 0xC3BAAFDBu); // the CRC of 28668 zero bytes
    EXPECT_EQ(StoredFirmwareCrc(erased), 0xFFFFFFFFu);
}

TEST(FirmwareImageTest, MadeUpPayloadsAreRepeatableAndVaried)
{
    EXPECT_EQ(MadeUpFirmwarePayload(), MadeUpFirmwarePayload());
    EXPECT_EQ(MadeUpFirmwarePayload().size(), 4096u);
    EXPECT_NE(MadeUpFirmwarePayload(64, 1), MadeUpFirmwarePayload(64, 2));
    std::vector<std::uint8_t> payload = MadeUpFirmwarePayload(4096, 0); // a zero seed still varies
    std::sort(payload.begin(), payload.end());
    // Sorting brings equal bytes together, which unique needs to drop them. What is left counts
    // the distinct values: more than 200 of the 256 possible.
    EXPECT_GT(std::unique(payload.begin(), payload.end()) - payload.begin(), 200);
}

// hxr820b-mkimage, run as a program from the folder of this test binary.
class MkImageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::error_code error;
        std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
        tool_ = (self.parent_path() / "hxr820b-mkimage").string();
        // If the link could not be read, the path has no folder and would name a tool in the
        // working directory, so the error is asked about first. A tool that is not there skips the
        // test instead of failing it.
        if (error || ::access(tool_.c_str(), X_OK) != 0) GTEST_SKIP() << "hxr820b-mkimage is not built";
        // With an empty folder path the captured output would go to the root, as /stderr.txt.
        ASSERT_FALSE(dir_.Path().empty());
    }

    // The exit code is -1 when the tool could not be started or was ended by a signal.
    struct Outcome {
        int exitCode;
        std::string errors;
        std::string output; // standard output
    };
    Outcome Run(std::vector<std::string> args)
    {
        args.insert(args.begin(), tool_);
        std::vector<char*> argv;
        argv.reserve(args.size() + 1);
        // The pointers lead into the strings of args, so args must not change from here until the
        // tool has been started. The list has to end in a null pointer.
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        std::string errorsPath = dir_.Path() + "/stderr.txt";
        std::string outputPath = dir_.Path() + "/stdout.txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Descriptors 1 and 2 are opened in the child only. Since they are files and not pipes,
        // the tool cannot block on output that nobody reads yet, and O_TRUNC removes what an
        // earlier Run left.
        posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = 0;
        int spawned = posix_spawn(&pid, tool_.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            ADD_FAILURE() << "cannot run " << tool_;
            return {-1, {}, {}};
        }
        // The files are read only after the tool has ended, when its output is complete.
        int status = 0;
        ::waitpid(pid, &status, 0);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Read(errorsPath), Read(outputPath)};
    }
    static std::string Read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The files in `folder` (the test's own by default) apart from the
    // captured output.
    std::vector<std::string> Files(const std::string& folder = {})
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder.empty() ? dir_.Path() : folder)) {
            std::string name = entry.path().filename().string();
            if (name != "stderr.txt" && name != "stdout.txt") names.push_back(name);
        }
        // A directory is listed in no set order, so the names are sorted; expected lists must be
        // in sorted order too.
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir dir_;
    std::string tool_;
};

TEST_F(MkImageTest, MakesValidImagesFromTheBuiltInPayloadOrAFile)
{
    std::string out = dir_.Path() + "/a.bin";
    Outcome made = Run({"-", out});
    EXPECT_EQ(made.exitCode, 0) << made.errors;
    std::vector<std::uint8_t> image = Bytes(Read(out));
    ASSERT_EQ(image.size(), FirmwareImageSize);
    EXPECT_TRUE(FirmwareImageValid(image));
    EXPECT_EQ(ImageVersionText(image), "2.05 01.12.2026");

    std::string payload = "made-up code bytes";
    std::string payloadPath = dir_.Write("payload.raw", payload);
    EXPECT_EQ(Run({"--version", "3.00 02.01.2027", payloadPath, out}).exitCode, 0);
    image = Bytes(Read(out)); // replaced
    // Equality with the library's image covers the payload, the version text, the fill and the CRC
    // at once.
    EXPECT_EQ(image, MakeFirmwareImage(Bytes(payload), "3.00 02.01.2027"));
    EXPECT_EQ(Files(), (std::vector<std::string>{"a.bin", "payload.raw"})); // no temporary file left
}

TEST_F(MkImageTest, FailsClearlyAndWritesNothing)
{
    std::string out = dir_.Path() + "/out.bin";
    // The default text is 15 characters long, so the room is 28668 - 63 = 28605 bytes. This file
    // fills it exactly and the next is one byte over. Cases with a bad output use the one that
    // fits, so only the output can be at fault.
    std::string fits = dir_.Write("fits.raw", std::string(FirmwarePayloadRoom("2.05 01.12.2026"), 'f'));
    std::string tooLarge = dir_.Write("large.raw", std::string(FirmwarePayloadRoom("2.05 01.12.2026") + 1, 'l'));
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {"no operands", {}, "usage: hxr820b-mkimage [--version TEXT] PAYLOAD OUT\n"},
        {"one operand", {"-"}, "usage: "},
        {"three operands", {"-", out, out}, "usage: "},
        {"version without its text", {"-", out, "--version"}, "usage: "},
        {"unknown option", {"--force", "-", out}, "usage: "},
        {"version text too long",
         {"--version", std::string(41, 'v'), "-", out},
         "hxr820b-mkimage: version text \"" + std::string(41, 'v') + "\" is longer than 40 characters\n"},
        {"missing payload",
         {dir_.Path() + "/none.raw", out},
         "hxr820b-mkimage: cannot read " + dir_.Path() + "/none.raw: No such file or directory\n"},
        {"payload is a folder",
         {dir_.Path(), out},
         "hxr820b-mkimage: cannot read " + dir_.Path() + ": Is a directory\n"},
        {"payload too large",
         {tooLarge, out},
         "hxr820b-mkimage: payload " + tooLarge + " is too large: at most 28605 bytes fit with this version text\n"},
        {"endless payload", {"/dev/zero", out}, "hxr820b-mkimage: payload /dev/zero is too large"},
        {"folder of the output missing",
         {fits, dir_.Path() + "/no/out.bin"},
         "hxr820b-mkimage: cannot write " + dir_.Path() + "/no/out.bin: No such file or directory\n"},
        {"output is a folder", {fits, dir_.Path()}, "hxr820b-mkimage: cannot write " + dir_.Path() + ": "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome outcome = Run(c.args);
        EXPECT_EQ(outcome.exitCode, 1);
        // Only the start is compared, so a case may give just "usage: " or leave out a reason. The
        // endless payload also needs the tool to stop reading by itself, as Run waits for it
        // without a limit.
        EXPECT_EQ(outcome.errors.substr(0, c.message.size()), c.message) << outcome.errors;
        EXPECT_EQ(Files(), (std::vector<std::string>{"fits.raw", "large.raw"}));
    }
}

// What a path names, without following a last link.
struct stat StatusOf(const std::string& path)
{
    struct stat status = {};
    // With a mode of 0 every file type test on the result is false, so a path that is gone fails
    // the checks.
    if (::lstat(path.c_str(), &status) != 0) status.st_mode = 0;
    return status;
}

// The image `- OUT` makes.
std::string DefaultImage()
{
    std::vector<std::uint8_t> image = MakeFirmwareImage(MadeUpFirmwarePayload(), "2.05 01.12.2026");
    return std::string(image.begin(), image.end());
}

TEST_F(MkImageTest, WritesWhatTheOutputNames)
{
    const std::string image = DefaultImage();
    // Carries the read end of the FIFO from the step that makes the target to the one that checks
    // it.
    int reader = -1;
    struct Target {
        const char* what;
        // Makes the target in `folder` and gives the path to write to.
        std::function<std::string(const std::string& folder)> make;
        const char* error;              // the reason a failure gives, or null when written
        std::vector<std::string> files; // what the folder holds afterwards
        std::function<void(const std::string& folder, const std::string& path)> check;
    } targets[] = {
        {"a regular file: replaced, its mode kept",
         [&](const std::string& folder) {
             std::string path = folder + "/f.bin";
             // The temporary stream is closed at the end of this statement, so the file is
             // complete before its mode is set. The mode is set by chmod, which the umask does not
             // touch.
             std::ofstream(path) << "earlier";
             ::chmod(path.c_str(), 0640);
             return path;
         },
         nullptr,
         {"f.bin"},
         [&](const std::string&, const std::string& path) {
             EXPECT_TRUE(S_ISREG(StatusOf(path).st_mode));
             EXPECT_EQ(StatusOf(path).st_mode & 07777, 0640u);
             EXPECT_EQ(Read(path), image);
         }},
        {"a symbolic link: the file it names",
         [&](const std::string& folder) {
             std::ofstream(folder + "/f.bin") << "earlier";
             ::symlink("f.bin", (folder + "/link.bin").c_str());
             return folder + "/link.bin";
         },
         nullptr,
         {"f.bin", "link.bin"},
         [&](const std::string& folder, const std::string& path) {
             // StatusOf does not follow the link, so this fails if the tool put a regular file in
             // the link's place.
             EXPECT_TRUE(S_ISLNK(StatusOf(path).st_mode));
             EXPECT_EQ(Read(folder + "/f.bin"), image);
         }},
        {"a dangling link: its target is made",
         [&](const std::string& folder) {
             ::symlink("new.bin", (folder + "/link.bin").c_str());
             return folder + "/link.bin";
         },
         nullptr,
         {"link.bin", "new.bin"},
         [&](const std::string& folder, const std::string& path) {
             EXPECT_TRUE(S_ISLNK(StatusOf(path).st_mode));
             EXPECT_EQ(Read(folder + "/new.bin"), image);
         }},
        {"a FIFO with a reader: written into",
         [&](const std::string& folder) {
             ::mkfifo((folder + "/fifo").c_str(), 0600);
             // O_NONBLOCK lets the open return though nobody writes yet, and having a reader lets
             // the tool open its end. O_CLOEXEC keeps the descriptor out of the tool. The image is
             // read only after the tool has ended, which works because a Linux pipe holds 64 KiB
             // by default, more than the 28672 bytes.
             reader = ::open((folder + "/fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
             return folder + "/fifo";
         },
         nullptr,
         {"fifo"},
         [&](const std::string&, const std::string& path) {
             EXPECT_TRUE(S_ISFIFO(StatusOf(path).st_mode));
             std::string got;
             char buffer[4096];
             // The tool has ended and closed its end, so read returns 0 once the FIFO is empty and
             // the loop stops.
             for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;)
                 got.append(buffer, static_cast<std::size_t>(n));
             EXPECT_EQ(got, image);
             ::close(reader);
         }},
        {"a FIFO nobody reads: refused at once",
         [&](const std::string& folder) {
             ::mkfifo((folder + "/fifo").c_str(), 0600);
             // With no reader, an open for writing that does not wait fails with the reason below;
             // one that waited would hang the test.
             return folder + "/fifo";
         },
         "No such device or address",
         {"fifo"},
         [&](const std::string&, const std::string& path) { EXPECT_TRUE(S_ISFIFO(StatusOf(path).st_mode)); }},
        {"a folder: refused",
         [&](const std::string& folder) {
             ::mkdir((folder + "/d.bin").c_str(), 0755);
             return folder + "/d.bin";
         },
         "Is a directory",
         {"d.bin"},
         [&](const std::string&, const std::string& path) { EXPECT_TRUE(std::filesystem::is_empty(path)); }},
    };
    int index = 0;
    for (const Target& target : targets) {
        SCOPED_TRACE(target.what);
        // Each target has a numbered folder of its own, so the list of files can be compared in
        // full.
        const std::string folder = dir_.Path() + "/" + std::to_string(index++);
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        const std::string path = target.make(folder);
        Outcome outcome = Run({"-", path});
        if (target.error) {
            EXPECT_EQ(outcome.exitCode, 1);
            EXPECT_EQ(outcome.errors, "hxr820b-mkimage: cannot write " + path + ": " + target.error + "\n");
            EXPECT_EQ(outcome.output, "");
        } else {
            EXPECT_EQ(outcome.exitCode, 0) << outcome.errors;
            EXPECT_EQ(outcome.output,
                      "hxr820b-mkimage: wrote " + path + " (28672 bytes, version \"2.05 01.12.2026\")\n");
        }
        EXPECT_EQ(Files(folder), target.files) << "no temporary file is left behind";
        target.check(folder, path);
    }

    // Standard output itself: it takes the image alone, the line goes to
    // standard error.
    Outcome toOutput = Run({"-", "/proc/self/fd/1"});
    EXPECT_EQ(toOutput.exitCode, 0) << toOutput.errors;
    EXPECT_EQ(toOutput.output, image);
    EXPECT_EQ(toOutput.errors, "hxr820b-mkimage: wrote /proc/self/fd/1 (28672 bytes, version \"2.05 01.12.2026\")\n");
}

// Device nodes are made only on a tmpfs in a mount namespace of a child's
// own, so that nothing here can touch the machine's devices; the tool runs
// in that namespace too.
TEST_F(MkImageTest, ADeviceNodeIsWrittenAsItIs)
{
    // The steps run in a child process, so their outcome comes back as its exit status. NullFailed
    // is 10 and the names after it count up to OtherFiles at 15; the text at the end spells these
    // numbers out and must follow a change here.
    enum Result { Written = 0, NullFailed = 10, NullReplaced, FullWritten, FullMessage, FullReplaced, OtherFiles };
    ChildRun run = RunInChild([&](std::string& skip) -> int {
        PrivateDevices devices;
        // This 0 is the same number as Written, so the parent has to ask about skipping before it
        // looks at the status.
        if (!MakePrivateDevices(dir_.Path() + "/devices", devices, skip)) return 0;
        if (Run({"-", devices.null}).exitCode != 0) return NullFailed;
        // Device 1,3 is the null device on Linux and 1,7 the full one. The check fails if the tool
        // put a regular file in the node's place.
        if (!IsDevice(devices.null, makedev(1, 3))) return NullReplaced;
        // A device that takes nothing fails, says why and stays.
        Outcome outcome = Run({"-", devices.full});
        if (outcome.exitCode != 1 || !outcome.output.empty()) return FullWritten;
        if (outcome.errors != "hxr820b-mkimage: cannot write " + devices.full + ": No space left on device\n")
            return FullMessage;
        if (!IsDevice(devices.full, makedev(1, 7))) return FullReplaced;
        return Files(devices.folder) == std::vector<std::string>{"full", "null"} ? Written : OtherFiles;
    });
    if (run.skipped) GTEST_SKIP() << run.reason;
    EXPECT_EQ(run.status, Written) << "10 the null device refused, 11 it was replaced, 12 the full device written, "
                                      "13 its message is wrong, 14 it was replaced, 15 other files made";
}

} // namespace
