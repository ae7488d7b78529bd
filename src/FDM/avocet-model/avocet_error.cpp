/*
 * Builds the text of each aircraft-file error and wraps it in an exception. Numbered errors take
 * their wording from one switch, while the two file-name errors bring their own text and carry
 * number 0. Both routes end in the same private constructor.
 */
#include "src/FDM/avocet-model/avocet_error.hpp"

#include <utility>

namespace avocet {

std::string avocet_error_message(int number, const std::string& text)
{
    const std::string quoted = "\"" + text + "\"";
    switch (number) {
    case 1:
        return "AVOCET ERROR 1: The value of the coefficient in " + quoted + " should be of type float";
    case 2:
        return "AVOCET ERROR 2: Unknown identifier in " + quoted + " (check avocet_map_*)";
    case 3:
        return "AVOCET ERROR 3: Slipstream effects only work w/ the engine simpleSingleModel line: \"" + text;
    case 4:
        return "AVOCET ERROR 4: Downwash mode does not exist: \"" + text;
    case 5:
        return "AVOCET ERROR 5: Must use dyn_on_speed not equal to zero: \"" + text;
    case 6:
        // This message and the next do not use the text argument.
        return "AVOCET ERROR 6: Table lookup data exceeds 99 point limit: \"";
    case 7:
        return std::string("AVOCET ERROR 7: Need to download data file for the ornithopter.  Go to ") +
               kOrnithopterDataPage + " ";
    default:
        return "AVOCET UNKNOWN ERROR";
    }
}

// The unnamed int only tells this overload, which takes a finished message, from the public one,
// which takes the offending text. The base class is initialised before the members, so it reads
// the message before the move empties it.
AvocetError::AvocetError(int number, std::string message, std::string detail, int)
    : ks_exception(message, "avocet"), _number(number), _message(std::move(message)), _detail(std::move(detail))
{
}

AvocetError::AvocetError(int number, const std::string& text, const std::string& detail)
    : AvocetError(number, avocet_error_message(number, text), detail, 0)
{
}

AvocetError AvocetError::missingFile(const std::string& path)
{
    return AvocetError(0, "AVOCET ERROR: File " + path + " does not exist", {}, 0);
}

AvocetError AvocetError::refusedFileName(const std::string& name, const std::string& line)
{
    // The detail states the rule for table names, so report() prints it on a second line.
    return AvocetError(0,
                       "AVOCET ERROR: File name \"" + name + "\" leaves the aircraft folder in \"" + line + "\"",
                       "Table files are named from the aircraft's folder, without \"..\", a leading \"/\" or a drive.",
                       0);
}

std::string AvocetError::report() const { return _detail.empty() ? _message : _message + "\n" + _detail; }

void avocet_report_error(int number, const std::string& text, const std::string& detail)
{
    throw AvocetError(number, text, detail);
}

} // namespace avocet
