#pragma once
// The errors of an AVOCET aircraft file. Each keeps the numbered message of the model's error
// reports ("AVOCET ERROR 2: Unknown identifier in "..." (check avocet_map_*)" and the rest)
// and is thrown as an exception of the core family: the loader catches it and fails the load
// of that aircraft; nothing ends the process. A report may carry a second, plainer line (the
// detail) saying which limit a value broke.

#include "keelson/debug/exception.hpp"

#include <string>

namespace avocet {

class AvocetError : public ks_exception
{
public:
    /// The numbered error `number` about `text` (the offending line or a source tag).
    AvocetError(int number, const std::string& text, const std::string& detail = {});
    /// "AVOCET ERROR: File <path> does not exist" (number 0).
    static AvocetError missingFile(const std::string& path);
    /// A table file name that would leave the aircraft's folder (number 0).
    static AvocetError refusedFileName(const std::string& name, const std::string& line);

    int number() const noexcept { return _number; }
    /// The numbered message, whole (the core exception's text is cut at 1023 characters).
    const std::string& message() const noexcept { return _message; }
    const std::string& detail() const noexcept { return _detail; }
    /// The message and, on a line of its own, the detail when there is one.
    std::string report() const;

private:
    AvocetError(int number, std::string message, std::string detail, int);
    int _number;
    std::string _message;
    std::string _detail;
};

/// The numbered message for an error, as the model's error report writes it (no line end).
std::string avocet_error_message(int number, const std::string& text);

/// Throws AvocetError(number, text, detail); it does not return.
[[noreturn]] void avocet_report_error(int number, const std::string& text, const std::string& detail = {});

/// Where error 7 sends the user for the flapping-wing data file.
inline constexpr const char* kOrnithopterDataPage = "the aircraft's download page";

} // namespace avocet
