/*
 * Carries out a package install as a chain of HTTP callbacks and reports how it ended.
 * startUpdate() checks the package and hands a PackageArchiveDownloader to the root; the headers
 * open an extraction folder, the body feeds digest and extractor, and the end of the transfer
 * verifies the bytes and moves the folder into place. Record and downloader refer to each other
 * through _download and _owner, so the end of an attempt clears or replaces _download. A failed
 * mirror leads to a new downloader with the URLs left; the final outcome goes through
 * installResult() to the root, then to the callbacks.
 */
#include "keelson/package/install.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/io/http_request.hpp"
#include "keelson/io/untar.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/package/catalog.hpp"
#include "keelson/package/checks.hpp"
#include "keelson/package/digest_thread.hpp"
#include "keelson/package/package.hpp"
#include "keelson/package/root.hpp"

#include <charconv>
#include <fstream>
#include <limits>
#include <memory>

namespace keelson::pkg {

namespace {

constexpr const char* kRevisionFile = ".revision";

Root* rootOf(const PackageRef& package)
{
    Catalog* catalog = package ? package->catalogPtr() : nullptr;
    return catalog ? catalog->root() : nullptr;
}

// Failures that another server may not repeat. ExtractFailure and FilesystemFailure arise after
// the digest has matched, so the same bytes from elsewhere would not help.
bool retriesOnAnotherMirror(Status status)
{
    return status == ChecksumFailure || status == DownloadFailure || status == NotFound;
}

/// Runs every callback of a copy of the list (a callback may register more); empty ones are
/// skipped. These run from the download's progress and end, inside the client's update: a
/// callback that fails is logged and the others still run.
template <typename List, typename... Args>
void runEach(const List& callbacks, Args... args)
{
    for (const auto& cb : List(callbacks)) {
        if (!cb)
            continue;
        try {
            cb(args...);
        } catch (const std::exception& e) {
            KS_LOG(KS_GENERAL, KS_ALERT, "install callback failed: " << e.what());
        }
    }
}

void removeTree(const KSPath& path)
{
    KSPath p = path;
    p.setCached(false);
    if (p.exists() && !Dir(p).remove(true))
        KS_LOG(KS_IO, KS_WARN, "failed to remove folder " << p);
}

} // namespace

// ---- The archive download -------------------------------------------------------------------

class Install::PackageArchiveDownloader : public HTTP::Request
{
public:
    /// `urls`: the mirrors still to try; empty for all of the package's.
    PackageArchiveDownloader(const InstallRef& owner, std::vector<std::string> urls);
    ~PackageArchiveDownloader() override;

    std::string url() const override { return _activeUrl; }
    uint64_t downloaded() const { return _downloaded; }
    uint64_t total() const { return _total; }

protected:
    void responseHeadersComplete() override;
    void gotBodyData(const char* data, size_t length) override;
    void onDone() override;
    void onFail() override;

private:
    void pickMirror();
    void doFailure(Status status);
    Status moveIntoPlace();
    void removeExtractionFolder();

    InstallRef _owner;
    std::string _activeUrl;
    std::vector<std::string> _remainingUrls;
    KSMD5Thread _md5;  ///< hashes the download beside its unpacking
    KSPath _extractPath;
    uint64_t _downloaded = 0;
    uint64_t _total = 0;
    std::unique_ptr<ArchiveExtractor> _extractor;
    bool _extractFailed = false;
    // True while the folder at _extractPath is this object's to delete. A retry uses the same
    // path, so the flag must be cleared before the next downloader exists, or this destructor
    // could delete the new one's folder.
    bool _ownsExtractFolder = false;
};

Install::PackageArchiveDownloader::PackageArchiveDownloader(const InstallRef& owner, std::vector<std::string> urls)
    : HTTP::Request("", "GET"), _owner(owner), _remainingUrls(std::move(urls))
{
    // An empty list means a first attempt. doFailure() hands on only a non-empty one, so a retry
    // never starts over with all the mirrors.
    if (_remainingUrls.empty())
        _remainingUrls = owner->package()->downloadUrls();
    pickMirror();
    // Lies beside the install folder, so the final move is a rename under the same parent; what an
    // earlier run left there is removed first.
    _extractPath = owner->path().dirPath() / ("_extract_" + owner->package()->md5());
    removeTree(_extractPath);
}

Install::PackageArchiveDownloader::~PackageArchiveDownloader()
{
    if (_ownsExtractFolder)
        removeTree(_extractPath);
}

// Needs at least one URL left. With three URLs and index 1 the second becomes active and two stay
// for retries; without a root the first is taken.
void Install::PackageArchiveDownloader::pickMirror()
{
    Root* root = rootOf(_owner->package());
    const size_t index = root ? root->pickMirror(_remainingUrls.size()) : 0;
    _activeUrl = _remainingUrls[index];
    _remainingUrls.erase(_remainingUrls.begin() + static_cast<std::ptrdiff_t>(index));
}

void Install::PackageArchiveDownloader::removeExtractionFolder()
{
    removeTree(_extractPath);
    _ownsExtractFolder = false;
}

void Install::PackageArchiveDownloader::responseHeadersComplete()
{
    HTTP::Request::responseHeadersComplete();
    // Only the archive itself is unpacked: the bodies of redirects and error pages are not.
    if (responseCode() != 200)
        return;
    removeExtractionFolder();
    if (!Dir(_extractPath).create(0755))
        KS_LOG(KS_GENERAL, KS_WARN, "Failed to create extraction directory" << _extractPath);
    _ownsExtractFolder = true;
    _extractor = std::make_unique<ArchiveExtractor>(_extractPath);
    _extractFailed = false;
    _md5.reset();
    _downloaded = 0;
    _total = 0;
    const auto& headers = responseHeaderMap();
    // When the header is not a number or is too large, from_chars leaves _total at 0, which stands
    // for an unknown length.
    if (const auto it = headers.find("content-length"); it != headers.end())
        std::from_chars(it->second.data(), it->second.data() + it->second.size(), _total);
    // What the archive may write follows its size: the one sent, else the catalogue's.
    _extractor->setArchiveSize(_total ? _total : _owner->package()->fileSizeBytes());
    // A record that had already ended, say with Success, is in progress again once an archive is
    // arriving, so done() and always() wait for the new result.
    _owner->_status = InProgress;
}

void Install::PackageArchiveDownloader::gotBodyData(const char* data, size_t length)
{
    if (!_extractor)
        return;
    // Every byte goes into the digest, also after the extractor gave up: a mirror that sent
    // the right bytes is not blamed for an archive we cannot read.
    _md5.update(data, length);
    _downloaded += length;
    _owner->installProgress(_downloaded, _total);
    if (_extractFailed)
        return;
    try {
        _extractor->extractBytes(data, length);
    } catch (const ks_exception& e) {
        KS_LOG(KS_GENERAL, KS_WARN, "archive extraction failed: " << e.getMessage());
    }
    if (_extractor->hasError() || _extractor->state() >= ArchiveExtractor::BadArchive) {
        KS_LOG(KS_GENERAL, KS_WARN, "archive extraction failed (from " << _activeUrl << ")");
        _extractFailed = true;
    }
}

// The order of the tests decides the status. The digest comes first, so damaged bytes give
// ChecksumFailure and another mirror is tried even if the extractor choked on them too; an archive
// with the right digest that cannot be unpacked gives ExtractFailure, which is final.
void Install::PackageArchiveDownloader::onDone()
{
    // Both ways out drop the record's reference to this request, which may be the last one; this
    // holds the object until the method returns.
    KSSharedPtr<HTTP::Request> keep(this);
    if (responseCode() != 200 || !_extractor) {
        KS_LOG(KS_GENERAL, KS_WARN, "download failure:" << responseCode() << "\n\t" << _activeUrl);
        doFailure(responseCode() == 404 ? NotFound : DownloadFailure);
        return;
    }
    uint8_t digest[16];
    _md5.finish(digest);
    const std::string actual = strutils::encodeHex(digest, sizeof digest);
    const std::string expected = _owner->package()->md5();
    if (actual != expected) {
        KS_LOG(KS_GENERAL, KS_WARN,
               "md5 verification failed:\n\t" << actual << "\n\t" << expected << "\n\tdownloading from:" << _activeUrl);
        doFailure(ChecksumFailure);
        return;
    }
    if (!_extractFailed) {
        try {
            _extractor->flush();
        } catch (const ks_exception& e) {
            KS_LOG(KS_GENERAL, KS_WARN, "archive extraction failed: " << e.getMessage());
            _extractFailed = true;
        }
    }
    if (_extractFailed || _extractor->hasError() || !_extractor->isAtEndOfArchive()) {
        KS_LOG(KS_GENERAL, KS_WARN, "archive extraction failed");
        doFailure(ExtractFailure);
        return;
    }
    _extractor.reset();
    const Status moved = moveIntoPlace();
    if (moved != Success) {
        doFailure(moved);
        return;
    }
    removeExtractionFolder();
    _owner->_revision = _owner->package()->revision();
    InstallRef owner = _owner;
    // Cleared before the result goes out: startUpdate() called from a callback would otherwise
    // return at once, as if the download were still running.
    owner->_download.reset();
    owner->installResult(Success);
}

void Install::PackageArchiveDownloader::onFail()
{
    KSSharedPtr<HTTP::Request> keep(this);
    // A response code of -1 marks a cancelled request, which ends the install without trying
    // another mirror.
    doFailure(responseCode() == -1 ? Cancelled : DownloadFailure);
}

// Needs a verified and finished extraction. For an install folder c172p the old one is renamed to
// _previous_c172p, the new one takes its name, and only then is the old one deleted; if the second
// rename fails, the first is undone.
Status Install::PackageArchiveDownloader::moveIntoPlace()
{
    const PackageRef package = _owner->package();
    const KSPropertyNode* props = package->properties();
    // Without an "archive-path" the folder inside the archive is expected to have the same name as
    // the install folder.
    const std::string inArchive =
        props->getChild("archive-path") ? props->getStringValue("archive-path", "") : package->dirName();
    KSPath target = _owner->path();
    target.setCached(false);
    KSPath aside = target.dirPath() / ("_previous_" + target.file());
    aside.setCached(false);
    if (aside.exists()) {
        // Left by a run that ended between the two moves below: it is the only install when
        // the target is missing.
        if (target.exists())
            removeTree(aside);
        else if (KSPath(aside).rename(target))
            target.setCached(false);
    }

    KSPath source = _extractPath / inArchive;
    source.setCached(false);
    if (!isSafeRelativePath(inArchive) || !source.isDir()) {
        KS_LOG(KS_GENERAL, KS_ALERT, "archive of package " << package->qualifiedId() << " holds no folder '"
                                                            << inArchive << "' (downloaded from " << _activeUrl << ")");
        return FilesystemFailure;
    }
    // The revision goes in before the move, so the folder that appears is complete.
    if (!replaceFileContents(source / kRevisionFile, std::to_string(package->revision()) + "\n"))
        return FilesystemFailure;

    const bool hadInstall = target.exists();
    if (hadInstall && !KSPath(target).rename(aside)) {
        KS_LOG(KS_GENERAL, KS_ALERT, "cannot move the installed package aside:" << target);
        return FilesystemFailure;
    }
    if (!source.rename(target)) {
        KS_LOG(KS_GENERAL, KS_ALERT, "cannot move the new package into place:" << target);
        if (hadInstall && !KSPath(aside).rename(target))
            KS_LOG(KS_GENERAL, KS_ALERT, "the previous install stays at " << aside);
        return FilesystemFailure;
    }
    if (hadInstall)
        removeTree(aside);
    return Success;
}

// Ends this attempt, either with a new downloader or with a final status. A retry reports no
// result, so the callbacks wait on. Each downloader passes on one URL fewer than it was given:
// three URLs allow at most three attempts. The caller must hold a reference to this object, since
// changing _download may release it.
void Install::PackageArchiveDownloader::doFailure(Status status)
{
    removeExtractionFolder();
    _extractor.reset();
    InstallRef owner = _owner;
    Root* root = rootOf(owner->package());
    if (retriesOnAnotherMirror(status) && !_remainingUrls.empty() && root) {
        KS_LOG(KS_GENERAL, KS_WARN, "archive download failed from:" << _activeUrl << "\n\twill retry with next mirror");
        KSSharedPtr<HTTP::Request> next(new PackageArchiveDownloader(owner, _remainingUrls));
        // Stored before the request goes out: a request that fails at once changes _download again
        // from inside the call, and a later assignment here would overwrite that.
        owner->_download = next;
        root->makeHTTPRequest(next);
        return;
    }
    owner->_download.reset();
    owner->installResult(status);
}

// ---- The install record ---------------------------------------------------------------------

Install::Install(const PackageRef& package, const KSPath& path) : _package(package), _path(path)
{
    parseRevision();
    if (Root* root = rootOf(_package))
        root->registerInstall(InstallRef(this));
}

Install::~Install() = default;

InstallRef Install::createFromPath(const KSPath& path, const CatalogRef& catalog)
{
    const std::string name = path.file();
    PackageRef package = catalog ? catalog->getPackageByDirName(name) : PackageRef();
    if (!package)
        throw ks_exception("no package with path:" + name);
    return InstallRef(new Install(package, path));
}

// A file that is missing or holds no number gives 0, which cancelDownload() takes for a package
// that was never fully installed.
void Install::parseRevision()
{
    std::ifstream in((_path / kRevisionFile).utf8Str());
    unsigned int revision = 0;
    _revision = (in >> revision) ? revision : 0;
}

bool Install::hasUpdate() const { return _package->revision() > _revision; }

bool Install::isQueued() const
{
    Root* root = rootOf(_package);
    return root && root->isInstallQueued(InstallRef(const_cast<Install*>(this)));
}

uint64_t Install::downloadedBytes() const
{
    // The cast holds because startUpdate() and doFailure() store only PackageArchiveDownloader
    // objects in _download.
    const auto* d = static_cast<const PackageArchiveDownloader*>(_download.get());
    return d ? d->downloaded() : std::numeric_limits<uint64_t>::max();
}

int32_t Install::downloadedPercent() const
{
    const auto* d = static_cast<const PackageArchiveDownloader*>(_download.get());
    if (!d)
        return -1;
    if (d->total() == 0)
        return 0;
    // 3,000 of 4,000 bytes give 75; the division rounds down.
    return static_cast<int32_t>(d->downloaded() * 100 / d->total());
}

KSPath Install::primarySetPath() const { return _path / (_package->id() + "-set.xml"); }

// validate() lets an empty or upper-case md5 pass, so the digest text is tested more strictly
// here: onDone() compares it character by character with the computed one. The URL test keeps
// pickMirror() from being given an empty list.
Status Install::refusalBeforeDownload() const
{
    const std::string id = _package->qualifiedId();
    if (!_package->validate()) {
        KS_LOG(KS_GENERAL, KS_ALERT, "package " << id << " fails the catalogue checks and is not installed");
        return ValidationFailure;
    }
    if (!isMd5Text(_package->md5(), true)) {
        KS_LOG(KS_GENERAL, KS_ALERT, "package " << id << ": its md5 is not 32 lower-case hexadecimal digits");
        return ChecksumFailure;
    }
    if (_package->downloadUrls().empty()) {
        KS_LOG(KS_GENERAL, KS_ALERT, "package " << id << " names no url to download it from");
        return DownloadFailure;
    }
    return Success;
}

// Does nothing while a download runs. A refused package still goes through startInstall() before
// installResult(), so the root is told of a start before the end.
void Install::startUpdate()
{
    if (_download)
        return;
    InstallRef self(this);
    Root* root = rootOf(_package);
    const Status refusal = refusalBeforeDownload();
    if (refusal != Success) {
        if (root)
            root->startInstall(self);
        installResult(refusal);
        return;
    }
    KSSharedPtr<HTTP::Request> download(new PackageArchiveDownloader(self, {}));
    _download = download;
    // Started before the request goes out: a request the client refuses at once ends this
    // install, and its end must follow its start.
    if (root) {
        root->startInstall(self);
        root->makeHTTPRequest(download);
    }
}

// Covers a running download and a queued install. A record with revision 0 has no finished install
// behind it and is unregistered; a package that was only being updated stays, with its old folder.
// The local reference keeps the record alive when the root lets go of it.
void Install::cancelDownload()
{
    InstallRef self(this);
    Root* root = rootOf(_package);
    // Asked first, because the calls below change both answers.
    const bool wasActive = _download || isQueued();
    if (_download && root)
        root->cancelHTTPRequest(_download, "User cancelled download");
    if (_revision == 0) {
        KS_LOG(KS_GENERAL, KS_INFO, "cancel install of package, will unregister");
        if (root)
            root->unregisterInstall(self);
    }
    if (root)
        root->cancelDownload(self);
    _download.reset();
    // An install cancelled before its download ran has had no result yet: those waiting for
    // it learn of the cancel too.
    if (wasActive && _status == InProgress) {
        // If the cancelled request has already reported through onFail() and installResult(), the
        // status is no longer InProgress and this branch is skipped, so the callbacks do not run
        // twice.
        _status = Cancelled;
        runEach(_failCallbacks, this);
        runEach(_alwaysCallbacks, this);
    }
}

// Cancels first, since a download still running could put a new folder in place after the removal.
// A folder that is already gone counts as a failure.
bool Install::uninstall()
{
    InstallRef self(this);
    if (_download || isQueued())
        cancelDownload();
    KSPath path = _path;
    path.setCached(false);
    if (!path.exists() || !Dir(path).remove(true)) {
        KS_LOG(KS_GENERAL, KS_ALERT, "package uninstall failed: couldn't remove path " << _path);
        return false;
    }
    if (Root* root = rootOf(_package))
        root->unregisterInstall(self);
    return true;
}

// Runs the callback at once only after a Success. A new record starts as InProgress, so on one
// just read from disk the callback is kept until a result arrives. Kept callbacks are not removed
// once they have run: a later update that succeeds runs them again.
Install* Install::done(const Callback& cb)
{
    if (_status == Success)
        cb(this);
    else
        _doneCallbacks.push_back(cb);
    return this;
}

// Any status other than Success and InProgress, Cancelled included, counts as a failure that has
// already happened.
Install* Install::fail(const Callback& cb)
{
    if (_status != Success && _status != InProgress)
        cb(this);
    else
        _failCallbacks.push_back(cb);
    return this;
}

Install* Install::always(const Callback& cb)
{
    if (_status == InProgress)
        _alwaysCallbacks.push_back(cb);
    else
        cb(this);
    return this;
}

Install* Install::progress(const ProgressCallback& cb)
{
    _progressCallbacks.push_back(cb);
    return this;
}

void Install::installProgress(uint64_t bytes, uint64_t total)
{
    InstallRef self(this);
    if (Root* root = rootOf(_package))
        root->installProgress(self, bytes, total);
    runEach(_progressCallbacks, this, bytes, total);
}

// The status is set before anyone is told, so callbacks read the final one, and a callback
// registered meanwhile for the same outcome runs at once. The root hears first, then the done or
// fail list, then the always list. The local reference keeps the record alive throughout.
void Install::installResult(Status status)
{
    InstallRef self(this);
    _status = status;
    if (Root* root = rootOf(_package))
        root->finishInstall(self, status);
    runEach(status == Success ? _doneCallbacks : _failCallbacks, this);
    runEach(_alwaysCallbacks, this);
}

} // namespace keelson::pkg
