#include "src/Main/scene_services.hpp"

#include "keelson/props/props.hpp"

namespace {
std::unique_ptr<AVSceneServices>& installed()
{
    static std::unique_ptr<AVSceneServices> services = std::make_unique<AVSceneServices>();
    return services;
}
} // namespace

bool AVSceneServices::newDialog(const KSPropertyNode* definition)
{
    return record(std::string("dialog-new name=") + (definition ? definition->getStringValue("name", "") : ""));
}

AVSceneServices& avSceneServices() { return *installed(); }

void avSetSceneServices(std::unique_ptr<AVSceneServices> services)
{
    installed() = services ? std::move(services) : std::make_unique<AVSceneServices>();
}
