/*
 * Sends the two kinds of box to the log, to a script's command or to the system box, and falls
 * back to the log when nothing can draw a modal box. Both public functions ask isHeadlessMode()
 * before they show anything, so a headless run never reaches the system box. The installed box
 * pointer is the state they share: showSystemBox reads it on each call, and null counts as a box
 * that could not be shown.
 */
#include "src/Main/message_box.hpp"

#include "src/Main/crash_report.hpp"
#include "src/Main/standins.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/props/props.hpp"
#include "keelson/structure/command_mgr.hpp"

namespace {

AVSystemMessageBox systemBox = nullptr;

void logFatalBox(ksDebugClass logClass, const std::string& caption, const std::string& message,
                 const std::string& moreText)
{
    KS_LOG(logClass, KS_ALERT, "Fatal Error: \"" << caption << "\"");
    KS_LOG(logClass, KS_ALERT, "Error Message: \"" << message << "\"");
    if (!moreText.empty())
        KS_LOG(logClass, KS_ALERT, "\tMore text: \"" << moreText << "\"");
}

bool showSystemBox(const std::string& caption, const std::string& message, const std::string& moreText)
{
    // A null pointer gives false, the same answer as a box that cannot open, so callers handle
    // both alike. More text follows the message after a blank line.
    return systemBox && systemBox(caption, moreText.empty() ? message : message + "\n\n" + moreText);
}

} // namespace

void avSetSystemMessageBox(AVSystemMessageBox box) { systemBox = box; }
AVSystemMessageBox avSystemMessageBox() { return systemBox; }

void fatalMessageBox(const std::string& caption, const std::string& message, const std::string& moreText)
{
    // Comes first because the system box blocks until the user closes it; the record exists by
    // then.
    reportFatalErrorToCrashReports(message, moreText);
    if (isHeadlessMode()) {
        logFatalBox(KS_HEADLESS, caption, message, moreText);
        return;
    }
    // The log keeps why the program ended, box or not.
    logFatalBox(KS_GENERAL, caption, message, moreText);
    // The result can be ignored: the text is already in the log.
    showSystemBox(caption, message, moreText);
}

void modalMessageBox(const std::string& caption, const std::string& message, const std::string& moreText)
{
    if (isHeadlessMode()) {
        KS_LOG(KS_HEADLESS, KS_ALERT, "ModalMessageBox Caption: \"" << caption << "\"");
        KS_LOG(KS_HEADLESS, KS_ALERT, "ModalMessageBox Message: \"" << message << "\"");
        if (!moreText.empty())
            KS_LOG(KS_HEADLESS, KS_ALERT, "ModalMessageBox More text: \"" << moreText << "\"");
        return;
    }
    // The data folder's scripts may register a box drawn in the simulator's own window.
    KSCommandMgr* commands = KSCommandMgr::instance();
    // Finding the command settles the choice: its result is not looked at, and the system box is
    // not tried after it.
    if (commands && commands->getCommand("canvas-message-box")) {
        KSPropertyNode_ptr arg = new KSPropertyNode;
        arg->setStringValue("caption", caption);
        arg->setStringValue("message", message);
        arg->setStringValue("more", moreText);
        commands->execute("canvas-message-box", arg.get(), nullptr);
        return;
    }
    // Unlike a fatal box, this text is logged only when no box appeared.
    if (!showSystemBox(caption, message, moreText))
        KS_LOG(KS_GENERAL, KS_ALERT, caption << ": " << message << (moreText.empty() ? "" : "\n") << moreText);
}
