// A fresh global tree per test, components built from XML text, and a log recorder that
// sees every priority (the component messages are info and bulk).
#pragma once

#include "src/Autopilot/component.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"

#include "keelson/debug/logcallback.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/props/props_io.hpp"

#include <memory>
#include <string>
#include <vector>

namespace autopilot_test {

class Harness
{
public:
    Harness() : _globals(std::make_unique<AVGlobals>()) { theGlobalState = _globals.get(); }
    ~Harness()
    {
        _documents.clear();
        theGlobalState = nullptr;
    }

    KSPropertyNode* root() { return avGetNode("/", true); }

    /// The first element of a property list holding `xml`.
    const KSPropertyNode* element(const std::string& xml)
    {
        const std::string text = "<PropertyList>" + xml + "</PropertyList>";
        KSSharedPtr<KSPropertyNode> document(new KSPropertyNode);
        readProperties(text.data(), int(text.size()), document.get());
        _documents.push_back(document);
        return document->getChild(0);
    }

    /// A new component of type T configured from `xml` against the global tree.
    template <class T>
    KSSharedPtr<T> make(const std::string& xml)
    {
        KSSharedPtr<T> component(new T);
        component->configure(root(), element(xml));
        return component;
    }

    KSPropertyNode* node(const std::string& path) { return avGetNode(path, true); }
    void set(const std::string& path, double value) { node(path)->setDoubleValue(value); }
    void setBool(const std::string& path, bool value) { node(path)->setBoolValue(value); }
    double get(const std::string& path) { return node(path)->getDoubleValue(); }
    bool getBool(const std::string& path) { return node(path)->getBoolValue(); }

private:
    std::unique_ptr<AVGlobals> _globals;
    std::vector<KSSharedPtr<KSPropertyNode>> _documents;
};

struct Logged
{
    int32_t priority;
    std::string text;
    bool operator==(const Logged&) const = default;
};

/// Records the autopilot class's messages of every priority while it lives.
class AutopilotLog
{
public:
    AutopilotLog() : _previous(ksLogStream().getLogPriority()), _sink(std::make_unique<Sink>())
    {
        ksLogStream().setLogPriority(KS_BULK);
        ksLogStream().addCallback(_sink.get());
    }
    ~AutopilotLog()
    {
        take();
        ksLogStream().setLogPriority(_previous);
    }
    AutopilotLog(const AutopilotLog&) = delete;
    AutopilotLog& operator=(const AutopilotLog&) = delete;

    /// Detaches the sink (which delivers everything queued first) and returns what it saw.
    std::vector<Logged> take()
    {
        if (_attached)
            ksLogStream().removeCallback(_sink.get());
        _attached = false;
        return _sink->messages;
    }
    std::vector<std::string> texts()
    {
        std::vector<std::string> out;
        for (const Logged& m : take())
            out.push_back(m.text);
        return out;
    }

private:
    class Sink : public keelson::LogCallback
    {
    public:
        Sink() : LogCallback(KS_AUTOPILOT, KS_BULK) {}
        std::vector<Logged> messages;

    protected:
        void output(uint32_t c, int32_t p, const char*, int, const std::string& msg) override
        {
            if (shouldLog(c, p))
                messages.push_back({p, msg});
        }
    };

    int32_t _previous;
    std::unique_ptr<Sink> _sink;
    bool _attached = true;
};

} // namespace autopilot_test
