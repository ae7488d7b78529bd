// Shared pieces of the script-system tests: a global state over temporary home and data
// folders (the data folder's Ember scripts written by each test), the whitelist built,
// the basic commands registered, and a script system that a test starts when its files
// are in place.
#pragma once

#include "src/Main/tests/test_support.hpp"

#include "src/Main/builtin_commands.hpp"
#include "src/Main/whitelist.hpp"
#include "src/Scripting/ember_sys.hpp"

#include "keelson/ember/containers.hpp"
#include "keelson/misc/file_streams.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace avtest {

class EmberTest : public GlobalsTest
{
protected:
    void SetUp() override
    {
        GlobalsTest::SetUp();
        globals->setDataRoot(data);
        avInitAllowedPaths();
        avRegisterBasicCommands();
    }

    void TearDown() override
    {
        if (sys) {
            sys->shutdown();
            sys.reset();
        }
        GlobalsTest::TearDown();
    }

    /// A data-folder script below Ember/.
    void script(const std::string& relative, const std::string& text) { writeFile(data / "Ember" / relative, text); }

    /// Writes the node class of the data folder, so that props.Node exists.
    void withNodeClass()
    {
        std::ifstream in(std::string(VANESIM_SOURCE_DATA_DIR) + "/Ember/props.emb", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        script("props.emb", text.str());
    }

    void start()
    {
        sys.reset(new AVEmberSys);
        globals->addSubsystem("ember", sys.get(), KSSubsystemMgr::INIT);
        sys->init();
    }

    /// The result of a script's last expression as text ("<nil>" when nil or failed).
    std::string eval(const std::string& source)
    {
        std::string out = "<nil>", errors;
        if (!sys->parseAndRun(source, out, errors))
            return "<failed>";
        return out;
    }

    /// The text of the runtime error a script fails with ("" when it ran).
    std::string errorOf(const std::string& source)
    {
        LogCapture log(KS_ALERT);
        std::string out, errors;
        if (sys->parseAndRun(source, out, errors))
            return "";
        for (const LoggedMessage& m : log.take())
            if (m.text.rfind("Ember runtime error: ", 0) == 0)
                return m.text.substr(21);
        return "<no runtime error>";
    }

    /// The texts of the messages logged at mandatory-info priority (what print writes).
    static std::vector<std::string> printed(const std::vector<LoggedMessage>& messages)
    {
        std::vector<std::string> out;
        for (const LoggedMessage& m : messages)
            if (m.priority == KS_MANDATORY_INFO && m.debugClass == KS_EMBER)
                out.push_back(m.text);
        return out;
    }

    KSSharedPtr<AVEmberSys> sys;
};

} // namespace avtest
