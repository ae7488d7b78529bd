#include "keelson/scene/model/model_elements.hpp"

#include "keelson/debug/logstream.hpp"

#include <atomic>

namespace keelson {

namespace {

void logOnce(std::atomic<bool>& logged, const char* element, const KSPath& file)
{
    if (!logged.exchange(true))
        KS_LOG(KS_IO, KS_INFO, "Model element '" << element << "' is not shown by this build (first seen in " << file << ")");
}

std::atomic<bool> theTextLogged{false};
std::atomic<bool> theLightLogged{false};

} // namespace

void appendModelElements(const KSPropertyNode& modelProps, KSPropertyNode*, const osgDB::Options*,
                         const KSPath& modelFile, osg::Group&)
{
    if (modelProps.getChild("text"))
        logOnce(theTextLogged, "text", modelFile);
    if (modelProps.getChild("light"))
        logOnce(theLightLogged, "light", modelFile);
}

KSSharedPtr<KSPropertyNode> makeMaterialEffectProperties(const KSPropertyNode&) { return nullptr; }

} // namespace keelson
