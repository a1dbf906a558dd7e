// Version texts: any bytes must parse or be refused without fault, and the
// display must fit its buffer.
#include "support/Version.h"

#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size); // stops at an inner NUL, as a C string would
    VersionInfo v;
    static_cast<void>(v.Parse(text.c_str())); // a refused text must display safely too
    char buffer[VersionInfo::DisplaySize];
    v.Display(buffer);
    if (std::strlen(buffer) >= sizeof buffer) __builtin_trap();
    return 0;
}
