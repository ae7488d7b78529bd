// The network side of a catalogue: its refresh, the download of its file and what the
// download's end does, and the root's refresh of all its catalogues.

#include "keelson/package/catalog.hpp"

#include "keelson/package/catalog_parser.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/io/http_request.hpp"
#include "keelson/package/root.hpp"
#include "keelson/platform/clock.hpp"
#include "keelson/props/props_io.hpp"

#include <algorithm>
#include <memory>

namespace keelson::pkg {

namespace {

// An alternate without an id may move the catalogue to yet another url; a chain of moves
// longer than this (or one back to where it was) is a loop in the published files.
constexpr int kMaxMoves = 4;

int64_t nowSeconds() { return platform::wallClockNanoseconds() / 1000000000; }

} // namespace

/// The GET of a catalogue file. It keeps its catalogue alive until it ends and lets go of it
/// then, so a catalogue and its finished download never hold each other.
class Catalog::Downloader : public HTTP::Request
{
public:
    Downloader(const CatalogRef& catalog, const std::string& url) : HTTP::Request(url, "GET"), _catalog(catalog) {}

protected:
    void gotBodyData(const char* data, size_t length) override
    {
        if (isFinished())
            return;
        if (_buffer.size() + length > kMaxFileBytes) {
            _buffer.clear();
            _parser.reset();
            setFailure(27, "catalog file exceeds " + std::to_string(kMaxFileBytes) + " bytes");
            return;
        }
        if (_buffer.empty()) {
            _buffer.reserve(std::min<size_t>(responseLength(), kMaxFileBytes));
            // The file is parsed while it arrives, beside this thread; an answer that is
            // not the file is not.
            if (responseCode() == 200) {
                _parser = std::make_unique<CatalogParser>();
                if (!_parser->start())
                    _parser.reset();
            }
        }
        _buffer.append(data, length);
        if (_parser)
            _parser->feed(data, length);
    }
    bool readyToComplete() override
    {
        // The client goes on with the other transfers while the parse ends.
        if (!_parser)
            return true;
        _parser->endOfInput();
        return _parser->isDone();
    }
    void onDone() override
    {
        CatalogRef catalog = std::move(_catalog);
        std::string body = std::move(_buffer);
        std::unique_ptr<CatalogParser> parser = std::move(_parser);
        if (catalog)
            catalog->downloadDone(this, body, parser.get());
    }
    void onFail() override
    {
        HTTP::Request::onFail();
        CatalogRef catalog = std::move(_catalog);
        _buffer.clear();
        _parser.reset();
        if (catalog)
            catalog->downloadFailed(this);
    }

private:
    CatalogRef _catalog;
    std::string _buffer;
    std::unique_ptr<CatalogParser> _parser; // of a 200 answer's body, from its first byte
};

CatalogRef Catalog::createWithUrl(Root* root, const std::string& url)
{
    CatalogRef catalog(new Catalog(root));
    catalog->_url = url;
    catalog->refresh();
    return catalog;
}

void Catalog::refresh()
{
    if (_refreshRequest)
        return;
    _moves = 0;
    startDownload(_url);
}

void Catalog::startDownload(const std::string& url)
{
    KSSharedPtr<Downloader> download(new Downloader(CatalogRef(this), url));
    _refreshRequest = download;
    if (_status != InProgress)
        setStatus(InProgress);
    if (!_root) {
        finishRefresh(download.get(), DownloadFailure);
        return;
    }
    // A request refused at once (no url, a malformed one) ends inside this call.
    _root->makeHTTPRequest(download);
}

void Catalog::finishRefresh(Downloader* download, Status status)
{
    if (_refreshRequest.get() == download)
        _refreshRequest.reset();
    _moves = 0;
    setStatus(status);
}

void Catalog::downloadFailed(Downloader* download)
{
    KS_LOG(KS_GENERAL, KS_WARN, "catalog network failure for:" << HTTP::urlForLog(download->url()));
    finishRefresh(download, DownloadFailure);
}

void Catalog::downloadDone(Downloader* download, const std::string& body, CatalogParser* parser)
{
    const std::string url = download->url();
    const int code = download->responseCode();
    if (!_root) {
        finishRefresh(download, DownloadFailure);
        return;
    }
    if (code != 200) {
        KS_LOG(KS_GENERAL, KS_ALERT, "catalog download failure:" << HTTP::urlForLog(url) << "\n\t" << code);
        finishRefresh(download, code == 404 ? NotFound : code == 403 ? Forbidden : DownloadFailure);
        return;
    }

    // Everything is checked on a node of its own: a file that cannot be read or is meant for
    // another version leaves the catalogue's packages, properties and url as they were. A
    // downloaded file names no local file to include.
    KSPropertyNode_ptr props;
    if (parser) {
        props = parser->finish();
    } else {
        props = new KSPropertyNode;
        try {
            readUntrustedProperties(body.data(), body.size(), props.get());
        } catch (const ks_exception&) {
            props.reset();
        }
    }
    if (!props) {
        KS_LOG(KS_GENERAL, KS_ALERT, "catalog parse failure:" << HTTP::urlForLog(url));
        finishRefresh(download, ExtractFailure);
        return;
    }

    const std::string appVersion = _root ? _root->applicationVersion() : std::string();
    if (!versionMatches(appVersion, props.get())) {
        if (const KSPropertyNode* alternate = matchingAlternateVersion(props.get(), appVersion)) {
            KS_LOG(KS_GENERAL, KS_INFO, "have alternate version of package at:" << HTTP::urlForLog(alternate->getStringValue("url", "")));
            switchToAlternate(download, alternate);
            return;
        }
        KS_LOG(KS_GENERAL, KS_DEBUG,
               "downloaded catalog " << HTTP::urlForLog(url) << ", but app version " << appVersion << " is not compatible");
        finishRefresh(download, VersionMismatch);
        return;
    }

    // The last file's trees are let go of beside this thread once the new one is in.
    std::vector<KSPropertyNode_ptr> replaced;
    struct Release {
        std::vector<KSPropertyNode_ptr>& trees;
        ~Release() { releaseReplacedTrees(std::move(trees)); }
    } release{replaced};
    try {
        applyCatalogProperties(props.get(), &replaced);
    } catch (const ks_exception& e) {
        KS_LOG(KS_GENERAL, KS_ALERT, "catalog parse failure:" << HTTP::urlForLog(url) << ": " << e.getFormattedMessage());
        finishRefresh(download, ExtractFailure);
        return;
    }
    if (!allPackagesValid()) {
        finishRefresh(download, ValidationFailure);
        return;
    }
    if (!writeCatalogFile(body))
        KS_LOG(KS_GENERAL, KS_WARN, "could not store the catalog file of " << id() << " in " << _installRoot);
    _retrievalTime = nowSeconds();
    writeTimestampFile();
    finishRefresh(download, Refreshed);
}

void Catalog::switchToAlternate(Downloader* download, const KSPropertyNode* alternate)
{
    const std::string altId = alternate->getStringValue("id", "");
    const std::string altUrl = alternate->getStringValue("url", "");

    CatalogRef other = !altId.empty() ? _root->getCatalogById(altId) : _root->getCatalogByUrl(altUrl);
    if (other && other.get() != this) {
        finishRefresh(download, VersionMismatch);
        return;
    }

    if (!altId.empty()) {
        // A separate catalogue serves this version.
        const std::vector<std::string> removed = _root->removedCatalogIds();
        if (std::find(removed.begin(), removed.end(), altId) != removed.end() || altUrl.empty()) {
            finishRefresh(download, VersionMismatch);
            return;
        }
        // The new catalogue is not taken in before its own download ends, so a file naming
        // an alternate that names one again would add catalogues for ever: the new one
        // carries on this refresh's count of moves.
        if (++_moves > kMaxMoves) {
            KS_LOG(KS_GENERAL, KS_WARN, "catalog " << id() << ": too many alternates lead on to '" << HTTP::urlForLog(altUrl) << "'");
            finishRefresh(download, VersionMismatch);
            return;
        }
        KS_LOG(KS_GENERAL, KS_WARN, "Adding new catalog:" << altId << " as version alternate for " << id());
        CatalogRef next(new Catalog(_root));
        next->_url = altUrl;
        next->_moves = _moves;
        next->setPreviousCatalog(CatalogRef(this));
        next->startDownload(altUrl);
        auto marked = std::make_shared<bool>(false);
        next->addStatusObserver([marked](Catalog* c) {
            if (*marked || c->status() != Refreshed)
                return;
            *marked = true;
            std::vector<std::string> ids;
            if (CatalogRef previous = c->previousCatalog())
                for (const PackageRef& p : previous->installedPackages())
                    ids.push_back(p->id());
            const unsigned int count = c->markPackagesForInstall(ids);
            KS_LOG(KS_GENERAL, KS_INFO, "Marked " << count << " packages from previous catalog for installation");
        });
        finishRefresh(download, VersionMismatch);
        return;
    }

    // The same catalogue has moved.
    if (altUrl.empty() || altUrl == download->url() || ++_moves > kMaxMoves) {
        KS_LOG(KS_GENERAL, KS_WARN, "catalog " << id() << ": the alternate url '" << HTTP::urlForLog(altUrl) << "' leads nowhere new");
        finishRefresh(download, VersionMismatch);
        return;
    }
    KS_LOG(KS_GENERAL, KS_INFO, "Migrating catalog " << id() << " to new URL:" << HTTP::urlForLog(altUrl));
    setUrl(altUrl);
    if (_refreshRequest.get() == download)
        _refreshRequest.reset();
    startDownload(altUrl);
}

int64_t Catalog::secondsSinceRetrieval() const { return std::max<int64_t>(0, nowSeconds() - _retrievalTime); }

bool Catalog::isExpired() const
{
    if (_status == VersionMismatch || _status == DownloadFailure)
        return true;
    int64_t limit = _root ? _root->maxAgeSeconds() : 0;
    if (_properties && _properties->getChild("max-age-sec"))
        limit = _properties->getIntValue("max-age-sec");
    if (limit < 0)
        return false;
    return secondsSinceRetrieval() > limit;
}

void Catalog::detachRoot()
{
    cancelRefresh();
    _root = nullptr;
}

} // namespace keelson::pkg
