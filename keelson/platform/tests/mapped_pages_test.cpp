// Fresh mapped pages: zeroed and writable, their end given back on request, and when destroyed
// only what is still theirs is given back, whatever has been mapped since where their end was;
// reserved pages put in place on request, while another thread writes in them.

#include "keelson/platform/descriptor_io.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

using keelson::platform::MappedPages;
using keelson::platform::memoryPageSize;

TEST(MappedPages, AreZeroedWholePagesAndKeepOnlyTheirStart)
{
    const size_t page = memoryPageSize();
    std::unique_ptr<MappedPages> pages = MappedPages::map(8 * page + 1);
    if (!pages)
        GTEST_SKIP() << "no mapped pages on this platform";
    ASSERT_EQ(pages->size(), 9 * page) << "rounded up to whole pages";
    const unsigned char* bytes = static_cast<const unsigned char*>(pages->data());
    for (size_t i = 0; i < pages->size(); ++i)
        ASSERT_EQ(bytes[i], 0u) << "byte " << i;
    std::memset(pages->data(), 0x5a, pages->size());

    // (asked, kept): a part of a page keeps the whole page; more than there is keeps all.
    const size_t cases[][2] = {{20 * page, 9 * page}, {9 * page, 9 * page}, {5 * page + 7, 6 * page}, {6 * page, 6 * page}, {0, 0}};
    for (const auto& c : cases) {
        pages->keep(c[0]);
        EXPECT_EQ(pages->size(), c[1]) << "asked to keep " << c[0];
        if (pages->size() > 0)
            EXPECT_EQ(static_cast<const unsigned char*>(pages->data())[pages->size() - 1], 0x5a) << "what is kept stays as written";
    }
}

#if defined(__linux__) && defined(MAP_FIXED_NOREPLACE)
TEST(MappedPages, GiveBackOnlyWhatIsStillTheirsWhenDestroyed)
{
    const size_t page = memoryPageSize();
    std::unique_ptr<MappedPages> pages = MappedPages::map(16 * page);
    ASSERT_TRUE(pages);
    char* base = static_cast<char*>(pages->data());
    pages->keep(3 * page + 100);
    ASSERT_EQ(pages->size(), 4 * page);

    // Another mapping where the end was given back: destroying the pages must leave it be.
    void* wanted = base + 4 * page;
    void* other = ::mmap(wanted, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (other != wanted) {
        if (other != MAP_FAILED)
            ::munmap(other, page);
        GTEST_SKIP() << "the given-back pages could not be mapped again";
    }
    static_cast<char*>(other)[0] = 42;
    pages.reset();
    EXPECT_EQ(::msync(other, page, MS_ASYNC), 0) << "the other mapping is still there";
    EXPECT_EQ(::msync(base, page, MS_ASYNC), -1) << "the pages' own start is given back";
    if (::msync(other, page, MS_ASYNC) == 0) {
        EXPECT_EQ(static_cast<char*>(other)[0], 42);
        ::munmap(other, page);
    }
}
#endif

#if defined(__linux__)
// Which of the first `count` pages are in place (resident).
std::vector<bool> inPlace(const MappedPages& pages, size_t count)
{
    std::vector<unsigned char> vec(count);
    EXPECT_EQ(::mincore(pages.data(), count * memoryPageSize(), vec.data()), 0);
    std::vector<bool> resident;
    for (unsigned char v : vec)
        resident.push_back((v & 1) != 0);
    return resident;
}

TEST(MappedPages, ReservedArePutInPlaceAsAskedAndKeepWhatIsWrittenMeanwhile)
{
    const size_t page = memoryPageSize();
    std::unique_ptr<MappedPages> pages = MappedPages::reserve(8 * page + 1);
    if (!pages || !MappedPages::reserve(page)->populate(0, page))
        GTEST_SKIP() << "no reserved pages put in place on request on this platform";
    ASSERT_EQ(pages->size(), 9 * page);
    EXPECT_EQ(inPlace(*pages, 9), std::vector<bool>(9, false)) << "nothing in place until asked";

    // (offset, bytes, pages in place after): the whole pages the stretch touches, within the
    // mapping; nothing for no bytes or from beyond the end.
    struct Case {
        size_t offset, bytes;
        std::vector<bool> after;
    };
    const Case cases[] = {
        {2 * page + 5, 2 * page, {0, 0, 1, 1, 1, 0, 0, 0, 0}},
        {7 * page, 0, {0, 0, 1, 1, 1, 0, 0, 0, 0}},
        {9 * page, page, {0, 0, 1, 1, 1, 0, 0, 0, 0}},
        {8 * page - 1, 100 * page, {0, 0, 1, 1, 1, 0, 0, 1, 1}},
        {0, page, {1, 0, 1, 1, 1, 0, 0, 1, 1}},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(pages->populate(c.offset, c.bytes)) << "offset " << c.offset << ", bytes " << c.bytes;
        EXPECT_EQ(inPlace(*pages, 9), c.after) << "offset " << c.offset << ", bytes " << c.bytes;
    }

    // Another thread puts all of them in place while this one writes in them: what is written
    // stays, and the rest reads as zeroes.
    std::unique_ptr<MappedPages> more = MappedPages::reserve(256 * page);
    ASSERT_TRUE(more);
    unsigned char* bytes = static_cast<unsigned char*>(more->data());
    std::thread helper([&] { EXPECT_TRUE(more->populate(0, more->size())); });
    for (size_t i = 0; i < more->size(); i += 2 * page)
        std::memset(bytes + i, 0x5a, page);
    helper.join();
    for (size_t i = 0; i < more->size(); ++i)
        ASSERT_EQ(bytes[i], (i / page) % 2 ? 0u : 0x5au) << "byte " << i;
    EXPECT_EQ(inPlace(*more, 256), std::vector<bool>(256, true));
}
#endif

} // namespace
