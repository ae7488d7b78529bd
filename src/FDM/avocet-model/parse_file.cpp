#include "src/FDM/avocet-model/parse_file.hpp"

#include <fstream>

namespace avocet {

namespace {

constexpr std::string_view kDelimiters = " \t";
constexpr std::size_t kTokenWindow = 400;

// The next word from `pos`, which moves to the delimiter after it: the word must start and
// end within 400 characters of `pos`. False when there is none.
bool nextWord(std::string_view line, std::size_t& pos, std::string_view& word)
{
    const std::string_view window = line.substr(pos, kTokenWindow);
    const std::size_t begin = window.find_first_not_of(kDelimiters);
    if (begin == std::string_view::npos)
        return false;
    const std::size_t end = window.find_first_of(kDelimiters, begin);
    if (end == std::string_view::npos)
        return false;
    word = window.substr(begin, end - begin);
    pos += end;
    return true;
}

bool hasWord(std::string_view line) { return line.find_first_not_of(kDelimiters) != std::string_view::npos; }

} // namespace

AvocetParseFile::AvocetParseFile(const std::string& fileName, std::size_t maxLines)
{
    std::ifstream in(fileName, std::ios::binary);
    std::string line;
    while (_commands.size() <= maxLines && in && std::getline(in, line)) {
        // A file written with CR LF line ends reads as one with LF.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        removeComments(line);
        if (!hasWord(line))
            continue;
        line.append(5, ' ');
        storeCommand(line);
    }
}

void AvocetParseFile::removeComments(std::string& line)
{
    const std::size_t hash = line.find('#');
    if (hash == std::string::npos)
        return;
    if (hash == line.find_first_not_of(kDelimiters))
        line.clear();
    else
        line.erase(hash);
}

void AvocetParseFile::storeCommand(std::string_view line)
{
    std::string padded(line);
    padded.push_back(' ');
    std::string stored;
    stored.reserve(padded.size() + 1);
    std::size_t pos = 0;
    while (true) {
        const std::size_t begin = padded.find_first_not_of(kDelimiters, pos);
        if (begin == std::string::npos)
            break;
        const std::size_t end = padded.find_first_of(kDelimiters, begin); // the blank added above ends the last word
        stored.append(padded, begin, end - begin);
        stored.push_back(' ');
        pos = end;
    }
    // Then what follows the last word: its closing whitespace.
    stored.append(padded, pos);
    _commands.push_back(std::move(stored));
}

void AvocetParseFile::replaceCommand(std::size_t index, std::string_view line)
{
    storeCommand(line);
    _commands[index] = std::move(_commands.back());
    _commands.pop_back();
}

void AvocetParseFile::tokens(std::string_view line, std::string_view* words, int count)
{
    std::size_t pos = 0;
    int n = 0;
    while (n < count && nextWord(line, pos, words[n]))
        ++n;
    for (; n < count; ++n)
        words[n] = {};
}

std::string AvocetParseFile::token(std::string_view line, int n)
{
    std::size_t pos = 0;
    std::string_view word;
    for (int pass = 0; pass < n; ++pass)
        if (!nextWord(line, pos, word))
            return {};
    return std::string(word);
}

} // namespace avocet
