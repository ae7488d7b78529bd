#include "keelson/misc/file_streams.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/platform/filesystem.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kDefaultLevel = 9;

// The library hands over nothing of a read that meets damaged data, so every read of a gzip
// stream asks for no more than the rest of one buffer-sized step of the decoded data:
// whatever the reader's sizes, a damaged stream loses only the step the damage lies in, and
// reads by lines and by blocks deliver the same bytes before it. A file that is not gzip is
// copied as it lies and has no stream to damage (only the disk can fail it, and that fails
// the read whatever its size), so a long read of one is one call that the library passes
// straight to the file: a 12 MB sound is one read rather than two hundred.
unsigned gridPiece(gzFile file, std::streamsize wanted)
{
    if (gzdirect(file))
        return static_cast<unsigned>(std::min<std::streamsize>(wanted, std::streamsize(1) << 30));
    const z_off_t at = gztell(file);
    const std::streamsize step = gzfilebuf::kBufferSize;
    const std::streamsize rest = at < 0 ? step : step - static_cast<std::streamsize>(at % step);
    return static_cast<unsigned>(std::min(wanted, rest));
}

// A reading stream takes its compressed input in pieces of one step rather than the
// library's 8 KiB, an eighth of the file reads. The step is also the library's own buffer
// size, so that every read of a whole step (all of them, but the last) is decoded straight
// into the reader's memory, as it was with the smaller buffer.
void readsInSteps(gzFile file, std::ios_base::openmode mode)
{
    if (!(mode & (std::ios_base::out | std::ios_base::app)))
        gzbuffer(file, gzfilebuf::kBufferSize);
}

} // namespace

// ---- gzfilebuf --------------------------------------------------------------------------

gzfilebuf::gzfilebuf() : _buffer(std::make_unique<char[]>(kBufferSize))
{
    setg(nullptr, nullptr, nullptr);
    setp(nullptr, nullptr);
}

gzfilebuf::~gzfilebuf()
{
    // An attached descriptor was duplicated at attach time, so closing here completes the
    // gzip stream (its trailer) and frees zlib's state while the caller's descriptor stays
    // open.
    close();
}

std::string gzfilebuf::modeText(std::ios_base::openmode mode)
{
    std::string text;
    if (mode & std::ios_base::in)
        text = "r";
    else if (mode & std::ios_base::app)
        text = "a";
    else
        text = "w";
    if (mode & std::ios_base::binary)
        text += 'b';
    if (mode & (std::ios_base::out | std::ios_base::app))
        text += std::to_string(kDefaultLevel);
    return text;
}

void gzfilebuf::recordMode(std::ios_base::openmode mode)
{
    if (mode & std::ios_base::in)
        _mode = std::ios_base::in;
    else if (mode & std::ios_base::app)
        _mode = std::ios_base::app | std::ios_base::out;
    else
        _mode = std::ios_base::out;
    if (mode & std::ios_base::binary)
        _mode |= std::ios_base::binary;
}

bool gzfilebuf::forOutput() const
{
    return (_mode & (std::ios_base::out | std::ios_base::app)) != 0;
}

gzfilebuf* gzfilebuf::open(const char* name, std::ios_base::openmode mode)
{
    if (_file || !name)
        return nullptr;
    const std::string text = modeText(mode);
    gzFile file = gzopen(name, text.c_str());
    if (!file) {
        errno = 0;
        return nullptr;
    }
    readsInSteps(file, mode);
    recordMode(mode);
    _file = file;
    _name = name;
    _readFailed = false;
    _ownFile = true;
    setg(nullptr, nullptr, nullptr);
    setp(nullptr, nullptr);
    return this;
}

gzfilebuf* gzfilebuf::attach(int descriptor, std::ios_base::openmode mode)
{
    if (_file)
        return nullptr;
    const std::string text = modeText(mode);
    // The buffer works on its own copy of the descriptor: closing the copy finishes the gzip
    // stream without closing the caller's descriptor.
    const int copy = keelson::platform::duplicateDescriptor(descriptor);
    gzFile file = copy >= 0 ? gzdopen(copy, text.c_str()) : nullptr;
    if (!file) {
        std::fprintf(stderr, "gzfilebuf::attach(): %s\n", std::strerror(errno));
        if (copy >= 0)
            keelson::platform::closeDescriptor(copy);
        errno = 0;
        return nullptr;
    }
    readsInSteps(file, mode);
    recordMode(mode);
    _file = file;
    _name = "descriptor " + std::to_string(descriptor);
    _readFailed = false;
    _ownFile = false;
    setg(nullptr, nullptr, nullptr);
    setp(nullptr, nullptr);
    return this;
}

gzfilebuf* gzfilebuf::close()
{
    if (_file) {
        sync();
        gzclose(_file);
        _file = nullptr;
    }
    setg(nullptr, nullptr, nullptr);
    setp(nullptr, nullptr);
    return this;
}

int64_t gzfilebuf::compressedOffset() const
{
    const z_off_t offset = _file ? gzoffset(_file) : -1;
    if (offset != -1)
        return static_cast<int64_t>(offset);
    std::string message = "gzoffset() error: ";
    int code = Z_STREAM_ERROR;
    const char* libraryText = _file ? gzerror(_file, &code) : zError(Z_STREAM_ERROR);
    if (code == Z_ERRNO)
        message += keelson::strutils::errorString(errno);
    else
        message += libraryText ? libraryText : "unknown error";
    KS_LOG(KS_GENERAL, KS_ALERT, message);
    throw ks_io_exception(message);
}

bool gzfilebuf::setCompressionLevel(int level)
{
    return _file && forOutput() && flushPending()
           && gzsetparams(_file, level, Z_DEFAULT_STRATEGY) == Z_OK;
}

bool gzfilebuf::setCompressionStrategy(int strategy)
{
    return _file && forOutput() && flushPending()
           && gzsetparams(_file, kDefaultLevel, strategy) == Z_OK;
}

bool gzfilebuf::flushPending()
{
    const std::ptrdiff_t pending = pptr() - pbase();
    if (pending <= 0)
        return true;
    const int written = gzwrite(_file, pbase(), static_cast<unsigned>(pending));
    if (written != pending)
        return false;
    setp(_outBuffer.get(), _outBuffer.get() + _outBufferSize);
    return true;
}

gzfilebuf::int_type gzfilebuf::underflow()
{
    if (!_file || !(_mode & std::ios_base::in))
        return traits_type::eof();
    if (gptr() && gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    if (_readFailed)
        return readError(nullptr);
    const int count = gzread(_file, _buffer.get(), gridPiece(_file, kBufferSize));
    if (count > 0) {
        setg(_buffer.get(), _buffer.get(), _buffer.get() + count);
        return traits_type::to_int_type(*gptr());
    }
    setg(_buffer.get(), _buffer.get(), _buffer.get());
    // The library hands over what it could decompress and keeps why it stopped: a stream
    // that ended inside a member (Z_BUF_ERROR) or a damaged one is not a plain end of file.
    int code = Z_OK;
    const char* reason = gzerror(_file, &code);
    if (count < 0 || code != Z_OK)
        return readError(code == Z_ERRNO ? std::strerror(errno) : reason);
    return traits_type::eof();
}

std::streamsize gzfilebuf::xsgetn(char_type* to, std::streamsize count)
{
    std::streamsize got = 0;
    while (got < count) {
        if (gptr() && gptr() < egptr()) {
            const std::streamsize held = std::min<std::streamsize>(count - got, egptr() - gptr());
            std::memcpy(to + got, gptr(), static_cast<size_t>(held));
            gbump(static_cast<int>(held));
            got += held;
            continue;
        }
        if (count - got < kBufferSize) {
            if (traits_type::eq_int_type(underflow(), traits_type::eof()))
                break;
            continue;
        }
        // The rest is a buffer or more: the library writes it where it goes.
        if (!_file || !(_mode & std::ios_base::in))
            break;
        if (_readFailed) {
            readError(nullptr);
            break;
        }
        const unsigned piece = gridPiece(_file, count - got);
        const int read = gzread(_file, to + got, piece);
        if (read > 0)
            got += read;
        if (read < static_cast<int>(piece)) {
            int code = Z_OK;
            const char* reason = gzerror(_file, &code);
            if (read < 0 || code != Z_OK)
                readError(code == Z_ERRNO ? std::strerror(errno) : reason);
            break;
        }
    }
    return got;
}

gzfilebuf::int_type gzfilebuf::readError(const char* reason)
{
    if (!_readFailed) {
        _readFailed = true;
        std::string why = reason && *reason ? reason : "damaged gzip data";
        if (why.rfind(_name + ": ", 0) == 0)
            why.erase(0, _name.size() + 2);  // the library's text starts with the name too
        KS_LOG(KS_IO, KS_ALERT, "Read error in " << _name << ": " << why);
    }
    // The bad bit tells the reader the data ended early; what it has read stays read.
    if (_stream)
        _stream->setstate(std::ios_base::badbit);
    return traits_type::eof();
}

gzfilebuf::int_type gzfilebuf::overflow(int_type c)
{
    if (!_file || !forOutput())
        return traits_type::eof();
    if (!_outBuffer) {
        _outBuffer = std::make_unique<char[]>(kBufferSize);
        _outBufferSize = kBufferSize;
        setg(nullptr, nullptr, nullptr);
    } else {
        if (gptr() && gptr() < egptr())
            return traits_type::eof();  // reading and writing are not mixed
        if (!flushPending())
            return traits_type::eof();
    }
    setp(_outBuffer.get(), _outBuffer.get() + _outBufferSize);
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

int gzfilebuf::sync()
{
    if (!_file)
        return -1;
    return flushPending() ? 0 : -1;
}

gzfilebuf::pos_type gzfilebuf::seekoff(off_type, std::ios_base::seekdir, std::ios_base::openmode)
{
    return pos_type(off_type(-1));
}

gzfilebuf::pos_type gzfilebuf::seekpos(pos_type, std::ios_base::openmode)
{
    return pos_type(off_type(-1));
}

// ---- gzip streams -----------------------------------------------------------------------

ks_gzifstream::ks_gzifstream() : std::istream(nullptr)
{
    rdbuf(&_buf);
    _buf.reportTo(this);
}

ks_gzifstream::ks_gzifstream(const KSPath& path, std::ios_base::openmode mode, bool useExactName)
    : ks_gzifstream()
{
    open(path, mode, useExactName);
}

ks_gzifstream::ks_gzifstream(int descriptor, std::ios_base::openmode mode) : ks_gzifstream()
{
    attach(descriptor, mode);
}

void ks_gzifstream::open(const KSPath& path, std::ios_base::openmode mode, bool useExactName)
{
    const std::string& name = path.utf8Str();
    bool opened = _buf.open(name.c_str(), mode) != nullptr;
    if (!opened && !useExactName && !_buf.isOpen()) {
        const bool hasSuffix = keelson::strutils::endsWith(name, ".gz");
        const std::string other = hasSuffix ? name.substr(0, name.size() - 3) : name + ".gz";
        opened = _buf.open(other.c_str(), mode) != nullptr;
    }
    if (opened)
        clear();
    else
        setstate(std::ios_base::failbit);
}

void ks_gzifstream::attach(int descriptor, std::ios_base::openmode mode)
{
    if (_buf.attach(descriptor, mode))
        clear();
    else
        setstate(std::ios_base::failbit);
}

ks_gzofstream::ks_gzofstream() : std::ostream(nullptr) { rdbuf(&_buf); }

ks_gzofstream::ks_gzofstream(const KSPath& path, std::ios_base::openmode mode) : ks_gzofstream()
{
    open(path, mode);
}

ks_gzofstream::ks_gzofstream(int descriptor, std::ios_base::openmode mode) : ks_gzofstream()
{
    attach(descriptor, mode);
}

void ks_gzofstream::open(const KSPath& path, std::ios_base::openmode mode)
{
    if (_buf.open(path.utf8Str().c_str(), mode))
        clear();
    else
        setstate(std::ios_base::failbit);
}

void ks_gzofstream::attach(int descriptor, std::ios_base::openmode mode)
{
    if (_buf.attach(descriptor, mode))
        clear();
    else
        setstate(std::ios_base::failbit);
}

// ---- Plain file streams -----------------------------------------------------------------

ks_ifstream::ks_ifstream(const KSPath& path, std::ios_base::openmode mode) { open(path, mode); }

void ks_ifstream::open(const KSPath& path, std::ios_base::openmode mode)
{
    std::ifstream::open(path.utf8Str(), mode | std::ios_base::in);
}

std::string ks_ifstream::readAll()
{
    seekg(0, std::ios_base::end);
    const std::streamoff size = tellg();
    if (size <= 0) {
        clear();
        seekg(0, std::ios_base::beg);
        return {};
    }
    std::string content(static_cast<size_t>(size), '\0');
    seekg(0, std::ios_base::beg);
    read(content.data(), size);
    content.resize(static_cast<size_t>(gcount()));
    return content;
}

ks_ofstream::ks_ofstream(const KSPath& path, std::ios_base::openmode mode) { open(path, mode); }

void ks_ofstream::open(const KSPath& path, std::ios_base::openmode mode)
{
    std::ofstream::open(path.utf8Str(), mode | std::ios_base::out);
}

// ---- Manipulators -----------------------------------------------------------------------

std::istream& skipSpace(std::istream& in)
{
    char c;
    while (in.get(c)) {
        if (!std::isspace(static_cast<unsigned char>(c))) {
            in.putback(c);
            break;
        }
    }
    return in;
}

std::istream& skipEol(std::istream& in)
{
    char c;
    while (in.get(c)) {
        if (c == '\n')
            break;
        if (c == '\r') {
            if (in.peek() == '\n')
                in.get(c);
            break;
        }
    }
    return in;
}

std::istream& skipComment(std::istream& in)
{
    while (in) {
        skipSpace(in);
        char c;
        if (!in.get(c))
            break;
        if (c != '#') {
            in.putback(c);
            break;
        }
        skipEol(in);
    }
    return in;
}
