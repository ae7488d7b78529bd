#include "keelson/io/untar.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/io/ks_file.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/platform/descriptor_io.hpp"
#include "keelson/platform/filesystem.hpp"

#include <lzma.h>
#include <minizip/unzip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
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
constexpr size_t kZipBuffer = 1048576;

std::string fieldText(const uint8_t* field, size_t length)
{
    const void* nul = std::memchr(field, 0, length);
    const size_t n = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - field) : length;
    return std::string(reinterpret_cast<const char*>(field), n);
}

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
    if (field[0] & 0x80) {
        if (field[0] & 0x40)
            return -1; // negative base-256
        uint64_t v = field[0] & 0x3f;
        for (size_t i = 1; i < length; ++i) {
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
    virtual ~ArchiveExtractorPrivate() = default;
    virtual void extractBytes(const uint8_t* bytes, size_t count) = 0;
    virtual void flush() = 0;

    int32_t state;

protected:
    ArchiveExtractor::EntryPathResult filter(std::string& path) { return _owner->filterEntryPath(path); }
    const KSPath& root() const { return _owner->_rootPath; }

    // The place of a checked entry path under the root, its missing parent folders made.
    // False (logged) when a folder on the way, or the entry itself, is a symbolic link, or a
    // folder cannot be made: nothing may be written through a link planted in the tree.
    bool resolveOutput(const std::string& entryPath, KSPath& out, const char* kind)
    {
        out = root() / entryPath;
        if (!out.isWithin(root())) {
            KS_LOG(KS_IO, KS_WARN, "unsafe " << kind << " path, skipping::" << entryPath);
            return false;
        }
        const std::string parent = out.dir();
        if (parent != _verifiedParent) {
            std::string at = root().utf8Str();
            const std::vector<std::string> parts = KSPath(entryPath).pathComponents();
            for (size_t i = 0; i + 1 < parts.size(); ++i) {
                at += "/" + parts[i];
                if (parts[i] == ".")
                    continue;
                if (kp::isSymbolicLink(at)) {
                    KS_LOG(KS_IO, KS_WARN, "Untar: path passes through a symbolic link, skipping::" << entryPath);
                    return false;
                }
                const auto st = kp::fileStatus(at);
                if (st && st->isDirectory)
                    continue;
                if (st || kp::makeDirectory(at, 0755) != 0) {
                    KS_LOG(KS_IO, KS_WARN, "Untar: cannot create the folder " << KSPath(at) << " for " << entryPath);
                    return false;
                }
            }
            _verifiedParent = parent;
        }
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
    void flush() override {}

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
            while (_remaining == 0 && state < 8 && state != AE::EndOfArchive)
                finishStage();
            if (count == 0)
                break;
        }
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
        if (!admitBytes(n)) {
            dropOutput(true);
            return false;
        }
        while (n > 0) {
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

    void dropOutput(bool removeFile)
    {
        if (!_output)
            return;
        _output->close();
        _output.reset();
        if (removeFile)
            kp::removeFile(_outputPath.utf8Str());
    }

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
        if (isEndBlock(_header)) {
            state = AE::EndBlockSeen;
            _remaining = kBlock;
            _writePos = 0;
            return;
        }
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
        if (!_paxPath.empty()) {
            path = _paxPath;
            _paxPath.clear();
        }
        const int64_t paxSize = _paxSize;
        _paxSize = -1;

        if (unsafe(path))
            _skip = true;
        switch (filter(path)) {
        case AE::StopExtraction:
            state = AE::StoppedByFilter;
            return;
        case AE::SkipEntry:
            _skip = true;
            break;
        case AE::PathChanged:
            if (!_skip && unsafe(path))
                _skip = true;
            break;
        default:
            break;
        }

        const char type = static_cast<char>(_header[156]);
        switch (type) {
        case '\0':
        case '0':
        case '1':
        case '2': {
            const int64_t size = paxSize >= 0 ? paxSize : numericField(_header + 124, 12);
            if (size < 0) {
                KS_LOG(KS_IO, KS_WARN, "Untar: size field out of range for " << path);
                state = AE::BadArchive;
                return;
            }
            _entrySize = static_cast<uint64_t>(size);
            _remaining = _entrySize;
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
                const auto st = kp::fileStatus(dir.utf8Str());
                if (!(st && st->isDirectory) && kp::makeDirectory(dir.utf8Str(), 0755) != 0)
                    KS_LOG(KS_IO, KS_WARN, "Untar: cannot create the folder " << dir);
            }
            restartHeader();
            return;
        }
        case 'g':
        case 'x': {
            const int64_t size = numericField(_header + 124, 12);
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
            KS_LOG(KS_IO, KS_WARN, "Unsupported tar file type:" << type);
            state = AE::BadArchive;
            return;
        }
    }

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
                if (length > _pax.size())
                    break;
            }
            if (i == pos || (i < space && (_pax[i] < '0' || _pax[i] > '9')))
                throw ks_format_exception("pax record without a decimal length", _pax.substr(pos, space - pos), "untar");
            if (length > _pax.size() - pos)
                throw ks_format_exception("pax record longer than its header", _pax.substr(pos, space - pos), "untar");
            if (length == 0 || pos + length <= equals + 1 || equals < space) {
                KS_LOG(KS_IO, KS_WARN, "Malfroemd PAX attributes in tarfile");
                return;
            }
            const std::string keyword = _pax.substr(space + 1, equals - space - 1);
            const std::string value = _pax.substr(equals + 1, pos + length - 1 - (equals + 1));
            if (!global) {
                if (keyword == "path")
                    _paxPath = value;
                else if (keyword == "size") {
                    char* end = nullptr;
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
    std::unique_ptr<KSBinaryFile> _output;
    KSPath _outputPath;
    uint64_t _entrySize = 0;
    size_t _writePos = 0;
    bool _skip = false;
    std::string _pax;
    std::string _paxPath;
    int64_t _paxSize = -1;
};

// ---- gzip ---------------------------------------------------------------------------------

class GZTarExtractor : public TarExtractorPrivate
{
public:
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
            const uInt piece = static_cast<uInt>(std::min<size_t>(count, 1u << 30));
            _zs.next_in = const_cast<Bytef*>(bytes);
            _zs.avail_in = piece;
            bytes += piece;
            count -= piece;
            for (;;) {
                _zs.next_out = _buffer;
                _zs.avail_out = sizeof _buffer;
                const int r = inflate(&_zs, Z_NO_FLUSH);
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
        if (_ended || state >= 8)
            return;
        _xz.next_in = nullptr;
        _xz.avail_in = 0;
        run(LZMA_FINISH);
        if (!_ended && state < 8) {
            KS_LOG(KS_IO, KS_WARN, "Untar: xz stream is truncated");
            state = ArchiveExtractor::BadArchive;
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
            if (produced > 0)
                feedTarBytes(_buffer, produced);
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
            if (r == LZMA_BUF_ERROR || (_xz.avail_in == 0 && produced == 0))
                return;
        }
    }

    lzma_stream _xz = LZMA_STREAM_INIT;
    uint8_t _buffer[kInflateBuffer];
    bool _ended = false;
};

// ---- zip ----------------------------------------------------------------------------------

namespace {

// minizip's file functions over the platform's descriptors, for the spool file.
struct ZipFile {
    int fd = -1;
};

voidpf zipOpen(voidpf, const void* name, int mode)
{
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ)
        return nullptr;
    const int fd = kp::openFileDescriptor(static_cast<const char*>(name), kp::DescriptorMode::Read, kp::binaryOpenFlag());
    if (fd < 0)
        return nullptr;
    return new ZipFile{fd};
}

uLong zipRead(voidpf, voidpf stream, void* buf, uLong size)
{
    const int64_t n = kp::readDescriptor(static_cast<ZipFile*>(stream)->fd, buf, static_cast<int64_t>(size));
    return n < 0 ? 0 : static_cast<uLong>(n);
}

uLong zipWrite(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T zipTell(voidpf, voidpf stream)
{
    const int64_t p = kp::seekDescriptor(static_cast<ZipFile*>(stream)->fd, 0, 1);
    return p < 0 ? ZPOS64_T(-1) : static_cast<ZPOS64_T>(p);
}

long zipSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    const int whence = origin == ZLIB_FILEFUNC_SEEK_SET ? 0 : origin == ZLIB_FILEFUNC_SEEK_CUR ? 1 : 2;
    return kp::seekDescriptor(static_cast<ZipFile*>(stream)->fd, static_cast<int64_t>(offset), whence) < 0 ? -1 : 0;
}

int zipClose(voidpf, voidpf stream)
{
    auto* f = static_cast<ZipFile*>(stream);
    const int r = kp::closeDescriptor(f->fd);
    delete f;
    return r;
}

int zipError(voidpf, voidpf) { return 0; }

struct UnzCloser {
    void operator()(void* h) const { unzClose(h); }
};

} // namespace

class ZipExtractorPrivate : public ArchiveExtractorPrivate
{
public:
    explicit ZipExtractorPrivate(ArchiveExtractor* owner) : ArchiveExtractorPrivate(owner, ArchiveExtractor::NotStarted) {}
    ~ZipExtractorPrivate() override
    {
        if (_spool)
            _spool->close();
        if (!_spoolDir.isNull())
            _spoolDir.remove(true);
    }

    void extractBytes(const uint8_t* bytes, size_t count) override
    {
        if (_flushed)
            return;
        if (!_spool) {
            _spoolDir = Dir::tempDir("keelson-zip");
            if (_spoolDir.isNull()) {
                KS_LOG(KS_IO, KS_WARN, "Unzip: cannot create a spool folder");
                state = ArchiveExtractor::BadArchive;
                return;
            }
            _spoolPath = _spoolDir.file("archive.zip");
            _spool = std::make_unique<KSBinaryFile>(_spoolPath);
            if (!_spool->open(KS_IO_OUT)) {
                state = ArchiveExtractor::BadArchive;
                return;
            }
        }
        while (count > 0) {
            const int piece = static_cast<int>(std::min<size_t>(count, 1 << 30));
            if (_spool->write(reinterpret_cast<const char*>(bytes), piece) != piece) {
                state = ArchiveExtractor::BadArchive;
                return;
            }
            bytes += piece;
            count -= static_cast<size_t>(piece);
        }
    }

    void flush() override
    {
        using AE = ArchiveExtractor;
        if (_flushed || state >= 8 || !_spool)
            return;
        _flushed = true;
        _spool->close();
        zlib_filefunc64_def funcs{};
        funcs.zopen64_file = zipOpen;
        funcs.zread_file = zipRead;
        funcs.zwrite_file = zipWrite;
        funcs.ztell64_file = zipTell;
        funcs.zseek64_file = zipSeek;
        funcs.zclose_file = zipClose;
        funcs.zerror_file = zipError;
        std::unique_ptr<void, UnzCloser> zip(unzOpen2_64(_spoolPath.c_str(), &funcs));
        if (!zip) {
            KS_LOG(KS_IO, KS_ALERT, root() << "failed to go to first file in archive:" << UNZ_BADZIPFILE);
            state = AE::BadArchive;
            return;
        }
        std::vector<char> buffer(kZipBuffer);
        int r = unzGoToFirstFile(zip.get());
        if (r != UNZ_OK) {
            KS_LOG(KS_IO, KS_ALERT, root() << "failed to go to first file in archive:" << r);
            state = AE::BadArchive;
            return;
        }
        for (;;) {
            extractEntry(zip.get(), buffer);
            if (state == AE::StoppedByFilter) {
                state = AE::EndOfArchive;
                return;
            }
            if (state >= 8)
                return;
            r = unzGoToNextFile(zip.get());
            if (r == UNZ_END_OF_LIST_OF_FILE) {
                state = AE::EndOfArchive;
                return;
            }
            if (r != UNZ_OK) {
                KS_LOG(KS_IO, KS_ALERT, root() << "failed to go to next file in archive:" << r);
                state = AE::BadArchive;
                return;
            }
        }
    }

private:
    void extractEntry(void* zip, std::vector<char>& buffer)
    {
        using AE = ArchiveExtractor;
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(zip, &info, buffer.data(), static_cast<uLong>(buffer.size() - 1), nullptr, 0,
                                    nullptr, 0) != UNZ_OK)
            throw ks_io_exception("Failed to get zip current file info");
        buffer[std::min<size_t>(info.size_filename, buffer.size() - 1)] = 0;
        std::string name(buffer.data());
        std::string path = name;
        const bool isDirectory = !path.empty() && (path.back() == '/' || path.back() == '\\');
        while (!path.empty() && (path.back() == '/' || path.back() == '\\'))
            path.pop_back();
        std::replace(path.begin(), path.end(), '\\', '/');
        if (!AE::isSafeEntryPath(path)) {
            KS_LOG(KS_IO, KS_WARN, "unsafe zip path, skipping::" << name);
            return;
        }
        const unsigned host = static_cast<unsigned>(info.version >> 8);
        const unsigned mode = static_cast<unsigned>(info.external_fa >> 16);
        if (host == 3 && (mode & 0170000) == 0120000) {
            KS_LOG(KS_IO, KS_WARN, "Zip archive contains a link or symlink, will be skipped:" << name);
            return;
        }
        switch (filter(path)) {
        case AE::StopExtraction:
            state = AE::StoppedByFilter;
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
            if (!(st && st->isDirectory) && kp::makeDirectory(out.utf8Str(), 0755) != 0)
                throw ks_io_exception("failed to create directory heirarchy for extraction", ks_location(out.utf8Str()));
            return;
        }
        if (unzOpenCurrentFile(zip) != UNZ_OK)
            throw ks_io_exception("opening current zip file failed", ks_location(name));
        KSBinaryFile file(out);
        if (!file.open(KS_IO_OUT)) {
            const int err = errno;
            unzCloseCurrentFile(zip);
            throw ks_io_exception("failed to open output file for writing:" + strutils::errorString(err),
                                  ks_location(out.utf8Str()));
        }
        for (;;) {
            const int n = unzReadCurrentFile(zip, buffer.data(), static_cast<unsigned>(buffer.size()));
            if (n < 0) {
                file.close();
                unzCloseCurrentFile(zip);
                throw ks_io_exception("unzip failure reading curent archive", ks_location(name));
            }
            if (n == 0)
                break;
            if (!admitBytes(static_cast<uint64_t>(n)) || file.write(buffer.data(), n) != n) {
                if (state < 8) {
                    KS_LOG(KS_IO, KS_WARN, "Unzip: failed to write " << out);
                    state = AE::BadArchive;
                }
                file.close();
                unzCloseCurrentFile(zip);
                kp::removeFile(out.utf8Str());
                return;
            }
        }
        file.close();
        if (unzCloseCurrentFile(zip) == UNZ_CRCERROR) {
            KS_LOG(KS_IO, KS_WARN, "Unzip: entry fails its CRC check:" << name);
            state = AE::BadArchive;
        }
    }

    Dir _spoolDir;
    KSPath _spoolPath;
    std::unique_ptr<KSBinaryFile> _spool;
    bool _flushed = false;
};

// ---- The extractor ------------------------------------------------------------------------

ArchiveExtractor::ArchiveExtractor(const KSPath& rootPath) : _rootPath(rootPath) {}

ArchiveExtractor::~ArchiveExtractor() = default;

ArchiveExtractor::EntryPathResult ArchiveExtractor::filterEntryPath(std::string&) { return KeepPath; }

bool ArchiveExtractor::isSafeEntryPath(const std::string& path)
{
    if (path.empty() || path[0] == '/' || path[0] == '\\' || path.find("..") != std::string::npos)
        return false;
    if (path.find('\0') != std::string::npos)
        return false;
    // A drive form ("C:...") is absolute on Windows.
    return !(path.size() >= 2 && path[1] == ':');
}

void ArchiveExtractor::extractBytes(const uint8_t* bytes, size_t count)
{
    if (_reader) {
        if (_reader->state < 8)
            _reader->extractBytes(bytes, count);
        return;
    }
    if (_invalidType)
        return; // told once; what follows is not an archive either
    _prefix.append(reinterpret_cast<const char*>(bytes), count);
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
    prefix.swap(_prefix);
    if (_reader->state < 8)
        _reader->extractBytes(reinterpret_cast<const uint8_t*>(prefix.data()), prefix.size());
}

void ArchiveExtractor::flush()
{
    if (_reader && _reader->state < 8)
        _reader->flush();
}

bool ArchiveExtractor::hasError() const { return _invalidType || (_reader && _reader->state >= 8); }

bool ArchiveExtractor::isAtEndOfArchive() const { return _reader && _reader->state == EndOfArchive; }

ArchiveExtractor::State ArchiveExtractor::state() const
{
    if (_invalidType)
        return BadArchive;
    return _reader ? static_cast<State>(_reader->state) : NotStarted;
}

ArchiveExtractor::ArchiveType ArchiveExtractor::determineType(const uint8_t* bytes, size_t count)
{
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
    inflateEnd(&zs);
    if (r != Z_OK && r != Z_STREAM_END) {
        KS_LOG(KS_IO, KS_WARN, "isTarData: Zlib inflate failed:" << r);
        return TypeUnknown;
    }
    if (produced < kBlock)
        return TypeNeedMoreData;
    return std::memcmp(scratch + 257, "ustar", 5) == 0 ? TypeGzipTar : TypeUnknown;
}

} // namespace keelson
