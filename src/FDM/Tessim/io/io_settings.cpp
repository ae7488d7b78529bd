/*
 * Answers, from one shared settings object, the two questions that come before a stream reaches
 * outside the process: which hosts it may talk to and which files it may write.
 */
#include "src/FDM/Tessim/io/io_settings.hpp"

#include "keelson/platform/socket.hpp"
#include "src/FDM/Tessim/host_hooks.hpp"

#include <algorithm>

namespace Tessim {

AVIOSettings& IOSettings()
{
    static AVIOSettings settings;
    return settings;
}

bool AVIOSettings::HostAllowed(const std::string& host) const
{
    keelson::platform::NetAddress address;
    if (!address.set(host, 0))
        return false;
    if ((address.getIP() >> 24) == 127)
        return true;
    for (const std::string& allowed : allowedHosts) {
        keelson::platform::NetAddress other;
        if (allowed == host || (other.set(allowed, 0) && other.sameHost(address)))
            return true;
    }
    return false;
}

KSPath AVIOSettings::OutputFile(const std::string& name, std::string& why) const
{
    if (outputFolder.isNull()) {
        why = "no output folder is set";
        return {};
    }
    std::string text = name;
    // Backslashes become slashes first, so the tests below meet one kind of separator.
    std::replace(text.begin(), text.end(), '\\', '/');
    if (text.empty() || text.front() == '/' || (text.size() > 1 && text[1] == ':')) {
        why = "an output file name must be relative to the output folder";
        return {};
    }
    const KSPath folder = outputFolder.lexicallyNormal();
    const KSPath file = (folder / text).lexicallyNormal();
    // With the folder /out, "a/../log.csv" becomes /out/log.csv and passes, "../log.csv" becomes
    // /log.csv and is refused, and "." is the folder itself.
    if (!file.isWithin(folder) || file == folder) {
        why = "the name leaves the output folder";
        return {};
    }
    const auto& mayWrite = HostHooks().mayWrite;
    if (mayWrite && !mayWrite(file)) {
        why = "writing there is not allowed";
        return {};
    }
    return file;
}

} // namespace Tessim
