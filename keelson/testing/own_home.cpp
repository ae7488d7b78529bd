// Every test program runs with a home of its own: before the tests start, a new temporary
// folder becomes HOME, and its "av" folder AV_HOME, for the program and every process it
// starts; the user's own folders (and an AV_HOME the user has set) are never read or
// written by a test. The folder goes, with everything in it, when the program ends. A test
// that needs other values sets them itself, as before.

#include "keelson/platform/environment_edit.hpp"
#include "keelson/platform/filesystem.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace {

class OwnHome
{
public:
    OwnHome()
    {
        int error = 0;
        const std::optional<std::string> made = keelson::platform::makeTemporaryDirectory("av-test-home-", error);
        if (!made)
            return;
        _path = *made;
        keelson::platform::setEnv("HOME", _path);
        keelson::platform::setEnv("AV_HOME", _path + "/av");
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
            keelson::platform::unsetEnv(name);
    }
    ~OwnHome()
    {
        std::error_code ignored;
        if (!_path.empty())
            std::filesystem::remove_all(_path, ignored);
    }
    OwnHome(const OwnHome&) = delete;
    OwnHome& operator=(const OwnHome&) = delete;

private:
    std::string _path;
};

const OwnHome theOwnHome;

} // namespace
