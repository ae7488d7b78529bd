// Shared pieces of the global-state tests: a global state object living in a temporary
// folder of its own (never the user's real home), and a log capture.
#pragma once

#include "src/Main/globals.hpp"

#include "keelson/debug/logcallback.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/misc/file_streams.hpp"
#include "keelson/props/props_io.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace avtest {

/// Writes a text file, making its folder.
inline void writeFile(const KSPath& path, const std::string& text)
{
    KSPath p = path;
    p.createDir(0755);
    ks_ofstream out(p, std::ios::out | std::ios::binary);
    out << text;
}

/// A whole file as it stands on disk; empty when it cannot be read.
inline std::string readFile(const KSPath& path)
{
    ks_ifstream in(path, std::ios::in | std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// A configuration element from the body of a property list ("<name>value</name>...").
inline KSPropertyNode_ptr propertyList(const std::string& body)
{
    const std::string text = "<PropertyList>" + body + "</PropertyList>";
    KSPropertyNode_ptr node(new KSPropertyNode);
    readProperties(text.c_str(), int(text.size()), node.get());
    return node;
}

/// A system or instrument made from its configuration element as its manager makes it,
/// bound and initialised.
template <class T>
std::unique_ptr<T> makeBound(const std::string& body)
{
    auto made = std::make_unique<T>(propertyList(body).get());
    made->bind();
    made->init();
    return made;
}

/// A fresh global state with a home folder and a data folder inside a temporary folder.
class GlobalsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        tmp = keelson::Dir::tempDir("av-main-test");
        ASSERT_FALSE(tmp.isNull());
        tmp.setRemoveOnDestroy();
        root = tmp.path();
        home = root / "home";
        data = root / "data";
        keelson::Dir(home).create(0755);
        keelson::Dir(data).create(0755);
        globals = std::make_unique<AVGlobals>();
        theGlobalState = globals.get();
        globals->setHomeDir(home);
    }

    void TearDown() override
    {
        globals.reset();
        theGlobalState = nullptr;
    }

    KSPropertyNode* props() { return globals->getPropRoot(); }

    keelson::Dir tmp;
    KSPath root;
    KSPath home;
    KSPath data;
    std::unique_ptr<AVGlobals> globals;
};

struct LoggedMessage {
    uint32_t debugClass;
    int32_t priority;
    std::string text;
};

/// Collects the messages of the process-wide log at or above a priority; lowers the log
/// stream's own filter for as long as it lives. take() detaches the sink, which first
/// delivers everything logged before, so no clock is waited on.
class LogCapture
{
public:
    explicit LogCapture(int32_t minimum = KS_WARN) : _sink(std::make_unique<Sink>(minimum))
    {
        _classes = ksLogStream().getLogClasses();
        _priority = ksLogStream().getLogPriority();
        ksLogStream().setLogLevels(KS_ALL, minimum);
        ksLogStream().addCallback(_sink.get());
    }
    ~LogCapture()
    {
        if (_attached)
            ksLogStream().removeCallback(_sink.get());
        ksLogStream().setLogLevels(_classes, _priority);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LoggedMessage> take()
    {
        if (_attached)
            ksLogStream().removeCallback(_sink.get());
        _attached = false;
        return _sink->messages;
    }

    /// Whether a taken message contains the text.
    static bool contains(const std::vector<LoggedMessage>& messages, const std::string& text)
    {
        for (const LoggedMessage& m : messages)
            if (m.text.find(text) != std::string::npos)
                return true;
        return false;
    }

private:
    class Sink : public keelson::LogCallback
    {
    public:
        explicit Sink(int32_t minimum) : LogCallback(KS_ALL, minimum) {}
        std::vector<LoggedMessage> messages;

    protected:
        void output(uint32_t c, int32_t p, const char*, int, const std::string& msg) override
        {
            if (shouldLog(c, p))
                messages.push_back({c, p, msg});
        }
    };

    std::unique_ptr<Sink> _sink;
    bool _attached = true;
    uint32_t _classes = 0;
    int32_t _priority = 0;
};

} // namespace avtest
