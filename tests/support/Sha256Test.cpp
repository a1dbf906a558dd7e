// SHA-256 against the FIPS 180-4 examples and digests of messages that end
// at each padding boundary; the incremental hasher and the file reader
// against the one-shot digest.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/TempDir.h"
#include "support/Sha256.h"

namespace {

std::string HexOf(const std::string& message)
{
    return Sha256Hex(Sha256(message.data(), message.size()));
}

TEST(Sha256, KnownDigests)
{
    // Padding adds one marker byte and an 8-byte length. At 55 bytes that is 55 + 1 + 8 = 64,
    // exactly one block; 56 bytes need a second one. Lengths 63 to 65 cover the block edge itself.
    struct Case {
        std::string message;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmno"
         "ijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        // The length no longer fits the last block from 56 bytes on.
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(65, 'a'), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
    };
    for (const Case& c : cases) EXPECT_EQ(HexOf(c.message), c.digest) << c.message.size() << " bytes";
}

std::string Message(std::size_t size)
{
    std::string message(size, '\0');
    // Because 89 is odd, the values repeat only after 256 bytes: they start 7, 96, 185, 18. The
    // 200 bytes used for the pieces test are thus all different, and a lost or misplaced byte
    // changes the digest.
    for (std::size_t i = 0; i < size; ++i) message[i] = static_cast<char>(i * 89 + 7);
    return message;
}

TEST(Sha256, PiecesGiveTheOneShotDigest)
{
    const std::string message = Message(200);
    const Sha256Digest whole = Sha256(message.data(), message.size());
    // One hasher serves all the rounds, so Final must also reset it for the next message.
    Sha256Hasher hasher;
    // The first and last split pass an empty piece, which must not change the result.
    for (std::size_t split = 0; split <= message.size(); ++split) {
        hasher.Update(message.data(), split);
        hasher.Update(message.data() + split, message.size() - split);
        ASSERT_EQ(hasher.Final(), whole) << "split at " << split;
    }
    // Byte by byte, and in three pieces around the block boundaries.
    for (char byte : message) hasher.Update(&byte, 1);
    EXPECT_EQ(hasher.Final(), whole);
    // The first two pieces add up to 130 bytes at most, so the length of the third cannot wrap
    // below zero in a message of 200.
    for (std::size_t first : {55, 56, 63, 64, 65})
        for (std::size_t second : {1, 8, 63, 64, 65}) {
            hasher.Update(message.data(), first);
            hasher.Update(message.data() + first, second);
            hasher.Update(message.data() + first + second, message.size() - first - second);
            ASSERT_EQ(hasher.Final(), whole) << first << " + " << second;
        }
}

TEST(Sha256, FileDigestIsTheBytesDigest)
{
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    // Empty, one block, and several read chunks with a tail.
    for (std::size_t size : {std::size_t(0), std::size_t(64), std::size_t(3 * 65536 + 17)}) {
        const std::string message = Message(size);
        std::string hex;
        // Write gives back the path, and the same name is used again for each size. The largest
        // file has 196625 bytes, so its last 17 need a read of their own.
        ASSERT_TRUE(Sha256OfFile(dir.Write("file", message), hex)) << size;
        EXPECT_EQ(hex, HexOf(message)) << size;
    }
}

TEST(Sha256, UnreadableFileGivesNoDigest)
{
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    // The missing file fails when it is opened. A directory can be opened for reading on Linux but
    // fails with EISDIR when it is read, so both stages are covered.
    const struct {
        std::string path;
        int error;
    } cases[] = {{dir.Path() + "/missing", ENOENT}, {dir.Path(), EISDIR}};
    for (const auto& c : cases) {
        std::string hex = "unchanged";
        // Cleared so that a value left by an earlier call cannot pass for the expected error.
        errno = 0;
        EXPECT_FALSE(Sha256OfFile(c.path, hex)) << c.path;
        EXPECT_EQ(errno, c.error) << c.path;
        EXPECT_EQ(hex, "unchanged");
    }
}

} // namespace
