// Dialogs and menus built as PUI widgets without a window: PUI's window functions answer a
// fixed screen, so widgets are made, hit and keyed as on screen but never drawn.
#pragma once

#include "src/GUI/dialogs/pui_dialog.hpp"
#include "src/GUI/new_gui.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/builtin_commands.hpp"
#include "src/Main/scene_commands.hpp"
#include "src/Main/tests/test_support.hpp"
#include "src/Main/whitelist.hpp"
#include "src/Navaids/navdatacache.hpp"
#include "src/Scripting/ember_sys.hpp"

#include "keelson/structure/command_mgr.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <plib/pu.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace guitest {

// Gives a test a running NewGUI that builds real PUI widgets, while the functions below answer
// PUI's window calls. GuiTest prepares the globals, the commands and the navigation cache before
// it creates the GUI and calls init() on it. A test then passes a property-list body to open(),
// reaches a widget of the returned dialog with find(), and fires commands with run(). Scripting
// stays off until a test calls startEmber(). The readiness hook, the version text and the busy
// wait are static settings that would outlast the fixture, so TearDown() clears them.
inline int windowWidth = 1000, windowHeight = 800;
inline int puiWindow() { return 1; }
inline void puiSetWindow(int) {}
// Reads the two variables at every call, so a test can resize the screen midway. The xsize and
// ysize properties set in SetUp() are separate and do not follow such a change.
inline void puiWindowSize(int* w, int* h)
{
    *w = windowWidth;
    *h = windowHeight;
}
inline void puiSetWindowSize(int, int) {}

inline void noWait(int) {}

class GuiTest : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        GlobalsTest::SetUp();
        puSetWindowFuncs(puiWindow, puiSetWindow, puiWindowSize, puiSetWindowSize);
        NewGUI::setPuiReady([] { return true; });
        globals->setDataRoot(data);
        props()->setIntValue("/sim/startup/xsize", 1000);
        props()->setIntValue("/sim/startup/ysize", 800);
        avRegisterBasicCommands();
        avRegisterSceneCommands();
        NavDataCache::setVersionText("1.2.3");
        NavDataCache::setBusyWait(noWait);
        cache.reset(NavDataCache::createInstance());
        gui = new NewGUI;
        globals->getSubsystemMgr()->add("gui", gui, KSSubsystemMgr::INIT, 0.0);
        gui->init();
    }
    void TearDown() override
    {
        // The GUI is shut down first, while the subsystem manager, the scripting system and the
        // cache are still there.
        gui->shutdown();
        globals->getSubsystemMgr()->remove("gui");
        gui.reset();
        if (ember) {
            ember->shutdown();
            globals->getSubsystemMgr()->remove("ember");
            ember.reset();
        }
        cache.reset();
        NavDataCache::setBusyWait(nullptr);
        NavDataCache::setVersionText("");
        NewGUI::setPuiReady(nullptr);
        GlobalsTest::TearDown();
    }
    void startEmber()
    {
        avInitAllowedPaths();
        ember = new AVEmberSys;
        globals->addSubsystem("ember", ember.get(), KSSubsystemMgr::INIT);
        ember->init();
    }
    /// Registers the description and opens it; the open dialog.
    AVPUIDialog* open(const std::string& body)
    {
        KSPropertyNode_ptr description = avtest::propertyList(body);
        gui->newDialog(description.get());
        const std::string name = description->getStringValue("name");
        EXPECT_TRUE(gui->showDialog(name));
        // Null when the dialog did not open or is not an AVPUIDialog: the EXPECT_TRUE above
        // records a failure but does not stop the test.
        return dynamic_cast<AVPUIDialog*>(gui->getDialog(name));
    }
    bool run(const std::string& command, const std::string& args = "")
    {
        KSPropertyNode_ptr arg = avtest::propertyList(args);
        return KSCommandMgr::instance()->execute(command, arg.get(), props());
    }
    /// The first widget (depth-first) whose description node has this name.
    static puObject* find(AVPUIDialog* dialog, const std::string& name, puObject* from = nullptr)
    {
        puObject* object = from ? from : dialog->root();
        if (!object)
            return nullptr;
        // A widget without info or without a node never matches. A node without a name reads as
        // "", so a search for "" would return the first unnamed one.
        if (GUIInfo* info = dialog->infoOf(object); info && info->node &&
                                                      std::string(info->node->getStringValue("name", "")) == name)
            return object;
        // The type is a bit mask, so classes derived from puGroup pass this test too. A group
        // without info is not entered, which leaves its children out of the search.
        if ((object->getType() & PUCLASS_GROUP) && dialog->infoOf(object))
            for (puObject* child = static_cast<puGroup*>(object)->getFirstChild(); child; child = child->getNextObject())
                if (puObject* found = find(dialog, name, child))
                    return found;
        return nullptr;
    }

    std::unique_ptr<NavDataCache> cache;
    KSSharedPtr<NewGUI> gui;
    KSSharedPtr<AVEmberSys> ember;
};

} // namespace guitest
