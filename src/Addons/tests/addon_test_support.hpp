#pragma once
// Helpers of the add-on tests: folders under the test program's own AV_HOME, add-on
// metadata files written there, and a small script host for the script classes.

#include "keelson/ember/bind_ghost.hpp"
#include "keelson/ember/ember.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/misc/path.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace addontest {

/// A fresh, empty folder named after the running test.
inline KSPath testFolder(const std::string& suffix = "")
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "-" + info->name() + suffix;
    for (char& ch : name)
        if (ch == '/')
            ch = '-';
    KSPath path = KSPath::fromEnv("AV_HOME") / "addon-tests" / name;
    keelson::Dir dir(path);
    dir.remove(true);
    EXPECT_TRUE(dir.create()) << path.utf8Str();
    return path;
}

inline void writeFile(const KSPath& file, const std::string& text)
{
    keelson::Dir(file.dirPath()).create();
    std::ofstream out(file.utf8Str(), std::ios::binary);
    out << text;
    ASSERT_TRUE(out.good()) << file.utf8Str();
}

/// A metadata file with the header and /addon around `addon` (the children of /addon).
inline std::string metadataFile(const std::string& addon)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PropertyList>\n"
           "  <meta>\n    <file-type type=\"string\">Aerovane add-on metadata</file-type>\n"
           "    <format-version type=\"int\">1</format-version>\n  </meta>\n"
           "  <addon>\n" + addon + "\n  </addon>\n</PropertyList>\n";
}

/// Runs scripts with host values bound as globals; gives the printed output, or
/// "error: " and the script error.
class ScriptHost
{
public:
    ScriptHost() : c(emNewContext()) {}
    ~ScriptHost()
    {
        emFreeContext(c);
        emGC();
        ember::runDeferredGhostDeletes();
    }
    ScriptHost(const ScriptHost&) = delete;
    ScriptHost& operator=(const ScriptHost&) = delete;

    /// `setup`, when given, fills the globals before the script runs (a module, say).
    std::string run(const std::string& src, const std::vector<std::pair<std::string, emRef>>& bound = {},
                    const std::function<void(emRef globals, emContext* c)>& setup = {})
    {
        std::vector<int> keys;
        for (const auto& b : bound)
            keys.push_back(emGCSave(b.second));
        emRef globals = emInitCoreLib(c);
        for (const auto& [name, value] : bound)
            emHash_putSymbol(c, globals, name.c_str(), value);
        if (setup)
            setup(globals, c);
        std::string out;
        emSetUserData(c, &out);
        emHash_putSymbol(c, globals, "print", emNewFunc(c, emNewCCode(c, [](emContext* cc, emRef, int n, emRef* a) {
                             auto* s = static_cast<std::string*>(emGetUserData(cc));
                             for (int i = 0; i < n; ++i)
                                 *s += ember::fromEmberString(cc, a[i]);
                             return emNil();
                         })));
        int line = 0;
        emRef name = emStr_fromData(emNewString(c), "test.em", 7);
        emRef code = emParseCode(c, name, 1, src.data(), int(src.size()), &line);
        std::string result;
        if (!emIsCode(code)) {
            result = std::string("parse error: ") + c->error;
        } else {
            emCall(c, code, 0, nullptr, emNil(), globals);
            const char* err = emGetError(c);
            result = err ? std::string("error: ") + err : out;
        }
        for (int key : keys)
            emGCRelease(key);
        return result;
    }

    emContext* c;
};

} // namespace addontest
