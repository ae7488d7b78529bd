/*
 * Shows a text by copying the registered "message" description into a node of its own and opening
 * that copy as a dialog. The numbered pop-ups and the notices share openPopup for this and differ
 * in how they choose a name and treat one already in use. No list of shown texts is kept here: the
 * nodes under /sim/gui/dialogs are read back to learn which names are in use and what they show.
 */
#include "src/GUI/notices/message_popups.hpp"

#include "src/GUI/new_gui.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/structure/command_mgr.hpp"

#include <cctype>

namespace {

constexpr int kMaxPopups = 5;

NewGUI* theGui()
{
    // Null before the global state exists or when "gui" is not a NewGUI; both commands test for
    // it.
    return theGlobalState ? dynamic_cast<NewGUI*>(theGlobalState->getSubsystem("gui")) : nullptr;
}

/// Makes the pop-up node `name` under the dialogs' node with the text and the description's
/// copy, registers the copy and opens it.
bool openPopup(NewGUI& gui, KSPropertyNode* dialogs, const std::string& name, const std::string& text)
{
    KSPropertyNode_ptr description = gui.getDialogProperties("message");
    if (!description)
        return false;
    KSPropertyNode* popup = dialogs->getNode(name, true);
    popup->setStringValue("message", text);
    KSPropertyNode* copy = popup->getNode("dialog", true);
    copyProperties(description.get(), copy);
    // Written after the copy, so that a name brought along from the description is overwritten and
    // the dialog is registered under the name showDialog asks for next.
    copy->setStringValue("name", name);
    gui.newDialog(copy);
    return gui.showDialog(name);
}

/// A notice id becomes part of a node name: letters, digits, '-', '_' and '.' only.
bool validId(const std::string& id)
{
    if (id.empty())
        return false;
    // The unsigned type matters: std::isalnum is undefined for negative values, which bytes above
    // 127 give where char is signed. For example "gear-1.a" passes, while "a/b" is refused because
    // the slash would split the node path.
    for (unsigned char c : id)
        if (!std::isalnum(c) && c != '-' && c != '_' && c != '.')
            return false;
    return true;
}

bool doShowMessage(const KSPropertyNode* arg, KSPropertyNode*)
{
    // A missing argument gives an empty id, which validId refuses, so the code after that check
    // may use `arg` without testing it again.
    const std::string id = arg ? arg->getStringValue("id", "") : "";
    if (!validId(id)) {
        KS_LOG(KS_GUI, KS_ALERT, "show-message: invalid id '" << id << "'");
        return false;
    }
    NewGUI* gui = theGui();
    if (!gui)
        return false;
    const std::string name = "notice-" + id;
    const std::string text = arg->getStringValue("label", "");
    KSPropertyNode* dialogs = avGetNode("/sim/gui/dialogs", true);
    if (KSPropertyNode* shown = dialogs->getChild(name)) {
        // The same text in a dialog that is still open needs no work and counts as success. A new
        // text, or a dialog closed while its node stayed, goes on to be rebuilt.
        if (shown->getStringValue("message", "") == text && gui->getDialog(name))
            return true;
        // The old dialog must be closed first, since showDialog only raises one that is open.
        gui->closeDialog(name);
        dialogs->removeChild(name, 0);
    }
    return openPopup(*gui, dialogs, name, text);
}

bool doClearMessage(const KSPropertyNode* arg, KSPropertyNode*)
{
    const std::string id = arg ? arg->getStringValue("id", "") : "";
    if (!validId(id)) {
        KS_LOG(KS_GUI, KS_ALERT, "clear-message: invalid id '" << id << "'");
        return false;
    }
    const std::string name = "notice-" + id;
    if (NewGUI* gui = theGui())
        gui->closeDialog(name);
    // Looked up without creating, so clearing leaves no empty branch behind. Clearing a valid id
    // that has no notice still returns true.
    if (KSPropertyNode* dialogs = avGetNode("/sim/gui/dialogs"))
        dialogs->removeChild(name, 0);
    return true;
}

} // namespace

bool avShowMessagePopup(NewGUI& gui, const std::string& text)
{
    // Tested before any node is made, so a missing description leaves the property tree untouched.
    if (!gui.getDialogProperties("message"))
        return false;
    KSPropertyNode* dialogs = avGetNode("/sim/gui/dialogs", true);
    // The lowest missing number is taken: with message-0 and message-1 present and holding other
    // texts, the new one becomes message-2.
    for (int n = 0; n < kMaxPopups; ++n) {
        const std::string name = "message-" + std::to_string(n);
        const KSPropertyNode* popup = dialogs->getChild(name);
        if (!popup) {
            // A pop-up whose node someone else removed may still be open: it gives way.
            gui.closeDialog(name);
            return openPopup(gui, dialogs, name, text);
        }
        if (popup->getStringValue("message", "") == text) {
            KS_LOG(KS_GENERAL, KS_WARN, "mkDialog(): duplicate of message " << text);
            return false;
        }
    }
    return false;
}

void avRegisterMessageCommands()
{
    KSCommandMgr* commands = KSCommandMgr::instance();
    // The two names are checked separately, so a command that already exists under either one
    // stays in place.
    if (!commands->getCommand("show-message"))
        commands->addCommandObject("show-message", std::make_unique<KSCommandMgr::FunctionCommand>(doShowMessage));
    if (!commands->getCommand("clear-message"))
        commands->addCommandObject("clear-message", std::make_unique<KSCommandMgr::FunctionCommand>(doClearMessage));
}
