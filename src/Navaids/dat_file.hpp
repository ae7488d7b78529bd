#pragma once
// Pieces shared by the readers of the text data files (airports, navaids, fixes, points of
// interest): a line reader that bounds the memory one line can take, and lenient number
// readers that say whether a number was there at all.
//
// Threads: any; nothing is shared.

#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace aerovane {

/// The longest line a data file may hold; longer ones are skipped by the readers.
constexpr std::size_t kMaxDataLineLength = 64 * 1024;

/// Reads the next line up to its line feed (not kept; a carriage return stays). False at the
/// end of the input with nothing read. A line longer than kMaxDataLineLength is read to its
/// end and dropped: `tooLong` is set and `line` holds only its first bytes.
bool readDataLine(std::istream& in, std::string& line, bool& tooLong);

/// The number at the front of the word (leading white space and a sign allowed). False when
/// the word does not begin with one or the value is not finite; `value` is then 0.
bool leadingDouble(const std::string& word, double& value);
/// The decimal integer at the front of the word; false when there is none or it does not
/// fit 32 bits.
bool leadingInt(const std::string& word, int32_t& value);

/// The words of a line, split at runs of white space (carriage returns included); with a
/// limit, at most `maxParts` parts, the last one the rest of the line from its first
/// non-blank character.
std::vector<std::string> splitWords(const std::string& line, std::size_t maxParts = 0);
/// The same words (no limit) into `words`, whose strings are reused: for a reader that splits
/// line after line.
void splitWordsInto(std::string_view line, std::vector<std::string>& words);

} // namespace aerovane
