// Fresh mapped pages: zeroed and writable, their end given back on request, and when destroyed
// only what is still theirs is given back, whatever has been mapped since where their end was.

#include "keelson/platform/descriptor_io.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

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

} // namespace
