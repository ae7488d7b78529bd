/*
 * Unpacks tar, gzip or xz compressed tar, and zip archives from bytes handed over in chunks of any
 * size. `extractBytes` gathers a prefix until `determineType` can tell the format, then creates
 * the matching reader, replays the prefix into it and passes later chunks straight on. The gzip
 * and xz readers derive from the tar reader and push what they decode into `feedTarBytes`; the zip
 * reader has a step machine of its own. The readers share the base class's output file, path
 * resolution, byte limit and `state`, in which values from 8 up mean failure. The caller must end
 * with `flush`, which turns a missing end into an error and removes an entry left half-written.
 */
#include "keelson/io/untar.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/io/ks_file.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/platform/descriptor_io.hpp"
#include "keelson/platform/filesystem.hpp"

#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

namespace kp = keelson::platform;

namespace keelson {

namespace {

constexpr size_t kBlock = 512;
constexpr size_t kInflateBuffer = 32768;
// Bytes held while the type is undecided: a gzip stream that has not produced one tar block
// by then is not a tarball.
constexpr size_t kMaxPrefix = 1 << 20;
// A pax header's records are held whole; real ones are a few hundred bytes.
constexpr uint64_t kMaxPaxHeader = 1 << 20;
constexpr size_t kZipBuffer = 262144;
// The most threads an xz stream's blocks are decoded on.
constexpr uint32_t kXzThreads = 4;

// A tar field that is filled to its last byte has no NUL, so the search is bounded by the field's
// width: a name of exactly 100 bytes comes back whole and does not run into the next field.
std::string fieldText(const uint8_t* field, size_t length)
{
    const void* nul = std::memchr(field, 0, length);
    const size_t n = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - field) : length;
    return std::string(reinterpret_cast<const char*>(field), n);
}

// The 257 bytes in front of the magic are tested, which take in the name, the size and the
// checksum of a header.
bool isEndBlock(const uint8_t* block)
{
    for (size_t i = 0; i < 257; ++i)
        if (block[i] != 0)
            return false;
    return true;
}

// An octal field read from its start: leading blanks, then octal digits up to the first
// other character. Base-256 (first byte with its top bit set) holds a big-endian binary
// number in the rest of the field. -1 when the value does not fit in 63 bits or is negative.
int64_t numericField(const uint8_t* field, size_t length)
{
    // The two top bits of the first byte are the marker and the sign, which leaves six bits of the
    // number in it.
    if (field[0] & 0x80) {
        if (field[0] & 0x40)
            return -1; // negative base-256
        uint64_t v = field[0] & 0x3f;
        for (size_t i = 1; i < length; ++i) {
            // From 2^55 on, the shift by eight would reach 2^63 and no longer fit. For a size of
            // 600 the last two bytes are 0x02 and 0x58: v is 2, then 2 * 256 + 88 = 600.
            if (v >> 55)
                return -1;
            v = (v << 8) | field[i];
        }
        return v > uint64_t(INT64_MAX) ? -1 : static_cast<int64_t>(v);
    }
    size_t i = 0;
    while (i < length && (field[i] == ' ' || field[i] == '\t'))
        ++i;
    uint64_t v = 0;
    for (; i < length && field[i] >= '0' && field[i] <= '7'; ++i) {
        // A value of 2^60 or more times eight would pass 63 bits. The digits "1750" give 1, 15,
        // 125 and then 1000. A field without digits gives 0.
        if (v >> 60)
            return -1;
        v = v * 8 + (field[i] - '0');
    }
    return static_cast<int64_t>(v);
}

// The header checksum: the sum of all bytes with the checksum field taken as blanks. Old
// writers summed signed chars; both sums are accepted.
bool checksumMatches(const uint8_t* block)
{
    const int64_t stored = numericField(block + 148, 8);
    int64_t unsignedSum = 0, signedSum = 0;
    for (size_t i = 0; i < kBlock; ++i) {
        // The writer summed the header before the checksum was in it, with blanks in its place, so
        // bytes 148 to 155 count as 32 each. The two sums differ for bytes above 127: 0xE9 adds
        // 233 to one and -23 to the other.
        const uint8_t c = (i >= 148 && i < 156) ? ' ' : block[i];
        unsignedSum += c;
        signedSum += static_cast<signed char>(c);
    }
    return stored == unsignedSum || stored == signedSum;
}

} // namespace

// ---- Reader base --------------------------------------------------------------------------

class ArchiveExtractorPrivate
{
public:
    explicit ArchiveExtractorPrivate(ArchiveExtractor* owner, int32_t initial) : state(initial), _owner(owner) {}
    // Readers are destroyed through this base, and their destructors release zlib or liblzma
    // state, so it has to be virtual.
    virtual ~ArchiveExtractorPrivate() = default;
    virtual void extractBytes(const uint8_t* bytes, size_t count) = 0;
    virtual void flush() = 0;

    // Holds a value of `ArchiveExtractor::State`. The reading loops stop at 8 and above, and a
    // reader reports failure by setting it, so code that calls a method which may fail has to look
    // at it afterwards.
    int32_t state;

    // Called once no more bytes come: an entry whose file is still open was cut off (a
    // finished one is closed when its data ends), so its file is not left half-written.
    void dropCutEntry() { dropOutput(true); }

protected:
    ArchiveExtractor::EntryPathResult filter(std::string& path) { return _owner->filterEntryPath(path); }

    // The file of the entry being written, closed (and removed when asked) once it ends.
    void dropOutput(bool removeFile)
    {
        // Skipped entries have no output, so callers may come here without asking first.
        if (!_output)
            return;
        // The file is closed before it is removed, as Windows does not delete a file that is open
        // in the usual way.
        _output->close();
        _output.reset();
        if (removeFile)
            kp::removeFile(_outputPath.utf8Str());
    }
    std::unique_ptr<KSBinaryFile> _output;
    KSPath _outputPath;
    const KSPath& root() const { return _owner->_rootPath; }

    // The place of a checked entry path under the root, its missing parent folders made.
    // False (logged) when a folder on the way, or the entry itself, is a symbolic link, or a
    // folder cannot be made: nothing may be written through a link planted in the tree.
    bool resolveOutput(const std::string& entryPath, KSPath& out, const char* kind)
    {
        out = root() / entryPath;
        // A second check, made on the joined path, after the check of the entry's text in the
        // reader.
        if (!out.isWithin(root())) {
            KS_LOG(KS_IO, KS_WARN, "unsafe " << kind << " path, skipping::" << entryPath);
            return false;
        }
        const std::string parent = out.dir();
        // Entries mostly come folder by folder, so the last parent that passed is remembered and
        // the walk is made once for neighbouring entries.
        if (parent != _verifiedParent) {
            std::string at = root().utf8Str();
            const std::vector<std::string> parts = KSPath(entryPath).pathComponents();
            // The last part is left out, being the entry itself. For "a/b/c.txt" the loop looks at
            // root/a and then root/a/b, making what is missing from the top down.
            for (size_t i = 0; i + 1 < parts.size(); ++i) {
                at += "/" + parts[i];
                if (parts[i] == ".")
                    continue;
                // The link test comes before the status test: a link that points to a folder must
                // be refused here and not be taken for an existing folder.
                if (kp::isSymbolicLink(at)) {
                    KS_LOG(KS_IO, KS_WARN, "Untar: path passes through a symbolic link, skipping::" << entryPath);
                    return false;
                }
                const auto st = kp::fileStatus(at);
                if (st && st->isDirectory)
                    continue;
                // Something that exists and is not a folder is in the way, and is left untouched.
                if (st || kp::makeDirectory(at, 0755) != 0) {
                    KS_LOG(KS_IO, KS_WARN, "Untar: cannot create the folder " << KSPath(at) << " for " << entryPath);
                    return false;
                }
            }
            // Set after the whole walk has passed, so a parent that failed is looked at again for
            // the next entry.
            _verifiedParent = parent;
        }
        // The entry itself may already exist as a link, and opening it for writing would write to
        // the link's target.
        if (kp::isSymbolicLink(out.utf8Str())) {
            KS_LOG(KS_IO, KS_WARN, "Untar: path passes through a symbolic link, skipping::" << entryPath);
            return false;
        }
        return true;
    }

    // Accounts for `n` more bytes of entry data; false (logged, state LimitExceeded) when that
    // passes the extractor's limit.
    bool admitBytes(uint64_t n)
    {
        // The test comes before the bytes are written and counted, so a piece that would pass the
        // limit is refused whole and the count stays at what was admitted.
        if (_owner->_extractedBytes + n > _owner->_maxExtractedBytes) {
            KS_LOG(KS_IO, KS_WARN, "Untar: archive exceeds the extraction limit of " << _owner->_maxExtractedBytes
                                       << " bytes, stopping");
            state = ArchiveExtractor::LimitExceeded;
            return false;
        }
        _owner->_extractedBytes += n;
        return true;
    }

private:
    ArchiveExtractor* _owner;
    std::string _verifiedParent;
};

// ---- Tar ----------------------------------------------------------------------------------

class TarExtractorPrivate : public ArchiveExtractorPrivate
{
public:
    explicit TarExtractorPrivate(ArchiveExtractor* owner) : ArchiveExtractorPrivate(owner, ArchiveExtractor::ReadingHeader)
    {
        restartHeader();
    }
    ~TarExtractorPrivate() override = default;

    void extractBytes(const uint8_t* bytes, size_t count) override { feedTarBytes(bytes, count); }
    /// The bytes ended: anything short of the end blocks is an archive cut short.
    void flush() override { endOfBytes(); }

    // `state` says where the bytes go and `_remaining` how many the current stage still takes, so
    // a chunk may end anywhere. An entry of 1000 bytes passes through stages of 512 (header), 1000
    // (data) and 24 (padding).
    void feedTarBytes(const uint8_t* bytes, size_t count)
    {
        using AE = ArchiveExtractor;
        while (state < 8 && state != AE::EndOfArchive) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(count, _remaining));
            switch (state) {
            case AE::ReadingHeader:
            case AE::EndBlockSeen:
                std::memcpy(_header + _writePos, bytes, n);
                _writePos += n;
                break;
            case AE::ReadingFileData:
                // Without an output the data is still counted off, which is how skipped entries
                // and links are passed over.
                if (_output && !writeData(bytes, n))
                    return;
                break;
            case AE::ReadingGlobalAttributes:
            case AE::ReadingEntryAttributes:
                _pax.append(reinterpret_cast<const char*>(bytes), n);
                break;
            default:
                break;
            }
            _remaining -= n;
            bytes += n;
            count -= n;
            // A loop and not a single test, because a stage can be empty. After the header of an
            // empty file `_remaining` is 0 at once, and the file has to be closed here, as no byte
            // will come for it.
            while (_remaining == 0 && state < 8 && state != AE::EndOfArchive)
                finishStage();
            if (count == 0)
                break;
        }
    }

protected:
    void endOfBytes()
    {
        using AE = ArchiveExtractor;
        if (state >= 8 || state == AE::EndOfArchive)
            return;
        // The cases differ in their message alone; each of them ends as CutShort.
        if (state == AE::ReadingFileData || state == AE::ReadingPadding)
            KS_LOG(KS_IO, KS_WARN, "Untar: archive " << root() << " is cut short inside the data of " << _entryPath);
        else if (_writePos > 0 || state != AE::ReadingHeader)
            KS_LOG(KS_IO, KS_WARN, "Untar: archive " << root() << " is cut short inside a header");
        else
            KS_LOG(KS_IO, KS_WARN, "Untar: archive " << root() << " ends before its end blocks");
        state = AE::CutShort;
    }

private:
    void restartHeader()
    {
        state = ArchiveExtractor::ReadingHeader;
        _remaining = kBlock;
        _writePos = 0;
    }

    bool writeData(const uint8_t* bytes, size_t n)
    {
        // An entry that passes the limit is incomplete, so its file is removed.
        if (!admitBytes(n)) {
            dropOutput(true);
            return false;
        }
        while (n > 0) {
            // `write` takes an int, so a larger piece is written in steps of at most 1 GiB.
            const int piece = static_cast<int>(std::min<size_t>(n, 1 << 30));
            if (_output->write(reinterpret_cast<const char*>(bytes), piece) != piece) {
                KS_LOG(KS_IO, KS_WARN, "Untar: failed to write " << _outputPath);
                state = ArchiveExtractor::BadArchive;
                dropOutput(false);
                return false;
            }
            bytes += piece;
            n -= static_cast<size_t>(piece);
        }
        return true;
    }

    // Runs when `_remaining` has reached 0. Each listed case must set up the next stage with its
    // length or move to a final state; otherwise the loop in `feedTarBytes` would call it again
    // without end.
    void finishStage()
    {
        using AE = ArchiveExtractor;
        switch (state) {
        case AE::ReadingFileData:
            dropOutput(false);
            afterEntryData();
            break;
        case AE::ReadingHeader:
            readHeader();
            break;
        case AE::EndBlockSeen:
            if (isEndBlock(_header))
                state = AE::EndOfArchive;
            else
                readHeader(); // a block after a single end block is read as the next header
            break;
        case AE::ReadingGlobalAttributes:
            // A pax header is followed by padding like file data, so it too goes on through
            // `afterEntryData`, with `_entrySize` holding the header's length.
            parsePaxRecords(true);
            afterEntryData();
            break;
        case AE::ReadingEntryAttributes:
            parsePaxRecords(false);
            afterEntryData();
            break;
        case AE::ReadingPadding:
            restartHeader();
            break;
        default:
            break;
        }
    }

    void afterEntryData()
    {
        if (state >= 8)
            return;
        // Data is filled up to whole blocks: 1000 % 512 = 488 leaves 24 bytes to skip, while 512
        // leaves none and the next header follows directly.
        const uint64_t r = _entrySize % kBlock;
        if (r != 0) {
            state = ArchiveExtractor::ReadingPadding;
            _remaining = kBlock - r;
        } else {
            restartHeader();
        }
    }

    bool unsafe(const std::string& path)
    {
        if (ArchiveExtractor::isSafeEntryPath(path))
            return false;
        KS_LOG(KS_IO, KS_WARN, "unsafe tar path, skipping::" << path);
        return true;
    }

    void readHeader()
    {
        using AE = ArchiveExtractor;
        // Comes before the test of the magic, as an end block has none. The end needs two such
        // blocks in a row; the second is collected into `_header` like any header.
        if (isEndBlock(_header)) {
            state = AE::EndBlockSeen;
            _remaining = kBlock;
            _writePos = 0;
            return;
        }
        // Five bytes are compared, which accepts both the POSIX spelling with a NUL after "ustar"
        // and the GNU one with a blank.
        if (std::memcmp(_header + 257, "ustar", 5) != 0) {
            KS_LOG(KS_IO, KS_WARN, "Untar: magic is wrong");
            state = AE::BadArchive;
            return;
        }
        if (!checksumMatches(_header)) {
            KS_LOG(KS_IO, KS_WARN, "Untar: header checksum does not match");
            state = AE::BadArchive;
            return;
        }
        _skip = false;
        std::string path = fieldText(_header, 100);
        const std::string prefix = fieldText(_header + 345, 155);
        if (!prefix.empty())
            path = prefix + "/" + path;
        // A path from a pax record replaces name and prefix together. It is cleared here, as it is
        // meant for a single entry.
        if (!_paxPath.empty()) {
            path = _paxPath;
            _paxPath.clear();
        }
        const int64_t paxSize = _paxSize;
        // Taken and reset before the entry is looked at, so that a skipped entry does not leave
        // its size to the next one.
        _paxSize = -1;

        // The entry is marked and not abandoned: its size must still be read and its data consumed
        // to find the next header.
        if (unsafe(path))
            _skip = true;
        // The type is looked at further down, so the filter is also asked about folders, links,
        // pax headers and entries already marked as skipped.
        switch (filter(path)) {
        case AE::StopExtraction:
            state = AE::StoppedByFilter;
            return;
        case AE::SkipEntry:
            _skip = true;
            break;
        case AE::PathChanged:
            // The filter may have changed a sound path into one that leads out of the root, so the
            // new path goes through the same check.
            if (!_skip && unsafe(path))
                _skip = true;
            break;
        default:
            break;
        }

        _entryPath = path;
        const char type = static_cast<char>(_header[156]);
        switch (type) {
        case '\0':
        case '0':
        case '1':
        case '2': {
            // The pax size comes first, since eleven octal digits end just below 8 GiB and larger
            // files carry their size in a record.
            const int64_t size = paxSize >= 0 ? paxSize : numericField(_header + 124, 12);
            if (size < 0) {
                KS_LOG(KS_IO, KS_WARN, "Untar: size field out of range for " << path);
                state = AE::BadArchive;
                return;
            }
            _entrySize = static_cast<uint64_t>(size);
            _remaining = _entrySize;
            // Set before the returns below, so that the data of a link or a skipped entry is
            // counted off without an output.
            state = AE::ReadingFileData;
            if (type == '1' || type == '2') {
                // A link carries no data in a sound archive; any it claims is consumed.
                KS_LOG(KS_IO, KS_WARN, "Tarball contains a link or symlink, will be skipped:" << path);
                return;
            }
            if (_skip || !resolveOutput(path, _outputPath, "tar"))
                return;
            _output = std::make_unique<KSBinaryFile>(_outputPath);
            if (!_output->open(KS_IO_OUT)) {
                _output.reset();
                KS_LOG(KS_IO, KS_WARN, "Untar: unable to open output file:" << _outputPath);
                state = AE::BadArchive;
            }
            return;
        }
        case '5': {
            KSPath dir;
            if (!_skip && resolveOutput(path, dir, "tar")) {
                // Archives often name a folder that exists already, such as "./" for the root
                // itself, and that is no error.
                const auto st = kp::fileStatus(dir.utf8Str());
                if (!(st && st->isDirectory) && kp::makeDirectory(dir.utf8Str(), 0755) != 0)
                    KS_LOG(KS_IO, KS_WARN, "Untar: cannot create the folder " << dir);
            }
            // A folder has no data stage; the next block is read as a header.
            restartHeader();
            return;
        }
        case 'g':
        case 'x': {
            const int64_t size = numericField(_header + 124, 12);
            // Checked before the stage starts, because the records are gathered in memory up to
            // this size.
            if (size < 0 || uint64_t(size) > kMaxPaxHeader) {
                KS_LOG(KS_IO, KS_WARN, "Untar: pax header too large");
                state = AE::BadArchive;
                return;
            }
            _entrySize = static_cast<uint64_t>(size);
            _remaining = _entrySize;
            _pax.clear();
            state = type == 'g' ? AE::ReadingGlobalAttributes : AE::ReadingEntryAttributes;
            return;
        }
        default:
            // An unknown type ends the archive and is not skipped. GNU tar's entries for long
            // names (type 'L') also end up here.
            KS_LOG(KS_IO, KS_WARN, "Unsupported tar file type:" << type);
            state = AE::BadArchive;
            return;
        }
    }

    // A record is "length keyword=value" and a newline, the length counting the whole record with
    // its own digits. In "9 path=a\n" the blank is at 1 and the equals sign at 6, so the keyword
    // is the four characters from 2 on and the value has 9 - 1 - 7 = 1 character, "a".
    void parsePaxRecords(bool global)
    {
        size_t pos = 0;
        while (pos < _pax.size()) {
            const size_t space = _pax.find(' ', pos);
            const size_t equals = _pax.find('=', pos);
            if (space == std::string::npos || equals == std::string::npos) {
                KS_LOG(KS_IO, KS_WARN, "Malfroemd PAX attributes in tarfile");
                return;
            }
            uint64_t length = 0;
            size_t i = pos;
            for (; i < space && _pax[i] >= '0' && _pax[i] <= '9'; ++i) {
                length = length * 10 + uint64_t(_pax[i] - '0');
                // Stops before a long row of digits can overflow the number. What was read so far
                // is already larger than the header, so the length test below throws.
                if (length > _pax.size())
                    break;
            }
            // Either there is no digit at all, or something other than a digit stands before the
            // blank.
            if (i == pos || (i < space && (_pax[i] < '0' || _pax[i] > '9')))
                throw ks_format_exception("pax record without a decimal length", _pax.substr(pos, space - pos), "untar");
            if (length > _pax.size() - pos)
                throw ks_format_exception("pax record longer than its header", _pax.substr(pos, space - pos), "untar");
            // A length of 0 has to end the parse, as `pos` would not move and the loop would not
            // finish. Records read before this one keep their effect.
            if (length == 0 || pos + length <= equals + 1 || equals < space) {
                KS_LOG(KS_IO, KS_WARN, "Malfroemd PAX attributes in tarfile");
                return;
            }
            const std::string keyword = _pax.substr(space + 1, equals - space - 1);
            const std::string value = _pax.substr(equals + 1, pos + length - 1 - (equals + 1));
            // Global records are checked for their form, but their values are not used.
            if (!global) {
                if (keyword == "path")
                    _paxPath = value;
                else if (keyword == "size") {
                    char* end = nullptr;
                    // `strtoll` reports overflow through `errno` and leaves it alone on success,
                    // so it is cleared first. A size that does not parse is ignored, and the
                    // header's own field counts.
                    errno = 0;
                    const long long v = std::strtoll(value.c_str(), &end, 10);
                    if (errno == 0 && end && *end == 0 && v >= 0)
                        _paxSize = v;
                }
            }
            pos += length;
        }
    }

    uint8_t _header[kBlock] = {};
    uint64_t _remaining = kBlock;
    uint64_t _entrySize = 0;
    size_t _writePos = 0;
    bool _skip = false;
    std::string _pax;
    std::string _paxPath;
    // -1 means that no record gave a size; 0 cannot serve for that, being the size of an empty
    // file.
    int64_t _paxSize = -1;
    std::string _entryPath; // of the last header, for messages
};

// ---- gzip ---------------------------------------------------------------------------------

class GZTarExtractor : public TarExtractorPrivate
{
public:
    // zlib reads the allocator fields of the stream when it is set up, and zero selects its own
    // functions.
    explicit GZTarExtractor(ArchiveExtractor* owner) : TarExtractorPrivate(owner) { std::memset(&_zs, 0, sizeof _zs); }
    ~GZTarExtractor() override
    {
        if (_started)
            inflateEnd(&_zs);
    }

    void extractBytes(const uint8_t* bytes, size_t count) override
    {
        using AE = ArchiveExtractor;
        if (!_started) {
            if (count < 2 || bytes[0] != 0x1f || bytes[1] != 0x8b) {
                state = AE::BadData;
                return;
            }
            // 31 is 15 for the largest window plus 16, which makes zlib expect a gzip header and
            // check the trailer.
            if (inflateInit2(&_zs, 31) != Z_OK) {
                KS_LOG(KS_IO, KS_WARN, "inflateInit2 failed");
                state = AE::BadData;
                return;
            }
            _started = true;
        }
        if (_ended)
            return;
        while (count > 0) {
            // `avail_in` is an unsigned int, so a larger chunk is handed over in pieces of at most
            // 1 GiB.
            const uInt piece = static_cast<uInt>(std::min<size_t>(count, 1u << 30));
            _zs.next_in = const_cast<Bytef*>(bytes);
            _zs.avail_in = piece;
            bytes += piece;
            count -= piece;
            for (;;) {
                _zs.next_out = _buffer;
                _zs.avail_out = sizeof _buffer;
                const int r = inflate(&_zs, Z_NO_FLUSH);
                // Z_BUF_ERROR says that no progress was possible just now, for want of input, and
                // does not mean damage.
                if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) {
                    KS_LOG(KS_IO, KS_WARN, "Permanent ZLib error:" << (_zs.msg ? _zs.msg : ""));
                    state = AE::BadData;
                    return;
                }
                const size_t produced = sizeof _buffer - _zs.avail_out;
                if (produced > 0)
                    feedTarBytes(_buffer, produced);
                if (state >= 8 || state == AE::EndOfArchive)
                    return; // nothing more will be used: stop inflating
                if (r == Z_STREAM_END) {
                    _ended = true;
                    return;
                }
                // Goes round until a turn yields nothing, because zlib may hold output that did
                // not fit the buffer. If a small input inflates to 100000 bytes, the turns give
                // 32768 three times, then 1696, then 0.
                if (_zs.avail_in == 0 && produced == 0)
                    break;
            }
        }
    }

private:
    z_stream _zs;
    Bytef _buffer[kInflateBuffer];
    bool _started = false;
    bool _ended = false;
};

// ---- xz -----------------------------------------------------------------------------------

class XZTarExtractor : public TarExtractorPrivate
{
public:
    explicit XZTarExtractor(ArchiveExtractor* owner) : TarExtractorPrivate(owner)
    {
        // The blocks of a stream written in blocks (as a threaded xz writes them) are decoded
        // on a few threads at once, in order; a stream of one block, or one whose blocks
        // would take more than the memory limit on threads, is decoded on this thread. The
        // same limit stops the decoder in both ways.
        lzma_mt threaded{};
        // With this flag the decoder reports the kind of integrity check by returning
        // LZMA_GET_CHECK, which `run` has to treat as going on.
        threaded.flags = LZMA_TELL_ANY_CHECK;
        // `lzma_cputhreads` returns 0 when the number is unknown, and the decoder needs at least
        // one thread.
        threaded.threads = std::clamp(lzma_cputhreads(), 1u, kXzThreads);
        threaded.memlimit_threading = ArchiveExtractor::kXzMemoryLimit;
        threaded.memlimit_stop = ArchiveExtractor::kXzMemoryLimit;
        if (lzma_stream_decoder_mt(&_xz, &threaded) == LZMA_OK)
            return;
        // If this setup fails as well, the reader is born in an error state, which is why
        // `ArchiveExtractor::extractBytes` looks at `state` before replaying the prefix.
        if (lzma_stream_decoder(&_xz, ArchiveExtractor::kXzMemoryLimit, LZMA_TELL_ANY_CHECK) != LZMA_OK)
            state = ArchiveExtractor::BadArchive;
    }
    ~XZTarExtractor() override { lzma_end(&_xz); }

    void extractBytes(const uint8_t* bytes, size_t count) override
    {
        if (_ended)
            return;
        _xz.next_in = bytes;
        _xz.avail_in = count;
        run(LZMA_RUN);
    }

    void flush() override
    {
        // Reaching the tar's end blocks is not enough to return here: the compressed stream has to
        // end too, so a tar that is complete inside a truncated xz stream is still reported as cut
        // short.
        if (_ended || state >= 8)
            return;
        _xz.next_in = nullptr;
        _xz.avail_in = 0;
        run(LZMA_FINISH);
        if (!_ended && state < 8) {
            KS_LOG(KS_IO, KS_WARN, "Untar: xz stream is truncated");
            state = ArchiveExtractor::CutShort;
        }
    }

private:
    void run(lzma_action action)
    {
        using AE = ArchiveExtractor;
        for (;;) {
            _xz.next_out = _buffer;
            _xz.avail_out = sizeof _buffer;
            const lzma_ret r = lzma_code(&_xz, action);
            const size_t produced = sizeof _buffer - _xz.avail_out;
            // The output is passed on before the result is looked at, as the last bytes can come
            // together with LZMA_STREAM_END or with an error.
            if (produced > 0)
                feedTarBytes(_buffer, produced);
            // The tar's end does not stop the loop. Decoding goes on to the end of the stream, so
            // that liblzma gets to check it, and `feedTarBytes` ignores the extra bytes.
            if (state >= 8)
                return;
            if (r == LZMA_STREAM_END) {
                _ended = true;
                if (state != AE::EndOfArchive) {
                    // The compressed stream is whole but the tar inside it is not.
                    KS_LOG(KS_IO, KS_WARN, "Untar: tar data ends before its end blocks");
                    state = AE::BadArchive;
                }
                return;
            }
            if (r == LZMA_MEMLIMIT_ERROR) {
                KS_LOG(KS_IO, KS_WARN, "Untar: xz stream needs more than " << (AE::kXzMemoryLimit >> 20)
                                           << " MiB to decode");
                state = AE::BadArchive;
                return;
            }
            if (r != LZMA_OK && r != LZMA_GET_CHECK && r != LZMA_BUF_ERROR) {
                KS_LOG(KS_IO, KS_WARN, "Untar: xz decoding error " << int(r));
                state = AE::BadArchive;
                return;
            }
            // Without input a run waits for the next bytes; a finish goes on until the end, as
            // threads may still be decoding blocks whose input was taken earlier (a finish
            // that makes no progress twice gives LZMA_BUF_ERROR).
            if (r == LZMA_BUF_ERROR || (action == LZMA_RUN && _xz.avail_in == 0 && produced == 0))
                return;
        }
    }

    lzma_stream _xz = LZMA_STREAM_INIT;
    uint8_t _buffer[kInflateBuffer];
    bool _ended = false;
};

// ---- zip ----------------------------------------------------------------------------------

namespace {

// The numbers are put together byte by byte, so neither the alignment in the buffer nor the byte
// order of the machine matters. The bytes 50 4b 03 04 give 0x04034b50.
uint32_t le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t le32(const uint8_t* p) { return le16(p) | le16(p + 2) << 16; }
uint64_t le64(const uint8_t* p) { return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32; }

constexpr uint32_t kZipLocal = 0x04034b50;
constexpr uint32_t kZipCentral = 0x02014b50;
constexpr uint32_t kZipEnd = 0x06054b50;
constexpr uint32_t kZip64End = 0x06064b50;
constexpr uint32_t kZip64Locator = 0x07064b50;
constexpr uint32_t kZipDescriptor = 0x08074b50;
constexpr uint32_t kZipSignature = 0x05054b50;
constexpr uint16_t kZipEncrypted = 1;
constexpr uint16_t kZipSizesAfterData = 8;

} // namespace

// A zip is read front to back as it arrives, from the local header before each entry's
// data: entries are written while their bytes stream in, and nothing is spooled. Each
// entry's CRC and size are checked when its data ends. The central directory at the end is
// read for what only it holds, which entries are symbolic links: such an entry was written
// as a plain file holding the link's text, and that file is removed again, so no link entry
// leaves anything behind. An archive is complete when its end record is seen.
class ZipExtractorPrivate : public ArchiveExtractorPrivate
{
public:
    explicit ZipExtractorPrivate(ArchiveExtractor* owner)
        : ArchiveExtractorPrivate(owner, ArchiveExtractor::NotStarted), _buffer(kZipBuffer)
    {
        expect(Signature, 4);
    }
    // Covers an extractor that is destroyed in the middle of an entry: the partial file goes with
    // it.
    ~ZipExtractorPrivate() override
    {
        endInflate();
        dropOutput(true);
    }

    void extractBytes(const uint8_t* bytes, size_t count) override
    {
        using AE = ArchiveExtractor;
        while (count > 0 && state < 8 && state != AE::EndOfArchive) {
            size_t used;
            if (_step == EntryData) {
                used = feedData(bytes, count);
            } else if (_step == Skip) {
                used = static_cast<size_t>(std::min<uint64_t>(count, _skip));
                _skip -= used;
                if (_skip == 0)
                    expect(Signature, 4);
            } else {
                // Takes no more than the record still needs. The rest of the chunk belongs to the
                // next step, which can be of another kind.
                used = std::min(count, _need - _hold.size());
                _hold.append(reinterpret_cast<const char*>(bytes), used);
                if (_hold.size() == _need)
                    finishRecord();
            }
            bytes += used;
            count -= used;
        }
    }

    void flush() override
    {
        using AE = ArchiveExtractor;
        if (state >= 8 || state == AE::EndOfArchive)
            return;
        KS_LOG(KS_IO, KS_ALERT, root() << " zip archive ends before its end record");
        fail();
        // Must come after `fail`, which sets BadArchive.
        state = AE::CutShort;
    }

private:
    // An entry goes through Signature, LocalFixed, LocalNames, EntryData and, when its sizes
    // follow the data, Descriptor, then back to Signature. The central directory alternates
    // between Signature, CentralFixed and CentralNames. EndFixed is the last step.
    enum Step {
        Signature,
        LocalFixed,
        LocalNames,
        EntryData,
        Descriptor,
        CentralFixed,
        CentralNames,
        EndFixed,
        Zip64EndSize,
        SignatureSize,
        Skip
    };

    // Starts collecting a record of `n` bytes. This empties `_hold`, so a caller has to read what
    // it needs from the old record first. A length of 0, as for a header without name and extra
    // field, is finished at once, since no byte would come to complete it.
    void expect(Step step, size_t n)
    {
        _step = step;
        _need = n;
        _hold.clear();
        if (n == 0)
            finishRecord();
    }

    void startSkip(uint64_t n)
    {
        if (n == 0) {
            expect(Signature, 4);
            return;
        }
        _step = Skip;
        _skip = n;
        _hold.clear();
    }

    // Cleans up and sets BadArchive. Code that wants to report another state has to set it after
    // this call or do the cleaning itself.
    void fail()
    {
        endInflate();
        dropOutput(true);
        state = ArchiveExtractor::BadArchive;
    }

    void finishRecord()
    {
        const uint8_t* h = reinterpret_cast<const uint8_t*>(_hold.data());
        switch (_step) {
        case Signature: {
            const uint32_t sig = le32(h);
            // Once the central directory has begun, a local header counts as an unknown record.
            // The lengths passed on are those of the zip records less the four signature bytes
            // already read: 30 - 4 = 26, 46 - 4 = 42 and 22 - 4 = 18.
            if (sig == kZipLocal && !_inCentral) {
                expect(LocalFixed, 26);
            } else if (sig == kZipCentral) {
                _inCentral = true;
                expect(CentralFixed, 42);
            } else if (sig == kZipEnd) {
                expect(EndFixed, 18);
            } else if (sig == kZip64End) {
                expect(Zip64EndSize, 8);
            } else if (sig == kZip64Locator) {
                startSkip(16);
            } else if (sig == kZipSignature) {
                expect(SignatureSize, 2);
            } else {
                KS_LOG(KS_IO, KS_ALERT, root() << "zip archive holds an unknown record:" << sig);
                fail();
            }
            break;
        }
        case LocalFixed:
            // The offsets are four less than in the zip format's own layout, because the signature
            // is no longer in `_hold`: the CRC at 14 is found at 10.
            _flags = static_cast<uint16_t>(le16(h + 2));
            _method = static_cast<uint16_t>(le16(h + 4));
            _crc = le32(h + 10);
            _compressed = le32(h + 14);
            _size = le32(h + 18);
            _nameLength = le16(h + 22);
            expect(LocalNames, _nameLength + le16(h + 24));
            break;
        case LocalNames:
            readZip64Sizes(h + _nameLength, _hold.size() - _nameLength);
            beginEntry(_hold.substr(0, _nameLength));
            break;
        case Descriptor:
            if (_hold.size() == 4) {
                // the signature is optional: without it the four bytes are the CRC
                _descriptorSigned = le32(h) == kZipDescriptor;
                // `_need` grows while `_hold` keeps its four bytes, so `expect` must not be used
                // here. The total is 12 or 20 bytes, plus 4 with a signature.
                _need = descriptorLength() + (_descriptorSigned ? 4 : 0);
                break;
            }
            finishDescriptor(h + (_descriptorSigned ? 4 : 0));
            break;
        case CentralFixed:
            // The high byte of this field names the system the entry was made on, and the upper
            // half of the attributes holds the Unix file mode.
            _host = le16(h) >> 8;
            _mode = le32(h + 34) >> 16;
            _nameLength = le16(h + 24);
            expect(CentralNames, _nameLength + le16(h + 26) + le16(h + 28));
            break;
        case CentralNames:
            centralEntry(_hold.substr(0, _nameLength));
            expect(Signature, 4);
            break;
        case EndFixed:
            // The bytes that may follow, such as the archive's comment, are ignored.
            state = ArchiveExtractor::EndOfArchive;
            break;
        case Zip64EndSize:
            startSkip(le64(h));
            break;
        case SignatureSize:
            startSkip(le16(h));
            break;
        case EntryData:
        case Skip:
            break;
        }
    }

    // The 64-bit sizes of a zip64 extra field replace the local header's saturated ones.
    void readZip64Sizes(const uint8_t* extra, size_t length)
    {
        _zip64 = false;
        while (length >= 4) {
            const uint32_t id = le16(extra), n = le16(extra + 2);
            // A field that claims more than is left ends the search, so the reads below stay
            // inside the record.
            if (n > length - 4)
                break;
            if (id == 1) {
                _zip64 = true;
                const uint8_t* at = extra + 4;
                size_t left = n;
                // The extra field holds just those sizes whose 32-bit field is saturated, the full
                // size before the compressed one. The second is therefore read at offset 0 or 8,
                // depending on the first.
                if (_size == 0xffffffffu && left >= 8)
                    _size = le64(at), at += 8, left -= 8;
                if (_compressed == 0xffffffffu && left >= 8)
                    _compressed = le64(at);
                break;
            }
            extra += 4 + n;
            length -= 4 + n;
        }
    }

    void beginEntry(const std::string& name)
    {
        if (_flags & kZipEncrypted) {
            KS_LOG(KS_IO, KS_WARN, "Unzip: entry is encrypted:" << name);
            fail();
            return;
        }
        if (_method != 0 && _method != 8) {
            KS_LOG(KS_IO, KS_WARN, "Unzip: unsupported compression method " << _method << " for " << name);
            fail();
            return;
        }
        // Stored data has no end mark of its own, so without a size there is no telling where it
        // stops. Deflated data marks its end, which makes sizes after the data possible there.
        if (_method == 0 && (_flags & kZipSizesAfterData)) {
            KS_LOG(KS_IO, KS_WARN, "Unzip: stored entry without its size, cannot be read:" << name);
            fail();
            return;
        }
        _name = name;
        _entryCrc = crc32(0, nullptr, 0);
        _produced = 0;
        _left = _compressed;
        // After a stop nothing more is opened, but the entries are still read and checked, as that
        // is how the reader finds its way to the end record.
        if (!_stopped)
            openEntry(name);
        // `openEntry` may have failed, and then no inflate state must be set up over the cleaned
        // one.
        if (state >= 8)
            return;
        if (_method == 8) {
            std::memset(&_zs, 0, sizeof _zs);
            // The negative number asks for raw deflate data, as zip entries have neither a zlib
            // nor a gzip header.
            if (inflateInit2(&_zs, -MAX_WBITS) != Z_OK) {
                fail();
                return;
            }
            _inflating = true;
        }
        _step = EntryData;
        // A stored entry of size 0 is finished here, without waiting for another byte.
        if (_method == 0 && _left == 0)
            endEntry();
    }

    // Opens the entry's output when its path is safe and not filtered out.
    void openEntry(const std::string& name)
    {
        using AE = ArchiveExtractor;
        std::string path = name;
        // The trailing slash is what marks a folder in a zip, so it is noted before it is taken
        // off.
        const bool isDirectory = !path.empty() && (path.back() == '/' || path.back() == '\\');
        while (!path.empty() && (path.back() == '/' || path.back() == '\\'))
            path.pop_back();
        // Done before the check, so the path that is checked has the same separators as the one
        // that is used.
        std::replace(path.begin(), path.end(), '\\', '/');
        if (!AE::isSafeEntryPath(path)) {
            KS_LOG(KS_IO, KS_WARN, "unsafe zip path, skipping::" << name);
            return;
        }
        switch (filter(path)) {
        case AE::StopExtraction:
            _stopped = true;
            return;
        case AE::SkipEntry:
            return;
        case AE::PathChanged:
            if (!AE::isSafeEntryPath(path)) {
                KS_LOG(KS_IO, KS_WARN, "unsafe zip path, skipping::" << path);
                return;
            }
            break;
        default:
            break;
        }
        KSPath out;
        if (!resolveOutput(path, out, "zip"))
            return;
        if (isDirectory) {
            const auto st = kp::fileStatus(out.utf8Str());
            if (!(st && st->isDirectory) && kp::makeDirectory(out.utf8Str(), 0755) != 0) {
                KS_LOG(KS_IO, KS_WARN, "Unzip: cannot create the folder " << out);
                fail();
            }
            return;
        }
        _output = std::make_unique<KSBinaryFile>(out);
        if (!_output->open(KS_IO_OUT)) {
            // Kept at once, since the calls made for logging could change `errno`.
            const int err = errno;
            KS_LOG(KS_IO, KS_WARN, "Unzip: failed to open output file for writing:" << strutils::errorString(err)
                                       << " " << out);
            _output.reset();
            fail();
            return;
        }
        _outputPath = out;
        // The key is the name as the archive has it and not the filtered path, because the central
        // directory repeats that name: "a.txt" is found although the file went to "Terrain/a.txt".
        _written[name] = out;
    }

    bool sizeKnown() const { return !(_flags & kZipSizesAfterData); }

    // Returns how many of the bytes belong to this entry; the caller gives the rest to the next
    // step.
    size_t feedData(const uint8_t* bytes, size_t count)
    {
        if (_method == 0) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(count, _left));
            _left -= n;
            if (writeOut(bytes, n) && _left == 0)
                endEntry();
            return n;
        }
        // With a known size the decoder is not shown bytes beyond the entry. Without one it gets
        // the whole chunk and finds the end itself.
        const size_t offered = sizeKnown() ? static_cast<size_t>(std::min<uint64_t>(count, _left)) : count;
        _zs.next_in = const_cast<Bytef*>(bytes);
        _zs.avail_in = static_cast<uInt>(std::min<size_t>(offered, 1u << 30));
        const size_t given = _zs.avail_in;
        bool ended = false;
        for (;;) {
            _zs.next_out = reinterpret_cast<Bytef*>(_buffer.data());
            _zs.avail_out = static_cast<uInt>(_buffer.size());
            const int r = inflate(&_zs, Z_NO_FLUSH);
            const size_t produced = _buffer.size() - _zs.avail_out;
            // `writeOut` returns false after setting a failure state, so the caller's loop ends
            // and the count returned here no longer matters.
            if (produced && !writeOut(reinterpret_cast<const uint8_t*>(_buffer.data()), produced))
                return count;
            if (r == Z_STREAM_END) {
                ended = true;
                break;
            }
            // The input is used up and there was room left in the buffer, so nothing is held back.
            // With a full buffer another turn is needed, as more output may be waiting.
            if (r == Z_BUF_ERROR || (r == Z_OK && _zs.avail_in == 0 && _zs.avail_out != 0))
                break;
            if (r != Z_OK) {
                KS_LOG(KS_IO, KS_WARN, "Unzip: entry data is damaged:" << _name);
                fail();
                return count;
            }
        }
        // What zlib left over belongs to the next record: if the stream ends after 5000 bytes of a
        // chunk of 65536, 5000 is returned.
        const size_t used = given - _zs.avail_in;
        if (sizeKnown())
            _left -= used;
        if (ended) {
            if (sizeKnown() && _left != 0) {
                KS_LOG(KS_IO, KS_WARN, "Unzip: entry data is shorter than its header says:" << _name);
                fail();
                return used;
            }
            endEntry();
        } else if (sizeKnown() && _left == 0) {
            // The claimed compressed bytes are used up and the deflate stream has not ended.
            KS_LOG(KS_IO, KS_WARN, "Unzip: entry data ends early:" << _name);
            fail();
        }
        return used;
    }

    bool writeOut(const uint8_t* bytes, size_t n)
    {
        // Checksum and size are kept for skipped entries too, so damage in them is also found.
        _entryCrc = crc32_z(_entryCrc, bytes, n);
        _produced += n;
        if (!_output)
            return true;
        if (!admitBytes(n)) {
            // The cleaning is done here without `fail`, which would replace LimitExceeded by
            // BadArchive.
            endInflate();
            dropOutput(true);
            return false;
        }
        while (n > 0) {
            const int piece = static_cast<int>(std::min<size_t>(n, 1 << 30));
            if (_output->write(reinterpret_cast<const char*>(bytes), piece) != piece) {
                KS_LOG(KS_IO, KS_WARN, "Unzip: failed to write " << _outputPath);
                fail();
                return false;
            }
            bytes += piece;
            n -= static_cast<size_t>(piece);
        }
        return true;
    }

    void endEntry()
    {
        // The file is closed before its CRC is compared, because the expected value may still have
        // to arrive in the descriptor. If it does not match, `checkEntry` removes the closed file.
        endInflate();
        if (_output) {
            _output->close();
            _output.reset();
        }
        if (_flags & kZipSizesAfterData)
            expect(Descriptor, 4);
        else
            checkEntry(_crc, _size);
    }

    // The CRC and two sizes: 4 + 8 + 8 bytes with a zip64 field, 4 + 4 + 4 without.
    size_t descriptorLength() const { return _zip64 ? 20 : 12; }

    void finishDescriptor(const uint8_t* d)
    {
        // The full size comes after the CRC and the compressed size, at 4 + 8 = 12 or 4 + 4 = 8.
        checkEntry(le32(d), _zip64 ? le64(d + 12) : le32(d + 8));
    }

    void checkEntry(uint32_t crc, uint64_t size)
    {
        if (crc != _entryCrc || size != _produced) {
            KS_LOG(KS_IO, KS_WARN, "Unzip: entry fails its CRC check:" << _name);
            // `_output` is gone by now, so the file is found through `_written`; an entry that was
            // skipped is not in there.
            const auto it = _written.find(_name);
            if (it != _written.end())
                kp::removeFile(it->second.utf8Str());
            state = ArchiveExtractor::BadArchive;
            return;
        }
        expect(Signature, 4);
    }

    void centralEntry(const std::string& name)
    {
        // 3 stands for Unix, where the mode has a meaning. A mode of 0120777 masked with 0170000
        // gives 0120000, a symbolic link.
        if (!(_host == 3 && (_mode & 0170000) == 0120000))
            return;
        KS_LOG(KS_IO, KS_WARN, "Zip archive contains a link or symlink, will be skipped:" << name);
        const auto it = _written.find(name);
        if (it != _written.end()) {
            kp::removeFile(it->second.utf8Str());
            _written.erase(it);
        }
    }

    void endInflate()
    {
        // The flag makes this callable from `endEntry`, `fail` and the destructor alike without
        // ending the same stream twice.
        if (_inflating) {
            inflateEnd(&_zs);
            _inflating = false;
        }
    }

    Step _step = Signature;
    size_t _need = 0;
    // The bytes of the current record so far; a record may be spread over several chunks.
    std::string _hold;
    uint64_t _skip = 0;
    bool _inCentral = false;
    bool _stopped = false;

    // the entry being read
    std::string _name;
    uint16_t _flags = 0, _method = 0;
    uint32_t _crc = 0, _nameLength = 0;
    uint64_t _compressed = 0, _size = 0, _left = 0, _produced = 0;
    bool _zip64 = false;
    bool _descriptorSigned = false;
    uLong _entryCrc = 0;
    z_stream _zs{};
    bool _inflating = false;
    std::vector<char> _buffer;

    // the central directory's entry
    uint32_t _host = 0, _mode = 0;
    // entry names and where they were written, for link entries named later
    std::map<std::string, KSPath> _written;
};

// ---- The extractor ------------------------------------------------------------------------

namespace {

// These two apply to the whole process. They are atomic one by one, and a reader may see a new
// ratio with the old cap.
std::atomic<uint64_t> theExpansionRatio{ArchiveExtractor::kDefaultExpansionRatio};
std::atomic<uint64_t> theExtractionCap{ArchiveExtractor::kDefaultExtractionCap};

} // namespace

void ArchiveExtractor::setDefaultBounds(uint64_t expansionRatio, uint64_t extractionCap)
{
    // 0 brings back the built-in value, which also keeps the ratio from being 0 where
    // `defaultLimitFor` divides by it.
    theExpansionRatio = expansionRatio ? expansionRatio : kDefaultExpansionRatio;
    theExtractionCap = extractionCap ? extractionCap : kDefaultExtractionCap;
}

uint64_t ArchiveExtractor::defaultExpansionRatio() { return theExpansionRatio; }

uint64_t ArchiveExtractor::defaultExtractionCap() { return theExtractionCap; }

uint64_t ArchiveExtractor::defaultLimitFor(uint64_t archiveBytes)
{
    const uint64_t cap = theExtractionCap, ratio = theExpansionRatio;
    if (archiveBytes == 0)
        return cap;
    // Comparing with cap / ratio avoids a product that wraps around. With a ratio of 100 and a cap
    // of 1000000, a size of 10000 is multiplied, and 10001 gives the cap directly.
    const uint64_t scaled = archiveBytes > cap / ratio ? cap : archiveBytes * ratio;
    // The cap is applied last, so it wins when it is set below the floor.
    return std::min(cap, std::max(scaled, kMinimumDefaultLimit));
}

ArchiveExtractor::ArchiveExtractor(const KSPath& rootPath) : _rootPath(rootPath) {}

ArchiveExtractor::~ArchiveExtractor() = default;

ArchiveExtractor::EntryPathResult ArchiveExtractor::filterEntryPath(std::string&) { return KeepPath; }

bool ArchiveExtractor::isSafeEntryPath(const std::string& path)
{
    // ".." is refused wherever it stands, without resolving the path, so a name like "a..b" is
    // refused too.
    if (path.empty() || path[0] == '/' || path[0] == '\\' || path.find("..") != std::string::npos)
        return false;
    // A zip name can hold a NUL, at which functions taking C strings would stop: the file opened
    // would then not be the one that was checked.
    if (path.find('\0') != std::string::npos)
        return false;
    // A drive form ("C:...") is absolute on Windows.
    return !(path.size() >= 2 && path[1] == ':');
}

void ArchiveExtractor::extractBytes(const uint8_t* bytes, size_t count)
{
    if (_reader) {
        // A reader that has reached the end of the archive is still called, as an xz stream has to
        // be followed to its own end.
        if (_reader->state < 8)
            _reader->extractBytes(bytes, count);
        return;
    }
    if (_invalidType)
        return; // told once; what follows is not an archive either
    _prefix.append(reinterpret_cast<const char*>(bytes), count);
    // The type is worked out afresh from the whole prefix at each call, so a compressed beginning
    // is inflated again from its first byte.
    ArchiveType type = determineType(reinterpret_cast<const uint8_t*>(_prefix.data()), _prefix.size());
    if (type == TypeNeedMoreData && _prefix.size() > kMaxPrefix)
        type = TypeUnknown;
    switch (type) {
    case TypeNeedMoreData:
        return;
    case TypePlainTar:
        _reader = std::make_unique<TarExtractorPrivate>(this);
        break;
    case TypeZip:
        _reader = std::make_unique<ZipExtractorPrivate>(this);
        break;
    case TypeGzipTar:
        _reader = std::make_unique<GZTarExtractor>(this);
        break;
    case TypeXzTar:
        _reader = std::make_unique<XZTarExtractor>(this);
        break;
    default:
        KS_LOG(KS_IO, KS_WARN, "Invalid archive type");
        _invalidType = true;
        _prefix.clear();
        _prefix.shrink_to_fit();
        return;
    }
    std::string prefix;
    // Taken out of the member before it is fed, so the memory is released afterwards even if the
    // reader throws over a bad pax record.
    prefix.swap(_prefix);
    if (_reader->state < 8)
        _reader->extractBytes(reinterpret_cast<const uint8_t*>(prefix.data()), prefix.size());
}

void ArchiveExtractor::flush()
{
    if (!_reader) {
        // Too few bytes came to tell the kind (a tar cut inside its first header, say).
        if (!_invalidType && !_cutShort)
            KS_LOG(KS_IO, KS_WARN, "Untar: archive " << _rootPath << " ends before its first header is whole");
        _cutShort = true;
        _prefix.clear();
        return;
    }
    if (_reader->state < 8)
        _reader->flush();
    // Also runs when the reader has failed before: a gzip error in the middle of an entry, for
    // one, leaves its file open, and it is removed here.
    _reader->dropCutEntry();
}

bool ArchiveExtractor::hasError() const { return _invalidType || _cutShort || (_reader && _reader->state >= 8); }

bool ArchiveExtractor::isAtEndOfArchive() const { return _reader && _reader->state == EndOfArchive; }

ArchiveExtractor::State ArchiveExtractor::state() const
{
    // Comes before `_cutShort`, because `flush` sets that one as well when the type was invalid.
    if (_invalidType)
        return BadArchive;
    if (_cutShort)
        return CutShort;
    return _reader ? static_cast<State>(_reader->state) : NotStarted;
}

ArchiveExtractor::ArchiveType ArchiveExtractor::determineType(const uint8_t* bytes, size_t count)
{
    // The tests are ordered by the bytes they need: 4 for zip, 6 for xz, a whole block for tar.
    // Input that is too short for the next test is undecided and not unknown.
    if (count < 4)
        return TypeNeedMoreData;
    if (bytes[0] == 0x50 && bytes[1] == 0x4b && bytes[2] == 0x03 && bytes[3] == 0x04)
        return TypeZip;
    if (count < 6)
        return TypeNeedMoreData;
    static const uint8_t xzMagic[6] = {0xfd, 0x37, 0x7a, 0x58, 0x5a, 0x00};
    if (std::memcmp(bytes, xzMagic, 6) == 0)
        return TypeXzTar;
    const ArchiveType t = isTarData(bytes, count);
    return (t == TypeNeedMoreData || t == TypePlainTar || t == TypeGzipTar) ? t : TypeUnknown;
}

ArchiveExtractor::ArchiveType ArchiveExtractor::isTarData(const uint8_t* bytes, size_t count)
{
    if (count < 2)
        return TypeNeedMoreData;
    if (bytes[0] != 0x1f || bytes[1] != 0x8b) {
        if (count < kBlock)
            return TypeNeedMoreData;
        return std::memcmp(bytes + 257, "ustar", 5) == 0 ? TypePlainTar : TypeUnknown;
    }
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    if (inflateInit2(&zs, 31) != Z_OK)
        return TypeUnknown;
    uint8_t scratch[4096];
    zs.next_in = const_cast<Bytef*>(bytes);
    zs.avail_in = static_cast<uInt>(std::min<size_t>(count, 1u << 30));
    zs.next_out = scratch;
    zs.avail_out = sizeof scratch;
    const int r = inflate(&zs, Z_SYNC_FLUSH);
    const size_t produced = sizeof scratch - zs.avail_out;
    // Released before the result is judged, so that each of the returns below leaves nothing
    // behind.
    inflateEnd(&zs);
    if (r != Z_OK && r != Z_STREAM_END) {
        KS_LOG(KS_IO, KS_WARN, "isTarData: Zlib inflate failed:" << r);
        return TypeUnknown;
    }
    // The magic sits at 257 to 261 of the first inflated block. Until that block is whole, the
    // prefix has to grow.
    if (produced < kBlock)
        return TypeNeedMoreData;
    return std::memcmp(scratch + 257, "ustar", 5) == 0 ? TypeGzipTar : TypeUnknown;
}

} // namespace keelson
