/*
 * Maps a board and an image to a file and a kept descriptor, and passes whole images through it.
 * open takes only the two lock files; an image's file is opened by imageDescriptor at its first
 * transfer, and close, which the destructor also runs, drops both kinds. A descriptor of -1 means
 * not open. Locking and image transfers do not check each other, so taking the lock around a
 * transfer is up to the caller.
 */
#include "src/Network/atc_driver.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/platform/descriptor_io.hpp"
#include "keelson/platform/filesystem.hpp"
#include "keelson/platform/stdio_file.hpp"

#include <cstring>
#include <utility>

namespace kp = keelson::platform;

namespace {

bool isInputImage(AVATCImage image)
{
    // Decides the open mode as well as the transfers allowed. The two radio images share a file
    // name but have a slot each, one opened for reading and one for writing.
    return image == AVATCImage::analogIn || image == AVATCImage::radioSwitches || image == AVATCImage::switches;
}

bool validBoard(int board) { return board == 0 || board == 1; }

} // namespace

const char* avATCImageFileName(AVATCImage image)
{
    switch (image) {
    case AVATCImage::analogIn: return "analog_in";
    case AVATCImage::radioSwitches: return "radios";
    case AVATCImage::switches: return "switches";
    case AVATCImage::analogOut: return "analog_out";
    case AVATCImage::lamps: return "lamps";
    case AVATCImage::radioDisplay: return "radios";
    case AVATCImage::steppers: return "steppers";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new image lacks a name.
    return "";
}

AVATCDriverFiles::AVATCDriverFiles(std::string root) : _root(std::move(root)) {}

AVATCDriverFiles::~AVATCDriverFiles()
{
    std::string ignored;
    close(ignored);
}

std::string AVATCDriverFiles::filePath(int board, const char* name) const
{
    return _root + "/board" + std::to_string(board) + "/" + name;
}

bool AVATCDriverFiles::open(std::string& error)
{
    for (int board = 0; board < 2; ++board) {
        // A repeated open keeps the locks it already has.
        if (_lockFd[board] >= 0)
            continue;
        const std::string path = filePath(board, "lock");
        _lockFd[board] = kp::openFileDescriptor(path, kp::DescriptorMode::ReadWrite);
        if (_lockFd[board] < 0) {
            // Fetched first, since building the text could change the last error.
            const int e = kp::lastError();
            error = "Error opening " + path + ": " + kp::errorText(e) + " (errno = " + std::to_string(e) + ")";
            std::string ignored;
            // All or nothing: if board 1 fails, board 0 is closed again. The throwaway string
            // keeps close from overwriting the caller's message.
            close(ignored);
            return false;
        }
    }
    return true;
}

bool AVATCDriverFiles::close(std::string& error)
{
    bool ok = true;
    for (int board = 0; board < 2; ++board) {
        for (int& fd : _imageFd[board]) {
            if (fd >= 0)
                kp::closeDescriptor(fd);
            fd = -1;
        }
        if (_lockFd[board] < 0)
            continue;
        // A failure does not stop the loop, and ok makes the first error the one reported.
        if (const int e = kp::closeDescriptor(_lockFd[board]); e != 0 && ok) {
            error = "Error closing lock" + std::to_string(board) + "_fd: " + kp::errorText(e) + " (errno = " +
                    std::to_string(e) + ")";
            ok = false;
        }
        // Reset even after a failed close, so a second close or the destructor does not close the
        // same number again.
        _lockFd[board] = -1;
    }
    return ok;
}

int AVATCDriverFiles::lock(int board)
{
    // The last read or write moved the file position, so each call first goes back to the first
    // byte.
    if (!validBoard(board) || _lockFd[board] < 0 || kp::seekDescriptor(_lockFd[board], 0, 0) < 0)
        return -1;
    uint8_t byte = 0;
    return int(kp::readDescriptor(_lockFd[board], &byte, 1));
}

int AVATCDriverFiles::release(int board)
{
    if (!validBoard(board) || _lockFd[board] < 0 || kp::seekDescriptor(_lockFd[board], 0, 0) < 0)
        return -1;
    const uint8_t zero = 0;
    return int(kp::writeDescriptor(_lockFd[board], &zero, 1));
}

int AVATCDriverFiles::imageDescriptor(int board, AVATCImage image)
{
    // The enum's order gives the slot, so a new image also needs kImages and the -1 initialisers
    // extended. The callers have checked board by now.
    const int slot = int(image);
    int& fd = _imageFd[board][slot];
    if (fd >= 0)
        return fd;
    const std::string path = filePath(board, avATCImageFileName(image));
    fd = kp::openFileDescriptor(path, isInputImage(image) ? kp::DescriptorMode::Read : kp::DescriptorMode::WriteExisting);
    // fd stays -1 after a failure, so the next transfer tries to open again; only the log is held
    // back.
    if (fd < 0 && !_openFailLogged[board][slot]) {
        _openFailLogged[board][slot] = true;
        KS_LOG(KS_IO, KS_ALERT, "ATC board " << board << ": cannot open " << path << ": " << kp::errorText(kp::lastError()));
    }
    return fd;
}

bool AVATCDriverFiles::readImage(int board, AVATCImage image, uint8_t* bytes, int size)
{
    // A short read leaves the caller's image as it was: the bytes land here first.
    uint8_t scratch[kATCAnalogInBytes];
    // scratch sets the limit of 64 bytes, so it must be as large as the largest input image.
    if (!validBoard(board) || !isInputImage(image) || size < 0 || size > int(sizeof scratch))
        return false;
    const int fd = imageDescriptor(board, image);
    if (fd < 0 || kp::seekDescriptor(fd, 0, 0) < 0)
        return false;
    int64_t got = 0;
    // A read may give less than asked: 40 and then 24 bytes make a whole image of 64, while 40 and
    // then 0 or an error leave it short.
    while (got < size) {
        const int64_t n = kp::readDescriptor(fd, scratch + got, size - got);
        if (n <= 0)
            break;
        got += n;
    }
    if (got == size) {
        std::memcpy(bytes, scratch, size_t(size));
        return true;
    }
    if (!_shortLogged[board][int(image)]) {
        _shortLogged[board][int(image)] = true;
        KS_LOG(KS_IO, KS_ALERT, "ATC board " << board << ": the image " << avATCImageFileName(image) << " gave " << got
                                              << " of " << size << " bytes; the last whole image stays in use");
    }
    return false;
}

bool AVATCDriverFiles::writeImage(int board, AVATCImage image, const uint8_t* bytes, int size)
{
    if (!validBoard(board) || isInputImage(image))
        return false;
    const int fd = imageDescriptor(board, image);
    if (fd < 0 || kp::seekDescriptor(fd, 0, 0) < 0)
        return false;
    // Unlike a read, a write gets one attempt: a partial count is a failure and is not continued.
    if (kp::writeDescriptor(fd, bytes, size) == size)
        return true;
    if (!_shortLogged[board][int(image)]) {
        _shortLogged[board][int(image)] = true;
        KS_LOG(KS_IO, KS_ALERT, "ATC board " << board << ": writing the image " << avATCImageFileName(image) << " failed");
    }
    return false;
}
