/*
 * Parks references to replaced objects in a mutex-guarded list that a frame event empties. The
 * number of installations decides whether an object handed over is queued or dropped at once.
 */
#include "keelson/scene/util/deletion_manager.hpp"

namespace keelson {

DeletionManager* DeletionManager::instance()
{
    // The static reference keeps the manager alive after the last node has removed its callback.
    static osg::ref_ptr<DeletionManager> manager = new DeletionManager;
    return manager.get();
}

void DeletionManager::addStaleObject(osg::Referenced* object)
{
    if (!object)
        return;
    osg::ref_ptr<osg::Referenced> held = object;
    std::lock_guard<std::mutex> lock(_mutex);
    if (_installed > 0)
        _staleObjects.push_back(std::move(held));
    // Not installed: `held` drops the reference as this function returns (after the lock).
}

bool DeletionManager::handle(const osgGA::GUIEventAdapter& event, osgGA::GUIActionAdapter&)
{
    if (event.getEventType() != osgGA::GUIEventAdapter::FRAME)
        return false;
    // Declared outside the locked block so that it is destroyed after the lock. A destructor that
    // calls addStaleObject would otherwise block on the mutex its own thread holds.
    std::vector<osg::ref_ptr<osg::Referenced>> released;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        released.swap(_staleObjects);
    }
    return false;
}

void DeletionManager::install(osg::Node* node)
{
    DeletionManager* manager = instance();
    if (!node || !manager)
        return;
    node->addEventCallback(manager);
    std::lock_guard<std::mutex> lock(manager->_mutex);
    ++manager->_installed;
}

void DeletionManager::uninstall(osg::Node* node)
{
    DeletionManager* manager = instance();
    if (!node || !manager)
        return;
    node->removeEventCallback(manager);
    std::vector<osg::ref_ptr<osg::Referenced>> released;
    {
        std::lock_guard<std::mutex> lock(manager->_mutex);
        // The last removal also empties the list, since no later frame event would reach the
        // manager to do it.
        if (manager->_installed > 0 && --manager->_installed == 0)
            released.swap(manager->_staleObjects);
    }
}

size_t DeletionManager::staleCount() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _staleObjects.size();
}

} // namespace keelson
