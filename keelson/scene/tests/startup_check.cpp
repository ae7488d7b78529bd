// Checks, first thing in main, what the core library's static initialisation has set up:
// the expression parser entries (with the technique predicates that need a graphics
// context), the pass attribute builders of effects, the subsystem types "events" and
// "tilepull", the script collector's main-loop recipient on the global transmitter, an empty
// queue of deferred ghost deletions, no embedded-resource manager yet, and the .osg wrapper
// of the effect geode, the terrain file plug-in and its read callbacks, and the compositor's
// pass types. Then it ends, after one log line with --log and without any otherwise, and the
// sanitizers watch the exit. Exit status 0 when everything was there.

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/misc/embedded_resources.hpp"
#include "keelson/scene/material/effect_geode.hpp"
#include "keelson/scene/material/pass_attribute_builder.hpp"
#include "keelson/scene/material/startup_tables.hpp"
#include "keelson/scene/model/model_registry.hpp"
#include "keelson/structure/ember_collector.hpp"
#include "keelson/structure/emesary.hpp"
#include "keelson/structure/expression_parser.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <osgDB/Output>
#include <osgDB/Registry>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

namespace {

int failures = 0;

void check(bool ok, const std::string& what)
{
    if (!ok) {
        std::fprintf(stderr, "not set up before main: %s\n", what.c_str());
        ++failures;
    }
}

void checkSubsystem(const char* name, KSSubsystemMgr::GroupType group, const KSSubsystemMgr::DependencyVec& deps)
{
    try {
        check(KSSubsystemMgr::defaultGroupFor(name) == group, std::string(name) + " group");
        check(KSSubsystemMgr::defaultUpdateIntervalFor(name) == 0.0, std::string(name) + " interval");
        check(KSSubsystemMgr::dependsFor(name) == deps, std::string(name) + " dependencies");
    } catch (const ks_exception&) {
        check(false, std::string("subsystem type ") + name);
        return;
    }
    bool instanced = true;
    try {
        instanced = static_cast<bool>(KSSubsystemMgr::createInstance(name, "check"));
    } catch (const ks_exception&) {
        instanced = false;  // refused: the type is not instanced
    }
    check(!instanced, std::string(name) + " not instanced");
}

bool effectGeodeWrapperWrites()
{
    osg::ref_ptr<keelson::EffectGeode> geode = new keelson::EffectGeode;
    // One file per process: the logged and the silent run of this check go side by side.
    const std::string file = "startup_check_effect_geode." + std::to_string(::getpid()) + ".osg";
    bool written = false;
    {
        osgDB::Output out(file.c_str());
        written = out.writeObject(*geode);
    }
    std::stringstream text;
    {
        std::ifstream in(file);
        text << in.rdbuf();
    }
    std::remove(file.c_str());
    return written && text.str().find("keelson::EffectGeode {") != std::string::npos;
}

} // namespace

int main(int argc, char** argv)
{
    const auto& parsers = keelson::expression::ExpressionParser::ParserMapSingleton();
    for (const char* name : {"value", "equal", "less", "less-equal", "and", "or", "glversion", "extension-supported",
                             "glsl-supported", "shader-language"})
        check(parsers.count(name) == 1, std::string("expression entry ") + name);
    for (const char* name : {"blend", "depth", "material", "stencil", "vertex-program-two-side"})
        check(keelson::PassAttributeBuilder::passAttrMap().count(name) == 1, std::string("pass attribute ") + name);

    for (const char* type : {"scene", "quad", "shadow-map"})
        check(keelson::compositor::getPassBuilderMap().count(type) == 1, std::string("compositor pass type ") + type);

    checkSubsystem("events", KSSubsystemMgr::DISPLAY, {});
    checkSubsystem("tilepull", KSSubsystemMgr::GENERAL, {{"AVRenderer", 3}});

    check(Heraldo::globalTransmitter().receiverCount() == 1, "the collector's recipient on the global transmitter");
    check(!ember::EmberMainLoopRecipient::instance().collector().isRunning(), "a collector that waits for the main loop");
    check(ember::deferredGhostDeleteCount() == 0, "an empty deferred-deletion queue");
    check(keelson::EmbeddedResourceManager::instance() == nullptr, "no embedded-resource manager before createInstance");
    check(effectGeodeWrapperWrites(), "the .osg wrapper of keelson::EffectGeode");
    const osgDB::ReaderWriter* rvx = osgDB::Registry::instance()->getReaderWriterForExtension("rvx");
    check(rvx && std::strcmp(rvx->className(), "RVX Database reader") == 0, "the rvx file plug-in");
    auto* models = keelson::ModelRegistry::instance();
    for (const char* ext : {"rvx", "gz"})
        check(models->nodeCallbackFor(ext) != models->nodeCallbackFor(""), std::string("the read callback of ") + ext);

    if (argc > 1 && std::strcmp(argv[1], "--log") == 0)
        KS_LOG(KS_GENERAL, KS_ALERT, "start-up check: logged once");
    return failures == 0 ? 0 : 1;
}
