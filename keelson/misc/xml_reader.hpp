#pragma once
// The XML front end: one event-driven way to read XML for the whole system.
//
// A reader derives from XMLVisitor and hands an instance to readXML with a file path, an
// open input stream or a complete document in memory. It receives startXML, then element
// starts and ends, character data and processing instructions in document order, and endXML
// once the whole document has parsed. Comments, the XML declaration and doctype declarations
// give no events; the text of a CDATA section arrives as data. Texts are UTF-8; the
// document's own encoding declaration decides how its bytes are decoded.
//
// A file (any stream that tells its size) up to 64 MiB is read whole and parsed as one
// piece; other streams are read in pieces of 16 KiB. A file shorter than a piece costs one
// open, two reads and a close.
//
// Failures (a file that cannot be opened or read, malformed XML, a document that ends early)
// throw ks_io_exception with the source's name, line and column and the origin
// "Keelson XML Parser"; endXML is then not called. An exception thrown by a visitor ends
// the parse and reaches the caller unchanged.
//
// Threads: readXML shares nothing between threads (each keeps its own parsers for reuse),
// so parses may run on several threads at once; a visitor belongs to one parse at a time.
// A visitor may itself call readXML (an included file).

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

class KSPath;
struct XMLParseDriver;

/// Read-only list of (name, value) pairs of one element, addressed by index.
class XMLAttributes
{
public:
    XMLAttributes() = default;
    virtual ~XMLAttributes() = default;

    virtual int size() const = 0;
    virtual const char* getName(int i) const = 0;
    /// The value of the first pair with this name (case-sensitive), or null.
    virtual const char* getValue(const char* name) const;
    virtual const char* getValue(int i) const = 0;
    /// Index of the first pair with this name, or -1.
    virtual int findAttribute(const char* name) const;
    virtual bool hasAttribute(const char* name) const;

protected:
    XMLAttributes(const XMLAttributes&) = default;
    XMLAttributes& operator=(const XMLAttributes&) = default;
};

/// A view over the parser's attribute array for one element start: alternating name and
/// value strings ended by a null name. Copies nothing; valid only during startElement.
class ExpatAtts : public XMLAttributes
{
public:
    explicit ExpatAtts(const char** atts) : _atts(atts) {}

    int size() const override;
    const char* getName(int i) const override { return _atts[2 * i]; }
    const char* getValue(int i) const override { return _atts[2 * i + 1]; }
    using XMLAttributes::getValue;

private:
    const char** _atts;
};

/// Attributes that own their texts; the way to keep attributes after startElement.
class XMLAttributesDefault : public XMLAttributes
{
public:
    XMLAttributesDefault() = default;
    explicit XMLAttributesDefault(const XMLAttributes& atts);
    XMLAttributesDefault(const XMLAttributesDefault& other) = default;
    XMLAttributesDefault& operator=(const XMLAttributesDefault& other) = default;

    int size() const override { return static_cast<int>(_atts.size() / 2); }
    const char* getName(int i) const override { return _atts[2 * i].c_str(); }
    const char* getValue(int i) const override { return _atts[2 * i + 1].c_str(); }
    using XMLAttributes::getValue;

    /// Appends a pair; an existing pair of the same name stays.
    virtual void addAttribute(const char* name, const char* value);
    virtual void setName(int i, const char* name);
    /// Replaces the value of the pair with this name in place, or appends a new pair.
    virtual void setValue(const char* name, const char* value);
    virtual void setValue(int i, const char* value);

private:
    std::vector<std::string> _atts;  // name, value, name, value, ...
};

/// The base of every XML reader. Every operation does nothing by default.
class XMLVisitor
{
public:
    XMLVisitor() = default;
    virtual ~XMLVisitor() = default;
    XMLVisitor(const XMLVisitor&) = delete;
    XMLVisitor& operator=(const XMLVisitor&) = delete;

    virtual void startXML() {}
    virtual void endXML() {}
    virtual void startElement(const char* name, const XMLAttributes& atts) {}
    virtual void endElement(const char* name) {}
    /// Character data; `s` is not NUL-terminated and one text run may come in several calls.
    virtual void data(const char* s, int length) {}
    virtual void pi(const char* target, const char* data) {}
    /// For a visitor's own use; the reader never calls it.
    virtual void warning(const char* message, int line, int column) {}

    /// The name of the source of a stream or file parse.
    const std::string& getPath() const { return _path; }
    /// Line (from 1) of the current event of a stream or file parse, asked from one of the
    /// visitor's operations; -1 outside a parse and for a parse of a buffer. It is worked out
    /// only when asked, so a reader that never asks pays nothing for it.
    int getLine() const;
    /// Column (from 0) of the current event, like getLine.
    int getColumn() const;

private:
    friend struct XMLParseDriver;

    XMLParseDriver* _driver = nullptr;  // set only while a stream or file parse runs
    std::string _path;
};

/// Parses a file, opened in binary mode through its KSPath. `sized`, when given, is told the
/// file's size in bytes (-1 when it cannot tell) before the first event; an exception it
/// throws refuses the file and reaches the caller.
void readXML(const KSPath& path, XMLVisitor& visitor, const std::function<void(int64_t)>& sized = {});
/// Parses a stream to its end; `path` names the source in error locations.
void readXML(std::istream& input, XMLVisitor& visitor, const std::string& path = "");
/// Parses a complete document held in memory. A buffer that ends before the document does
/// (an open element, no root element) is an error.
void readXML(const char* buffer, int size, XMLVisitor& visitor);
