// DecodeInPlace on arbitrary bytes: it must stay inside its count, only ever
// shorten the text, and leave text without markup as it is.
#include "xml/xml.h"

#include <cstdint>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const std::uint8_t mode = data[0] % 3;
    ++data;
    --size;

    if (mode == 0) {
        // An exact-size block: any read or write past `size` is caught.
        std::unique_ptr<char[]> block(new char[size == 0 ? 1 : size]);
        std::memcpy(block.get(), data, size);
        if (size == 0) block[0] = '\0'; // a count of 0 reads up to the NUL
        const std::int32_t removed = DecodeInPlace(block.get(), static_cast<std::int32_t>(size));
        if (removed < 0 || static_cast<std::size_t>(removed) > (size == 0 ? 1 : size)) __builtin_trap();
        const bool markup =
            std::memchr(data, '&', size) || std::memchr(data, '<', size) || std::memchr(data, ']', size);
        if (!markup && size != 0 && (removed != 0 || std::memcmp(block.get(), data, size) != 0)) __builtin_trap();
    } else if (mode == 1) {
        // Count 0: the string with its NUL, which must survive at the new end.
        std::unique_ptr<char[]> block(new char[size + 1]);
        std::memcpy(block.get(), data, size);
        block[size] = '\0';
        const std::size_t length = std::strlen(block.get());
        const std::int32_t removed = DecodeInPlace(block.get(), 0);
        if (removed < 0 || static_cast<std::size_t>(removed) > length) __builtin_trap();
        if (block[length - static_cast<std::size_t>(removed)] != '\0') __builtin_trap();
    } else {
        std::unique_ptr<char[]> block(new char[size + 1]);
        std::memcpy(block.get(), data, size);
        block[size] = '\0';
        if (DecodeInPlace(block.get(), -1 - static_cast<std::int32_t>(size % 1000)) != 0) __builtin_trap();
        if (std::memcmp(block.get(), data, size) != 0) __builtin_trap();
    }
    return 0;
}
