// The threaded MD5 against the plain one over the same bytes: streams shorter than a block,
// at and around the block edges, and longer than the queue holds, fed in pieces of several
// sizes; restarts in the middle of a stream; an object dropped with blocks still queued.

#include "keelson/package/digest_thread.hpp"

#include "keelson/misc/md5.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kBlock = KSMD5Thread::kBlockSize;

// Bytes that differ from place to place, so that a block hashed twice, dropped or out of
// order changes the digest.
std::string streamOf(std::size_t size)
{
    std::string bytes(size, '\0');
    uint32_t x = 2463534242u;
    for (char& c : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x);
    }
    return bytes;
}

std::array<uint8_t, 16> plainDigest(const std::string& bytes)
{
    KSMD5Context context;
    md5Init(&context);
    md5Update(&context, bytes.data(), bytes.size());
    std::array<uint8_t, 16> digest{};
    md5Final(digest.data(), &context);
    return digest;
}

void feed(KSMD5Thread& md5, const std::string& bytes, std::size_t piece)
{
    for (std::size_t at = 0; at < bytes.size(); at += piece)
        md5.update(bytes.data() + at, std::min(piece, bytes.size() - at));
}

std::array<uint8_t, 16> finished(KSMD5Thread& md5)
{
    std::array<uint8_t, 16> digest{};
    md5.finish(digest.data());
    return digest;
}

TEST(DigestThread, GivesThePlainDigestOfEveryStreamInAnyPieces)
{
    const std::size_t longest = (KSMD5Thread::kMaxQueuedBlocks + 3) * kBlock + 5;
    const std::size_t sizes[] = {0, 1, 63, 64, 65, kBlock - 1, kBlock, kBlock + 1, 2 * kBlock, longest};
    const std::size_t pieces[] = {7, 4096, kBlock, kBlock + 13, 3 * kBlock, 1u << 30};
    for (const std::size_t size : sizes) {
        const std::string bytes = streamOf(size);
        const auto expected = plainDigest(bytes);
        for (const std::size_t piece : pieces) {
            if (size > 4 * kBlock && piece < 4096)
                continue;  // millions of calls prove nothing more
            KSMD5Thread md5;
            feed(md5, bytes, piece);
            EXPECT_EQ(finished(md5), expected) << size << " bytes in pieces of " << piece;
        }
    }
}

TEST(DigestThread, AResetDropsWhatCameBeforeAndTheObjectServesAgain)
{
    const std::string early = streamOf(5 * kBlock + 11), later = streamOf(3 * kBlock + 2);
    KSMD5Thread md5;
    // A restart with blocks still queued or being hashed, then one after a finish.
    feed(md5, early, kBlock / 2);
    md5.reset();
    feed(md5, later, 1000);
    EXPECT_EQ(finished(md5), plainDigest(later));
    md5.reset();
    feed(md5, early, kBlock);
    EXPECT_EQ(finished(md5), plainDigest(early));
    md5.reset();
    EXPECT_EQ(finished(md5), plainDigest(""));
}

TEST(DigestThread, AnObjectDroppedWithBlocksQueuedStopsItsThread)
{
    const std::string bytes = streamOf((KSMD5Thread::kMaxQueuedBlocks + 2) * kBlock);
    for (int i = 0; i < 20; ++i) {
        KSMD5Thread md5;
        feed(md5, bytes, 3 * kBlock);
    }
}

} // namespace
