#pragma once
// Standard-library streams over files named by KSPath: a stream buffer over a gzip file
// (gzfilebuf) with the input and output streams that own one, plain file streams, and three
// manipulators for line-oriented text formats with "#" comment lines.
//
// Gzip input reads plain (uncompressed) files transparently, so readers accept both "x.dat"
// and "x.dat.gz". A gzip file that ends early (cut short, its trailer missing) or fails its
// trailer's check is a read error: the stream's bad bit is set and one alert names the
// file; what was read before it stays read. Gzip output compresses at level 9. Input and output
// each go through a 64 KiB buffer, except that a read of that size or more (istream::read)
// decompresses straight into the reader's memory; gzip streams are strictly sequential (no
// seeking, no tellg).
//
// Threads: a stream belongs to the thread that uses it; separate streams may be used on
// separate threads at once.

#include "keelson/misc/path.hpp"

#include <cstdint>
#include <fstream>
#include <istream>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>

#include <zlib.h>

class gzfilebuf : public std::streambuf
{
public:
    static constexpr int kBufferSize = 65536;

    gzfilebuf();
    ~gzfilebuf() override;
    gzfilebuf(const gzfilebuf&) = delete;
    gzfilebuf& operator=(const gzfilebuf&) = delete;

    /// Opens a UTF-8 file name; null when already open or when the file cannot be opened.
    /// Input opens with "r"; otherwise append gives "a", output "w"; binary adds "b" and
    /// writing adds the compression level "9".
    gzfilebuf* open(const char* name, std::ios_base::openmode mode);
    /// Reads or writes an open descriptor, which the buffer then does not close.
    gzfilebuf* attach(int descriptor, std::ios_base::openmode mode);
    /// Flushes and closes; does nothing on a closed buffer. Returns this buffer.
    gzfilebuf* close();
    bool isOpen() const { return _file != nullptr; }
    /// Whether reading met a damaged or truncated gzip file since it was opened.
    bool readFailed() const { return _readFailed; }
    /// The stream whose bad bit a read error sets (the owning ks_gzifstream).
    void reportTo(std::ios* stream) { _stream = stream; }

    /// The position in the compressed file, for progress reports. Throws ks_io_exception
    /// (after logging it) when the gzip library cannot tell.
    int64_t compressedOffset() const;

    /// Changes the compression level or strategy of an open output file; false on failure.
    bool setCompressionLevel(int level);
    bool setCompressionStrategy(int strategy);

protected:
    int_type overflow(int_type c) override;
    int_type underflow() override;
    /// A read of a buffer's size or more goes straight into the caller's memory.
    std::streamsize xsgetn(char_type* to, std::streamsize count) override;
    pos_type seekoff(off_type off, std::ios_base::seekdir way,
                     std::ios_base::openmode which) override;
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;
    int sync() override;

private:
    static std::string modeText(std::ios_base::openmode mode);
    void recordMode(std::ios_base::openmode mode);
    bool flushPending();
    bool forOutput() const;
    int_type readError(const char* reason);

    gzFile _file = nullptr;
    std::string _name;  // for messages: the file name, or the descriptor
    bool _readFailed = false;
    std::ios* _stream = nullptr;
    std::ios_base::openmode _mode{};
    bool _ownFile = false;
    std::unique_ptr<char[]> _buffer;
    int _outBufferSize = 0;
    std::unique_ptr<char[]> _outBuffer;
};

/// Input stream over a gzip (or plain) file.
class ks_gzifstream : public std::istream
{
public:
    ks_gzifstream();
    /// Opens `path`; unless `useExactName`, a failed open is retried once with ".gz" removed
    /// from a name that ends in it or appended to one that does not.
    explicit ks_gzifstream(const KSPath& path,
                           std::ios_base::openmode mode = std::ios_base::in | std::ios_base::binary,
                           bool useExactName = false);
    explicit ks_gzifstream(int descriptor,
                           std::ios_base::openmode mode = std::ios_base::in | std::ios_base::binary);

    void open(const KSPath& path,
              std::ios_base::openmode mode = std::ios_base::in | std::ios_base::binary,
              bool useExactName = false);
    void attach(int descriptor,
                std::ios_base::openmode mode = std::ios_base::in | std::ios_base::binary);
    void close() { _buf.close(); }
    bool is_open() const { return _buf.isOpen(); }
    int64_t compressedOffset() const { return _buf.compressedOffset(); }
    gzfilebuf& buffer() { return _buf; }

private:
    gzfilebuf _buf;
};

/// Output stream writing a gzip file at compression level 9.
class ks_gzofstream : public std::ostream
{
public:
    ks_gzofstream();
    explicit ks_gzofstream(const KSPath& path,
                           std::ios_base::openmode mode = std::ios_base::out | std::ios_base::binary);
    explicit ks_gzofstream(int descriptor,
                           std::ios_base::openmode mode = std::ios_base::out | std::ios_base::binary);

    void open(const KSPath& path,
              std::ios_base::openmode mode = std::ios_base::out | std::ios_base::binary);
    void attach(int descriptor,
                std::ios_base::openmode mode = std::ios_base::out | std::ios_base::binary);
    void close() { _buf.close(); }
    bool is_open() const { return _buf.isOpen(); }
    gzfilebuf& buffer() { return _buf; }

private:
    gzfilebuf _buf;
};

/// Plain input file stream opened through a KSPath.
class ks_ifstream : public std::ifstream
{
public:
    ks_ifstream() = default;
    explicit ks_ifstream(const KSPath& path, std::ios_base::openmode mode = std::ios_base::in);
    void open(const KSPath& path, std::ios_base::openmode mode = std::ios_base::in);
    /// The whole content; empty when the size cannot be determined.
    std::string readAll();
};

/// Plain output file stream opened through a KSPath.
class ks_ofstream : public std::ofstream
{
public:
    ks_ofstream() = default;
    explicit ks_ofstream(const KSPath& path, std::ios_base::openmode mode = std::ios_base::out);
    void open(const KSPath& path, std::ios_base::openmode mode = std::ios_base::out);
};

/// Skips white space; at the end of the input the stream is left at end-of-file and failed.
std::istream& skipSpace(std::istream& in);
/// Skips through the next line end ("\n", "\r\n" or a lone "\r") or to the end of input.
std::istream& skipEol(std::istream& in);
/// Skips blank lines and lines whose first non-blank character is "#".
std::istream& skipComment(std::istream& in);
