// pkgctl: works a package root from the command line and prints every event its delegates
// see, one line each.
//
//   pkgctl --root DIR --app-version V [--locale L] [--seed N] [--timeout SEC] COMMAND...
//
// Commands run in the order given; after the last one (and at each "wait") the HTTP client
// is pumped until no install is queued:
//   list               the catalogues and their packages
//   install ID         installs a package ("catalogue.package" or a plain package id)
//   cancel ID          cancels its install
//   uninstall ID       removes its install folder
//   remove CATALOG     removes a catalogue and its folder
//   filter FILE.xml    lists the packages matching the search filter in the file
//   add URL            downloads a new catalogue from the URL ("add URL status N")
//   refresh [--force]  refreshes the catalogues older than a day (all with --force)
//   thumb URL          fetches a thumbnail through the cache ("thumbnail URL N bytes")
//   wait               finishes the queued installs and downloads before going on
//
// The exit status is 0 when every command worked, every install that ended succeeded (or
// was cancelled) and every catalogue added was refreshed, 1 otherwise, 2 for a bad command
// line.

#include "keelson/debug/exception.hpp"
#include "keelson/io/http_client.hpp"
#include "keelson/package/catalog.hpp"
#include "keelson/package/delegate.hpp"
#include "keelson/package/install.hpp"
#include "keelson/package/package.hpp"
#include "keelson/package/root.hpp"
#include "keelson/platform/clock.hpp"
#include "keelson/props/props.hpp"
#include "keelson/props/props_io.hpp"

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace {

using namespace keelson::pkg;

std::string idOf(const InstallRef& install) { return install ? install->package()->qualifiedId() : "-"; }

class PrintingDelegate : public Delegate
{
public:
    bool failed = false;

    void catalogRefreshed(CatalogRef catalog, Status status) override
    {
        std::cout << "catalogRefreshed " << (catalog ? catalog->id() : "-") << " " << status << "\n";
    }
    void installStarted(InstallRef install) override { std::cout << "installStarted " << idOf(install) << "\n"; }
    void installProgress(InstallRef install, uint64_t bytes, uint64_t total) override
    {
        std::cout << "installProgress " << idOf(install) << " " << bytes << " " << total << "\n";
    }
    void installFinished(InstallRef install, Status status) override
    {
        std::cout << "installFinished " << idOf(install) << " " << status << "\n";
        if (status != Success && status != Cancelled)
            failed = true;
    }
    void packageUninstalled(const PackageRef& package) override
    {
        std::cout << "packageUninstalled " << package->qualifiedId() << "\n";
    }
    void availablePackagesChanged() override { std::cout << "availablePackagesChanged\n"; }
    void thumbnailDataReceived(const std::string& url, int64_t length, const uint8_t*) override
    {
        std::cout << "thumbnail " << url << " " << length << " bytes\n";
    }
    void thumbnailDownloadFailed(const std::string& url, Status status) override
    {
        std::cout << "thumbnailFailed " << url << " " << status << "\n";
        failed = true;
    }
    void installStatusChanged(InstallRef install, Status status) override
    {
        std::cout << "installStatusChanged " << idOf(install) << " " << status << "\n";
    }
};

int usage()
{
    std::cerr << "usage: pkgctl --root DIR --app-version V [--locale L] [--seed N] [--timeout SEC] "
                 "COMMAND...\n  commands: list | install ID | cancel ID | uninstall ID | remove CATALOG | "
                 "filter FILE.xml | add URL | refresh [--force] | thumb URL | wait\n";
    return 2;
}

void listCatalogs(Root& root)
{
    for (const CatalogRef& c : root.allCatalogs()) {
        std::cout << "catalog " << c->id() << " status " << c->status() << (c->isEnabled() ? " enabled" : " disabled")
                  << " " << c->installRoot().utf8Str() << "\n";
        for (const PackageRef& p : c->packages())
            std::cout << "  " << p->qualifiedId() << " revision " << p->revision() << " size " << p->fileSizeBytes()
                      << (p->isInstalled() ? " installed" : "") << " name " << p->name() << "\n";
    }
}

bool pumpUntilIdle(Root& root, HTTP::Client& client, int64_t deadlineMs)
{
    while (root.hasQueuedInstalls() || root.isRefreshing() || client.hasActiveRequests()) {
        if ((keelson::platform::monotonicNanoseconds() / 1000000) > deadlineMs) {
            std::cerr << "pkgctl: timed out waiting for the installs\n";
            return false;
        }
        client.update(100);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::string rootDir, version, locale;
    long seed = -1;
    int timeoutSec = 600;
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--root" && hasValue)
            rootDir = argv[++i];
        else if (a == "--app-version" && hasValue)
            version = argv[++i];
        else if (a == "--locale" && hasValue)
            locale = argv[++i];
        else if (a == "--seed" && hasValue)
            seed = std::stol(argv[++i]);
        else if (a == "--timeout" && hasValue)
            timeoutSec = std::stoi(argv[++i]);
        else if (a == "--force" && !words.empty() && words.back() == "refresh")
            words.push_back(a);
        else if (a.rfind("--", 0) == 0)
            return usage();
        else
            words.push_back(a);
    }
    if (rootDir.empty() || version.empty() || words.empty())
        return usage();

    HTTP::Client client;
    RootRef root(new Root(KSPath::fromUtf8(rootDir), version));
    if (!locale.empty())
        root->setLocale(locale);
    if (seed >= 0)
        root->setMirrorSeed(static_cast<uint32_t>(seed));
    PrintingDelegate printer;
    root->addDelegate(&printer);
    root->setHTTPClient(&client);
    const int64_t deadline = (keelson::platform::monotonicNanoseconds() / 1000000) + int64_t(timeoutSec) * 1000;

    bool ok = true;
    auto error = [&](const std::string& text) {
        std::cout << "error: " << text << "\n";
        ok = false;
    };
    auto package = [&](const std::string& id) {
        PackageRef p = root->getPackageById(id);
        if (!p)
            error("no package with id " + id);
        return p;
    };

    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& command = words[i];
        const bool takesArgument = command != "list" && command != "wait" && command != "refresh";
        if (takesArgument && i + 1 >= words.size())
            return usage();
        const std::string argument = takesArgument ? words[++i] : std::string();
        try {
            if (command == "list") {
                listCatalogs(*root);
            } else if (command == "install") {
                if (PackageRef p = package(argument))
                    p->install();
            } else if (command == "cancel") {
                if (PackageRef p = package(argument)) {
                    if (InstallRef ins = p->existingInstall())
                        ins->cancelDownload();
                    else
                        error("package " + argument + " has no install");
                }
            } else if (command == "uninstall") {
                if (PackageRef p = package(argument)) {
                    InstallRef ins = p->existingInstall();
                    if (!ins)
                        error("package " + argument + " is not installed");
                    else if (!ins->uninstall())
                        error("uninstalling " + argument + " failed");
                }
            } else if (command == "remove") {
                if (!root->removeCatalogById(argument))
                    error("removing catalog " + argument + " failed");
            } else if (command == "filter") {
                KSPropertyNode_ptr filter(new KSPropertyNode);
                readProperties(KSPath::fromUtf8(argument), filter.get());
                for (const PackageRef& p : root->packagesMatching(filter.get()))
                    std::cout << "match " << p->qualifiedId() << "\n";
            } else if (command == "add") {
                CatalogRef existing = root->getCatalogByUrl(argument);
                CatalogRef c = existing ? existing : Catalog::createWithUrl(root.get(), argument);
                if (existing)
                    c->refresh();
                ok = pumpUntilIdle(*root, client, deadline) && ok;
                std::cout << "add " << argument << " status " << c->status() << "\n";
                if (c->status() != Refreshed)
                    ok = false;
            } else if (command == "refresh") {
                const bool force = i + 1 < words.size() && words[i + 1] == "--force";
                if (force)
                    ++i;
                root->refresh(force);
                ok = pumpUntilIdle(*root, client, deadline) && ok;
            } else if (command == "thumb") {
                root->requestThumbnailData(argument);
                ok = pumpUntilIdle(*root, client, deadline) && ok;
            } else if (command == "wait") {
                ok = pumpUntilIdle(*root, client, deadline) && ok;
            } else {
                return usage();
            }
        } catch (const ks_exception& e) {
            error(command + " " + argument + ": " + e.getFormattedMessage());
        }
    }
    ok = pumpUntilIdle(*root, client, deadline) && ok;
    root->removeDelegate(&printer);
    std::cout.flush();
    return ok && !printer.failed ? 0 : 1;
}
