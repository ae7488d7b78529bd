// Creating a file that must be new: it is made once; anything already at its name, a
// symbolic link above all, makes the creation fail and is left as it was.

#include "keelson/platform/descriptor_io.hpp"
#include "keelson/platform/filesystem.hpp"
#include "keelson/platform/links.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

namespace kp = keelson::platform;

TEST(NewFile, IsMadeOnceAndNeverThroughALink)
{
    int error = 0;
    const auto folder = kp::makeTemporaryDirectory("ks-new-file-", error);
    ASSERT_TRUE(folder);
    const std::string file = *folder + "/new.txt", target = *folder + "/target.txt", link = *folder + "/link.txt";

    const int fd = kp::createNewFileDescriptor(file);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(kp::writeDescriptor(fd, "abc", 3), 3);
    EXPECT_EQ(kp::closeDescriptor(fd), 0);
    EXPECT_EQ(kp::createNewFileDescriptor(file), -1) << "the file is there already";
    EXPECT_EQ(errno, EEXIST);

    ASSERT_EQ(kp::makeSymbolicLink(target, link), 0);  // a dangling link
    EXPECT_EQ(kp::createNewFileDescriptor(link), -1);
    EXPECT_FALSE(kp::pathExists(target)) << "nothing is made through the link";

    for (const std::string& path : {file, link})
        kp::removeFile(path);
    kp::removeDirectory(*folder);
}

} // namespace
