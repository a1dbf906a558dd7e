// hxr820b-mkimage: makes a firmware image file that the update accepts, from
// a made-up payload, for tests, demos and the simulator. Never real firmware.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "firmware/FirmwareImage.h"
#include "support/Log.h"
#include "support/SaveFile.h"

namespace {

constexpr char ToolName[] = "hxr820b-mkimage";
constexpr char DefaultVersion[] = "2.05 01.12.2026";

int Usage()
{
    std::fprintf(stderr,
                 "usage: %s [--version TEXT] PAYLOAD OUT\n"
                 "  PAYLOAD  file whose bytes start the image, or - for a built-in made-up payload\n"
                 "  OUT      the image file to write (%zu bytes)\n"
                 "  TEXT     version text, at most %zu characters (default \"%s\")\n",
                 ToolName, FirmwareImageSize, FirmwareVersionMax, DefaultVersion);
    return 1;
}

__attribute__((format(printf, 1, 2))) int Fail(const char* format, ...)
{
    std::fprintf(stderr, "%s: ", ToolName);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    return 1;
}

// Reads at most `limit` + 1 bytes, so that a huge or endless input costs
// nothing and still shows up as too large. False with errno on failure.
bool ReadPayload(const char* path, std::size_t limit, std::vector<std::uint8_t>& out)
{
    std::FILE* file = std::fopen(path, "rb");
    if (!file) return false;
    out.resize(limit + 1);
    std::size_t got = std::fread(out.data(), 1, out.size(), file);
    bool failed = std::ferror(file) != 0;
    int error = errno;
    std::fclose(file);
    if (failed) {
        errno = error ? error : EIO;
        return false;
    }
    out.resize(got);
    return true;
}

// The save's own reason for failing: SaveFile logs it as a warning, and the
// last one is what the user is told.
class LastWarning : public LogSink {
public:
    LastWarning() : previous_(SetLogSink(this)) {}
    ~LastWarning() override { SetLogSink(previous_); }
    LastWarning(const LastWarning&) = delete;
    LastWarning& operator=(const LastWarning&) = delete;

    void SetColour(std::uint8_t) override {}
    void Write(const char* text, std::size_t length) override
    {
        // Each line starts with fixed file, line and level columns.
        constexpr std::size_t Header = 28;
        if (length <= Header || text[Header - 2] != 'W') return;
        text_.assign(text + Header, length - Header);
        while (!text_.empty() && text_.back() == '\n') text_.pop_back();
    }
    // The system's reason at the end of the line ("...: Permission denied"),
    // else the whole line.
    std::string Reason() const
    {
        const std::size_t colon = text_.rfind(": ");
        return colon == std::string::npos ? text_ : text_.substr(colon + 2);
    }

private:
    LogSink* previous_;
    std::string text_;
};

} // namespace

int main(int argc, char** argv)
{
    std::string version = DefaultVersion;
    std::vector<std::string> operands;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--version") {
            if (i + 1 >= argc) return Usage();
            version = argv[++i];
        } else if (arg.rfind("--version=", 0) == 0) {
            version = arg.substr(sizeof "--version=" - 1);
        } else if (arg == "--") {
            operands.insert(operands.end(), argv + i + 1, argv + argc);
            break;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return Usage();
        } else {
            operands.push_back(arg);
        }
    }
    if (operands.size() != 2) return Usage();
    const std::string& payloadPath = operands[0];
    const std::string& outPath = operands[1];

    if (version.size() > FirmwareVersionMax)
        return Fail("version text \"%s\" is longer than %zu characters", version.c_str(), FirmwareVersionMax);
    std::size_t room = FirmwarePayloadRoom(version);

    std::vector<std::uint8_t> payload;
    if (payloadPath == "-") {
        payload = MadeUpFirmwarePayload();
    } else if (!ReadPayload(payloadPath.c_str(), room, payload)) {
        return Fail("cannot read %s: %s", payloadPath.c_str(), std::strerror(errno));
    }
    if (payload.size() > room)
        return Fail("payload %s is too large: at most %zu bytes fit with this version text", payloadPath.c_str(), room);

    std::vector<std::uint8_t> image = MakeFirmwareImage(payload, version);
    // When OUT is standard output (/dev/stdout, a pipe), the line below
    // must not run on after the image.
    struct stat out = {}, standardOutput = {};
    const bool toStandardOutput = ::stat(outPath.c_str(), &out) == 0 && ::fstat(STDOUT_FILENO, &standardOutput) == 0 &&
                                  out.st_dev == standardOutput.st_dev && out.st_ino == standardOutput.st_ino;
    // Written as settings files are: OUT may be a link, a device or a pipe
    // and stays one.
    LastWarning warning;
    if (!SaveFile(outPath.c_str(), std::string(image.begin(), image.end())))
        return Fail("cannot write %s: %s", outPath.c_str(), warning.Reason().c_str());
    std::fprintf(toStandardOutput ? stderr : stdout, "%s: wrote %s (%zu bytes, version \"%s\")\n", ToolName,
                 outPath.c_str(), image.size(), version.c_str());
    return 0;
}
