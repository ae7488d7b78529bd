// Catalogue downloads: the input is the body of a catalogue file a server answers with
// status 200. It goes to the real download of a stored catalogue the way the HTTP client
// hands a response over (status line, headers, the body in pieces), and every further
// download the body starts (the same catalogue at an alternate url, a new catalogue for an
// alternate with an id) gets the same answer.
//
// What must hold: the downloads end (a body that names itself as its alternate must not
// fetch for ever); a catalogue refreshed from the body stored it byte for byte, and the
// stored file loads again into the same packages; when nothing was refreshed the stored
// catalogue's file is as it was. Each input starts from the same stored catalogue in a
// fresh root folder.

#include "fuzz/fuzz_support.hpp"

#include "keelson/io/http_client.hpp"
#include "keelson/io/http_request.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/package/catalog.hpp"
#include "keelson/package/delegate.hpp"
#include "keelson/package/package.hpp"
#include "keelson/package/root.hpp"
#include "keelson/props/props.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace pkg = keelson::pkg;

namespace {

const char* const kStoredCatalog =
    "<?xml version=\"1.0\"?>\n<PropertyList>\n<id>c</id><version>1.2.*</version>\n"
    "<url>http://127.0.0.1:1/c.xml</url>\n"
    "<package><id>p</id><name>Petrel</name><dir>Petrel</dir><revision>2</revision>"
    "<variant><id>p-b</id><name>Petrel B</name></variant><tag>trainer</tag></package>\n"
    "<package><id>q</id><name>Quail</name><dir>Quail</dir><md5>0123456789abcdef0123456789abcdef</md5></package>\n"
    "</PropertyList>\n";

// More answers than a sound chain of alternates ever needs: the catalogue, a few moves, a
// new catalogue and its moves.
constexpr int kMaxAnswers = 16;

/// Catalogues as their downloads start.
class Starts : public pkg::Delegate
{
public:
    std::deque<pkg::CatalogRef> started;
    std::vector<pkg::CatalogRef> refreshed;
    void catalogRefreshed(pkg::CatalogRef catalog, pkg::Status status) override
    {
        if (!catalog)
            return;
        if (status == pkg::InProgress)
            started.push_back(catalog);
        else if (status == pkg::Refreshed)
            refreshed.push_back(catalog);
    }
    void installStarted(pkg::InstallRef) override {}
    void installProgress(pkg::InstallRef, uint64_t, uint64_t) override {}
    void installFinished(pkg::InstallRef, pkg::Status) override {}
};

std::string readFile(const KSPath& path)
{
    std::ifstream in(path.utf8Str(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> packageIds(const pkg::Catalog& catalog)
{
    std::vector<std::string> ids;
    for (const pkg::PackageRef& p : catalog.packages())
        ids.push_back(p->id());
    std::sort(ids.begin(), ids.end());
    return ids;
}

/// The server's answer, as the client delivers it.
void answer(HTTP::Request* request, const std::string& body)
{
    request->requestStart();
    const std::string head[] = {"HTTP/1.1 200 OK\r\n", "Content-Type: application/xml\r\n",
                                "Content-Length: " + std::to_string(body.size()) + "\r\n", "\r\n"};
    for (const std::string& line : head)
        if (!HTTP::Client::deliverHeaderLine(request, line))
            return;
    for (size_t at = 0; at < body.size() && !request->isFinished(); at += 4096)
        request->receiveBodyBytes(body.data() + at, std::min<size_t>(4096, body.size() - at));
    request->responseComplete();
}

[[noreturn]] void fail(const char* what, const std::string& body)
{
    std::fprintf(stderr, "%s\n--- body ---\n%s\n", what, body.c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::quietLog();
    const std::string body(reinterpret_cast<const char*>(data), size);
    const KSPath rootPath = fuzz::scratchFolder() / "root";
    keelson::Dir(rootPath).remove(true);
    keelson::Dir(rootPath / "c").create(0755);
    {
        std::ofstream out((rootPath / "c" / "catalog.xml").utf8Str(), std::ios::binary);
        out << kStoredCatalog;
    }

    Starts starts;
    {
        pkg::RootRef root(new pkg::Root(rootPath, "1.2.7"));
        root->addDelegate(&starts);
        pkg::CatalogRef stored = root->getCatalogById("c");
        if (!stored)
            fail("the stored catalogue did not load", kStoredCatalog);
        stored->refresh();

        std::vector<pkg::CatalogRef> seen;
        int answered = 0;
        while (!starts.started.empty() && answered < kMaxAnswers) {
            const pkg::CatalogRef catalog = starts.started.front();
            const pkg::RequestRef request = catalog->refreshRequest();
            if (!request || request->isFinished()) {
                seen.push_back(catalog);
                starts.started.pop_front();
                continue;
            }
            answer(request.get(), body);
            ++answered;
        }
        seen.insert(seen.end(), starts.started.begin(), starts.started.end());
        for (const pkg::CatalogRef& catalog : seen)
            if (catalog->refreshRequest() && !catalog->refreshRequest()->isFinished())
                fail("a catalogue is still downloading after every alternate was answered", body);

        for (const pkg::CatalogRef& catalog : starts.refreshed) {
            if (readFile(catalog->installRoot() / "catalog.xml") != body)
                fail("a refreshed catalogue did not store the served file", body);
            pkg::CatalogRef again = pkg::Catalog::loadFromDirectory(root.get(), catalog->installRoot());
            if (!again || packageIds(*again) != packageIds(*catalog))
                fail("a stored catalogue does not load into the packages it was refreshed with", body);
        }
        if (starts.refreshed.empty() && readFile(rootPath / "c" / "catalog.xml") != kStoredCatalog)
            fail("a refresh that failed changed the stored file", body);

        // What a user does next with the packages it brought: look them up and search them.
        KSPropertyNode_ptr filter(new KSPropertyNode);
        filter->setStringValue("name", "petr");
        (void)root->packagesMatching(filter.get());
        for (const pkg::PackageRef& p : stored->packages())
            (void)root->getPackageById(p->id());
        root->removeDelegate(&starts);
    }
    return 0;
}
