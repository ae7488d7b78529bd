/*
 * Fills the fixed text buffers of the exception family and runs two process-wide hooks. Texts pass
 * through one bounded copy helper, so a constructor allocates nothing for its own members. A
 * constructor given a message ends in the common base, which stores the texts and then calls the
 * throw hook while the derived object is still incomplete. Error reports take a separate path:
 * they build no exception and go straight to the report callback with a fatal flag.
 */
#include "keelson/debug/exception.hpp"

#include <cstring>

namespace {

KSThrowCallback& throwCallback()
{
    // Built at first use, so an exception constructed during another file's static initialisation
    // still finds a valid, empty callback. The reference serves both reading and replacing, with
    // no lock.
    static KSThrowCallback callback;
    return callback;
}

KSErrorReportCallback& errorReportCallback()
{
    static KSErrorReportCallback callback;
    return callback;
}

// Copies at most size - 1 characters and terminates; null gives an empty text.
void copyText(char* dest, const char* src, size_t size) noexcept
{
    if (!src) {
        dest[0] = '\0';
        return;
    }
    // strnlen stops at size - 1, so a longer source is not read further. With size 1024, a text of
    // 3000 characters gives n = 1023 and the terminator lands in dest[1023]. The source must not
    // overlap dest, because memcpy does not allow it.
    size_t n = strnlen(src, size - 1);
    std::memcpy(dest, src, n);
    dest[n] = '\0';
}

} // namespace

// --- ks_location ---------------------------------------------------------------------------

ks_location::ks_location() noexcept : _line(-1), _column(-1), _byte(-1) { _path[0] = '\0'; }

ks_location::ks_location(const std::string& path, int line, int column) noexcept
    : _line(line), _column(column), _byte(-1)
{
    copyText(_path, path.c_str(), max_path);
}

ks_location::ks_location(const char* path, int line, int column) noexcept
    : _line(line), _column(column), _byte(-1)
{
    copyText(_path, path, max_path);
}

void ks_location::setPath(const char* path) noexcept { copyText(_path, path, max_path); }

std::string ks_location::asString() const
{
    std::string out;
    if (_path[0]) {
        out = _path;
        if (_line >= 0 || _column >= 0)
            out += ",\n";
    }
    if (_line >= 0) {
        out += "line " + std::to_string(_line);
        if (_column >= 0)
            out += ", ";
    }
    if (_column >= 0)
        out += "column " + std::to_string(_column);
    return out;
}

// --- ks_throwable --------------------------------------------------------------------------

ks_throwable::ks_throwable() noexcept
{
    _message[0] = '\0';
    _origin[0] = '\0';
}

ks_throwable::ks_throwable(const char* message, const char* origin, const ks_location& location) noexcept
{
    copyText(_message, message, MAX_TEXT_LEN);
    copyText(_origin, origin, MAX_TEXT_LEN);
    // The hook receives the stored copies, so its texts are already cut and never null. It runs
    // inside a noexcept constructor: an exception leaving it would end the program through
    // std::terminate.
    if (const KSThrowCallback& hook = throwCallback())
        hook(_message, _origin, location);
}

// The pointer leads into this object: it dies with the exception, and setMessage() overwrites the
// text behind it.
const char* ks_throwable::what() const noexcept { return _message; }
const char* ks_throwable::getMessage() const noexcept { return _message; }
std::string ks_throwable::getFormattedMessage() const { return _message; }
void ks_throwable::setMessage(const char* message) noexcept { copyText(_message, message, MAX_TEXT_LEN); }
const char* ks_throwable::getOrigin() const noexcept { return _origin; }
void ks_throwable::setOrigin(const char* origin) noexcept { copyText(_origin, origin, MAX_TEXT_LEN); }

// --- derived classes -------------------------------------------------------------------------

ks_exception::ks_exception(const char* message, const char* origin, const ks_location& location) noexcept
    : ks_throwable(message, origin, location)
{
}

ks_exception::ks_exception(const std::string& message, const std::string& origin,
                           const ks_location& location) noexcept
    : ks_throwable(message.c_str(), origin.c_str(), location)
{
}

ks_error::ks_error(const char* message, const char* origin) noexcept : ks_throwable(message, origin) {}

ks_error::ks_error(const std::string& message, const std::string& origin) noexcept
    : ks_throwable(message.c_str(), origin.c_str())
{
}

ks_range_exception::ks_range_exception(const char* message, const char* origin) noexcept
    : ks_exception(message, origin)
{
}

ks_range_exception::ks_range_exception(const std::string& message, const std::string& origin) noexcept
    : ks_exception(message, origin)
{
}

ks_format_exception::ks_format_exception() noexcept { _text[0] = '\0'; }

ks_format_exception::ks_format_exception(const char* message, const char* text, const char* origin) noexcept
    : ks_exception(message, origin)
{
    // Copied after the base constructor has run, so the throw hook sees message and origin but not
    // this text.
    copyText(_text, text, MAX_TEXT_LEN);
}

ks_format_exception::ks_format_exception(const std::string& message, const std::string& text,
                                         const std::string& origin) noexcept
    : ks_exception(message, origin)
{
    copyText(_text, text.c_str(), MAX_TEXT_LEN);
}

void ks_format_exception::setText(const char* text) noexcept { copyText(_text, text, MAX_TEXT_LEN); }

ks_io_exception::ks_io_exception(const char* message, const char* origin) noexcept
    : ks_exception(message, origin)
{
}

// The location is used twice: the base only hands it to the hook, while _location keeps it for
// getFormattedMessage().
ks_io_exception::ks_io_exception(const char* message, const ks_location& location, const char* origin) noexcept
    : ks_exception(message, origin, location), _location(location)
{
}

ks_io_exception::ks_io_exception(const std::string& message, const std::string& origin) noexcept
    : ks_exception(message, origin)
{
}

ks_io_exception::ks_io_exception(const std::string& message, const ks_location& location,
                                 const std::string& origin) noexcept
    : ks_exception(message, origin, location), _location(location)
{
}

std::string ks_io_exception::getFormattedMessage() const
{
    std::string out = getMessage();
    std::string where = _location.asString();
    if (!where.empty())
        out += "\n at " + where;
    return out;
}

// --- hooks -----------------------------------------------------------------------------------

void ksSetThrowCallback(KSThrowCallback callback) { throwCallback() = std::move(callback); }
void ksSetErrorReportCallback(KSErrorReportCallback callback) { errorReportCallback() = std::move(callback); }

void ksReportError(const std::string& message, const std::string& detail)
{
    if (const KSErrorReportCallback& cb = errorReportCallback())
        cb(message, detail, false);
}

// Differs from ksReportError() only in the flag: nothing here ends the program, and without a
// callback the report is dropped.
void ksReportFatalError(const std::string& message, const std::string& detail)
{
    if (const KSErrorReportCallback& cb = errorReportCallback())
        cb(message, detail, true);
}
