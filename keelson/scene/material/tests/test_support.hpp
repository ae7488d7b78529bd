#pragma once
// Effects built in memory from property-list text, and a log sink that keeps what was said.

#include "keelson/debug/logcallback.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/scene/material/effect.hpp"

#include <filesystem>
#include <string>

#include <unistd.h>

namespace keelson::test {

/// A path for a file a test writes, in the temporary folder and apart for each process, so that
/// tests leave nothing in the folder they are run from.
inline std::string scratchFile(const std::string& name)
{
    return (std::filesystem::temp_directory_path() / (std::to_string(::getpid()) + "-" + name)).string();
}

/// An unrealized effect whose root is the document `xml` (a whole <PropertyList>).
inline osg::ref_ptr<Effect> effectFrom(const std::string& xml)
{
    osg::ref_ptr<Effect> effect = new Effect;
    KSSharedPtr<KSPropertyNode> tree = new KSPropertyNode;
    readProperties(xml.data(), int(xml.size()), tree.get(), 0, true);
    effect->setRoot(tree);
    return effect;
}

/// The first pass of the first technique of a realized effect built from `passXml` (the
/// children of one pass) and `parametersXml`.
inline osg::ref_ptr<Effect> onePass(const std::string& passXml, const std::string& parametersXml = "")
{
    osg::ref_ptr<Effect> effect = effectFrom("<PropertyList><parameters>" + parametersXml +
                                             "</parameters><technique><pass>" + passXml +
                                             "</pass></technique></PropertyList>");
    effect->buildTechniques(nullptr);
    return effect;
}

inline Pass* firstPass(Effect* effect)
{
    return effect->techniques.at(0)->passes.at(0).get();
}

/// Collects every message of at least `priority` while it is registered.
class LogCapture : public LogCallback
{
public:
    explicit LogCapture(int32_t priority = KS_DEBUG) : LogCallback(KS_ALL, priority), _priority(priority)
    {
        _saved = ksLogStream().getLogPriority();
        ksLogStream().setLogLevels(KS_ALL, priority);
        ksLogStream().addCallback(this);
    }
    ~LogCapture() override
    {
        ksLogStream().removeCallback(this);
        ksLogStream().setLogLevels(KS_ALL, _saved);
    }
    /// What was logged so far (delivers what is queued first), then forgets it.
    std::string take()
    {
        ksLogStream().removeCallback(this);
        std::string out;
        out.swap(_text);
        ksLogStream().addCallback(this);
        return out;
    }

protected:
    void output(uint32_t, int32_t p, const char*, int, const std::string& msg) override
    {
        if (p >= _priority)
            _text += msg + "\n";
    }

private:
    int32_t _priority;
    int32_t _saved;
    std::string _text;
};

} // namespace keelson::test
