#include "keelson/misc/xml_reader.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/misc/file_streams.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/platform/descriptor_io.hpp"
#include "keelson/platform/filesystem.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <istream>
#include <memory>
#include <vector>

#include <expat.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// ---- Attributes -------------------------------------------------------------------------

const char* XMLAttributes::getValue(const char* name) const
{
    const int i = findAttribute(name);
    return i < 0 ? nullptr : getValue(i);
}

int XMLAttributes::findAttribute(const char* name) const
{
    const int n = size();
    for (int i = 0; i < n; ++i) {
        if (std::strcmp(name, getName(i)) == 0)
            return i;
    }
    return -1;
}

bool XMLAttributes::hasAttribute(const char* name) const { return findAttribute(name) != -1; }

int ExpatAtts::size() const
{
    int n = 0;
    while (_atts[2 * n])
        ++n;
    return n;
}

XMLAttributesDefault::XMLAttributesDefault(const XMLAttributes& atts)
{
    for (int i = 0; i < atts.size(); ++i)
        addAttribute(atts.getName(i), atts.getValue(i));
}

void XMLAttributesDefault::addAttribute(const char* name, const char* value)
{
    _atts.emplace_back(name);
    _atts.emplace_back(value);
}

void XMLAttributesDefault::setName(int i, const char* name) { _atts[2 * i] = name; }

void XMLAttributesDefault::setValue(int i, const char* value) { _atts[2 * i + 1] = value; }

void XMLAttributesDefault::setValue(const char* name, const char* value)
{
    const int i = findAttribute(name);
    if (i < 0) {
        addAttribute(name, value);
    } else {
        setName(i, name);
        setValue(i, value);
    }
}

// ---- Parsing ----------------------------------------------------------------------------

namespace {

#if defined(__SSE2__)
// Sixteen zero bytes, then sixteen of all ones: the sixteen from `16 - n` on keep the last n
// lanes of a block.
alignas(16) constexpr unsigned char kLastLanes[32] = {0,    0,    0,    0,    0,    0,    0,    0,
                                                      0,    0,    0,    0,    0,    0,    0,    0,
                                                      0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                                      0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
#endif

// The line feeds in [p, end) of a document that starts at `begin`: every element asks for
// its line, so the whole document is counted once, in the spans between events. Sixteen
// bytes at a time where the machine has SSE2 (every x86-64), eight elsewhere.
int countLineFeeds(const char* const begin, const char* p, const char* const end)
{
    int count = 0;
#if defined(__SSE2__)
    const __m128i feeds = _mm_set1_epi8('\n');
    const auto sum = [](__m128i lanes) {
        const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
        return _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8));
    };
    while (end - p >= 16) {
        // Each byte lane counts its matches down from zero (a match is -1) for up to 255
        // blocks, then the lanes are summed.
        __m128i lanes = _mm_setzero_si128();
        const ptrdiff_t blocks = std::min<ptrdiff_t>((end - p) / 16, 255);
        for (ptrdiff_t i = 0; i < blocks; ++i, p += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(bytes, feeds));
        }
        count += sum(lanes);
    }
    // The last bytes (most spans between two elements end in a few): the sixteen that end
    // the span, read again from before it where the document holds them, with the lanes
    // before p left out.
    if (p < end && end - begin >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16));
        const __m128i keep = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kLastLanes + (end - p)));
        return count + sum(_mm_sub_epi8(_mm_setzero_si128(), _mm_and_si128(_mm_cmpeq_epi8(bytes, feeds), keep)));
    }
#else
    static_cast<void>(begin);
    constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    constexpr uint64_t kFeeds = 0x0A0A0A0A0A0A0A0Aull;
    for (; end - p >= 8; p += 8) {
        uint64_t word;
        std::memcpy(&word, p, sizeof word);
        const uint64_t x = word ^ kFeeds;  // a zero byte where a line feed was
        // The high bit of each byte that is zero, and of no other, moved down to the byte's
        // low bit; the multiplication sums the eight bytes into the top one.
        const uint64_t zeros = ~(((x & kLow7) + kLow7) | x | kLow7) >> 7;
        count += static_cast<int>((zeros * 0x0101010101010101ull) >> 56);
    }
#endif
    for (; p < end; ++p)
        count += *p == '\n';
    return count;
}

constexpr const char* kOrigin = "Keelson XML Parser";
constexpr int kPieceSize = 16384;

struct ParserDeleter {
    void operator()(XML_Parser p) const { XML_ParserFree(p); }
};
using ParserHandle = std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserDeleter>;

// A parser that has read a document longer than this is freed after it, not kept.
constexpr size_t kKeptParserBytes = size_t(1) << 20;

// Parsers kept for reuse by this thread, one per nesting level (an included file is read
// while the document including it still parses). A parser made afresh for every small
// document cost more than parsing it: its tables and input buffer are large allocations,
// each of which first sweeps the heap's small free blocks together. A kept parser is reset
// before each document and so starts as a new one would, with handlers and hash salt of
// its own.
thread_local std::vector<ParserHandle> keptParsers;
thread_local size_t parseDepth = 0;

class PooledParser
{
public:
    PooledParser() : _level(parseDepth)
    {
        if (keptParsers.size() <= _level)
            keptParsers.resize(_level + 1);
        ParserHandle& kept = keptParsers[_level];
        if (kept && !XML_ParserReset(kept.get(), nullptr))
            kept.reset();
        if (!kept)
            kept.reset(XML_ParserCreate(nullptr));
        _parser = kept.get();
        ++parseDepth;
    }
    ~PooledParser()
    {
        --parseDepth;
        if (_bytes > kKeptParserBytes && _level < keptParsers.size())
            keptParsers[_level].reset();
    }
    PooledParser(const PooledParser&) = delete;
    PooledParser& operator=(const PooledParser&) = delete;

    XML_Parser get() const { return _parser; }
    explicit operator bool() const { return _parser != nullptr; }
    /// Counts bytes handed to the parser, to let go of one grown large.
    void handed(int length) { _bytes += length > 0 ? size_t(length) : 0; }

private:
    size_t _level;
    XML_Parser _parser = nullptr;
    size_t _bytes = 0;
};

} // namespace

// Owns one parse: the parser, the visitor's link to it while the parse runs, and an
// exception raised by the visitor. Expat is C code: an exception must not unwind through
// it, so a handler catches it, stops the parser and the driver rethrows it afterwards.
//
// Positions are worked out only when a visitor asks for one. Expat's own line and column
// walk every byte of the document once more, character by character; a document parsed
// whole from memory instead has its lines counted here, with memchr over the bytes between
// the last line asked and the current event. Columns (asked for rarely: errors) and every
// position of a document this count cannot serve come from expat.
struct XMLParseDriver {
    XMLParseDriver(XMLVisitor& v, bool trackPosition, const std::string* path)
        : visitor(v)
    {
        if (!parser)
            throw ks_io_exception("Out of memory creating the XML parser",
                                  ks_location(path ? *path : std::string()), kOrigin);
        XML_SetUserData(parser.get(), this);
        XML_SetElementHandler(parser.get(), &startElement, &endElement);
        XML_SetCharacterDataHandler(parser.get(), &characterData);
        XML_SetProcessingInstructionHandler(parser.get(), &processingInstruction);
        if (trackPosition) {
            visitor._driver = this;
            visitor._path = *path;
        }
    }

    ~XMLParseDriver() { visitor._driver = nullptr; }

    XMLParseDriver(const XMLParseDriver&) = delete;
    XMLParseDriver& operator=(const XMLParseDriver&) = delete;

    // Hands a piece to the parser; throws for malformed XML or a visitor's exception.
    void parse(const char* bytes, int length, bool final, const std::string& source)
    {
        parser.handed(length);
        if (XML_Parse(parser.get(), bytes, length, final ? 1 : 0) != XML_STATUS_ERROR)
            return;
        if (pending)
            std::rethrow_exception(pending);
        fail(XML_ErrorString(XML_GetErrorCode(parser.get())), source);
    }

    // The parser's input buffer for the next piece of `length` bytes.
    char* buffer(int length, const std::string& source)
    {
        parser.handed(length);
        void* space = XML_GetBuffer(parser.get(), length);
        if (!space)
            fail(XML_ErrorString(XML_GetErrorCode(parser.get())), source);
        return static_cast<char*>(space);
    }

    // Parses the `length` bytes placed in buffer(); throws like parse().
    void parseBuffer(int length, bool final, const std::string& source)
    {
        if (XML_ParseBuffer(parser.get(), length, final ? 1 : 0) != XML_STATUS_ERROR)
            return;
        if (pending)
            std::rethrow_exception(pending);
        fail(XML_ErrorString(XML_GetErrorCode(parser.get())), source);
    }

    [[noreturn]] void fail(const char* message, const std::string& source)
    {
        const int line = static_cast<int>(XML_GetCurrentLineNumber(parser.get()));
        const int column = static_cast<int>(XML_GetCurrentColumnNumber(parser.get()));
        throw ks_io_exception(message, ks_location(source, line, column), kOrigin);
    }

    // The whole document, which stays in place while it parses as one final piece. Its lines
    // are counted here when every line break is a line feed (expat also takes a carriage
    // return for one) and its encoding keeps ASCII bytes as themselves (not UTF-16).
    void countLinesIn(const char* bytes, size_t size)
    {
        const auto first = [&](size_t i) { return i < size ? static_cast<unsigned char>(bytes[i]) : 1u; };
        const bool utf16 = first(0) == 0 || first(1) == 0 || first(0) == 0xFE || first(0) == 0xFF;
        if (!utf16 && !std::memchr(bytes, '\r', size)) {
            document = bytes;
            documentSize = size;
        }
    }

    // Line and column of the current event; -1 when there is none (before the first).
    int line()
    {
        const XML_Index at = XML_GetCurrentByteIndex(parser.get());
        if (at < 0)
            return -1;
        if (!document || static_cast<size_t>(at) > documentSize)
            return static_cast<int>(XML_GetCurrentLineNumber(parser.get()));
        // Events come in document order: the count goes on from the line asked last.
        if (static_cast<size_t>(at) < countedTo) {
            countedTo = 0;
            countedLine = 1;
        }
        countedLine += countLineFeeds(document, document + countedTo, document + at);
        countedTo = static_cast<size_t>(at);
        return countedLine;
    }

    int column()
    {
        if (XML_GetCurrentByteIndex(parser.get()) < 0)
            return -1;
        return static_cast<int>(XML_GetCurrentColumnNumber(parser.get()));
    }

    template <typename F>
    static void dispatch(void* userData, F&& call)
    {
        auto* self = static_cast<XMLParseDriver*>(userData);
        if (self->pending)
            return;
        try {
            call(self->visitor);
        } catch (...) {
            self->pending = std::current_exception();
            XML_StopParser(self->parser.get(), XML_FALSE);
        }
    }

    static void startElement(void* userData, const XML_Char* name, const XML_Char** atts)
    {
        dispatch(userData, [&](XMLVisitor& v) { v.startElement(name, ExpatAtts(atts)); });
    }

    static void endElement(void* userData, const XML_Char* name)
    {
        dispatch(userData, [&](XMLVisitor& v) { v.endElement(name); });
    }

    static void characterData(void* userData, const XML_Char* s, int length)
    {
        dispatch(userData, [&](XMLVisitor& v) { v.data(s, length); });
    }

    static void processingInstruction(void* userData, const XML_Char* target, const XML_Char* data)
    {
        dispatch(userData, [&](XMLVisitor& v) { v.pi(target, data); });
    }

    XMLVisitor& visitor;
    PooledParser parser;
    std::exception_ptr pending;
    const char* document = nullptr;  // set when lines are counted here
    size_t documentSize = 0;
    size_t countedTo = 0;  // byte offset of the line count below
    int countedLine = 1;
};

int XMLVisitor::getLine() const { return _driver ? _driver->line() : -1; }

int XMLVisitor::getColumn() const { return _driver ? _driver->column() : -1; }

namespace {

// A document up to this size that tells its size (a file) is parsed whole, as one piece;
// longer ones and streams of unknown length go in pieces of kPieceSize.
constexpr std::streamoff kWholeDocumentLimit = std::streamoff(64) << 20;

// The bytes left in a stream that can seek, or -1. The position is left where it was.
std::streamoff remainingSize(std::istream& input)
{
    if (!input.good())
        return -1;
    const std::streampos here = input.tellg();
    if (here == std::streampos(-1))
        return -1;
    input.seekg(0, std::ios_base::end);
    const std::streampos end = input.fail() ? std::streampos(-1) : input.tellg();
    input.clear();
    input.seekg(here);
    if (input.fail() || end == std::streampos(-1) || end < here) {
        input.clear();
        return -1;
    }
    return end - here;
}

} // namespace

void readXML(std::istream& input, XMLVisitor& visitor, const std::string& path)
{
    {
        XMLParseDriver driver(visitor, true, &path);
        visitor.startXML();
        bool parsed = false;
        const std::streamoff size = remainingSize(input);
        if (size > 0 && size <= kWholeDocumentLimit) {
            // Read whole, straight into the parser's buffer. A stream that turns out longer
            // than it said goes on in pieces below.
            const int length = static_cast<int>(size);
            char* bytes = driver.buffer(length, path);
            input.read(bytes, length);
            const int got = static_cast<int>(input.gcount());
            parsed = got == length && input.peek() == std::char_traits<char>::eof();
            if (parsed)
                driver.countLinesIn(bytes, static_cast<size_t>(got));
            driver.parseBuffer(got, parsed, path);
        }
        while (!parsed) {
            // End of file first: a short final read sets the fail bit together with eof.
            if (input.eof()) {
                driver.parseBuffer(0, true, path);
                break;
            }
            if (!input.good())
                driver.fail("Problem reading file", path);
            // Pieces are read straight into the parser's own buffer: no copy in between.
            char* piece = driver.buffer(kPieceSize, path);
            input.read(piece, kPieceSize);
            driver.parseBuffer(static_cast<int>(input.gcount()), false, path);
        }
    }  // the parser is released and the visitor's handle cleared before endXML
    visitor.endXML();
}

namespace {

/// Reads until `length` bytes are in or the file ends: fewer means the end was reached.
/// Negative on an error.
int64_t readFully(int fd, char* buffer, int64_t length)
{
    int64_t got = 0;
    while (got < length) {
        const int64_t n = keelson::platform::readDescriptor(fd, buffer + got, length - got);
        if (n < 0)
            return n;
        if (n == 0)
            break;
        got += n;
    }
    return got;
}

struct DescriptorCloser {
    int fd;
    ~DescriptorCloser() { keelson::platform::closeDescriptor(fd); }
};

} // namespace

void readXML(const KSPath& path, XMLVisitor& visitor, const std::function<void(int64_t)>& sized)
{
    const std::string name = path.utf8Str();
    const int fd = keelson::platform::openFileDescriptor(name, keelson::platform::DescriptorMode::Read, keelson::platform::binaryOpenFlag());
    if (fd < 0)
        throw ks_io_exception("Failed to open file", ks_location(path), kOrigin);
    DescriptorCloser closer{fd};
    {
        XMLParseDriver driver(visitor, true, &name);
        // Most documents are shorter than a piece: the first read, ending short, is the whole
        // document and tells its size, with no seeking to learn it.
        char* first = driver.buffer(kPieceSize, name);
        const int64_t got = readFully(fd, first, kPieceSize);
        if (got < 0)
            driver.fail("Problem reading file", name);
        if (got < kPieceSize) {
            if (sized)
                sized(got);
            visitor.startXML();
            driver.countLinesIn(first, static_cast<size_t>(got));
            driver.parseBuffer(static_cast<int>(got), true, name);
        } else {
            // A longer file that tells its size is read again from the start, whole; one that
            // turns out longer than it said, or cannot seek (a pipe), goes on in pieces.
            const int64_t size = keelson::platform::seekDescriptor(fd, 0, 2);
            if (sized)
                sized(size);
            visitor.startXML();
            bool parsed = false;
            if (size >= got && size <= kWholeDocumentLimit && keelson::platform::seekDescriptor(fd, 0, 0) == 0) {
                char* bytes = driver.buffer(static_cast<int>(size) + 1, name);
                const int64_t n = readFully(fd, bytes, size + 1);
                if (n < 0)
                    driver.fail("Problem reading file", name);
                parsed = n <= size;
                if (parsed)
                    driver.countLinesIn(bytes, static_cast<size_t>(n));
                driver.parseBuffer(static_cast<int>(n), parsed, name);
            } else if (size < 0) {
                driver.parseBuffer(static_cast<int>(got), false, name);
            } else {
                // Seeking worked but the file is too long to parse whole: from the start.
                if (keelson::platform::seekDescriptor(fd, 0, 0) != 0)
                    driver.fail("Problem reading file", name);
            }
            while (!parsed) {
                // Pieces are read straight into the parser's own buffer: no copy in between.
                char* piece = driver.buffer(kPieceSize, name);
                const int64_t n = readFully(fd, piece, kPieceSize);
                if (n < 0)
                    driver.fail("Problem reading file", name);
                parsed = n < kPieceSize;
                driver.parseBuffer(static_cast<int>(n), parsed, name);
            }
        }
    }  // the parser is released and the visitor's handle cleared before endXML
    visitor.endXML();
}

void readXML(const char* buffer, int size, XMLVisitor& visitor)
{
    static const std::string source = "In-memory XML buffer";
    {
        XMLParseDriver driver(visitor, false, &source);
        visitor.startXML();
        // The buffer is the whole document: it is handed over as the final piece, so one
        // that stops inside the document is reported instead of being taken as complete.
        driver.parse(buffer, size, true, source);
    }
    visitor.endXML();
}
