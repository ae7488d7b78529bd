/*
 * Streams bytes between callers and one file descriptor, and plays an input file again from its
 * start while passes remain. read and readline share the count of finished passes, and whichever
 * first finds no bytes and no pass left raises the end flag. Hashing works on a second channel, so
 * this one's position stays put.
 */
#include "keelson/io/ks_file.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/misc/sha1.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/platform/descriptor_io.hpp"
#include "keelson/platform/filesystem.hpp"

#include <cstring>
#include <memory>
#include <new>

namespace kp = keelson::platform;

KSFile::KSFile(const KSPath& file, int repeat, int extraOpenFlags)
    : KSIOChannel(ksFileType), _filePath(file), _repeatCount(repeat), _extraOpenFlags(extraOpenFlags)
{
}

KSFile::KSFile(int fd) : KSIOChannel(ksFileType), _fd(fd), _atEnd(false) {}

KSFile::~KSFile()
{
    if (_fd >= 0)
        kp::closeDescriptor(_fd);
}

bool KSFile::open(int direction)
{
    set_dir(direction);
    if (direction == KS_IO_OUT) {
        _fd = kp::openFileDescriptor(_filePath.utf8Str(), kp::DescriptorMode::WriteTruncate, _extraOpenFlags);
    } else if (direction == KS_IO_IN) {
        _fd = kp::openFileDescriptor(_filePath.utf8Str(), kp::DescriptorMode::Read, _extraOpenFlags);
    } else {
        KS_LOG(KS_IO, KS_ALERT, "Error:  bidirection mode not available for files.");
        return false;
    }
    if (_fd < 0) {
        _fd = -1;
        KS_LOG(KS_IO, KS_ALERT, "Error opening file: " << _filePath);
        return false;
    }
    _atEnd = false;
    return true;
}

int KSFile::read(char* buffer, int length)
{
    if (_fd < 0 || length < 0)
        return _fd < 0 ? -1 : 0;
    const int64_t n = kp::readDescriptor(_fd, buffer, length);
    // A request for zero bytes also gives 0, so only a positive length can mark the end of a pass.
    if (length > 0 && n == 0) {
        // _passCount holds the passes already finished. With a repeat of 3 the end rewinds at
        // counts 0 and 1 and stops at 2; a negative repeat never stops here.
        if (_repeatCount >= 0 && _passCount >= _repeatCount - 1) {
            _atEnd = true;
            return 0;
        }
        ++_passCount;
        // Offset 0 with whence 1 just reports the position. Without this test an endless repeat of
        // an empty file would give 0 for ever and never raise _atEnd.
        if (kp::seekDescriptor(_fd, 0, 1) == 0) { // an empty file: nothing to repeat
            _atEnd = true;
            return 0;
        }
        kp::seekDescriptor(_fd, 0, 0);
        return static_cast<int>(kp::readDescriptor(_fd, buffer, length));
    }
    return static_cast<int>(n);
}

int KSFile::readline(char* buffer, int length)
{
    if (_fd < 0 || length <= 0)
        return 0;
    // The read below may run past the line, so the start is kept for the seek that puts the
    // position just after the newline.
    int64_t pos = kp::seekDescriptor(_fd, 0, 1);
    int64_t n = kp::readDescriptor(_fd, buffer, length - 1);
    if (n == 0 && length > 1) {
        if ((_repeatCount >= 0 && _passCount >= _repeatCount - 1) || pos == 0) {
            _atEnd = true;
        } else {
            ++_passCount;
            kp::seekDescriptor(_fd, 0, 0);
            pos = 0;
            n = kp::readDescriptor(_fd, buffer, length - 1);
        }
    }
    if (n < 0)
        n = 0;
    int i = static_cast<int>(n);
    // For a length of 8, up to seven bytes are read; a newline at index 2 gives i = 3, and the
    // next call starts at pos + 3. With no newline the whole piece is returned.
    if (const void* nl = std::memchr(buffer, '\n', static_cast<size_t>(n)))
        i = static_cast<int>(static_cast<const char*>(nl) - buffer) + 1;
    kp::seekDescriptor(_fd, pos + i, 0);
    buffer[i] = '\0';
    return i;
}

int KSFile::write(const char* buffer, int length)
{
    if (_fd < 0 || length < 0)
        return -1;
    const int64_t n = kp::writeDescriptor(_fd, buffer, length);
    if (n != length)
        KS_LOG(KS_IO, KS_ALERT, "Error writing data: " << _filePath);
    return static_cast<int>(n);
}

int KSFile::writestring(const char* text) { return write(text, static_cast<int>(std::strlen(text))); }

bool KSFile::close()
{
    if (_fd < 0)
        return false;
    if (kp::closeDescriptor(_fd) != 0)
        return false;
    _fd = -1;
    _atEnd = true;
    return true;
}

std::string KSFile::computeHash()
{
    if (!_filePath.exists())
        return {};
    KSSHA1Context ctx;
    sha1Init(&ctx);
    constexpr int kBufferSize = 1024 * 1024;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kBufferSize]);
    if (!buffer) {
        KS_LOG(KS_IO, KS_ALERT, "Failed to malloc buffer for SHA1 check:" << _filePath);
        return {};
    }
    // The default repeat of 1 gives a single pass whatever this channel's own count.
    KSBinaryFile file(_filePath);
    if (!file.open(KS_IO_IN)) {
        KS_LOG(KS_IO, KS_ALERT, "KSFile::computeHash: Failed to open " << _filePath);
        return {};
    }
    int n;
    while ((n = file.read(buffer.get(), kBufferSize)) > 0)
        sha1Write(&ctx, buffer.get(), static_cast<size_t>(n));
    // Zero is the end and a negative count an error; a partly read file must not yield a hash.
    const bool failed = n < 0;
    file.close();
    if (failed)
        return {};
    return keelson::strutils::encodeHex(sha1Result(&ctx), KS_SHA1_HASH_LENGTH);
}

KSBinaryFile::KSBinaryFile(const KSPath& file, int repeat) : KSFile(file, repeat, kp::binaryOpenFlag()) {}
