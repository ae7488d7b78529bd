#include "src/ATC/controllers/atc_manager.hpp"

#include "src/ATC/controllers/trafficcontrol.hpp"

#include "keelson/structure/subsystem_mgr.hpp"

#include <algorithm>

namespace {

KSSubsystemMgr::Registrant<AVATCManager> registrant(KSSubsystemMgr::POST_FDM);

} // namespace

AVATCControllerList& AVATCControllerList::instance()
{
    static AVATCControllerList list;
    return list;
}

void AVATCControllerList::addController(AVATCController* controller) { _controllers.push_back(controller); }

void AVATCControllerList::removeController(AVATCController* controller)
{
    const auto found = std::find(_controllers.begin(), _controllers.end(), controller);
    if (found != _controllers.end())
        _controllers.erase(found);
}

void AVATCControllerList::update(double dt)
{
    // A controller may leave the list during an update (its airport going); walk a copy.
    const std::vector<AVATCController*> now = _controllers;
    for (AVATCController* c : now)
        if (std::find(_controllers.begin(), _controllers.end(), c) != _controllers.end())
            c->update(dt);
}

void AVATCManager::update(double dt) { AVATCControllerList::instance().update(dt); }
