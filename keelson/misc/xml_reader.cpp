#include "keelson/misc/xml_reader.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/misc/file_streams.hpp"
#include "keelson/misc/path.hpp"

#include <cstring>
#include <exception>
#include <istream>
#include <memory>

#include <expat.h>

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

constexpr const char* kOrigin = "Keelson XML Parser";
constexpr int kPieceSize = 16384;

struct ParserDeleter {
    void operator()(XML_Parser p) const { XML_ParserFree(p); }
};
using ParserHandle = std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserDeleter>;

} // namespace

// Owns one parse: the parser, the visitor's position fields while the parse runs, and an
// exception raised by the visitor. Expat is C code: an exception must not unwind through
// it, so a handler catches it, stops the parser and the driver rethrows it afterwards.
struct XMLParseDriver {
    XMLParseDriver(XMLVisitor& v, bool trackPosition, const std::string* path)
        : visitor(v), parser(XML_ParserCreate(nullptr))
    {
        if (!parser)
            throw ks_io_exception("Out of memory creating the XML parser",
                                  ks_location(path ? *path : std::string()), kOrigin);
        XML_SetUserData(parser.get(), this);
        XML_SetElementHandler(parser.get(), &startElement, &endElement);
        XML_SetCharacterDataHandler(parser.get(), &characterData);
        XML_SetProcessingInstructionHandler(parser.get(), &processingInstruction);
        if (trackPosition) {
            visitor._parser = parser.get();
            visitor._path = *path;
        }
    }

    ~XMLParseDriver() { visitor._parser = nullptr; }

    XMLParseDriver(const XMLParseDriver&) = delete;
    XMLParseDriver& operator=(const XMLParseDriver&) = delete;

    // Hands a piece to the parser; throws for malformed XML or a visitor's exception.
    void parse(const char* bytes, int length, bool final, const std::string& source)
    {
        if (XML_Parse(parser.get(), bytes, length, final ? 1 : 0) != XML_STATUS_ERROR)
            return;
        if (pending)
            std::rethrow_exception(pending);
        fail(XML_ErrorString(XML_GetErrorCode(parser.get())), source);
    }

    // The parser's input buffer for the next piece of `length` bytes.
    char* buffer(int length, const std::string& source)
    {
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

    template <typename F>
    static void dispatch(void* userData, F&& call)
    {
        auto* self = static_cast<XMLParseDriver*>(userData);
        if (self->pending)
            return;
        XMLVisitor& v = self->visitor;
        if (v._parser) {
            v._line = static_cast<int>(XML_GetCurrentLineNumber(self->parser.get()));
            v._column = static_cast<int>(XML_GetCurrentColumnNumber(self->parser.get()));
        }
        try {
            call(v);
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
    ParserHandle parser;
    std::exception_ptr pending;
};

void readXML(std::istream& input, XMLVisitor& visitor, const std::string& path)
{
    {
        XMLParseDriver driver(visitor, true, &path);
        visitor.startXML();
        for (;;) {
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

void readXML(const KSPath& path, XMLVisitor& visitor)
{
    ks_ifstream input(path, std::ios_base::in | std::ios_base::binary);
    if (!input.good())
        throw ks_io_exception("Failed to open file", ks_location(path), kOrigin);
    readXML(input, visitor, path.utf8Str());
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
