#pragma once
// The exception family of the whole system. Texts live in fixed buffers, so building or
// copying an exception never allocates; over-long texts are cut to 1023 characters.
// A process-wide throw hook sees every exception of the family when it is constructed, and
// an error-report callback takes non-fatal and fatal error reports. Both hooks are installed
// once at start-up, before other threads run; exceptions may be built on any thread.

#include <cstdint>
#include <exception>
#include <functional>
#include <string>

/// Where in a data file an error was found.
class ks_location
{
public:
    static constexpr int max_path = 1024;

    ks_location() noexcept;
    ks_location(const std::string& path, int line = -1, int column = -1) noexcept;
    ks_location(const char* path, int line = -1, int column = -1) noexcept;
    /// Any path type with a utf8Str() member (KSPath), taken as its text.
    template <typename P>
        requires requires(const P& p) { { p.utf8Str() } -> std::convertible_to<std::string>; }
    ks_location(const P& path, int line = -1, int column = -1) noexcept
        : ks_location(std::string(path.utf8Str()), line, column)
    {
    }

    const char* getPath() const noexcept { return _path; }
    void setPath(const char* path) noexcept;
    int getLine() const noexcept { return _line; }
    int getColumn() const noexcept { return _column; }
    int getByte() const noexcept { return _byte; }
    /// The location has a file.
    bool isValid() const noexcept { return _path[0] != '\0'; }
    /// "path,\nline L, column C", leaving out the parts that are not set.
    std::string asString() const;

private:
    char _path[max_path];
    int32_t _line;
    int32_t _column;
    int32_t _byte;
};

class ks_throwable : public std::exception
{
public:
    static constexpr int MAX_TEXT_LEN = 1024;

    ks_throwable() noexcept;
    ks_throwable(const char* message, const char* origin = nullptr,
                 const ks_location& location = {}) noexcept;
    ~ks_throwable() override = default;

    const char* what() const noexcept override;
    virtual const char* getMessage() const noexcept;
    virtual std::string getFormattedMessage() const;
    virtual void setMessage(const char* message) noexcept;
    virtual const char* getOrigin() const noexcept;
    virtual void setOrigin(const char* origin) noexcept;

private:
    char _message[MAX_TEXT_LEN];
    char _origin[MAX_TEXT_LEN];
};

/// The general failure.
class ks_exception : public ks_throwable
{
public:
    ks_exception() noexcept = default;
    ks_exception(const char* message, const char* origin = nullptr,
                 const ks_location& location = {}) noexcept;
    ks_exception(const std::string& message, const std::string& origin = {},
                 const ks_location& location = {}) noexcept;
};

/// An unrecoverable error; deliberately not an ks_exception.
class ks_error : public ks_throwable
{
public:
    ks_error() noexcept = default;
    ks_error(const char* message, const char* origin = nullptr) noexcept;
    ks_error(const std::string& message, const std::string& origin = {}) noexcept;
};

/// A value out of range.
class ks_range_exception : public ks_exception
{
public:
    ks_range_exception() noexcept = default;
    ks_range_exception(const char* message, const char* origin = nullptr) noexcept;
    ks_range_exception(const std::string& message, const std::string& origin = {}) noexcept;
};

/// Text that failed to parse.
class ks_format_exception : public ks_exception
{
public:
    ks_format_exception() noexcept;
    ks_format_exception(const char* message, const char* text, const char* origin = nullptr) noexcept;
    ks_format_exception(const std::string& message, const std::string& text,
                        const std::string& origin = {}) noexcept;

    virtual const char* getText() const noexcept { return _text; }
    virtual void setText(const char* text) noexcept;

private:
    char _text[MAX_TEXT_LEN];
};

/// A failure reading or writing a file, with the place in the file when known.
class ks_io_exception : public ks_exception
{
public:
    ks_io_exception() noexcept = default;
    ks_io_exception(const char* message, const char* origin = nullptr) noexcept;
    ks_io_exception(const char* message, const ks_location& location,
                    const char* origin = nullptr) noexcept;
    ks_io_exception(const std::string& message, const std::string& origin = {}) noexcept;
    ks_io_exception(const std::string& message, const ks_location& location,
                    const std::string& origin = {}) noexcept;

    /// The message and, when the location says anything, "\n at " and the location.
    std::string getFormattedMessage() const override;
    virtual const ks_location& getLocation() const noexcept { return _location; }
    virtual void setLocation(const ks_location& location) noexcept { _location = location; }

private:
    ks_location _location;
};

using KSThrowCallback = std::function<void(const char* message, const char* origin,
                                           const ks_location& location)>;
using KSErrorReportCallback = std::function<void(const std::string& message,
                                                 const std::string& detail, bool fatal)>;

/// Replaces the hook called for every constructed exception (empty: none). Hooks must not throw.
void ksSetThrowCallback(KSThrowCallback callback);
void ksSetErrorReportCallback(KSErrorReportCallback callback);
/// Reports a non-fatal error to the installed callback, if any.
void ksReportError(const std::string& message, const std::string& detail = {});
void ksReportFatalError(const std::string& message, const std::string& detail = {});
