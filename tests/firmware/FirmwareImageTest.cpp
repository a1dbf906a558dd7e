#include "firmware/FirmwareImage.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/TempDir.h"
#include "support/Crc32.h"
#include "support/Version.h"

extern char** environ;

namespace {

constexpr std::size_t kGuidSize = sizeof ProductGuid - 1;
constexpr std::size_t kTagSize = sizeof FirmwareVersionTag - 1;

std::vector<std::uint8_t> Bytes(const std::string& text)
{
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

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
    std::string trailer(image.begin() + 1000, image.begin() + 1000 + kGuidSize + kTagSize + version.size() + 1);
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
    const std::size_t room = 28668 - kGuidSize - kTagSize - version.size() - 1;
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

    std::vector<std::uint8_t> flipped = image;
    flipped[100] ^= 0x01;
    std::vector<std::uint8_t> crcFlipped = image;
    crcFlipped[28671] ^= 0x80;
    std::vector<std::uint8_t> longer = image;
    longer.push_back(0xFF);
    std::vector<std::uint8_t> shorter(image.begin(), image.end() - 1);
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
        if (error || ::access(tool_.c_str(), X_OK) != 0) GTEST_SKIP() << "hxr820b-mkimage is not built";
        ASSERT_FALSE(dir_.Path().empty());
    }

    struct Outcome {
        int exitCode;
        std::string errors;
    };
    Outcome Run(std::vector<std::string> args)
    {
        args.insert(args.begin(), tool_);
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        std::string errorsPath = dir_.Path() + "/stderr.txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = 0;
        int spawned = posix_spawn(&pid, tool_.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            ADD_FAILURE() << "cannot run " << tool_;
            return {-1, {}};
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Read(errorsPath)};
    }
    static std::string Read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The files in the folder apart from the captured errors.
    std::vector<std::string> Files()
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
            std::string name = entry.path().filename().string();
            if (name != "stderr.txt") names.push_back(name);
        }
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
    EXPECT_EQ(image, MakeFirmwareImage(Bytes(payload), "3.00 02.01.2027"));
    EXPECT_EQ(Files(), (std::vector<std::string>{"a.bin", "payload.raw"})); // no temporary file left
}

TEST_F(MkImageTest, FailsClearlyAndWritesNothing)
{
    std::string out = dir_.Path() + "/out.bin";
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
        {"version text too long", {"--version", std::string(41, 'v'), "-", out},
         "hxr820b-mkimage: version text \"" + std::string(41, 'v') + "\" is longer than 40 characters\n"},
        {"missing payload", {dir_.Path() + "/none.raw", out},
         "hxr820b-mkimage: cannot read " + dir_.Path() + "/none.raw: No such file or directory\n"},
        {"payload is a folder", {dir_.Path(), out},
         "hxr820b-mkimage: cannot read " + dir_.Path() + ": Is a directory\n"},
        {"payload too large", {tooLarge, out},
         "hxr820b-mkimage: payload " + tooLarge + " is too large: at most 28605 bytes fit with this version text\n"},
        {"endless payload", {"/dev/zero", out}, "hxr820b-mkimage: payload /dev/zero is too large"},
        {"folder of the output missing", {fits, dir_.Path() + "/no/out.bin"},
         "hxr820b-mkimage: cannot write " + dir_.Path() + "/no/out.bin: No such file or directory\n"},
        {"output is a folder", {fits, dir_.Path()}, "hxr820b-mkimage: cannot write " + dir_.Path() + ": "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome outcome = Run(c.args);
        EXPECT_EQ(outcome.exitCode, 1);
        EXPECT_EQ(outcome.errors.substr(0, c.message.size()), c.message) << outcome.errors;
        EXPECT_EQ(Files(), (std::vector<std::string>{"fits.raw", "large.raw"}));
    }
}

} // namespace
