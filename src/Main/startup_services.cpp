/*
 * Forwards start-up calls to whatever callbacks sit in one process-wide table. The entry is looked
 * up on every call, so it may be filled or replaced at any time. Crash-report tags are also kept
 * in a local map, which serves reads.
 */
#include "src/Main/startup_services.hpp"

#include "keelson/debug/logstream.hpp"

#include <map>

namespace {
// Built on first use, so even static initialisers elsewhere can call it.
std::map<std::string, std::string>& tags()
{
    static std::map<std::string, std::string> values;
    return values;
}
} // namespace

AVStartupServices& avStartupServices()
{
    static AVStartupServices services;
    return services;
}

bool avGuiFinishInit()
{
    const auto& f = avStartupServices().guiFinishInit;
    return f ? f() : true;
}

void avSplashProgress(const std::string& key, int percent)
{
    if (const auto& f = avStartupServices().splashProgress)
        f(key, percent);
    else
        KS_LOG(KS_GENERAL, KS_DEBUG, "start-up: " << key << " " << percent << "%");
}

void avModalMessageBox(const std::string& caption, const std::string& message, const std::string& more)
{
    if (const auto& f = avStartupServices().modalMessageBox)
        f(caption, message, more);
    else
        KS_LOG(KS_GENERAL, KS_ALERT, caption << ": " << message << (more.empty() ? "" : "\n\t") << more);
}

void avSetCrashReportTag(const std::string& key, const std::string& value)
{
    // Stored before forwarding, so the tag can be read back without a crash reporter; a repeated
    // key replaces its value.
    tags()[key] = value;
    if (const auto& f = avStartupServices().setCrashReportTag)
        f(key, value);
}

std::string avCrashReportTag(const std::string& key)
{
    // Uses find because operator[] would insert unknown keys.
    const auto it = tags().find(key);
    return it == tags().end() ? std::string() : it->second;
}

void avAddCrashBreadcrumb(const std::string& message, const std::string& level)
{
    if (const auto& f = avStartupServices().addBreadcrumb)
        f(message, level);
}
