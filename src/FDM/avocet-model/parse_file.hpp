#pragma once
// AvocetParseFile: every text input of the AVOCET model (the aircraft file and the table
// files it names) read as a list of normalised command lines. A "#" cuts the rest of its
// line; a line with nothing but blanks and tabs left is dropped; a kept line is stored with
// its words (runs of characters other than blank and tab) joined by single blanks, starting
// with its first word and ending in its closing whitespace. Without a file the object is a
// growing list of lines (the aircraft file's line lists).
//
// A file that cannot be opened gives no lines and no message: the caller decides what a file
// without lines means.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace avocet {

class AvocetParseFile
{
public:
    /// An empty list, filled with storeCommand.
    AvocetParseFile() = default;
    /// Reads the file whole, or stops once it holds more than `maxLines` lines (a reader
    /// that takes at most that many refuses the file without reading all of it).
    explicit AvocetParseFile(const std::string& fileName, std::size_t maxLines = SIZE_MAX);

    /// The stored lines, in order.
    const std::vector<std::string>& commands() const { return _commands; }
    /// Normalises `line` and appends it.
    void storeCommand(std::string_view line);
    /// Normalises `line` and puts it in place of stored line `index`.
    void replaceCommand(std::size_t index, std::string_view line);
    /// Word n (from 1) of `line`, or "" when it has fewer words, when n < 1, or when the word
    /// does not end within 400 characters of where the search for it starts.
    static std::string token(std::string_view line, int n);
    /// Words 1 to `count` of `line` at once, as token() finds each, into words[0 ...]
    /// (views into `line`; empty where token() gives "").
    static void tokens(std::string_view line, std::string_view* words, int count);
    /// Cuts a "#" comment off `line`; a line whose first word starts with "#" becomes empty.
    static void removeComments(std::string& line);

private:
    std::vector<std::string> _commands;
};

} // namespace avocet
