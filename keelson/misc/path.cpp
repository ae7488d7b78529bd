// The file system sees the text as it is: on Linux the local form of a name is its UTF-8
// bytes, and passing them unconverted keeps names that are not valid UTF-8 reachable.

#include "keelson/misc/path.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/platform/environment.hpp"
#include "keelson/platform/filesystem.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ostream>

namespace fs = keelson::platform;
namespace strutils = keelson::strutils;

namespace {

// The cast is needed because isalpha is undefined for negative values, and a UTF-8 byte above 0x7F
// is negative where char is signed.
bool isDriveLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

// "C:/..." (more than two characters, a letter, ":" and "/").
bool hasDriveRoot(const std::string& text)
{
    // The size test comes first and covers the three characters read after it. "C:" and "C:x" do
    // not count as rooted.
    return text.size() > 2 && isDriveLetter(text[0]) && text[1] == ':' && text[2] == '/';
}

// The folder whose write permission decides whether a missing file may be created.
std::string folderForCreation(const KSPath& path)
{
    // dir() is empty both for "x" and for "/x", so the first character decides between the current
    // folder and the root.
    std::string folder = path.dir();
    if (folder.empty())
        return path.utf8Str().size() > 0 && path.utf8Str()[0] == '/' ? "/" : ".";
    return folder;
}

} // namespace

// ---- Construction ---------------------------------------------------------------------

KSPath::KSPath() : KSPath(AccessChecker(nullptr)) {}

// The other constructors end up here. All status flags start false, so the first query goes to the
// file system.
KSPath::KSPath(AccessChecker checker)
    : _checker(checker), _cached(false), _accessEvaluated(false), _cacheEnabled(true),
      _canRead(false), _canWrite(false), _exists(false), _isDir(false), _isFile(false),
      _existenceProbed(false)
{
}

KSPath::KSPath(const std::string& text, AccessChecker checker) : KSPath(checker)
{
    // Normalizing is enough here, without textChanged(), because the delegated constructor has
    // just cleared the status flags.
    _text = text;
    normalizeSeparators();
}

KSPath::KSPath(const char* text, AccessChecker checker)
    : KSPath(std::string(text ? text : ""), checker)
{
}

KSPath::KSPath(const std::wstring& text, AccessChecker checker)
    : KSPath(strutils::wideToUtf8(text), checker)
{
}

// The caching setting is taken over from `base`, but its access checker is not: the new path has
// only the one passed in.
KSPath::KSPath(const KSPath& base, const std::string& relative, AccessChecker checker)
    : KSPath(base._text, checker)
{
    _cacheEnabled = base._cacheEnabled;
    append(relative);
}

KSPath KSPath::fromUtf8(const std::string& text, AccessChecker checker)
{
    return KSPath(text, checker);
}

KSPath KSPath::fromLocal8Bit(const char* text)
{
    return KSPath(strutils::local8BitToUtf8(text ? text : ""));
}

// ---- Changing the text ----------------------------------------------------------------

void KSPath::normalizeSeparators()
{
    // Backslashes go first so that trailing ones are stripped as well: "a\b\" becomes "a/b". A
    // lone "/" is kept, and repeated slashes inside the text stay.
    std::replace(_text.begin(), _text.end(), '\\', '/');
    while (_text.size() > 1 && _text.back() == '/')
        _text.pop_back();
}

// Has to follow each change of the text by a setter; otherwise the status read for the old name
// would be reported for the new one.
void KSPath::textChanged()
{
    normalizeSeparators();
    _cached = false;
    _accessEvaluated = false;
}

void KSPath::set(const std::string& text)
{
    _text = text;
    textChanged();
}

void KSPath::append(const std::string& text)
{
    // The argument is always placed below the present text, even when it starts with a slash: "a"
    // and "/b" give "a/b". An empty argument changes nothing.
    if (_text.empty()) {
        _text = text;
    } else if (!text.empty()) {
        if (text[0] != '/' && text[0] != '\\')
            _text += '/';
        _text += text;
    }
    textChanged();
}

// Adds no separator, which suits suffixes: "/d/x" with ".gz" gives "/d/x.gz". Since a trailing
// slash is never stored, "/d/" followed by "x" gives "/dx".
void KSPath::concat(const std::string& text)
{
    _text += text;
    textChanged();
}

// ---- Text queries ---------------------------------------------------------------------

bool KSPath::isAbsolute() const
{
    if (_text.empty())
        return false;
    if (hasDriveRoot(_text))
        return true;
    return _text[0] == '/';
}

std::string KSPath::file() const
{
    const size_t slash = _text.rfind('/');
    return slash == std::string::npos ? _text : _text.substr(slash + 1);
}

// Returns an empty string both when there is no slash and when the only slash is the leading one,
// so "x" and "/x" cannot be told apart by the result.
std::string KSPath::dir() const
{
    const size_t slash = _text.rfind('/');
    return slash == std::string::npos ? std::string() : _text.substr(0, slash);
}

KSPath KSPath::dirPath() const { return KSPath(dir()); }

// Cuts at the last dot and keeps the folder: "/a/b.tar.gz" gives "/a/b.tar". A dot before the last
// slash belongs to a folder name, so "/a.d/c" comes back whole.
std::string KSPath::base() const
{
    const size_t slash = _text.rfind('/');
    const size_t dot = _text.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return _text;
    return _text.substr(0, dot);
}

std::string KSPath::fileBase() const
{
    // Cuts at the first dot of the file name, unlike base(): "/a/b.tar.gz" gives "b", and a name
    // starting with a dot gives an empty string.
    const std::string name = file();
    return name.substr(0, name.find('.'));
}

std::string KSPath::extension() const
{
    // A slash after the last dot means that the file name has no dot: "/a.d/c" has no extension,
    // while "b.tar.gz" has "gz".
    const size_t dot = _text.rfind('.');
    if (dot == std::string::npos || _text.find('/', dot) != std::string::npos)
        return {};
    return _text.substr(dot + 1);
}

std::string KSPath::lowerExtension() const { return strutils::lowercase(extension()); }

// Starts after the first dot of the file name, so "B.TAR.GZ" gives "tar.gz" where lowerExtension()
// gives "gz".
std::string KSPath::completeLowerExtension() const
{
    const std::string name = file();
    const size_t dot = name.find('.');
    return dot == std::string::npos ? std::string() : strutils::lowercase(name.substr(dot + 1));
}

std::vector<std::string> KSPath::pathComponents() const
{
    std::vector<std::string> parts;
    size_t start = 0;
    // Empty pieces are dropped, so "/a//b" yields "a" and "b". The leading slash leaves no trace
    // in the result; callers that need the root must look at the text themselves.
    while (start <= _text.size()) {
        size_t slash = _text.find('/', start);
        if (slash == std::string::npos)
            slash = _text.size();
        if (slash > start)
            parts.push_back(_text.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

std::wstring KSPath::wstr() const { return strutils::utf8ToWide(_text); }

std::string KSPath::local8BitStr() const { return strutils::utf8ToLocal8Bit(_text); }

std::string KSPath::nativeText() const
{
    std::string text = local8BitStr();
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

std::string KSPath::toFileUrl() const
{
    if (!isAbsolute()) {
        KS_LOG(KS_GENERAL, KS_WARN, "Cannot convert relative path to a URL:" << _text);
        return {};
    }
    if (isDriveLetter(_text[0]))
        return "file:///" + _text;
    return "file://" + _text;
}

// Works on the text alone and reads no links, so where a folder is a link, removing "name/.." can
// lead to a different place than the file system would. Example: "/a/./b/../c" becomes "/a/c".
// This path's checker is not passed on.
KSPath KSPath::lexicallyNormal() const
{
    std::string root;
    std::vector<std::string> parts = pathComponents();
    if (!_text.empty() && _text[0] == '/') {
        root = "/";
    } else if (hasDriveRoot(_text)) {
        // The drive is the first component; it moves into the root so that a later ".." cannot
        // remove it.
        root = parts.front() + "/";
        parts.erase(parts.begin());
    }
    std::vector<std::string> kept;
    for (const std::string& part : parts) {
        if (part == ".")
            continue;
        if (part == "..") {
            // A ".." cancels the name before it, but never another "..": "a/../../b" becomes
            // "../b".
            if (!kept.empty() && kept.back() != "..")
                kept.pop_back();
            else if (root.empty())
                kept.push_back(part);
            continue;  // ".." above a root stays at the root
        }
        kept.push_back(part);
    }
    std::string text = root;
    for (size_t i = 0; i < kept.size(); ++i) {
        if (i > 0)
            text += '/';
        text += kept[i];
    }
    // Everything cancelled out, as in "a/..": the result is the current folder. Only an empty text
    // stays empty.
    if (text.empty())
        text = _text.empty() ? "" : ".";
    return KSPath(text);
}

namespace {

// An absolute text that lexicallyNormal() gives back unchanged: no empty, "." or ".."
// component and no slash at the end. Names resolved on disk are of this kind, and most
// containment checks compare two of them.
bool isNormalAbsolute(const std::string& text)
{
    if (text.empty() || text[0] != '/')
        return false;
    // The root is accepted here, before the test that rejects a trailing slash.
    if (text.size() == 1)
        return true;
    if (text.back() == '/')
        return false;
    for (size_t start = 1; start <= text.size();) {
        size_t end = text.find('/', start);
        if (end == std::string::npos)
            end = text.size();
        const size_t length = end - start;
        // Only the exact names "." and ".." are rejected; "..x" or ".cfg" pass. The length tests
        // keep the look at the second character inside the component.
        if (length == 0 || (text[start] == '.' && (length == 1 || (length == 2 && text[start + 1] == '.'))))
            return false;
        start = end + 1;
    }
    return true;
}

} // namespace

bool KSPath::isWithin(const KSPath& root) const
{
    // The file system stops reading a name at a NUL byte, so a text holding one would be
    // judged on other components than the ones that are opened.
    if (_text.find('\0') != std::string::npos || root._text.find('\0') != std::string::npos)
        return false;
    // Skips building a new path when the text is already normal. Drive-letter and relative texts
    // always take the longer way.
    const std::string self = isNormalAbsolute(_text) ? _text : lexicallyNormal()._text;
    const std::string top = isNormalAbsolute(root._text) ? root._text : root.lexicallyNormal()._text;
    if (top.empty() || self.empty())
        return false;
    if (self == top)
        return true;
    // A "." never appears as a prefix of normalized names, so this root needs its own test: "a/b"
    // and "..x" are within it, "..", "../x" and absolute names are not.
    if (top == ".")
        return self[0] != '/' && !hasDriveRoot(self) && self != ".." && self.rfind("../", 0) != 0;
    // The slash in the prefix makes the match end at a component: "/ab" is not within "/a". The
    // root "/" already ends in one.
    const std::string prefix = top.back() == '/' ? top : top + "/";
    return self.compare(0, prefix.size(), prefix) == 0;
}

std::string KSPath::join(const PathList& paths, const std::string& separator)
{
    std::string text;
    for (size_t i = 0; i < paths.size(); ++i) {
        if (i > 0)
            text += separator;
        text += paths[i]._text;
    }
    return text;
}

PathList KSPath::pathsFromUtf8(const std::string& text)
{
    PathList result;
    for (const std::string& piece : splitSearchPath(text))
        result.push_back(KSPath::fromUtf8(piece));
    return result;
}

PathList KSPath::pathsFromLocal8Bit(const std::string& text)
{
    PathList result;
    for (const std::string& piece : splitSearchPath(text))
        result.push_back(KSPath::fromLocal8Bit(piece.c_str()));
    return result;
}

std::vector<std::string> splitSearchPath(const std::string& text)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        const size_t sep = text.find(';', start);
        // Only an empty piece at the end is dropped: "a;;b;" gives "a", "" and "b". An empty text
        // gives no pieces.
        if (sep == std::string::npos) {
            if (start < text.size())
                pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, sep - start));
        start = sep + 1;
    }
}

// ---- Comparison and output ------------------------------------------------------------

KSPath operator/(const KSPath& path, const std::string& relative)
{
    KSPath result(path);
    result.append(relative);
    return result;
}

// std::string compares through char_traits<char>, which orders as unsigned bytes.
bool operator==(const KSPath& a, const KSPath& b) { return a.utf8Str() == b.utf8Str(); }
// Compares stored text, not files: "a/./b" and "a/b" differ. Normalize both sides first where
// spelling should not matter.
bool operator!=(const KSPath& a, const KSPath& b) { return a.utf8Str() != b.utf8Str(); }
bool operator<(const KSPath& a, const KSPath& b) { return a.utf8Str() < b.utf8Str(); }
bool operator<=(const KSPath& a, const KSPath& b) { return a.utf8Str() <= b.utf8Str(); }
bool operator>(const KSPath& a, const KSPath& b) { return a.utf8Str() > b.utf8Str(); }
bool operator>=(const KSPath& a, const KSPath& b) { return a.utf8Str() >= b.utf8Str(); }

std::ostream& operator<<(std::ostream& out, const KSPath& path)
{
    return out << "Path \"" << path.utf8Str() << '"';
}

// ---- Status ---------------------------------------------------------------------------

void KSPath::refreshStatus() const
{
    // With caching switched off this never returns early, so each status query reads the file
    // system again.
    if (_cached && _cacheEnabled)
        return;
    // An empty text is not marked as cached. The file and folder flags may keep old values, which
    // is why isDir() and isFile() also test _exists.
    if (_text.empty()) {
        _canRead = _canWrite = _exists = false;
        return;
    }
    if (const auto st = fs::fileStatus(_text)) {
        _exists = true;
        _isFile = st->isRegularFile;
        _isDir = st->isDirectory;
        _canRead = st->ownerRead;
        _canWrite = st->ownerWrite;
        _modTime = st->modificationTime;
        _size = st->size;
    } else {
        _exists = false;
        _canRead = false;
        // For a missing file, writable means that it could be created: "/a/new.txt" takes the
        // answer from "/a". If that folder is missing too, the answer is false.
        const auto folder = fs::fileStatus(folderForCreation(*this));
        _canWrite = folder && folder->ownerWrite;
    }
    // The checker can only take rights away. It runs before _cached is set, so it must not call
    // canRead() or canWrite() on the path it receives: that would lead back here without end.
    if (_checker) {
        const AccessRights rights = _checker(*this);
        _canRead = _canRead && rights.read;
        _canWrite = _canWrite && rights.write;
    }
    _cached = true;
}

bool KSPath::exists() const
{
    // The first question is answered by a light existence probe, for callers that ask just once. A
    // second one reads the full status, which then also serves the other queries.
    if (_cached || _existenceProbed) {
        refreshStatus();
        return _exists;
    }
    _existenceProbed = true;
    _exists = !_text.empty() && fs::pathExists(_text);
    return _exists;
}

bool KSPath::isDir() const
{
    refreshStatus();
    return _exists && _isDir;
}

bool KSPath::isFile() const
{
    refreshStatus();
    return _exists && _isFile;
}

void KSPath::evaluateAccess() const
{
    if (_accessEvaluated && _cacheEnabled)
        return;
    refreshStatus();
    _accessEvaluated = true;
}

bool KSPath::canRead() const
{
    evaluateAccess();
    return _canRead;
}

bool KSPath::canWrite() const
{
    evaluateAccess();
    return _canWrite;
}

int64_t KSPath::modTime() const
{
    refreshStatus();
    return _modTime;
}

int64_t KSPath::sizeInBytes() const
{
    refreshStatus();
    return _size;
}

void KSPath::setCached(bool cached)
{
    _cacheEnabled = cached;
    _cached = false;
}

void KSPath::setAccessChecker(AccessChecker checker)
{
    _checker = checker;
    _accessEvaluated = false;
}

// Asks the checker afresh, without the cached rights or the file's permissions. A path without a
// checker is allowed.
bool KSPath::writeAllowedByChecker() const { return !_checker || _checker(*this).write; }

// ---- File operations ------------------------------------------------------------------

int KSPath::createDir(unsigned mode)
{
    // Creates the folders leading to this path, not the path itself: for "/a/b/c.txt" it makes
    // "/a" and "/a/b" where missing. Returns 0 on success, negative values for its own refusals
    // and otherwise the system's error.
    if (!writeAllowedByChecker()) {
        KS_LOG(KS_IO, KS_WARN, "Error creating directory for '" << *this << "' reason: access denied");
        return -3;
    }
    const KSPath folder = dirPath();
    if (folder.isNull())
        return -1;

    const std::vector<std::string> parts = folder.pathComponents();
    if (parts.empty())
        return 0;  // the folder part is "/": it exists
    size_t next = 0;
    KSPath walk(_checker);
    // pathComponents() has lost the leading slash, so it is put back here. `next` is the index of
    // the first component not yet in `walk`.
    if (folder._text[0] == '/') {
        walk.set("/" + parts[0]);
        next = 1;
    } else if (hasDriveRoot(folder._text) && parts.size() > 1) {
        walk.set(parts[0] + "/" + parts[1]);
        next = 2;
    } else {
        walk.set(parts[0]);
        next = 1;
    }
    // Stops at the first missing folder, or at the complete path when nothing is missing.
    while (walk.exists() && next < parts.size())
        walk.append(parts[next++]);
    if (walk.exists())
        return 0;

    // From here on each folder is new, so each is made in turn, parents first. A failure ends the
    // loop and leaves the folders already made in place.
    for (;;) {
        if (const int error = fs::makeDirectory(walk._text, mode)) {
            KS_LOG(KS_IO, KS_ALERT,
                   "Error creating directory: (" << walk << "):" << strutils::errorString(error));
            return error;
        }
        KS_LOG(KS_IO, KS_DEBUG, "Directory created: " << walk);
        if (next >= parts.size())
            break;
        walk.append(parts[next++]);
    }
    _cached = false;
    return 0;
}

bool KSPath::remove()
{
    if (!writeAllowedByChecker()) {
        KS_LOG(KS_IO, KS_WARN, "file remove failed: (" << *this << ") reason: access denied");
        return false;
    }
    const std::string& native = _text;
    int error = 0;
    // A link is removed as it is: making it writable would change its target instead.
    if (!fs::isSymbolicLink(native)) {
        error = fs::makeOwnerWritable(native);
        if (error)
            KS_LOG(KS_IO, KS_WARN, "failed to make file writeable prior to remove:" << *this);
    }
    // Not attempted when the permission change failed; the error from that step is the one
    // reported.
    if (!error)
        error = fs::removeFile(native);
    if (error)
        KS_LOG(KS_IO, KS_WARN,
               "file remove failed: (" << *this << ")  reason: " << strutils::errorString(error));
    // Both flags are cleared so that the next canWrite() judges the missing file by its folder.
    _cached = false;
    _accessEvaluated = false;
    return error == 0;
}

bool KSPath::rename(const KSPath& newPath)
{
    // A target that does not exist yet passes when its folder is writable, as refreshStatus()
    // works it out.
    if (!canRead() || !canWrite() || !newPath.canWrite()) {
        KS_LOG(KS_IO, KS_WARN,
               "rename failed: from " << *this << " to " << newPath << " reason: access denied");
        return false;
    }
    // One rename(2) replaces an existing file atomically: there is never a moment in which
    // neither the old nor the new file is at the target name.
    if (const int error = fs::renamePath(_text, newPath._text)) {
        KS_LOG(KS_IO, KS_WARN, "rename failed: from " << *this << " to " << newPath
                                                      << " reason: " << strutils::errorString(error));
        return false;
    }
    // This object follows the file to its new name. It takes the target's checker only if there is
    // one and otherwise keeps its own.
    _text = newPath._text;
    if (newPath._checker)
        _checker = newPath._checker;
    _cached = false;
    _accessEvaluated = false;
    return true;
}

bool KSPath::touch()
{
    if (!writeAllowedByChecker()) {
        KS_LOG(KS_IO, KS_WARN, "file touch failed: (" << *this << ") reason: access denied");
        return false;
    }
    // Only an existing file gets a new time; a missing one is not created.
    if (!exists()) {
        KS_LOG(KS_IO, KS_WARN, "file touch failed: (" << *this << ") reason: missing file");
        return false;
    }
    if (const int error = fs::touchPath(_text)) {
        KS_LOG(KS_IO, KS_WARN, "file touch failed: (" << *this << ") reason: _wutime failed with error:"
                                                      << strutils::errorString(error));
        return false;
    }
    _cached = false;
    return true;
}

// Makes the path absolute and normalizes its text; symbolic links are not resolved. When the
// current folder cannot be determined, the result stays relative, so callers cannot count on an
// absolute path.
KSPath KSPath::realpath() const
{
    if (isAbsolute())
        return lexicallyNormal();
    int error = 0;
    const auto cwd = fs::currentDirectory(error);
    if (!cwd)
        return lexicallyNormal();
    const KSPath absolute(KSPath(*cwd), _text.empty() ? "." : _text);
    return absolute.lexicallyNormal();
}

// ---- Locations ------------------------------------------------------------------------

KSPath KSPath::fromEnv(const char* name, const KSPath& def)
{
    const auto value = fs::getEnv(name);
    // A variable set to an empty text counts as unset. A path taken from the environment gets the
    // checker of `def`.
    if (!value || value->empty())
        return def;
    return KSPath(*value, def._checker);
}

PathList KSPath::pathsFromEnv(const char* name)
{
    const auto value = fs::getEnv(name);
    if (!value)
        return {};
    return pathsFromUtf8(*value);
}

KSPath KSPath::home(const KSPath& def)
{
    const auto folder = fs::homeDirectory();
    if (!folder)
        return def;
    return KSPath(*folder, def._checker);
}

KSPath KSPath::standardLocation(StandardLocation kind, const KSPath& def)
{
    fs::UserFolder folder;
    switch (kind) {
    // The home folder has its own lookup and returns directly; the other kinds only choose the
    // folder that is looked up after the switch.
    case HOME: return home(def);
    case DESKTOP: folder = fs::UserFolder::Desktop; break;
    case DOWNLOADS: folder = fs::UserFolder::Downloads; break;
    case DOCUMENTS: folder = fs::UserFolder::Documents; break;
    case PICTURES: folder = fs::UserFolder::Pictures; break;
    default:
        KS_LOG(KS_GENERAL, KS_WARN,
               "KSPath::standardLocation() unhandled type: " << static_cast<int>(kind));
        return def;
    }
    const auto found = fs::userFolder(folder);
    if (!found)
        return def;
    return KSPath(*found, def._checker);
}

KSPath KSPath::desktop(const KSPath& def) { return standardLocation(DESKTOP, def); }

KSPath KSPath::documents(const KSPath& def) { return standardLocation(DOCUMENTS, def); }
