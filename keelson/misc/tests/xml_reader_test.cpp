/*
 * Checks readXML() in its file, stream and buffer forms by comparing what a visitor is told. A
 * RecordingVisitor turns the callbacks into lines of text and notes where each element starts, so
 * two ways of reading the same bytes can be compared as lists. UnseekableBuffer forces the
 * piecewise path, whose positions come from expat, and so serves as the reference for documents
 * read whole. The failure tests check the exception and also which events came before it. The last
 * test covers attribute lookup and copies that outlive the parse.
 */
#include "keelson/misc/xml_reader.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/misc/path.hpp"
#include "scratch_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

using namespace keelson::testing;
using Strings = std::vector<std::string>;

namespace {

// Writes every event as one line; adjacent data calls are joined, since a text run may be
// split at piece borders.
class RecordingVisitor : public XMLVisitor
{
public:
    // Kept after the parse, and after an exception too, so the failure tests can see how far the
    // reader got.
    Strings events;
    std::vector<std::pair<int, int>> positions;  // line and column at each element start

    void startXML() override { events.push_back("startXML"); }
    void endXML() override { events.push_back("endXML"); }
    void startElement(const char* name, const XMLAttributes& atts) override
    {
        std::string e = std::string("start ") + name;
        for (int i = 0; i < atts.size(); ++i)
            e += std::string(" ") + atts.getName(i) + "=" + atts.getValue(i);
        events.push_back(e);
        // The position has to be asked for inside the callback: the visitor is linked to the
        // driver only while the parse runs, and afterwards both calls give -1.
        positions.emplace_back(getLine(), getColumn());
    }
    void endElement(const char* name) override { events.push_back(std::string("end ") + name); }
    void data(const char* s, int length) override
    {
        // Only data() writes lines that begin with "data ", so the prefix tells whether the last
        // event was text. In kDocument the text, the entity and the CDATA section can arrive in
        // separate calls and still become the one line "data x & <raw>".
        if (!events.empty() && events.back().rfind("data ", 0) == 0)
            events.back().append(s, static_cast<size_t>(length));
        else
            events.push_back("data " + std::string(s, static_cast<size_t>(length)));
    }
    void pi(const char* target, const char* data) override
    {
        events.push_back(std::string("pi ") + target + " " + data);
    }
};

const char* kDocument =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE PropertyList>\n"
    "<!-- a comment -->\n"
    "<PropertyList a=\"1\" b='two'>"
    "<empty/>"
    "<?target some data?>"
    "<text>x &amp; <![CDATA[<raw>]]></text>"
    "</PropertyList>";

// The XML declaration, the document type, the comment and the line feeds outside the root element
// reach no callback of this visitor, so they leave no line here. An empty element gives both a
// start and an end.
const Strings kEvents = {
    "startXML", "start PropertyList a=1 b=two", "start empty", "end empty",
    "pi target some data", "start text", "data x & <raw>", "end text", "end PropertyList",
    "endXML"};

TEST(XmlReader, SameEventsFromFileStreamAndBuffer)
{
    ScratchFolder dir;
    writeFile(dir / "doc.xml", kDocument);

    RecordingVisitor fromFile;
    readXML(KSPath(dir / "doc.xml"), fromFile);
    EXPECT_EQ(fromFile.events, kEvents);
    EXPECT_EQ(fromFile.getPath(), dir / "doc.xml");
    ASSERT_EQ(fromFile.positions.size(), 3u);
    EXPECT_EQ(fromFile.positions[0], std::make_pair(4, 0));
    EXPECT_EQ(fromFile.positions[1].first, 4);

    std::istringstream stream(kDocument);
    RecordingVisitor fromStream;
    readXML(stream, fromStream, "named-source");
    EXPECT_EQ(fromStream.events, kEvents);
    EXPECT_EQ(fromStream.getPath(), "named-source");

    RecordingVisitor fromBuffer;
    readXML(kDocument, static_cast<int>(std::strlen(kDocument)), fromBuffer);
    EXPECT_EQ(fromBuffer.events, kEvents);
    EXPECT_EQ(fromBuffer.getLine(), -1);  // positions are kept only for streams and files
    EXPECT_EQ(fromBuffer.getColumn(), -1);
}

TEST(XmlReader, LargeDocumentGivesTheEventsOfOnePiece)
{
    std::string doc = "<list>";
    for (int i = 0; i < 3000; ++i)
        doc += "<item n=\"" + std::to_string(i) + "\">text number " + std::to_string(i) + "</item>\n";
    doc += "</list>";
    ASSERT_GT(doc.size(), 5u * 16384u);
    // A string stream can seek and so tells its length. Being far below the limit for whole
    // documents, this one is read straight into expat's own buffer in one go, while the other
    // overload hands over the caller's memory.
    std::istringstream stream(doc);
    RecordingVisitor pieces, whole;
    readXML(stream, pieces);
    readXML(doc.data(), static_cast<int>(doc.size()), whole);
    EXPECT_EQ(pieces.events, whole.events);
    // Two events for the document, two for the list and four for each item: its start, its text,
    // its end, and the line feed after it, which is text of the list.
    EXPECT_EQ(pieces.events.size(), 2u + 2u + 3000u * 4u);
}

// Serves a text in small reads and cannot seek: the reader takes it in pieces, with every
// position from the parser's own count.
class UnseekableBuffer : public std::streambuf
{
public:
    // The base class answers a seek with -1. The reader's size query therefore fails, and it falls
    // back to pieces closed by an empty final one.
    explicit UnseekableBuffer(std::string text) : _text(std::move(text)) {}

private:
    int_type underflow() override
    {
        if (_at >= _text.size())
            return traits_type::eof();
        // 997 does not divide the reader's piece size of 16384, so the ends of these reads fall at
        // shifting places within a piece.
        const size_t n = std::min<size_t>(997, _text.size() - _at);
        char* begin = _text.data() + _at;
        setg(begin, begin, begin + n);
        _at += n;
        return traits_type::to_int_type(*begin);
    }
    std::string _text;
    size_t _at = 0;
};

// A document read whole (a file, a string stream) has its lines counted by the reader when
// it can, and must report what the parser reports for the same bytes read in pieces.
TEST(XmlReader, PositionsAreTheSameWholeOrInPieces)
{
    std::string large = "<list>\n";
    for (int i = 0; i < 4000; ++i)
        large += "  <item n=\"" + std::to_string(i) + "\">\xc3\xa9t\xc3\xa9 " + std::to_string(i) + "</item>\n";
    large += "</list>\n";
    // Runs of line feeds and of other bytes of every length, at every alignment.
    std::string ragged = "<r>";
    // The run length repeats after 17 rounds and the choice of byte after 3, so within 51 rounds
    // each length from 0 to 16 occurs both as spaces and as line feeds. That exercises the block
    // counting and the leftover bytes behind it. The two-byte character makes byte and character
    // counts differ.
    for (int i = 0; i < 300; ++i)
        ragged += "<e/>" + std::string(size_t(i % 17), i % 3 ? ' ' : '\n') + "\xc3\xa9" + std::string(size_t(i % 5), '\n');
    ragged += "</r>";
    // A byte order mark, then a zero after each ASCII byte. The reader sees 0xFF first and leaves
    // the counting to expat, because a 0x0A byte is not in itself a line feed in this encoding.
    std::string utf16 = "\xff\xfe";
    for (char c : std::string("<a>\n <b/>\n\n<c/></a>"))
        utf16 += std::string(1, c) + '\0';
    const std::string documents[] = {
        "<a>\n  <b/>\n\n<c x=\"\xc3\xa9\"/> <d/>\n</a>",  // line feeds; columns count characters
        "<a>\r\n  <b/>\r\n\r\n<c/>\n\r<d/></a>",            // carriage returns count too
        "<a>\r  <b/>\r\r<c/></a>",
        large,
        ragged,
        utf16,
    };
    for (const std::string& doc : documents) {
        std::istringstream whole(doc);
        RecordingVisitor fromWhole;
        readXML(whole, fromWhole, "whole");
        UnseekableBuffer buffer(doc);
        std::istream pieces(&buffer);
        RecordingVisitor fromPieces;
        readXML(pieces, fromPieces, "pieces");
        EXPECT_EQ(fromWhole.events, fromPieces.events);
        EXPECT_EQ(fromWhole.positions, fromPieces.positions) << doc.substr(0, 40);
        EXPECT_EQ(fromWhole.getLine(), -1);  // only while the parse runs
    }
    std::istringstream first(documents[0]);
    RecordingVisitor v;
    readXML(first, v);
    using Positions = std::vector<std::pair<int, int>>;
    // The last element is at column 11, not 12: the ten characters of the element before it take
    // eleven bytes, and one space follows.
    EXPECT_EQ(v.positions, (Positions{{1, 0}, {2, 2}, {4, 0}, {4, 11}}));
    std::istringstream second(documents[1]);
    RecordingVisitor w;
    readXML(second, w);
    EXPECT_EQ(w.positions, (Positions{{1, 0}, {2, 2}, {4, 0}, {6, 0}}));
}

// A document of exactly `size` bytes, with line breaks, elements throughout and an element
// that straddles any piece border.
std::string documentOfSize(size_t size)
{
    std::string doc = "<list>\n";
    const std::string tail = "</list>\n";
    // An item takes 26 bytes plus its number twice, well under the 64 held back, so the space left
    // after the last one still fits the closing comment.
    for (int i = 0; doc.size() + 64 + tail.size() < size; ++i)
        doc += "  <item n=\"" + std::to_string(i) + "\">text " + std::to_string(i) + "</item>\n";
    // The 7 are the bytes of the comment's own delimiters. For size 120, the opening and two items
    // make 63 bytes, the tail 8, and 42 spaces fill the rest. A size below 22 would make the
    // unsigned subtraction wrap.
    doc += "<!--" + std::string(size - doc.size() - tail.size() - 7, ' ') + "-->" + tail;
    return doc;
}

// Files are read with as few calls as their size allows: these sizes take each way (one
// short piece, exactly one piece, just over one, many) and a pipe that cannot seek; each
// must give what the parser gives reading the same bytes in pieces, and tell its size.
TEST(XmlReader, FilesOfEverySizeReadAsInPieces)
{
    ScratchFolder dir;
    // The first read asks for 16384 bytes. 120 and 16383 end short and are complete at once; 16384
    // fills the read, so the end is not yet known and it takes the same way as the larger sizes:
    // seek for the size, then read again from the start.
    for (const size_t size : {size_t(120), size_t(16383), size_t(16384), size_t(16385), size_t(100000)}) {
        const std::string doc = documentOfSize(size);
        ASSERT_EQ(doc.size(), size);
        const std::string file = dir / ("doc" + std::to_string(size) + ".xml");
        writeFile(file, doc);
        RecordingVisitor fromFile;
        // Starts at -2 because -1 is a real answer, given for a pipe; a callback that was not
        // called would show.
        int64_t told = -2;
        readXML(KSPath(file), fromFile, [&](int64_t bytes) { told = bytes; });
        EXPECT_EQ(told, int64_t(size));
        UnseekableBuffer buffer(doc);
        std::istream pieces(&buffer);
        RecordingVisitor fromPieces;
        readXML(pieces, fromPieces, "pieces");
        EXPECT_EQ(fromFile.events, fromPieces.events) << size;
        EXPECT_EQ(fromFile.positions, fromPieces.positions) << size;
    }

    // A pipe: a short document tells the bytes it had, a long one cannot tell.
    const std::string fifo = dir / "pipe.xml";
    ASSERT_EQ(runTool("mkfifo " + quoted(fifo)), 0);
    for (const size_t size : {size_t(300), size_t(50000)}) {
        const std::string doc = documentOfSize(size);
        // Opening a pipe for reading waits until someone opens it for writing, so the writer needs
        // a thread of its own.
        std::thread writer([&] { writeFile(fifo, doc); });
        RecordingVisitor fromPipe;
        int64_t told = -2;
        readXML(KSPath(fifo), fromPipe, [&](int64_t bytes) { told = bytes; });
        writer.join();
        EXPECT_EQ(told, size < 16384 ? int64_t(size) : int64_t(-1));
        RecordingVisitor fromBuffer;
        readXML(doc.data(), static_cast<int>(doc.size()), fromBuffer);
        EXPECT_EQ(fromPipe.events, fromBuffer.events) << size;
    }

    // Refused once its size is known: nothing is visited.
    RecordingVisitor refused;
    // The size callback runs before startXML(), which is why a refusal leaves the visitor
    // untouched. The file is the one the first loop wrote.
    EXPECT_THROW(readXML(KSPath(dir / "doc120.xml"), refused, [](int64_t) { throw std::length_error("too big"); }),
                 std::length_error);
    EXPECT_TRUE(refused.events.empty());
}

// Parsers are kept and reused by each thread: every document, after any other (malformed,
// stopped by its visitor, in another encoding, very long, or read while another is being
// read), must read as it reads alone.
TEST(XmlReader, EachDocumentReadsAsIfItCameFirst)
{
    const std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a v=\"\xe9\">\xe9</a>";
    const std::string utf8 = "<a v=\"\xc3\xa9\">\xc3\xa9</a>";
    // Three mebibytes exceed the one mebibyte up to which a parser is kept, so this one is freed
    // and the document after it gets a new parser.
    const std::string long1 = documentOfSize(size_t(3) << 20);
    const std::string bad = "<a><b></a>";
    // A visitor that reads a second document from inside each element start of the first.
    class Nesting : public RecordingVisitor
    {
    public:
        explicit Nesting(std::string inner) : _inner(std::move(inner)) {}
        Strings inside;
        void startElement(const char* name, const XMLAttributes& atts) override
        {
            RecordingVisitor::startElement(name, atts);
            RecordingVisitor fresh;
            // Runs while the outer parse is inside a callback. The inner document must get a
            // parser of its own, from the next nesting level, or it would reset the one still in
            // use.
            readXML(_inner.data(), static_cast<int>(_inner.size()), fresh);
            inside = fresh.events;
        }

    private:
        std::string _inner;
    };
    const auto alone = [](const std::string& doc) {
        RecordingVisitor v;
        readXML(doc.data(), static_cast<int>(doc.size()), v);
        return v.events;
    };
    const Strings utf8Events = alone(utf8);
    ASSERT_EQ(utf8Events, (Strings{"startXML", "start a v=\xc3\xa9", "data \xc3\xa9", "end a", "endXML"}));
    for (const std::string* before : {&latin1, &long1, &bad, &utf8}) {
        RecordingVisitor first;
        try {
            std::istringstream in(*before);
            readXML(in, first, "first");
        } catch (const ks_io_exception&) {
            // Only the malformed document may throw. The handler lets the loop go on, since what
            // matters is how the next document reads after the failure.
            EXPECT_EQ(before, &bad);
        }
        std::istringstream again(utf8);
        RecordingVisitor second;
        readXML(again, second, "second");
        EXPECT_EQ(second.events, utf8Events);
        ASSERT_EQ(second.positions.size(), 1u);
        EXPECT_EQ(second.positions[0], std::make_pair(1, 0));
    }
    Nesting nesting(latin1);
    readXML(utf8.data(), static_cast<int>(utf8.size()), nesting);
    EXPECT_EQ(nesting.events, utf8Events);
    EXPECT_EQ(nesting.inside, alone(latin1));
    EXPECT_EQ(alone(latin1), (Strings{"startXML", "start a v=\xc3\xa9", "data \xc3\xa9", "end a", "endXML"}));
}

TEST(XmlReader, DocumentEncodingDecidesTheDecoding)
{
    const std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a v=\"\xe9\">\xe9</a>";
    RecordingVisitor v;
    readXML(latin1.data(), static_cast<int>(latin1.size()), v);
    // Expat hands text to its handlers as UTF-8 whatever the document's encoding: the single
    // Latin-1 byte E9 arrives as C3 A9, in the attribute as well as in the text.
    EXPECT_EQ(v.events, (Strings{"startXML", "start a v=\xc3\xa9", "data \xc3\xa9", "end a", "endXML"}));
}

// The reference for positions of malformed documents is expat's own checker, xmlwf, which
// prints "file:line:column: message".
TEST(XmlReader, MalformedDocumentsFailWhereXmlwfSays)
{
    const char* documents[] = {
        "<a>\n  <b x=\"1\">\n  </c>\n</a>\n",
        "",
        "<a>\n<b>text</b>\n",
        "<a x=\"1\" x=\"2\"/>",
        "<a>\n\n   &undefined;</a>",
        "<a></a>\n<b/>",
        "\n\n   <a>\xff</a>",
    };
    ScratchFolder dir;
    int index = 0;
    for (const char* text : documents) {
        const std::string file = dir / ("bad" + std::to_string(index++) + ".xml");
        writeFile(file, text);
        // Exit status 2 is how xmlwf reports a document that is not well formed. Any other status
        // means there is no reference message to compare with, so the test stops.
        ASSERT_EQ(runTool("xmlwf " + quoted(file) + " > " + quoted(file + ".out")), 2) << file;
        std::string expected = readFile(file + ".out");
        while (!expected.empty() && expected.back() == '\n')
            expected.pop_back();

        RecordingVisitor v;
        try {
            readXML(KSPath(file), v);
            ADD_FAILURE() << "no error for " << text;
        } catch (const ks_io_exception& e) {
            const ks_location& at = e.getLocation();
            // Rebuilds xmlwf's line from the exception. The path must be the very string given to
            // the tool, since its output begins with it.
            EXPECT_EQ(std::string(at.getPath()) + ":" + std::to_string(at.getLine()) + ":" +
                          std::to_string(at.getColumn()) + ": " + e.getMessage(),
                      expected);
            EXPECT_STREQ(e.getOrigin(), "Keelson XML Parser");
        }
        // startXML() comes before the first byte is parsed and endXML() only after a parse that
        // succeeded, so a visitor can tell a complete document by the latter.
        EXPECT_EQ(v.events.front(), "startXML");
        EXPECT_NE(v.events.back(), "endXML");
    }
}

TEST(XmlReader, BufferEndingInsideTheDocumentIsAnError)
{
    const std::string truncated = "<a><b/>";
    RecordingVisitor v;
    try {
        readXML(truncated.data(), static_cast<int>(truncated.size()), v);
        FAIL() << "a truncated buffer was taken as complete";
    } catch (const ks_io_exception& e) {
        EXPECT_STREQ(e.getLocation().getPath(), "In-memory XML buffer");
        EXPECT_STREQ(e.getMessage(), "no element found");
        EXPECT_EQ(e.getLocation().getLine(), 1);
        // The error is placed behind the last of the seven bytes, with columns counted from 0.
        EXPECT_EQ(e.getLocation().getColumn(), 7);
    }
    EXPECT_EQ(v.events, (Strings{"startXML", "start a", "start b", "end b"}));
    RecordingVisitor empty;
    EXPECT_THROW(readXML("", 0, empty), ks_io_exception);
}

TEST(XmlReader, OpenAndReadFailures)
{
    ScratchFolder dir;
    RecordingVisitor v;
    try {
        readXML(KSPath(dir / "missing.xml"), v);
        FAIL();
    } catch (const ks_io_exception& e) {
        EXPECT_STREQ(e.getMessage(), "Failed to open file");
        EXPECT_EQ(std::string(e.getLocation().getPath()), dir / "missing.xml");
        EXPECT_EQ(e.getLocation().getLine(), -1);
        EXPECT_EQ(e.getLocation().getColumn(), -1);
    }
    // Opening comes before the driver is made and before startXML(), so the visitor hears nothing
    // and the location has no line or column.
    EXPECT_TRUE(v.events.empty());
    RecordingVisitor onFolder;
    // Whether a folder fails at the open or at the first read, the caller gets the same exception
    // type.
    EXPECT_THROW(readXML(KSPath(dir.path()), onFolder), ks_io_exception);

    // A stream that breaks down after its first bytes.
    class BrokenBuffer : public std::streambuf
    {
        std::string first = "<a><b>";
        bool delivered = false;
        int_type underflow() override
        {
            // istream::read() catches this exception and sets the bad bit, not the end-of-file
            // bit. The reader checks for the end first, then finds the stream not good and reports
            // a read error under the name it was given.
            if (delivered)
                throw std::runtime_error("device gone");
            delivered = true;
            setg(first.data(), first.data(), first.data() + first.size());
            return traits_type::to_int_type(first[0]);
        }
    } broken;
    std::istream in(&broken);
    RecordingVisitor partial;
    try {
        readXML(in, partial, "device");
        FAIL();
    } catch (const ks_io_exception& e) {
        EXPECT_STREQ(e.getMessage(), "Problem reading file");
        EXPECT_STREQ(e.getLocation().getPath(), "device");
    }
}

TEST(XmlReader, VisitorExceptionsReachTheCaller)
{
    class Refusing : public RecordingVisitor
    {
    public:
        void startElement(const char* name, const XMLAttributes& atts) override
        {
            RecordingVisitor::startElement(name, atts);
            // The event is recorded before the throw, so the refused element is the last line in
            // the list.
            if (std::string(name) == "bad")
                throw std::invalid_argument("refused element");
        }
    };
    const std::string doc = "<a><bad/><c/></a>";
    Refusing v;
    EXPECT_THROW(readXML(doc.data(), static_cast<int>(doc.size()), v), std::invalid_argument);
    // There is no "end bad" although the element is empty: once an exception is pending, the
    // driver drops further callbacks. It rethrows the stored exception after expat has returned,
    // so the original type arrives.
    EXPECT_EQ(v.events, (Strings{"startXML", "start a", "start bad"}));
    std::istringstream stream(doc);
    Refusing s;
    EXPECT_THROW(readXML(stream, s), std::invalid_argument);
    EXPECT_EQ(s.events.back(), "start bad");
}

TEST(XmlAttributes, LookupAndOwnedCopies)
{
    class Keeper : public XMLVisitor
    {
    public:
        XMLAttributesDefault kept;
        void startElement(const char*, const XMLAttributes& atts) override
        {
            EXPECT_EQ(atts.getValue("missing"), nullptr);
            EXPECT_EQ(atts.getValue("Name"), nullptr);  // case-sensitive
            EXPECT_STREQ(atts.getValue("name"), "n");
            EXPECT_EQ(atts.findAttribute("z"), 2);
            EXPECT_TRUE(atts.hasAttribute("empty"));
            // The attributes passed in are a view of expat's array, which is valid only during the
            // callback. The copy is what the rest of the test reads once the parse is over.
            kept = XMLAttributesDefault(atts);
        }
    };
    const std::string doc = "<e name=\"n\" empty=\"\" z=\"last\"/>";
    Keeper v;
    readXML(doc.data(), static_cast<int>(doc.size()), v);
    XMLAttributesDefault& atts = v.kept;
    ASSERT_EQ(atts.size(), 3);
    EXPECT_STREQ(atts.getValue("empty"), "");
    atts.setValue("empty", "full");  // replaced in place
    atts.setValue("new", "appended");
    ASSERT_EQ(atts.size(), 4);
    EXPECT_STREQ(atts.getName(1), "empty");
    EXPECT_STREQ(atts.getValue(1), "full");
    EXPECT_STREQ(atts.getName(3), "new");
    atts.addAttribute("name", "second");  // no test for an existing name
    // The search returns the first match, so the appended duplicate at index 4 is reached by index
    // and not by name.
    EXPECT_EQ(atts.findAttribute("name"), 0);
    EXPECT_EQ(atts.size(), 5);
}

}  // namespace
