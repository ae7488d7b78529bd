// Registers the GUI manager as subsystem "gui", answers the dialog commands and the pause
// pop-up through the scene services' GUI hook, and gives the start-up its GUI operations.

#include "src/GUI/gui_init.hpp"
#include "src/GUI/new_gui.hpp"
#include "src/GUI/notices/message_boxes.hpp"
#include "src/GUI/notices/message_popups.hpp"

#include "src/Main/globals.hpp"
#include "src/Main/scene_services.hpp"
#include "src/Main/startup_services.hpp"

#include "keelson/structure/subsystem_mgr.hpp"

namespace {

NewGUI* theGui()
{
    return theGlobalState ? dynamic_cast<NewGUI*>(theGlobalState->getSubsystem("gui")) : nullptr;
}

class GuiHook : public AVGuiHook
{
public:
    std::optional<bool> newDialog(const KSPropertyNode* definition) override
    {
        NewGUI* gui = theGui();
        if (!gui)
            return std::nullopt;
        // The description is kept, not copied: later changes are seen by later openings.
        gui->newDialog(const_cast<KSPropertyNode*>(definition));
        return true;
    }
    std::optional<bool> showDialog(const std::string& name) override
    {
        NewGUI* gui = theGui();
        if (!gui)
            return std::nullopt;
        gui->showDialog(name);
        return true;
    }
    std::optional<bool> closeDialog(const std::string& name) override
    {
        NewGUI* gui = theGui();
        if (!gui)
            return std::nullopt;
        return name.empty() ? gui->closeActiveDialog() : gui->closeDialog(name);
    }
    std::optional<bool> updateDialog(const std::string& name, const std::string& object, bool apply) override
    {
        NewGUI* gui = theGui();
        if (!gui)
            return std::nullopt;
        AVDialog* dialog = name.empty() ? gui->getActiveDialog() : gui->getDialog(name);
        if (!dialog)
            return false;
        if (apply)
            dialog->applyValues(object);
        else
            dialog->updateValues(object);
        return true;
    }
    std::optional<bool> redrawGui() override
    {
        NewGUI* gui = theGui();
        if (!gui)
            return std::nullopt;
        gui->redraw();
        return true;
    }
    std::optional<bool> syncPauseMessage() override
    {
        ::syncPauseMessage();
        return true;
    }
    std::optional<bool> popupMessage(const std::string& text) override
    {
        // Until PUI takes widgets a pop-up would never be drawn.
        NewGUI* gui = theGui();
        if (!gui || !NewGUI::puiReady())
            return std::nullopt;
        return avShowMessagePopup(*gui, text);
    }
};

struct Registration {
    Registration()
    {
        static GuiHook hook;
        avSetGuiHook(&hook);
        avStartupServices().guiFinishInit = guiFinishInit;
        avInstallMessageBoxes();
    }
};
const Registration registration;
KSSubsystemMgr::Registrant<NewGUI> registrant(KSSubsystemMgr::INIT);

} // namespace

extern "C" void av_link_gui_registrations() {}
