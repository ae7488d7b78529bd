#include "keelson/scene/model/model_elements.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/scene/model/model_text.hpp"

#include <atomic>

namespace keelson {

namespace {

void logOnce(std::atomic<bool>& logged, const char* element, const KSPath& file)
{
    if (!logged.exchange(true))
        KS_LOG(KS_IO, KS_INFO, "Model element '" << element << "' is not shown by this build (first seen in " << file << ")");
}

std::atomic<bool> theLightLogged{false};

} // namespace

void appendModelElements(const KSPropertyNode& modelProps, KSPropertyNode* propRoot, const osgDB::Options*,
                         const KSPath& modelFile, osg::Group& group)
{
    for (const auto& text : modelProps.getChildren("text"))
        group.addChild(KSText::appendText(text.get(), propRoot).get());
    if (modelProps.getChild("light"))
        logOnce(theLightLogged, "light", modelFile);
}

KSSharedPtr<KSPropertyNode> makeMaterialEffectProperties(const KSPropertyNode&) { return nullptr; }

} // namespace keelson
