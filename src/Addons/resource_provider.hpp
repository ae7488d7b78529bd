#pragma once
// Resource names that point into a registered add-on's folder, wherever it lies:
// "[addon=<id>]<relative path>" stands for that file of that add-on (Addon::resourcePath
// makes such names). The file must be a regular file inside the add-on's folder once links
// are followed, and readable under the file whitelist; anything else (an unknown id
// included, which is logged) is left to the next provider.
//
// Threads: any thread, once the add-ons are registered (the registry is then only read).

#include "keelson/misc/resource_manager.hpp"

namespace aerovane::addons {

class ResourceProvider : public keelson::ResourceProvider
{
public:
    static constexpr const char* prefix = "[addon=";

    ResourceProvider() : keelson::ResourceProvider(0) {}
    KSPath resolve(const std::string& resource, const KSPath& context) const override;
};

} // namespace aerovane::addons
