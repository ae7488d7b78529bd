// A fresh folder per test, removed with everything in it at the end, and small helpers to
// make and read files and to run the reference command-line tools.
#pragma once

#include "keelson/platform/filesystem.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/wait.h>

namespace keelson::testing {

class ScratchFolder
{
public:
    ScratchFolder()
    {
        int error = 0;
        const auto made = keelson::platform::makeTemporaryDirectory("ks-test-", error);
        if (!made)
            ADD_FAILURE() << "cannot make a scratch folder, errno " << error;
        _path = made.value_or("");
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        if (!_path.empty()) {
            // Tests leave read-only files and folders behind: give the owner its rights back
            // (never through a link) so that removal works.
            for (auto it = std::filesystem::recursive_directory_iterator(_path, ignored);
                 it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
                if (!it->is_symlink())
                    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                                 std::filesystem::perm_options::add, ignored);
            std::filesystem::remove_all(_path, ignored);
        }
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& path() const { return _path; }
    std::string operator/(const std::string& name) const { return _path + "/" + name; }

private:
    std::string _path;
};

inline void writeFile(const std::string& path, const std::string& content)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    out << content;
}

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs a shell command line; returns its exit status.
inline int runTool(const std::string& command)
{
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Single-quotes a path for the shell.
inline std::string quoted(const std::string& text)
{
    std::string q = "'";
    for (char c : text)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

}  // namespace keelson::testing
