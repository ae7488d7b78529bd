/*
 * Maps a bracketed add-on name to a file by splitting it at the first ']' after the head, finding
 * the add-on by its id and joining the rest to that add-on's base path. A step that fails returns
 * a null path, and the cheap text tests come first, so names of other kinds leave early.
 */
#include "src/Addons/resource_provider.hpp"

#include "src/Addons/addon_manager.hpp"
#include "src/Main/whitelist.hpp"

#include "keelson/debug/logstream.hpp"

#include <string_view>

namespace aerovane::addons {

KSPath ResourceProvider::resolve(const std::string& resource, const KSPath&) const
{
    constexpr std::string_view head = prefix;
    if (resource.compare(0, head.size(), head) != 0)
        return KSPath();
    const size_t close = resource.find(']', head.size());
    // A name with nothing after the ']' ends here: in "[addon=a]" close is 8 and the size is 9.
    if (close == std::string::npos || close + 1 == resource.size())
        return KSPath();
    const std::string id = resource.substr(head.size(), close - head.size());

    const std::unique_ptr<AddonManager>& manager = AddonManager::instance();
    const AddonRef addon = manager ? manager->findAddon(id) : AddonRef();
    if (!addon) {
        KS_LOG(KS_GENERAL, KS_WARN,
               "resource '" << resource << "': tried to get add-on '" << id
                            << "', however no such add-on has been registered.");
        return KSPath();
    }
    // Followed links and ".." may not lead out of the add-on's folder.
    const KSPath candidate = candidateWithin(addon->getBasePath(), resource.substr(close + 1));
    if (candidate.isNull() || !candidate.isFile())
        return KSPath();
    return avValidateCanonicalPath(candidate.utf8Str(), false);
}

} // namespace aerovane::addons
