// Package roots of the tests: a scratch folder of the test's own with catalogue folders
// written by hand, and a delegate that writes down every event it is told.
#pragma once

#include "keelson/misc/dir.hpp"
#include "keelson/package/catalog.hpp"
#include "keelson/package/delegate.hpp"
#include "keelson/package/install.hpp"
#include "keelson/package/package.hpp"
#include "keelson/package/root.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace kstest {

namespace pkg = keelson::pkg;

/// Events as "installStarted cat.a", "installStatusChanged cat.a 2", ...
class JournalDelegate : public pkg::Delegate
{
public:
    std::vector<std::string> journal;

    void catalogRefreshed(pkg::CatalogRef c, pkg::Status s) override
    {
        journal.push_back("catalogRefreshed " + (c ? c->id() : std::string("-")) + " " + std::to_string(s));
    }
    void installStarted(pkg::InstallRef i) override { journal.push_back("installStarted " + idOf(i)); }
    void installProgress(pkg::InstallRef, uint64_t, uint64_t) override {}
    void installFinished(pkg::InstallRef i, pkg::Status s) override
    {
        journal.push_back("installFinished " + idOf(i) + " " + std::to_string(s));
    }
    void packageUninstalled(const pkg::PackageRef& p) override { journal.push_back("packageUninstalled " + p->qualifiedId()); }
    void installStatusChanged(pkg::InstallRef i, pkg::Status s) override
    {
        journal.push_back("installStatusChanged " + idOf(i) + " " + std::to_string(s));
    }

private:
    static std::string idOf(const pkg::InstallRef& i) { return i->package()->qualifiedId(); }
};

/// A package root folder removed after the test.
class PackageFolder : public ::testing::Test
{
protected:
    PackageFolder() : _scratch(keelson::Dir::tempDir("pkg-test-")) { _scratch.setRemoveOnDestroy(); }

    KSPath scratch() const { return _scratch.path(); }
    KSPath rootPath() const { return scratch() / "root"; }

    /// Writes <root>/<folder>/catalog.xml holding `body` inside a PropertyList.
    KSPath writeCatalog(const std::string& folder, const std::string& body) const
    {
        const KSPath dir = rootPath() / folder;
        keelson::Dir(dir).create();
        writeFile(dir / "catalog.xml", "<?xml version=\"1.0\"?>\n<PropertyList>\n" + body + "</PropertyList>\n");
        return dir;
    }
    static void writeFile(const KSPath& file, const std::string& text)
    {
        std::ofstream(file.utf8Str(), std::ios::binary) << text;
    }
    static std::string readFile(const KSPath& file)
    {
        std::ifstream in(file.utf8Str(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    pkg::RootRef openRoot(const std::string& version = "1.2.7") const
    {
        pkg::RootRef root(new pkg::Root(rootPath(), version));
        root->setLocale(""); // whatever LOCALE the test runs under
        return root;
    }

private:
    keelson::Dir _scratch;
};

} // namespace kstest
