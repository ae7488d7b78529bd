#include "src/Main/message_box.hpp"

#include "src/Main/crash_report.hpp"

#include "keelson/debug/logstream.hpp"

namespace {

void logFatalBox(const std::string& caption, const std::string& message, const std::string& moreText)
{
    std::string text = "Fatal Error: \"" + caption + "\"\nError Message: \"" + message + "\"";
    if (!moreText.empty())
        text += "\n\tMore text: \"" + moreText + "\"";
    KS_LOG(KS_GENERAL, KS_ALERT, text);
}

} // namespace

void fatalMessageBox(const std::string& caption, const std::string& message, const std::string& moreText)
{
    reportFatalErrorToCrashReports(message, moreText);
    logFatalBox(caption, message, moreText);
}

void modalMessageBox(const std::string& caption, const std::string& message, const std::string& moreText)
{
    KS_LOG(KS_GENERAL, KS_ALERT, caption << ": " << message << (moreText.empty() ? "" : "\n") << moreText);
}
