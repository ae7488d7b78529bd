// The folder side of the mirror: reading ".dirindex" files, the ".dirhash" cache of local
// file hashes, and the reconciliation of a local folder with its index.

#include "keelson/io/http_repository_private.hpp"

#include "keelson/io/file_hasher.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/io/ks_file.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/platform/filesystem.hpp"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <new>
#include <string_view>

namespace kp = keelson::platform;

namespace keelson {

namespace {

// The folder files are read in blocks and walked line by line in place: a mirror's
// unchanged pass reads every folder's two files, and copying each of their lines and fields
// into a string of its own took a third of the pass's instructions.

// The text without the white space (std::isspace) at either end.
std::string_view stripped(std::string_view text)
{
    // The cast to unsigned char matters here and below: std::isspace is undefined for negative
    // values, which bytes above 127 become where char is signed. Text made only of white space
    // leaves `begin` equal to `end` and comes back empty.
    size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    return text.substr(begin, end - begin);
}

// Calls `line` with each line of the stream (split at line feeds, the last one with or
// without), stripped, skipping empty lines and comments ('#' first); `line` returns false to
// stop. What is held at a time is a block and the line that runs across it, as with getline.
template <class Line>
void eachLine(std::istream& in, Line line)
{
    char block[8192];
    // The views handed to `line` point into this buffer, which the next block erases from and
    // appends to, so a caller must copy whatever it keeps beyond the call.
    std::string held; // the line that runs across blocks, and the block after it
    size_t start = 0; // of the first line not yet handed over
    // True means carry on. Blank lines and comments count as carry on without reaching `line`, so
    // only `line` itself can end the walk.
    auto hand = [&](size_t end) {
        const std::string_view piece = stripped(std::string_view(held).substr(start, end - start));
        return piece.empty() || piece[0] == '#' || line(piece);
    };
    for (;;) {
        in.read(block, std::streamsize(sizeof(block)));
        // The byte count decides, not the stream's state: the last, short read sets the stream's
        // fail flag although its bytes are valid. The read after it yields 0 and ends the loop.
        const size_t got = size_t(in.gcount());
        if (got == 0)
            break;
        // Drops the lines already handed over, once per block instead of once per line, so only
        // the unfinished tail is moved to the front.
        held.erase(0, start);
        start = 0;
        const size_t old = held.size(); // holds no line feed
        held.append(block, got);
        // The tail from earlier blocks is known to hold no line feed, so the search skips it. With
        // "f:na" held and "me:ab\n" appended, it starts at 4 and finds the line feed at 9. For
        // later lines of the same block `start` is the larger value.
        for (size_t end; (end = held.find('\n', std::max(start, old))) != std::string::npos;) {
            if (!hand(end))
                return;
            start = end + 1;
        }
    }
    // What is left is a last line without a line feed. Its result is ignored because nothing
    // follows it.
    if (start < held.size())
        hand(held.size());
}

// A line cut at its colons: how many fields it has, and the first four of them.
struct IndexFields {
    // Counts fields beyond the fourth too, though their text is dropped. "f:a.txt:ab12:340" gives
    // 4, "f::ab" gives 3 with an empty middle field, and a line without a colon gives 1.
    size_t count = 0;
    std::string_view field[4];
};

// The fields are views into `line`, so they last only as long as the text it refers to.
IndexFields splitColons(std::string_view line)
{
    IndexFields fields;
    for (;;) {
        const size_t at = line.find(':');
        // At the last field `at` is npos, and substr then takes the whole rest of the line.
        if (fields.count < 4)
            fields.field[fields.count] = line.substr(0, at);
        ++fields.count;
        if (at == std::string_view::npos)
            return fields;
        line.remove_prefix(at + 1);
    }
}

// A decimal read like strtol into 32 bits: leading white space and a sign, digits up to the
// first other character, saturating at the range's ends; 0 when no number begins the text.
int64_t indexSize(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    int64_t v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        v = v * 10 + (text[i] - '0');
        // Clamping after each digit keeps `v` small enough that the next multiplication by ten
        // cannot overflow, however many digits follow. The limit is one above INT_MAX so that
        // INT_MIN can still be reached with a minus sign.
        if (v > int64_t(INT_MAX) + 1)
            v = int64_t(INT_MAX) + 1;
    }
    // "3000000000" ends as 2147483647 and "-3000000000" as -2147483648. A negative result is
    // possible, so users of the size clamp it to 0 before making it unsigned.
    if (negative)
        return std::max<int64_t>(-v, INT_MIN);
    return std::min<int64_t>(v, INT_MAX);
}

// Decimal over the full 64 bits, saturating at its end; text that is not a number gives 0.
uint64_t cacheNumber(std::string_view text, bool* negative = nullptr)
{
    size_t i = 0;
    bool minus = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        minus = text[i++] == '-';
    uint64_t v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const uint64_t digit = uint64_t(text[i] - '0');
        // Tests before multiplying, since an unsigned overflow would wrap silently. With v =
        // 1844674407370955161 a digit 5 still fits exactly, while a digit 6 saturates. Once at the
        // maximum, the value stays there for all further digits.
        v = v > (UINT64_MAX - digit) / 10 ? UINT64_MAX : v * 10 + digit;
    }
    // The sign is reported apart from the magnitude; without the pointer it is read over and
    // dropped.
    if (negative)
        *negative = minus;
    return v;
}

// A time of the cache: signed 64 bits, saturating at both ends.
int64_t cacheTime(std::string_view text)
{
    bool negative = false;
    const uint64_t t = cacheNumber(text, &negative);
    // Clamped before the cast to the signed type, so negating the result below cannot overflow.
    // The lowest time this returns is therefore -INT64_MAX.
    const int64_t magnitude = t > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(t);
    return negative ? -magnitude : magnitude;
}

// True for names an index entry may not use. Separators of either kind would let an entry reach
// outside its own folder, and a NUL byte would cut the path short where it is passed on as a C
// string.
bool reservedName(std::string_view name)
{
    return name.empty() || name == "." || name == ".." || name == ".dirindex" || name == ".dirhash" ||
           name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos ||
           name.find('\0') != std::string_view::npos;
}

} // namespace

// A path component as it goes into a URL: unreserved bytes as they are, others as %XX.
std::string percentEncode(const std::string& text)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Iterating as unsigned char keeps the shift and the table index below in 0 to 15 for bytes
    // above 127. A slash is encoded as well ("a/b" gives "a%2Fb"), so a path has to be split into
    // its components first, as url() does.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

namespace {

// `sizeHint` is the size the caller already has from a status call or a folder listing.
std::string hashFile(const KSPath& path, int64_t sizeHint) { return FileHasher::hashFile(path, sizeHint); }

} // namespace

// Reads the file each time, without looking at the hash cache. A missing file gives an empty
// string, which recordHash() takes as "keep no record".
std::string hashFileContents(const KSPath& path)
{
    const auto st = kp::fileStatus(path.utf8Str());
    if (!st)
        return {};
    return hashFile(path, st->size);
}

// Loads the state a folder already has on disk. A folder that does not exist yet is no error: the
// object simply starts without children or records.
HTTPDirectory::HTTPDirectory(HTTPRepoPrivate* repository, const std::string& relativePath)
    : _repository(repository), _relativePath(relativePath)
{
    const auto st = kp::fileStatus(absolutePath().utf8Str());
    if (!st || !st->isDirectory)
        return;
    try {
        readIndexFile();
        // The order by name is a precondition of hashUnrecordedFiles(), which walks the children
        // and the local listing in step. indexReplaced() has to sort in the same way.
        std::sort(children.begin(), children.end(), [](const IndexEntry& a, const IndexEntry& b) { return a.name < b.name; });
        readHashCache();
    } catch (const ks_exception& e) {
        KS_LOG(KS_TILEPULL, KS_WARN, "cannot read the index of " << absolutePath() << ": " << e.getFormattedMessage());
        // Reading may have stopped halfway with some entries stored, so they are dropped. With
        // `_indexRead` false, holdsIndex() answers no whatever hash it is asked about.
        children.clear();
        _indexRead = false;
    }
}

KSPath HTTPDirectory::absolutePath() const
{
    KSPath p = _repository->basePath;
    if (!_relativePath.empty())
        p.append(_relativePath);
    return p;
}

// The folder is probed at the first call only; the answer is kept for the life of this object, so
// a later change of permissions goes unnoticed.
bool HTTPDirectory::mayReplaceFiles()
{
    if (!_mayReplaceFiles)
        _mayReplaceFiles = absolutePath().canWrite();
    return *_mayReplaceFiles;
}

// Slashes at the end of the server URL are dropped so that joining does not double them: a base
// "S//" with the path "a b/c" gives "S/a%20b/c". The root folder has an empty relative path and
// gives the bare base.
std::string HTTPDirectory::url() const
{
    std::string base = _repository->serverUrl;
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    if (_relativePath.empty())
        return base;
    std::string out = base;
    for (const std::string& part : strutils::split(_relativePath, "/"))
        out += "/" + percentEncode(part);
    return out;
}

// Relative paths carry no leading slash: in the root the child "a" is "a", in the folder "a" the
// child "b" is "a/b". Failures and subfolders are looked up under this form.
std::string HTTPDirectory::childRelativePath(const std::string& name) const
{
    return _relativePath.empty() ? name : _relativePath + "/" + name;
}

// Counts entry lines in index text without parsing them. "version:1\nd:a:h1\nf:b:h2:5\n" gives 2.
// Only the type letter and its colon are looked at, so "f:x" counts here although readIndexFile()
// skips it for having too few fields.
size_t indexEntryCount(const std::string& text)
{
    size_t count = 0;
    for (size_t at = 0; at + 1 < text.size();) {
        // Line feeds are left out of the skipped characters on purpose: on a blank line `start`
        // lands on its line feed, and the search below then moves on by just that line.
        const size_t start = text.find_first_not_of(" \t\r", at);
        if (start == std::string::npos)
            break;
        if (start + 1 < text.size() && text[start + 1] == ':' &&
            (text[start] == 'f' || text[start] == 'd' || text[start] == 't'))
            ++count;
        const size_t end = text.find('\n', start);
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return count;
}

// Appends to `children` and neither clears nor sorts them, which is left to the callers. Entry
// lines have the form type:name:hash with an optional size; a malformed one is logged and skipped,
// while a bad version line ends the reading.
void HTTPDirectory::readIndexFile()
{
    const KSPath folder = absolutePath();
    const KSPath file = folder / ".dirindex";
    _indexRead = false;
    // A folder without an index is an ordinary state, told apart from an empty index by
    // `_indexRead`. Only an index that exists but cannot be opened throws.
    if (!kp::pathExists(file.utf8Str()))
        return;
    std::ifstream in(file.utf8Str(), std::ios::binary);
    if (!in)
        throw ks_io_exception("cannot open dirIndex file", ks_location(file));
    _indexRead = true;
    const std::string where = "\n\tparsing:" + file.utf8Str();
    eachLine(in, [&](std::string_view line) {
        const IndexFields tokens = splitColons(line);
        const std::string_view keyword = tokens.field[0];
        if (keyword == "version") {
            if (tokens.count < 2) {
                KS_LOG(KS_TILEPULL, KS_WARN, "malformed .dirindex file: missing version number in line '" << line << "'" << where);
                return false;
            }
            if (tokens.field[1] != "1") {
                KS_LOG(KS_TILEPULL, KS_WARN,
                       "invalid .dirindex file: wrong version number '" << tokens.field[1] << "' (expected 1)" << where);
                return false;
            }
            return true;
        }
        // These lines are accepted and carry nothing used here. A "time" without a value goes on
        // to the field count below and is logged as malformed.
        if (keyword == "path" || (keyword == "time" && tokens.count >= 2))
            return true;
        if (tokens.count < 3) {
            KS_LOG(KS_TILEPULL, KS_WARN, "malformed .dirindex file: not enough tokens in line '" << line << "' (ignoring line)" << where);
            return true;
        }
        IndexEntry entry;
        if (keyword == "f")
            entry.type = HTTPRepository::EntryFile;
        else if (keyword == "d")
            entry.type = HTTPRepository::EntryDirectory;
        else if (keyword == "t")
            entry.type = HTTPRepository::EntryTarball;
        else {
            KS_LOG(KS_TILEPULL, KS_WARN, "malformed .dirindex file: invalid type in line '"
                                             << line << "', expected 't', 'd' or 'f', (ignoring line)" << where);
            return true;
        }
        // Names that designate the folder itself or the mirror's own files would let an
        // index overwrite or empty them.
        if (reservedName(tokens.field[1])) {
            KS_LOG(KS_TILEPULL, KS_WARN, "malformed .dirindex file: invalid filename in line '" << line << "', (ignoring line)" << where);
            return true;
        }
        // Assigning copies the text out of the line buffer, which the views must not outlive.
        entry.name = tokens.field[1];
        entry.hash = tokens.field[2];
        if (tokens.count > 3)
            entry.size = indexSize(tokens.field[3]);
        entry.localPath = folder / entry.name;
        // Bounds the memory an index can claim. Exactly kMaxIndexEntries entries are accepted; the
        // next one throws, leaving those already read in `children`.
        if (children.size() >= kMaxIndexEntries)
            throw ks_io_exception("directory index lists more than " + std::to_string(kMaxIndexEntries) + " entries",
                                  ks_location(file));
        children.push_back(std::move(entry));
        return true;
    });
}

// A linear search that takes the first match, so it works whether or not the children are sorted.
// The pointer refers into `children` and is void once indexReplaced() has run.
const IndexEntry* HTTPDirectory::findEntry(const std::string& name) const
{
    for (const IndexEntry& e : children)
        if (e.name == name)
            return &e;
    return nullptr;
}

HTTPDirectory* HTTPDirectory::subdirectory(const std::string& name) { return _repository->directoryFor(childRelativePath(name)); }

// To be called once the new ".dirindex" is in place, since both the record and the reading go to
// the file on disk. It invalidates pointers to the earlier entries.
void HTTPDirectory::indexReplaced(const std::string& hash)
{
    // Stored with the file's present size and time, so a later holdsIndex() can answer from the
    // cache without hashing the index again.
    recordHash(absolutePath() / ".dirindex", hash);
    children.clear();
    readIndexFile();
    std::sort(children.begin(), children.end(), [](const IndexEntry& a, const IndexEntry& b) { return a.name < b.name; });
    _repository->removeFailures(_relativePath);
}

// Tells whether the index with this hash is already here. A matching file is not enough: it must
// also have been read into `children`, or there would be nothing to reconcile with.
bool HTTPDirectory::holdsIndex(const std::string& hash)
{
    if (!_indexRead)
        return false;
    try {
        return cachedHash(absolutePath() / ".dirindex") == hash;
    } catch (const ks_exception&) {
        return false; // unreadable: it is written again
    }
}

// Counterpart of indexReplaced() for an index that stayed the same: nothing is read again, but
// failures noted for this folder are cleared.
void HTTPDirectory::indexKept() { _repository->removeFailures(_relativePath); }

// Decides whether the folder may be treated as belonging to the mirror: yes when it is missing,
// has an index or shows no visible content of its own, no when the path is a file or the folder
// holds other visible entries.
bool HTTPDirectory::isMirrorFolder() const
{
    const std::string abs = absolutePath().utf8Str();
    const auto st = kp::fileStatus(abs);
    if (!st)
        return true;
    if (!st->isDirectory)
        return false;
    if (kp::pathExists(abs + "/.dirindex"))
        return true;
    std::vector<kp::DirectoryEntry> listing;
    kp::listDirectory(abs, "*", listing);
    const HTTPRepository::SyncFilter& filter = _repository->syncFilter;
    for (const kp::DirectoryEntry& e : listing) {
        // Hidden entries do not count as content, so a folder holding nothing else still passes.
        if (e.name == "." || e.name == ".." || e.isHidden)
            continue;
        // What the sync filter keeps out is never touched, so it does not make the folder
        // a stranger's: a filtered sync may share its folder with other content.
        if (filter && !filter(HTTPRepository::SyncItem{_relativePath,
                                                       e.isDirectory ? HTTPRepository::EntryDirectory : HTTPRepository::EntryFile,
                                                       e.name, HTTPRepository::Orphan, absolutePath() / e.name}))
            continue;
        return false;
    }
    return true;
}

// ---- Hash cache ---------------------------------------------------------------------------

void HTTPDirectory::readHashCache()
{
    hashCache.clear();
    const KSPath file = absolutePath() / ".dirhash";
    std::ifstream in(file.utf8Str(), std::ios::binary);
    if (!in)
        return;
    eachLine(in, [&](std::string_view line) {
        // Split at the last three "*", so a path that holds "*" reads back whole.
        size_t cut[3];
        size_t end = line.size();
        bool ok = true;
        for (size_t& c : cut) {
            // The check for 0 is needed because `end - 1` would wrap to npos, and rfind would then
            // search the whole line again and find the same "*" twice.
            const size_t at = end == 0 ? std::string_view::npos : line.rfind('*', end - 1);
            if (at == std::string_view::npos) {
                ok = false;
                break;
            }
            c = at;
            end = at;
        }
        std::string_view fields[4];
        if (ok) {
            // `cut` runs from right to left. For "a*b*100*5*ff" the cuts are at 9, 7 and 3, giving
            // the path "a*b", the time 100, the size 5 and the hash "ff".
            fields[0] = stripped(line.substr(0, cut[2]));
            fields[1] = stripped(line.substr(cut[2] + 1, cut[1] - cut[2] - 1));
            fields[2] = stripped(line.substr(cut[1] + 1, cut[0] - cut[1] - 1));
            fields[3] = stripped(line.substr(cut[0] + 1));
            // An empty field spoils the record: without a path, time, size or hash it could not be
            // matched against a file.
            for (std::string_view f : fields)
                ok = ok && !f.empty();
        }
        if (!ok) {
            KS_LOG(KS_TILEPULL, KS_WARN, "invalid entry in '" << file << "': '" << line << "' (ignoring line)");
            return true;
        }
        HashRecord r{std::string(fields[0]), cacheTime(fields[1]), cacheNumber(fields[2]), std::string(fields[3])};
        // The pair builds its key before its value, so the path is copied before the record is
        // moved from. When a path occurs twice, emplace keeps the first record.
        hashCache.emplace(r.path, std::move(r));
        return true;
    });
}

bool HTTPDirectory::writeHashCache()
{
    if (!hashCacheDirty)
        return true;
    const KSPath file = absolutePath() / ".dirhash";
    // The records go to a second file that replaces the cache by a rename, so a failed write
    // leaves the previous cache as it was.
    KSPath temp = absolutePath() / ".dirhash.new";
    {
        std::ofstream out(temp.utf8Str(), std::ios::binary | std::ios::trunc);
        for (const auto& [path, r] : hashCache)
            out << r.path << '*' << r.modTime << '*' << r.size << '*' << r.hash << '\n';
        // Closed before the check because buffered data may reach the disk only now; testing the
        // stream earlier would miss an error in that last flush.
        out.close();
        if (!out) {
            KS_LOG(KS_TILEPULL, KS_WARN, "failed to write the hash cache " << file);
            kp::removeFile(temp.utf8Str());
            return false;
        }
    }
    if (!temp.rename(file)) {
        KS_LOG(KS_TILEPULL, KS_WARN, "failed to write the hash cache " << file);
        kp::removeFile(temp.utf8Str());
        return false;
    }
    // Cleared only after the rename. After any failure above the flag stays set and the next call
    // tries again.
    hashCacheDirty = false;
    return true;
}

// For callers that hold a folder listing: the given size and time are compared with the record, so
// an unchanged file costs neither a status call nor a read. Both must match; a newer or an older
// time counts as a change.
std::string HTTPDirectory::cachedHash(const KSPath& path, int64_t size, int64_t modTime)
{
    auto it = hashCache.find(path.utf8Str());
    if (it != hashCache.end()) {
        if (uint64_t(size) == it->second.size && modTime == it->second.modTime)
            return it->second.hash;
        hashCache.erase(it);
    }
    // Recorded with the listing's size and time: should the file change meanwhile, the
    // record no longer matches it and the file is hashed again next time.
    const std::string hash = hashFile(path, size);
    hashCache[path.utf8Str()] = HashRecord{path.utf8Str(), modTime, uint64_t(size), hash};
    hashCacheDirty = true;
    return hash;
}

// For callers without a listing: asks the file system for size and time itself. The record of a
// file that has gone is removed, and the result is then empty.
std::string HTTPDirectory::cachedHash(const KSPath& path)
{
    const auto st = kp::fileStatus(path.utf8Str());
    auto it = hashCache.find(path.utf8Str());
    if (it != hashCache.end()) {
        if (st && uint64_t(st->size) == it->second.size && st->modificationTime == it->second.modTime)
            return it->second.hash;
        hashCache.erase(it);
        hashCacheDirty = true;
    }
    if (!st)
        return {};
    const std::string hash = hashFileContents(path);
    recordHash(path, hash);
    return hash;
}

void HTTPDirectory::recordHash(const KSPath& path, const std::string& hash)
{
    // Stays empty without a hash or without a file, and the overload below then only removes the
    // old record.
    std::optional<LocalStatus> local;
    if (!hash.empty())
        if (const auto st = kp::fileStatus(path.utf8Str()))
            local = LocalStatus{st->size, st->modificationTime};
    recordHash(path, hash, local);
}

void HTTPDirectory::recordHash(const KSPath& path, const std::string& hash, const std::optional<LocalStatus>& local)
{
    // The old record goes first in every case, so a call with an empty hash is the way to forget a
    // file. The cache is marked for writing only when something really changed.
    if (hashCache.erase(path.utf8Str()) > 0)
        hashCacheDirty = true;
    if (hash.empty() || !local)
        return;
    hashCache[path.utf8Str()] = HashRecord{path.utf8Str(), local->modTime, uint64_t(local->size), hash};
    hashCacheDirty = true;
}

// A folder stands for its index: its hash is that of its own ".dirindex". A subfolder lacking one
// gives an empty hash, which differs from any hash the parent lists, so it is fetched.
std::string HTTPDirectory::entryLocalHash(const IndexEntry& entry)
{
    if (entry.type == HTTPRepository::EntryDirectory)
        return cachedHash(entry.localPath / ".dirindex");
    return cachedHash(entry.localPath);
}

// ---- Reconciliation -----------------------------------------------------------------------

void HTTPDirectory::copyPreinstalled()
{
    if (_repository->preinstalledRoot.isNull())
        return;
    std::vector<char> buffer;
    const HTTPRepository::SyncFilter& filter = _repository->syncFilter;
    for (const IndexEntry& e : children) {
        // Only files missing from the mirror are filled in; a present file is left alone even if
        // it is out of date.
        if (e.type != HTTPRepository::EntryFile || kp::pathExists(e.localPath.utf8Str()))
            continue;
        // What the filter keeps out of the mirror is not copied into it either.
        if (filter && !filter(HTTPRepository::SyncItem{_relativePath, e.type, e.name, HTTPRepository::Absent, e.localPath}))
            continue;
        KSPath source = _repository->preinstalledRoot;
        if (!_relativePath.empty())
            source.append(_relativePath);
        source.append(e.name);
        const auto st = kp::fileStatus(source.utf8Str());
        // The limit of 1 GiB (1073741824) also keeps the size within the int that the read below
        // takes.
        if (!st || !st->isRegularFile || st->size > (int64_t(1) << 30))
            continue;
        try {
            // The buffer only grows and is shared by all files of the folder. Should memory run
            // out, this file is passed over and remains absent for the reconciliation.
            buffer.resize(std::max<size_t>(buffer.size(), size_t(st->size)));
        } catch (const std::bad_alloc&) {
            continue;
        }
        KSBinaryFile in(source), out(e.localPath);
        if (!in.open(KS_IO_IN))
            continue;
        const int n = in.read(buffer.data(), static_cast<int>(st->size));
        in.close();
        // The target is opened only after the read succeeded, so a source that cannot be read
        // leaves no empty file in the mirror.
        if (n < 0 || !out.open(KS_IO_OUT))
            continue;
        out.write(buffer.data(), n);
        out.close();
        // The hash is taken from the copy itself. If the preinstalled file is of another version
        // than the index lists, reconcileChildren() sees the difference and fetches the listed
        // one.
        recordHash(e.localPath, hashFileContents(e.localPath));
    }
}

// Fills the cache ahead of reconcileChildren(), whose own lookups then hit. Both `local` and
// `children` must be sorted by name.
void HTTPDirectory::hashUnrecordedFiles(const std::vector<LocalEntry>& local)
{
    // The files listed here whose record is missing or out of date, hashed together.
    std::vector<FileHasher::Job> jobs;
    // Runs parallel to `jobs`, index by index. The pointers stay valid because `local` is not
    // changed here.
    std::vector<const LocalEntry*> owners;
    auto l = local.begin();
    for (const IndexEntry& entry : children) {
        if (entry.type == HTTPRepository::EntryDirectory)
            continue;
        // Advances the listing up to the entry's name. With local files a, c and entries b, c: for
        // b it passes a and stops at c, which differs, and for c it stands on the match already.
        // It does not step past a match.
        while (l != local.end() && l->name < entry.name)
            ++l;
        if (l == local.end())
            break;
        if (l->name != entry.name || l->isDirectory)
            continue;
        const auto it = hashCache.find(entry.localPath.utf8Str());
        if (it != hashCache.end() && it->second.size == uint64_t(l->size) && it->second.modTime == l->modTime)
            continue;
        jobs.push_back(FileHasher::Job{entry.localPath, l->size, {}, false});
        owners.push_back(&*l);
    }
    if (jobs.size() < FileHasher::kMinParallelJobs)
        return; // hashed one by one as they come
    _repository->fileHasher().hash(jobs);
    for (size_t i = 0; i < jobs.size(); ++i) {
        // A file that could not be read is left to the reconciliation, which reports it.
        if (jobs[i].failed)
            continue;
        const std::string path = jobs[i].path.utf8Str();
        // Uses the size and time from the listing, the same values the later cachedHash() call
        // compares with.
        hashCache[path] = HashRecord{path, owners[i]->modTime, uint64_t(owners[i]->size), std::move(jobs[i].hash)};
        hashCacheDirty = true;
    }
}

// Brings the folder in line with its index in a fixed order: fill in preinstalled files, list,
// hash, compare each entry, remove strays, then request what is missing or changed. The copying
// must precede the listing, or the copied files would be taken for absent.
void HTTPDirectory::reconcileChildren()
{
    copyPreinstalled();
    const KSPath abs = absolutePath();
    std::vector<LocalEntry> local;
    {
        std::vector<kp::DirectoryEntry> listing;
        kp::listDirectory(abs.utf8Str(), "*", listing);
        local.reserve(listing.size());
        for (kp::DirectoryEntry& e : listing) {
            if (e.name == "." || e.name == "..")
                continue;
            // Read before the name is moved away below. Hidden entries start out as not stray,
            // which keeps ".dirindex", ".dirhash" and other dot files from being removed as
            // unlisted.
            const bool hidden = e.name[0] == '.';
            // A link to a folder is not counted as a folder, so the code does not descend into its
            // target.
            local.push_back(LocalEntry{std::move(e.name), e.isDirectory && !e.isSymlink, !hidden, e.size, e.modificationTime});
        }
        std::sort(local.begin(), local.end(), [](const LocalEntry& a, const LocalEntry& b) { return a.name < b.name; });
    }
    auto findLocal = [&local](const std::string& name) -> LocalEntry* {
        // Relies on the sort above. The vector is not resized afterwards, so the returned pointers
        // hold and marks set through them are seen by the removal loop.
        auto it = std::lower_bound(local.begin(), local.end(), name,
                                   [](const LocalEntry& e, const std::string& n) { return e.name < n; });
        return it != local.end() && it->name == name ? &*it : nullptr;
    };
    hashUnrecordedFiles(local);
    const HTTPRepository::SyncFilter& filter = _repository->syncFilter;

    std::vector<const IndexEntry*> toFetch;
    for (const IndexEntry& entry : children) {
        LocalEntry* present = findLocal(entry.name);
        const bool wantDir = entry.type == HTTPRepository::EntryDirectory;
        if (present && present->isDirectory != wantDir) {
            // A folder where the index has a file, or a file where it has a folder: the
            // index decides, as it does for strays.
            removeLocalEntry(entry.localPath);
            // Already removed, so the loop over strays must not try again. From here on the entry
            // counts as absent.
            present->stray = false;
            present = nullptr;
        }
        // A file's size and time come with the listing: an unchanged file costs no more.
        const std::string localHash = !present ? std::string()
                                      : wantDir ? entryLocalHash(entry)
                                                : cachedHash(entry.localPath, present->size, present->modTime);
        const bool changed = localHash != entry.hash;
        if (present)
            present->stray = false;
        if (entry.type == HTTPRepository::EntryTarball) {
            // The folder unpacked from a tarball is not listed in the index and would otherwise be
            // removed as a stray: "abc.tgz" protects a local folder "abc".
            const std::string cut = entry.name.substr(0, entry.name.find('.'));
            if (LocalEntry* extracted = findLocal(cut); extracted && extracted->isDirectory)
                extracted->stray = false;
        }
        if (filter) {
            HTTPRepository::SyncItem item{_relativePath, entry.type, entry.name,
                                          !present ? HTTPRepository::Absent
                                          : changed ? HTTPRepository::Changed
                                                    : HTTPRepository::UpToDate,
                                          entry.localPath};
            if (!filter(item))
                continue;
        }
        // Entries are only collected here; the requests start after the strays are gone. A
        // matching subfolder is still queued for a check, because an unchanged index says nothing
        // about the files beneath it.
        if (!present || changed)
            toFetch.push_back(&entry);
        else if (wantDir)
            _repository->queueChildCheck(subdirectory(entry.name));
    }

    for (LocalEntry& l : local) {
        if (!l.stray)
            continue;
        const KSPath path = abs / l.name;
        if (filter) {
            HTTPRepository::SyncItem item{_relativePath,
                                          l.isDirectory ? HTTPRepository::EntryDirectory : HTTPRepository::EntryFile,
                                          l.name, HTTPRepository::Orphan, path};
            if (!filter(item))
                continue;
        }
        // Throws when the removal fails, and then none of the collected entries is requested.
        removeLocalEntry(path);
    }

    for (const IndexEntry* e : toFetch) {
        switch (e->type) {
        case HTTPRepository::EntryFile:
        case HTTPRepository::EntryTarball:
            // A negative size from the index becomes 0; cast directly, -5 would turn into a number
            // near 2 to the power of 64.
            _repository->requestFile(this, e->name, static_cast<uint64_t>(std::max<int64_t>(e->size, 0)));
            break;
        case HTTPRepository::EntryDirectory:
            _repository->requestDirectory(subdirectory(e->name), e->hash, static_cast<uint64_t>(std::max<int64_t>(e->size, 0)));
            break;
        default:
            KS_LOG(KS_TILEPULL, KS_ALERT, "Coding error!  Unknown Child type to schedule update");
        }
    }
}

void HTTPDirectory::removeLocalEntry(const KSPath& path)
{
    KS_LOG(KS_TILEPULL, KS_INFO, "Removing:" << path);
    const std::string name = path.file();
    bool ok;
    const auto st = kp::fileStatus(path.utf8Str());
    // Only a real folder is removed with its contents. A link to a folder takes the other branch,
    // where the link itself goes.
    if (st && st->isDirectory && !kp::isSymbolicLink(path.utf8Str())) {
        ok = _repository->removeDirectory(childRelativePath(name), path);
    } else {
        // An empty hash drops the cache record along with the file.
        recordHash(path, std::string());
        KSPath p(path);
        ok = p.remove();
    }
    if (!ok) {
        KS_LOG(KS_TILEPULL, KS_WARN, "removal failed for:" << path);
        throw ks_io_exception("Failed to remove existing file/dir:", ks_location(path));
    }
    ++_repository->counters.removed;
}

bool HTTPDirectory::fileArrived(const std::string& name, const std::string& hash, uint64_t size,
                                const std::optional<LocalStatus>& local)
{
    const IndexEntry* entry = findEntry(name);
    if (!entry) {
        KS_LOG(KS_TILEPULL, KS_WARN, "updated file but not found in dir:" << _relativePath << " " << name);
        return true;
    }
    // False tells the caller that the received content is not what the index lists now. Nothing
    // has been recorded or counted at this point.
    if (entry->hash != hash)
        return false;
    // Without `local` this only drops the old record, and the next look at the file hashes it
    // anew.
    recordHash(entry->localPath, hash, local);
    _repository->removeFailures(childRelativePath(name));
    _repository->bytesDone += size;
    if (entry->type != HTTPRepository::EntryTarball)
        return true;

    // The folder an earlier version of the tarball was unpacked into is the name without
    // its last extension. A name with no extension (or only a leading dot) names no such
    // folder, and neither does a name the index lists itself.
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0 && !findEntry(name.substr(0, dot))) {
        KSPath previous = absolutePath() / name.substr(0, dot);
        const auto st = kp::fileStatus(previous.utf8Str());
        if (st) {
            // A real folder is emptied but kept, while a file or a link is removed itself, so that
            // a link's target is left alone.
            const bool cleared = st->isDirectory && !kp::isSymbolicLink(previous.utf8Str())
                                     ? Dir(previous).removeChildren()
                                     : previous.remove();
            if (!cleared) {
                KS_LOG(KS_TILEPULL, KS_ALERT, "Unable to remove old file/directory " << previous);
                return true;
            }
        }
    }
    auto task = std::make_shared<ArchiveExtractTask>(entry->localPath, _relativePath);
    _repository->extractTotal += task->archiveSize;
    // The lambda holds the shared pointer by value, which keeps the task alive for as long as the
    // queued function exists. The archive's size was added to the total before queueing, so
    // progress is measured against the full amount from the first step.
    _repository->queueTask([task](HTTPRepoPrivate* repo) { return HTTPRepoPrivate::ProcessResult(task->step(repo)); });
    return true;
}

void HTTPDirectory::entryFailed(const std::string& name, HTTPRepository::StatusCode status)
{
    _repository->recordFailure(childRelativePath(name), status);
}

void HTTPDirectory::directoryFailed(HTTPRepository::StatusCode status)
{
    // The root has no relative path to file a failure under, and without its index nothing below
    // it can be found, so it is reported separately.
    if (_relativePath.empty())
        _repository->rootIndexFailed(status);
    else
        _repository->recordFailure(_relativePath, status);
}

} // namespace keelson
