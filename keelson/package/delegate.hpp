#pragma once
// pkg::Delegate: an observer of a package root. The root calls its delegates synchronously,
// in the order they were added, on the thread that caused the event (the thread that pumps
// the root's HTTP client). Handles are passed by value, so a delegate may keep them.
//
// An install that starts gives installStarted then installStatusChanged(InProgress); one that
// ends gives installFinished then installStatusChanged with the same status, both on one
// delegate before the next. Byte counts are 64-bit: archives may exceed 4 GiB.

#include "keelson/package/package_types.hpp"

#include <cstdint>
#include <string>

namespace keelson::pkg {

class Delegate
{
public:
    virtual ~Delegate() = default;

    /// A catalogue's status changed; a null catalogue with Refreshed says that no catalogue
    /// refresh is running any more.
    virtual void catalogRefreshed(CatalogRef catalog, Status status) = 0;
    virtual void installStarted(InstallRef install) = 0;
    virtual void installProgress(InstallRef install, uint64_t bytes, uint64_t total) = 0;
    virtual void installFinished(InstallRef install, Status status) = 0;
    virtual void packageUninstalled(const PackageRef& package) { (void)package; }
    virtual void availablePackagesChanged() {}
    virtual void installStatusChanged(InstallRef install, Status status)
    {
        (void)install;
        (void)status;
    }
    virtual void thumbnailDataReceived(const std::string& url, int64_t length, const uint8_t* bytes)
    {
        (void)url;
        (void)length;
        (void)bytes;
    }
    /// The thumbnail at the URL could not be had: no download, no cached copy.
    virtual void thumbnailDownloadFailed(const std::string& url, Status status)
    {
        (void)url;
        (void)status;
    }
};

} // namespace keelson::pkg
