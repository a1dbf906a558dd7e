// libFuzzer target for RegExp: compile, match, iterate and substitute.
//
// Input: pattern NUL subject NUL template. Besides the sanitizers, it checks
// that captures stay inside the subject, that substitution stays inside a
// destination sized for the worst case, and that the search hints never
// change a result (a never-matching second alternative, "|a^b", turns them
// off without changing what the pattern matches).
#include "support/Log.h"
#include "support/regexpclass.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr std::size_t MaxPattern = 256;
constexpr std::size_t MaxSubject = 4096;
constexpr std::size_t MaxTemplate = 64;
constexpr unsigned long StepLimit = 50000;
constexpr int MaxIterations = 1000;

// Notices when a Match gave up (step limit or depth guard), since a result
// cut short may legitimately differ between the hinted and the plain search.
class GiveUpSink : public LogSink {
public:
    void SetColour(std::uint8_t) override {}
    void Write(const char* text, std::size_t length) override
    {
        std::string line(text, length);
        if (line.find("regexp step limit") != std::string::npos || line.find("regexp too deep") != std::string::npos)
            gaveUp = true;
    }
    bool gaveUp = false;
};

GiveUpSink& Sink()
{
    static GiveUpSink sink;
    static bool installed = (SetLogSink(&sink), true);
    (void)installed;
    return sink;
}

std::string Take(const std::uint8_t*& data, std::size_t& size, std::size_t cap)
{
    const void* nul = std::memchr(data, 0, size);
    std::size_t length = nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - data) : size;
    std::string part(reinterpret_cast<const char*>(data), length < cap ? length : cap);
    std::size_t used = nul ? length + 1 : length;
    data += used;
    size -= used;
    return part;
}

void CheckCaptures(const RegExp& rx, const std::string& subject, const char* from)
{
    const char* end = subject.c_str() + subject.size();
    if (!rx.CaptureStart(0) || !rx.CaptureEnd(0)) std::abort();
    for (int n = 0; n < RegExp::Captures; ++n) {
        const char* s = rx.CaptureStart(n);
        const char* e = rx.CaptureEnd(n);
        if (s && (s < from || s > end)) std::abort();
        if (e && (e < from || e > end)) std::abort();
        if (s && e && s > e) std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    GiveUpSink& sink = Sink();
    const int cap = static_cast<int>(size % 12) - 2; // -2 .. 9, -1 (no cut) among them
    std::string pattern = Take(data, size, MaxPattern);
    std::string subject = Take(data, size, MaxSubject);
    std::string templ = Take(data, size, MaxTemplate);

    RegExp rx(pattern.c_str());
    rx.SetStepLimit(StepLimit);
    if (!rx.IsValid()) {
        if (rx.Match(subject.c_str()) != 0 || rx.NextMatch() != 0) std::abort();
        return 0;
    }

    const std::size_t room = templ.size() * (subject.size() + 1) + 1;
    std::unique_ptr<char[]> destination(new char[room]);

    sink.gaveUp = false;
    int found = rx.Match(subject.c_str());
    bool gaveUp = sink.gaveUp;

    // Same search without hints.
    RegExp plain((pattern + "|a^b").c_str());
    plain.SetStepLimit(StepLimit);
    if (plain.IsValid()) {
        sink.gaveUp = false;
        int plainFound = plain.Match(subject.c_str());
        if (!gaveUp && !sink.gaveUp) {
            if (plainFound != found) std::abort();
            for (int n = 0; n < RegExp::Captures; ++n)
                if (plain.CaptureStart(n) != rx.CaptureStart(n) || plain.CaptureEnd(n) != rx.CaptureEnd(n))
                    std::abort();
        }
    }

    const char* from = subject.c_str();
    for (int i = 0; found && i < MaxIterations; ++i) {
        CheckCaptures(rx, subject, from);
        rx.Substitute(templ.c_str(), destination.get(), cap);
        if (std::strlen(destination.get()) >= room) std::abort();
        if (rx.CaptureStart(0) == rx.CaptureEnd(0)) break; // an empty match would repeat forever
        from = rx.CaptureEnd(0);
        found = rx.NextMatch();
    }
    return 0;
}
