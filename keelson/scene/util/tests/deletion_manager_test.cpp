// The deletion manager: objects handed over live until the next frame event while the
// manager is installed, and are released at once while it is not.

#include "keelson/scene/util/deletion_manager.hpp"

#include <gtest/gtest.h>

#include <osg/Group>

namespace {

using keelson::DeletionManager;

// Checks the moment at which objects handed to the deletion manager die. A Tracked object holds a
// flag true for as long as it lives, so a test sees the destruction without keeping a reference,
// and sendEvent passes one event of a chosen type to the manager. Both tests use the same
// singleton, so the first one uninstalls it at the end and the second relies on finding it
// uninstalled.
struct Tracked : osg::Referenced {
    explicit Tracked(bool& alive) : _alive(alive) { _alive = true; }
    ~Tracked() override { _alive = false; }
    // A reference to the test's flag, which must outlive the object.
    bool& _alive;
};

struct NoAction : osgGA::GUIActionAdapter {
    void requestRedraw() override {}
    void requestContinuousUpdate(bool) override {}
    void requestWarpPointer(float, float) override {}
};

bool sendEvent(osgGA::GUIEventAdapter::EventType type)
{
    osg::ref_ptr<osgGA::GUIEventAdapter> event = new osgGA::GUIEventAdapter;
    event->setEventType(type);
    NoAction action;
    return DeletionManager::instance()->handle(*event, action);
}

TEST(DeletionManager, InstalledItKeepsObjectsUntilTheNextFrame)
{
    osg::ref_ptr<osg::Group> root = new osg::Group;
    DeletionManager::install(root.get());
    EXPECT_EQ(root->getEventCallback(), DeletionManager::instance());

    bool alive = false;
    DeletionManager::instance()->addStaleObject(new Tracked(alive));
    EXPECT_TRUE(alive);
    // A false result leaves the event to other handlers; an event that is not a frame also keeps
    // the object waiting.
    EXPECT_FALSE(sendEvent(osgGA::GUIEventAdapter::KEYDOWN));
    EXPECT_TRUE(alive);
    EXPECT_EQ(DeletionManager::instance()->staleCount(), 1u);
    EXPECT_FALSE(sendEvent(osgGA::GUIEventAdapter::FRAME));
    EXPECT_FALSE(alive);
    // A frame with nothing waiting changes nothing.
    EXPECT_FALSE(sendEvent(osgGA::GUIEventAdapter::FRAME));
    EXPECT_EQ(DeletionManager::instance()->staleCount(), 0u);

    // Uninstalling releases what is still waiting.
    bool late = false;
    DeletionManager::instance()->addStaleObject(new Tracked(late));
    DeletionManager::uninstall(root.get());
    EXPECT_FALSE(late);
    EXPECT_EQ(root->getEventCallback(), nullptr);
}

TEST(DeletionManager, NotInstalledItReleasesAtOnce)
{
    bool alive = false;
    DeletionManager::instance()->addStaleObject(new Tracked(alive));
    EXPECT_FALSE(alive);
    EXPECT_EQ(DeletionManager::instance()->staleCount(), 0u);
    // Null is accepted.
    DeletionManager::instance()->addStaleObject(nullptr);
}

} // namespace
