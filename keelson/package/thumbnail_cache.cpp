// The package root's thumbnail cache: images fetched by URL, each kept as one file of the
// root's "ThumbnailCache" folder and used from there for seven days.
//
// Only http and https URLs are fetched: a thumbnail URL comes from a downloaded catalogue,
// and a "file:" one would have the launcher read local files for it. A cache file is named
// by the URL's SHA-1 and at most a short extension of letters and digits, so no part of
// the URL shapes a path.

#include "keelson/package/root.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/io/http_client.hpp"
#include "keelson/io/http_request.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/misc/sha1.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/package/checks.hpp"
#include "keelson/package/delegate.hpp"
#include "keelson/platform/clock.hpp"

#include <cctype>
#include <fstream>
#include <iterator>

namespace keelson::pkg {

namespace {

constexpr const char* kThumbnailFolder = "ThumbnailCache";
constexpr uint32_t kMaxThumbnailRetries = 3; // after a 403
constexpr size_t kMaxThumbnailBytes = 16u << 20;
constexpr size_t kMaxExtensionLength = 8;

int64_t nowSeconds() { return platform::wallClockNanoseconds() / 1000000000; }

/// ".png" for ".../plane1.png"; empty when the text from the last '.' holds anything but
/// letters and digits (a query, a slash of the host's dot, ...).
std::string safeExtension(const std::string& url, size_t dot)
{
    const std::string tail = url.substr(dot + 1);
    if (tail.empty() || tail.size() > kMaxExtensionLength)
        return {};
    for (const char ch : tail)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            return {};
    return "." + tail;
}

std::string readAll(const KSPath& path)
{
    std::ifstream in(path.utf8Str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

/// The GET of one thumbnail; it reports to its root until the root lets go of it.
class Root::ThumbnailDownloader : public HTTP::Request
{
public:
    ThumbnailDownloader(Root* root, const std::string& url)
        : HTTP::Request(url, "GET"), _root(root), _thumbnailUrl(url)
    {
    }

    const std::string& thumbnailUrl() const { return _thumbnailUrl; }
    void detach() { _root = nullptr; }

protected:
    void gotBodyData(const char* data, size_t length) override
    {
        if (isFinished())
            return;
        if (_buffer.size() + length > kMaxThumbnailBytes) {
            _buffer.clear();
            setFailure(27, "thumbnail exceeds " + std::to_string(kMaxThumbnailBytes) + " bytes");
            return;
        }
        _buffer.append(data, length);
    }
    void onDone() override
    {
        Root* root = _root;
        _root = nullptr;
        if (!root)
            return;
        if (responseCode() == 200) {
            root->thumbnailDownloadDone(this, Success, _buffer);
            return;
        }
        KS_LOG(KS_NETWORK, KS_INFO, "thumbnail download failure: " << url() << " with reason " << responseCode());
        root->thumbnailDownloadDone(this, responseCode() == 403 ? Forbidden : DownloadFailure, std::string());
    }
    void onFail() override
    {
        HTTP::Request::onFail();
        Root* root = _root;
        _root = nullptr;
        if (!root)
            return;
        // No answer at all (no connection, a refused URL, a cancel) is a failed download.
        KS_LOG(KS_NETWORK, KS_INFO, "thumbnail download failure: " << url() << " with reason " << failureReason());
        root->thumbnailDownloadDone(this, DownloadFailure, std::string());
    }

private:
    Root* _root;
    std::string _thumbnailUrl;
    std::string _buffer;
};

KSPath Root::thumbnailCachePath(const std::string& url) const
{
    const size_t dot = url.rfind('.');
    if (dot == std::string::npos)
        return {};
    KSSHA1Context sha;
    sha1Init(&sha);
    sha1Write(&sha, url.data(), url.size());
    const std::string digest = strutils::encodeHex(sha1Result(&sha), KS_SHA1_HASH_LENGTH);
    return _path / kThumbnailFolder / (digest + safeExtension(url, dot));
}

void Root::requestThumbnailData(const std::string& url)
{
    if (url.empty()) {
        KS_LOG(KS_GENERAL, KS_DEV_WARN, "requestThumbnailData: empty URL requested");
        return;
    }
    if (!HTTP::Client::isAllowedScheme(HTTP::Request::schemeOf(url))) {
        KS_LOG(KS_GENERAL, KS_WARN, "requestThumbnailData: only http and https thumbnails are fetched, not '" << url << "'");
        return;
    }
    if (const auto it = _thumbnailRecords.find(url); it != _thumbnailRecords.end()) {
        // A running download delivers by itself; a failed one is not tried again.
        KSPath cached = it->second.cachedPath;
        cached.setCached(false);
        if (!it->second.pending && !cached.isNull() && cached.exists())
            readThumbnailFile(url, cached);
        return;
    }
    if (loadFreshCachedThumbnail(url))
        return;
    ThumbnailRecord& record = _thumbnailRecords[url];
    record.pending = true;
    startThumbnailDownload(url);
}

bool Root::loadFreshCachedThumbnail(const std::string& url)
{
    KSPath path = thumbnailCachePath(url);
    if (path.isNull())
        return false;
    path.setCached(false);
    if (!path.exists())
        return false;
    // A file dated in the future has no age one can trust: it is fetched again.
    const int64_t age = nowSeconds() - path.modTime();
    if (age < 0 || age > kThumbnailMaxAgeSeconds)
        return false;
    readThumbnailFile(url, path);
    return true;
}

void Root::readThumbnailFile(const std::string& url, const KSPath& path)
{
    if (!_thumbnailRecords.count(url))
        _thumbnailRecords[url].cachedPath = path;
    const std::string bytes = readAll(path);
    notify([&](Delegate* d) {
        d->thumbnailDataReceived(url, static_cast<int64_t>(bytes.size()), reinterpret_cast<const uint8_t*>(bytes.data()));
    });
}

void Root::storeThumbnail(const std::string& url, const std::string& bytes)
{
    const KSPath path = thumbnailCachePath(url);
    if (path.isNull())
        return;
    const KSPath folder = _path / kThumbnailFolder;
    if (!Dir(folder).exists())
        Dir(folder).create(0755);
    if (!replaceFileContents(path, bytes)) {
        KS_LOG(KS_IO, KS_WARN, "could not store the thumbnail of " << url << " in " << path);
        return;
    }
    _thumbnailRecords[url].cachedPath = path;
}

void Root::dropThumbnailDownloads()
{
    std::set<RequestRef> running;
    running.swap(_thumbnailRequests);
    for (const RequestRef& request : running) {
        static_cast<ThumbnailDownloader*>(request.get())->detach();
        cancelHTTPRequest(request, "package root closed");
    }
}

void Root::startThumbnailDownload(const std::string& url)
{
    KSSharedPtr<ThumbnailDownloader> request(new ThumbnailDownloader(this, url));
    _thumbnailRequests.insert(request);
    makeHTTPRequest(request);
}

void Root::thumbnailDownloadDone(ThumbnailDownloader* request, Status status, const std::string& bytes)
{
    RequestRef keep(request);
    _thumbnailRequests.erase(keep);
    const std::string url = request->thumbnailUrl();
    ThumbnailRecord& record = _thumbnailRecords[url];

    if (status == Success) {
        record.pending = false;
        storeThumbnail(url, bytes);
        notify([&](Delegate* d) {
            d->thumbnailDataReceived(url, static_cast<int64_t>(bytes.size()),
                                     reinterpret_cast<const uint8_t*>(bytes.data()));
        });
        return;
    }

    if (status == Forbidden) {
        if (record.retryCount++ < kMaxThumbnailRetries) {
            KS_LOG(KS_IO, KS_DEBUG, "Download failed for: " << url << ", will retry");
            record.pending = true;
            startThumbnailDownload(url);
            return;
        }
        // Given up for this root's life; a later request does nothing.
        notify([&](Delegate* d) { d->thumbnailDownloadFailed(url, Forbidden); });
        return;
    }

    record.pending = false;
    KSPath old = thumbnailCachePath(url);
    if (!old.isNull()) {
        old.setCached(false);
        if (old.exists()) {
            KS_LOG(KS_IO, KS_WARN, "Download failed for: " << url << ", will use old cached data");
            old.touch();
            record.cachedPath = old;
            readThumbnailFile(url, old);
            return;
        }
    }
    notify([&](Delegate* d) { d->thumbnailDownloadFailed(url, status); });
}

} // namespace keelson::pkg
