/*
 * Reads a star file into one string and turns it into vectors of three numbers. load empties the
 * list, fetches the text and hands it to parse, which walks it with a Cursor that only moves
 * forward. The first record that cannot be completed ends the reading, and the stars before it are
 * kept. load still returns true then, as it fails only when the file cannot be opened.
 */
#include "keelson/math/star_catalog.hpp"

#include <charconv>
#include <iterator>
#include <optional>

#include "keelson/debug/logstream.hpp"
#include "keelson/misc/file_streams.hpp"
#include "keelson/misc/path.hpp"

namespace {

// The whole file as text, or nothing when it cannot be opened. The file may be gzip
// compressed, and "stars" also finds "stars.gz".
std::optional<std::string> readWholeFile(const std::string& path)
{
    ks_gzifstream in{KSPath(path)};
    if (!in.is_open() || !in)
        return std::nullopt;
    // The stream buffer iterator copies bytes unchanged. Formatted reading would drop the line
    // breaks that end comment lines.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

class Cursor {
public:
    explicit Cursor(std::string_view text) : _text(text) {}

    bool atEnd() const { return _pos >= _text.size(); }

    // White space, and comment lines starting with "#", before a record.
    void skipComment()
    {
        // A comment is skipped up to its line break; the next pass eats the break and looks for
        // another comment.
        for (;;) {
            while (!atEnd() && isSpace(_text[_pos]))
                ++_pos;
            if (atEnd() || _text[_pos] != '#')
                return;
            while (!atEnd() && _text[_pos] != '\n')
                ++_pos;
        }
    }

    // The name runs to the next comma; false when there is none.
    bool skipName()
    {
        size_t comma = _text.find(',', _pos);
        if (comma == std::string_view::npos)
            return false;
        _pos = comma + 1;
        return true;
    }

    std::optional<double> number()
    {
        // std::from_chars does not skip white space itself. A run of separators counts as one, so
        // "2,,  3" reads as 2 and 3, with no zero for the empty field.
        while (!atEnd() && (_text[_pos] == ',' || isSpace(_text[_pos])))
            ++_pos;
        double value = 0.0;
        auto [end, ec] = std::from_chars(_text.data() + _pos, _text.data() + _text.size(), value);
        // On failure _pos stays at the text that would not parse, which is the position parse
        // reports.
        if (ec != std::errc())
            return std::nullopt;
        _pos = size_t(end - _text.data());
        return value;
    }

    size_t position() const { return _pos; }

private:
    std::string_view _text;
    size_t _pos = 0;
};

} // namespace

StarCatalog::StarCatalog(const std::string& directory)
{
    load(directory);
}

std::vector<KSVec3<double>> StarCatalog::parse(std::string_view text)
{
    std::vector<KSVec3<double>> stars;
    Cursor cursor(text);
    for (;;) {
        cursor.skipComment();
        if (cursor.atEnd() || !cursor.skipName())
            break;
        auto ra = cursor.number();
        // Once a number fails the later ones are not tried, so mag is set only when all three were
        // read.
        auto dec = ra ? cursor.number() : std::nullopt;
        auto mag = dec ? cursor.number() : std::nullopt;
        if (!mag) {
            // Text that merely ends inside a record is dropped without a message; only unreadable
            // text is logged.
            if (!cursor.atEnd())
                KS_LOG(KS_ASTRO, KS_ALERT, "Bad star record after byte " << cursor.position() << "; reading stopped");
            break;
        }
        stars.emplace_back(*ra, *dec, *mag);
    }
    return stars;
}

bool StarCatalog::load(const std::string& directory)
{
    // Cleared before the file is opened, so a failed reload leaves no stars from an earlier
    // directory.
    _stars.clear();
    const std::string path = directory.empty() ? std::string("stars") : directory + "/stars";
    KS_LOG(KS_ASTRO, KS_INFO, "  Loading stars from " << path);
    std::optional<std::string> text = readWholeFile(path);
    if (!text) {
        KS_LOG(KS_ASTRO, KS_ALERT, "Cannot open star file: " << path);
        return false;
    }
    _stars = parse(*text);
    KS_LOG(KS_ASTRO, KS_INFO, "  Loaded " << _stars.size() << " stars");
    return true;
}
