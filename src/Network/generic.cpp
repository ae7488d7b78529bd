/*
 * Exchanges property values with the outside as text or binary records whose layout comes from an
 * XML file under Protocol/. The constructor picks the file and direction from the channel's
 * fields, load_configuration() reads the file, and read_section() turns its "chunk" elements into
 * the list that drives building or parsing. process() then builds a record into _buf and writes
 * it, and afterwards reads incoming records into the same buffer, where each parsed value passes
 * through an apply function into its property. Because _buf and _length serve both directions, the
 * write has to finish before reading starts.
 */
#include "src/Network/generic.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/main_loop.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/misc/printf_format.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/props/props_io.hpp"

#include <bit>
#include <charconv>
#include <cfloat>
#include <climits>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace su = keelson::strutils;

namespace {

constexpr int kChunkText = 255; // a chunk's text is cut to 254 characters

// Any text not listed here, including an empty or missing type, makes the chunk an Int.
AVGeneric::ChunkType typeOf(const std::string& text)
{
    using T = AVGeneric::ChunkType;
    if (text == "bool" || text == "boolean")
        return T::Bool;
    if (text == "float")
        return T::Float;
    if (text == "double")
        return T::Double;
    if (text == "string")
        return T::String;
    if (text == "fixed")
        return T::Fixed;
    if (text == "byte")
        return T::Byte;
    if (text == "word")
        return T::Word;
    return T::Int;
}

// Used to add up a record's length and to step through an incoming one, so it must agree with what
// buildBinary() writes. A double, a word and a bool make 8 + 2 + 1 = 11 bytes.
int binaryBytes(AVGeneric::ChunkType t)
{
    using T = AVGeneric::ChunkType;
    switch (t) {
    case T::Bool:
    case T::Byte:
        return 1;
    case T::Word:
        return 2;
    case T::Double:
        return 8;
    case T::String:
        return 0; // 4 + the text, known only when written
    default:
        return 4;
    }
}

// Names the kind of argument that buildText() passes to snprintf for the type, and has to change
// together with the switch there. A float is passed as a double, as C does with variable
// arguments.
su::PrintfArgument argumentOf(AVGeneric::ChunkType t)
{
    using T = AVGeneric::ChunkType;
    switch (t) {
    case T::Float:
    case T::Double:
    case T::Fixed:
        return su::PrintfArgument::Double;
    case T::String:
        return su::PrintfArgument::String;
    default:
        return su::PrintfArgument::Int;
    }
}

// Translates the separator names a configuration may use; any other text is itself the separator.
std::string separatorOf(const std::string& text)
{
    if (text == "newline")
        return "\n";
    if (text == "tab")
        return "\t";
    if (text == "space")
        return " ";
    if (text == "formfeed")
        return "\f";
    if (text == "carriagereturn")
        return "\r";
    if (text == "verticaltab")
        return "\v";
    return text;
}

// A double to a 32-bit integer by truncation, saturating outside the range (NaN gives 0)
// where a plain conversion would be undefined.
int32_t toInt32(double x)
{
    if (std::isnan(x))
        return 0;
    if (x >= 2147483647.0)
        return INT32_MAX;
    if (x <= -2147483648.0)
        return INT32_MIN;
    return int32_t(x);
}

bool hostIsBigEndian() { return std::endian::native == std::endian::big; }

// Appends an unsigned value of `bytes` bytes in the chosen order.
void putBytes(uint8_t* at, uint64_t v, int bytes, bool network)
{
    // On a big-endian host both orders are the same. 0x1234 in two bytes is stored as 12 34 in
    // network order and as 34 12 in the host order of a little-endian machine.
    const bool bigEndian = network || hostIsBigEndian();
    for (int i = 0; i < bytes; ++i) {
        const int shift = bigEndian ? 8 * (bytes - 1 - i) : 8 * i;
        at[i] = uint8_t(v >> shift);
    }
}

// The reverse of putBytes(). The result is unsigned, so a caller that wants a signed value casts
// to the type of the field's width first.
uint64_t getBytes(const uint8_t* at, int bytes, bool network)
{
    const bool bigEndian = network || hostIsBigEndian();
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) {
        const int shift = bigEndian ? 8 * (bytes - 1 - i) : 8 * i;
        // Widened before the shift, which reaches 56 for an eight-byte value and would overflow an
        // int.
        v |= uint64_t(at[i]) << shift;
    }
    return v;
}

// Wraps x into [min, max) (min itself unless min < x < max).
double wrapInto(double x, double min, double max)
{
    // An empty or reversed range would divide by zero or by a negative width below.
    if (max - min < DBL_MIN)
        return min;
    // Takes away whole turns of the range: with 0 to 360, 370 loses one and gives 10, and -10 has
    // a floor of -1 and gives 350.
    x = x - std::floor((x - min) / (max - min)) * (max - min);
    // Rounding can leave x exactly at max, which is outside the range and becomes min. NaN fails
    // the comparison and becomes min too.
    return (min < x && x < max) ? x : min;
}


// Works out whether `c.format` is one plain conversion between texts (see PlainFormat)
// that fits the chunk's type, and splits it.
void findPlainFormat(AVGeneric::Chunk& c)
{
    using Plain = AVGeneric::PlainFormat;
    // Each early return below leaves the chunk at None, which makes buildText() use snprintf.
    // "alt=%.2f ft" on a double is plain, with the text "alt=" before, precision 2 and " ft"
    // after; "%5.1f" is not, since a width is not handled here.
    c.plain = Plain::None;
    const std::string& f = c.format;
    const size_t percent = f.find('%');
    if (percent == std::string::npos)
        return;
    size_t at = percent + 1;
    // printf's own default when no precision is given; a lone dot, as in "%.f", means 0.
    int precision = 6;
    if (at < f.size() && f[at] == '.') {
        ++at;
        precision = 0;
        size_t digits = 0;
        while (at < f.size() && f[at] >= '0' && f[at] <= '9' && digits < 3) {
            precision = precision * 10 + (f[at++] - '0');
            ++digits;
        }
        if (at < f.size() && f[at] >= '0' && f[at] <= '9')
            return; // a precision of four digits or more is printf's to write
    }
    const bool hasPrecision = at > percent + 1;
    // An "l" makes no difference before "f" in printf, so "%lf" counts as plain. The integer test
    // below refuses it, as it refuses a precision, which would ask for leading zeros.
    if (at < f.size() && f[at] == 'l')
        ++at;
    if (at >= f.size())
        return;
    const char conversion = f[at];
    const std::string rest = f.substr(at + 1);
    // The text around the conversion is later copied as it stands, so a second percent sign, even
    // the escape "%%", has to be left to printf.
    if (rest.find('%') != std::string::npos)
        return;
    const bool integral = c.type == AVGeneric::ChunkType::Bool || c.type == AVGeneric::ChunkType::Int ||
                          c.type == AVGeneric::ChunkType::Byte || c.type == AVGeneric::ChunkType::Word;
    const bool fractional = c.type == AVGeneric::ChunkType::Float || c.type == AVGeneric::ChunkType::Fixed ||
                            c.type == AVGeneric::ChunkType::Double;
    if ((conversion == 'd' || conversion == 'i') && integral && !hasPrecision && f[at - 1] != 'l')
        c.plain = Plain::Integer;
    else if (conversion == 'f' && fractional)
        c.plain = Plain::Fixed;
    else
        return;
    c.precision = precision;
    c.before = f.substr(0, percent);
    c.after = rest;
}

// The text of a plain conversion as printf writes it, into `out` of kChunkText characters
// (zero included); its length, cut like printf's at the last one. Values std::to_chars
// could not write in the room left are given to snprintf.
int plainText(const AVGeneric::Chunk& c, char* out, double value, int integer)
{
    // Keeps the last character free for the zero.
    char* const last = out + kChunkText - 1;
    char* p = out;
    // A long leading text may fill the whole piece; to_chars then finds no room and snprintf does
    // the cutting.
    const size_t before = std::min(c.before.size(), size_t(kChunkText - 1));
    std::memcpy(p, c.before.data(), before);
    p += before;
    std::to_chars_result r{};
    if (c.plain == AVGeneric::PlainFormat::Integer)
        r = std::to_chars(p, last, integer);
    else if (std::fabs(value) < 1e300) // false for NaN and the infinities
        r = std::to_chars(p, last, value, std::chars_format::fixed, c.precision);
    else
        r.ec = std::errc::value_too_large;
    if (r.ec != std::errc()) {
        // Starts again at the beginning of the buffer with the full format, writing over the
        // leading text already copied.
        const int n = c.plain == AVGeneric::PlainFormat::Integer
                          ? std::snprintf(out, kChunkText, c.format.c_str(), integer)
                          : std::snprintf(out, kChunkText, c.format.c_str(), value);
        return std::clamp(n, 0, kChunkText - 1);
    }
    p = r.ptr;
    // Only as much of the trailing text as still fits: "%.1f kt" with 12.34 gives "12.3 kt" and
    // the length 7.
    const size_t after = std::min(c.after.size(), size_t(last - p));
    std::memcpy(p, c.after.data(), after);
    p += after;
    *p = 0;
    return int(p - out);
}

// The number at `from` (the text ends at `end`, with a zero there) as strtod reads it, and
// where it stops. Plain decimal text, the usual case, goes through std::from_chars, which
// rounds the same and is several times faster; whatever else strtod takes (leading blanks
// or "+", hexadecimal, infinities and NaN by name, values out of range) is left to strtod.
double readDouble(char* from, char* end, char** after)
{
    const char c = from < end ? *from : 0;
    if ((c >= '0' && c <= '9') || c == '-' || c == '.') {
        double v;
        const std::from_chars_result r = std::from_chars(from, end, v);
        // A stop at "x" means hexadecimal: from_chars reads just the 0 of "0x10", whereas strtod
        // reads 16, so such text falls through.
        if (r.ec == std::errc() && (r.ptr == end || (*r.ptr != 'x' && *r.ptr != 'X'))) {
            *after = const_cast<char*>(r.ptr);
            return v;
        }
    }
    return std::strtod(from, after);
}

// The same for a base-10 integer as strtol reads it.
long readLong(char* from, char* end, char** after)
{
    const char c = from < end ? *from : 0;
    if ((c >= '0' && c <= '9') || c == '-') {
        long v;
        const std::from_chars_result r = std::from_chars(from, end, v);
        // A number too large for long fails here and goes to strtol, which returns the nearest end
        // of the range.
        if (r.ec == std::errc()) {
            *after = const_cast<char*>(r.ptr);
            return v;
        }
    }
    return std::strtol(from, after, 10);
}

} // namespace

// The name becomes part of a path under Protocol/, so whatever could lead out of that directory is
// refused: separators, ".." and a drive colon. A single dot, as in "my.proto", is accepted.
bool AVGeneric::isPlainProtocolName(const std::string& name)
{
    return !name.empty() && name.find('/') == std::string::npos && name.find('\\') == std::string::npos &&
           name.find("..") == std::string::npos && name.find(':') == std::string::npos;
}

AVGeneric::AVGeneric(const std::vector<std::string>& fields)
{
    const std::string medium = fields.size() > 1 ? fields[1] : std::string();
    // The place of the protocol name depends on how many fields the medium takes before it. The
    // size test that follows also guarantees that fields[2], the direction, exists.
    const size_t at = medium == "socket" ? 7 : medium == "file" ? 5 : 6;
    if (fields.size() <= at || fields[at].empty()) {
        KS_LOG(KS_NETWORK, KS_ALERT, "Not enough tokens passed for generic '" << medium << "' protocol. ");
        return;
    }
    if (!isPlainProtocolName(fields[at])) {
        KS_LOG(KS_NETWORK, KS_ALERT, "generic protocol: the protocol name '" << fields[at]
                                                                              << "' must be a plain file name under Protocol/");
        return;
    }
    // Kept as a member because reinit() reads the same file again.
    _fileName = fields[at] + ".xml";
    _directionText = fields[2];
    if (_directionText != "in" && _directionText != "out" && _directionText != "bi") {
        KS_LOG(KS_NETWORK, KS_ALERT, "Unsuported protocol direction: " << _directionText);
        return;
    }
    load_configuration();
}

AVGeneric::~AVGeneric() = default;

void AVGeneric::load_configuration()
{
    // Without the global state there is no place to search, and the null path is reported like a
    // missing file.
    const KSPath path = theGlobalState ? theGlobalState->findDataPath("Protocol/" + _fileName) : KSPath();
    if (path.isNull() || !path.exists()) {
        KS_LOG(KS_NETWORK, KS_WARN, "Couldn't find protocol file for '" << _fileName << "'");
        return;
    }
    KS_LOG(KS_NETWORK, KS_INFO, "Reading communication protocol from " << path.utf8Str());
    KSPropertyNode_ptr root(new KSPropertyNode);
    try {
        readProperties(path, root.get());
    } catch (const ks_exception& e) {
        KS_LOG(KS_NETWORK, KS_ALERT, "Unable to load the protocol configuration file: " << e.getFormattedMessage());
        return;
    }
    if (_directionText == "out") {
        if (const KSPropertyNode* section = root->getNode("generic/output")) {
            // read_section() appends, so without this a reinit() would add the same chunks a
            // second time.
            _outputChunks.clear();
            if (read_section(section, _outputChunks))
                _configured = true;
        } else {
            // A file without this section is still accepted.
            _configured = true;
        }
    } else if (_directionText == "in") {
        if (const KSPropertyNode* section = root->getNode("generic/input")) {
            _inputChunks.clear();
            if (read_section(section, _inputChunks)) {
                // parse_text() cuts this separator off the end of lines that arrive with their
                // newline, so it has to end in one as well: ";" becomes ";" and a newline.
                if (!_binaryMode && (_lineSepString.empty() || _lineSepString.back() != '\n')) {
                    KS_LOG(KS_IO, KS_WARN, "Warning: Appending newline to line separator in generic input.");
                    _lineSepString += '\n';
                }
                _configured = true;
            }
        } else {
            _configured = true;
        }
    } else {
        _configured = true;
    }
}

// Reads the record settings and then appends a Chunk for each "chunk" element. False refuses the
// configuration, and the list may by then hold the chunks read so far.
bool AVGeneric::read_section(const KSPropertyNode* section, std::vector<Chunk>& list)
{
    _binaryMode = section->getBoolValue("binary_mode", false);
    if (_binaryMode) {
        // Set again on each read, so that a footer, length or byte order removed from the file
        // does not live on after reinit().
        _binaryFooterType = Footer::None;
        _binaryRecordLength = -1;
        _byteOrder = ByteOrder::Network;
        if (section->hasValue("binary_footer")) {
            const std::string footer = section->getStringValue("binary_footer", "");
            if (footer == "length") {
                _binaryFooterType = Footer::Length;
            } else if (footer.compare(0, 5, "magic") == 0) {
                _binaryFooterType = Footer::Magic;
                // The number starts after "magic" and one separating character, and base 0 accepts
                // hexadecimal: "magic,0x1234" gives 4660. A bare "magic" gives 0.
                _binaryFooterValue = footer.size() > 6 ? int32_t(std::strtol(footer.c_str() + 6, nullptr, 0)) : 0;
            } else if (footer != "none") {
                KS_LOG(KS_IO, KS_ALERT, "generic protocol: Unknown generic binary protocol footer '" << footer << "', using no footer.");
            }
        }
        if (section->hasValue("record_length"))
            _binaryRecordLength = int32_t(section->getDoubleValue("record_length", -1));
        // A missing byte_order means network order, but an unknown text falls back to host order.
        if (section->hasValue("byte_order")) {
            const std::string order = section->getStringValue("byte_order", "");
            if (order == "network") {
                _byteOrder = ByteOrder::Network;
            } else if (order == "host") {
                _byteOrder = ByteOrder::Host;
            } else {
                KS_LOG(KS_IO, KS_ALERT, "generic protocol: Undefined generic binary protocolbyte order, using HOST byte order.");
                _byteOrder = ByteOrder::Host;
            }
        }
        if (section->hasValue("wrapper")) {
            const std::string wrapper = section->getStringValue("wrapper", "");
            if (wrapper == "kiss")
                _wrapper = std::make_unique<AVKissWrapper>();
            else if (wrapper == "stxetx")
                _wrapper = std::make_unique<AVSTXETXWrapper>();
            else
                KS_LOG(KS_IO, KS_ALERT, "generic protocol: Undefined binary protocol wrapper '" << wrapper << "' ignored");
        }
    } else {
        _preamble = su::unescape(section->getStringValue("preamble", ""));
        _postamble = su::unescape(section->getStringValue("postamble", ""));
        _varSeparator = su::unescape(section->getStringValue("var_separator", ""));
        _lineSeparator = su::unescape(section->getStringValue("line_separator", ""));
        // The unescaped text is kept beside the translated one; the check at the end of this
        // method looks at the former.
        _varSepString = separatorOf(_varSeparator);
        _lineSepString = separatorOf(_lineSeparator);
    }

    int total = 0;
    const PropertyList chunks = section->getChildren("chunk");
    for (size_t i = 0; i < chunks.size(); ++i) {
        const KSPropertyNode* c = chunks[i].get();
        Chunk chunk;
        chunk.format = su::unescape(c->getStringValue("format", "%d"));
        chunk.type = typeOf(c->getStringValue("type", ""));
        chunk.offset = c->getDoubleValue("offset", 0.0);
        chunk.factor = c->getDoubleValue("factor", 1.0);
        // With both limits left at 0, max > min is false and the apply functions do not limit the
        // value.
        chunk.min = c->getDoubleValue("min", 0.0);
        chunk.max = c->getDoubleValue("max", 0.0);
        chunk.wrap = c->getBoolValue("wrap", false);
        chunk.relative = c->getBoolValue("relative", false);
        const std::string nodePath = c->getStringValue("node", "/null");
        // Formats make the text of output records only; input sections use none.
        const bool formatted = !_binaryMode && &list == &_outputChunks;
        // buildText() hands the format to snprintf with exactly one argument, so a conversion of
        // another kind would be undefined behaviour. This check must come before the chunk is
        // accepted; an empty format passes and writes no text.
        if (formatted && !chunk.format.empty() && su::sanitizePrintfFormat(chunk.format, {argumentOf(chunk.type)}).empty()) {
            KS_LOG(KS_IO, KS_ALERT, "generic protocol: chunk " << i << " (" << c->getStringValue("name", nodePath.c_str())
                                                               << ") has the format '" << chunk.format
                                                               << "', which does not fit its type; configuration refused");
            return false;
        }
        if (const KSPropertyNode* constant = c->getChild("const")) {
            // A constant gets a private node outside the property tree, so building needs no
            // special case for it. On input, a value parsed for such a chunk ends in that node and
            // changes no shared property.
            chunk.node = KSPropertyNode_ptr(new KSPropertyNode);
            chunk.node->setStringValue(constant->getStringValue());
        } else {
            chunk.node = avGetNode(nodePath, true);
        }
        if (formatted)
            findPlainFormat(chunk);
        // Strings add 0 here, so with them the sum is a lower bound, and buildBinary() checks the
        // room again as it writes.
        total += binaryBytes(chunk.type);
        list.push_back(std::move(chunk));
    }

    if (_binaryMode) {
        // Comes before the length is settled, so that raising record_length to the total can never
        // exceed the buffer.
        if (total > kBufferSize) {
            KS_LOG(KS_IO, KS_ALERT, "generic protocol: a binary record of " << total << " bytes does not fit the " << kBufferSize
                                                                             << "-byte buffer; configuration refused");
            return false;
        }
        // For chunks of 11 bytes, no record_length gives 11, a length of 8 is raised to 11, and 64
        // is kept, which leaves room for bytes that no chunk reads.
        if (_binaryRecordLength == -1) {
            _binaryRecordLength = total;
        } else if (_binaryRecordLength < total) {
            KS_LOG(KS_IO, KS_ALERT, "generic protocol: Requested binary record length shorter than  requested record representation.");
            _binaryRecordLength = total;
        } else if (_binaryRecordLength > kBufferSize) {
            KS_LOG(KS_IO, KS_ALERT, "generic protocol: record_length " << _binaryRecordLength << " is larger than the " << kBufferSize
                                                                       << "-byte buffer; using " << kBufferSize);
            _binaryRecordLength = kBufferSize;
        }
        return true;
    }
    // One chunk needs no separator, but between two the fields could not be told apart.
    if (list.size() >= 2 && _varSeparator.empty()) {
        KS_LOG(KS_IO, KS_ALERT,
               "generic protocol: Invalid configuration. 'var_separator' must not be empty for protocols which have more than one chunk per line.");
        return false;
    }
    return true;
}

void AVGeneric::reinit() { load_configuration(); }

bool AVGeneric::writesOutput() const { return direction() == AVProtocolDirection::out || direction() == AVProtocolDirection::bi; }

bool AVGeneric::readsInput() const { return direction() == AVProtocolDirection::in || direction() == AVProtocolDirection::bi; }

bool AVGeneric::open()
{
    if (!AVProtocol::open())
        return false;
    // Written once per opening, before the first record; a short write counts as failure.
    if (writesOutput() && !_preamble.empty() &&
        channel()->writestring(_preamble.c_str()) != int(_preamble.size())) {
        KS_LOG(KS_IO, KS_WARN, "Error writing preamble.");
        return false;
    }
    return true;
}

bool AVGeneric::close()
{
    if (!channel())
        return false;
    // Has to be written while the channel is still open; it closes the stream that the preamble
    // began.
    if (writesOutput() && !_postamble.empty() && channel()->writestring(_postamble.c_str()) != int(_postamble.size())) {
        KS_LOG(KS_IO, KS_ALERT, "Error writing postamble.");
        return false;
    }
    set_enabled(false);
    return channel()->close();
}

bool AVGeneric::build_message() { return _binaryMode ? buildBinary() : buildText(); }

// Formats each chunk into a small piece and appends it to _buf. _length is set to the record's
// size only once everything fits, and to 0 on failure.
bool AVGeneric::buildText()
{
    // Formats were checked against their chunk's type when the configuration loaded.
    int pos = 0;
    char piece[kChunkText];
    auto put = [this, &pos](const char* bytes, size_t n) {
        // A piece that does not fit is refused whole, since a cut record could still look valid to
        // the receiver.
        if (n > size_t(kBufferSize - pos)) {
            KS_LOG(KS_IO, KS_ALERT, "generic protocol: the text record does not fit the " << kBufferSize << "-byte buffer; not sent");
            return false;
        }
        std::memcpy(_buf.data() + pos, bytes, n);
        pos += int(n);
        return true;
    };
    for (size_t i = 0; i < _outputChunks.size(); ++i) {
        const Chunk& c = _outputChunks[i];
        const char* format = c.format.c_str();
        int n = 0;
        switch (c.type) {
        case ChunkType::Bool:
            n = c.plain != PlainFormat::None ? plainText(c, piece, 0, c.node->getBoolValue() ? 1 : 0)
                                             : std::snprintf(piece, sizeof(piece), format, c.node->getBoolValue() ? 1 : 0);
            break;
        case ChunkType::Float:
        case ChunkType::Fixed: {
            // Rounded to single precision after scaling, so the digits are those of a float: 0.1
            // printed with "%.10f" gives 0.1000000015.
            const double v = double(float(c.node->getFloatValue() * c.factor + c.offset));
            n = c.plain != PlainFormat::None ? plainText(c, piece, v, 0) : std::snprintf(piece, sizeof(piece), format, v);
            break;
        }
        case ChunkType::Double: {
            const double v = c.node->getDoubleValue() * c.factor + c.offset;
            n = c.plain != PlainFormat::None ? plainText(c, piece, v, 0) : std::snprintf(piece, sizeof(piece), format, v);
            break;
        }
        case ChunkType::String:
            n = std::snprintf(piece, sizeof(piece), format, c.node->getStringValue());
            break;
        default: {
            int v = toInt32(double(c.node->getFloatValue()) * c.factor + c.offset);
            // Keeps the low bits and reads them as signed: 200 as a byte is written as -56, and
            // 40000 as a word as -25536.
            if (c.type == ChunkType::Byte)
                v = int(int8_t(uint8_t(v)));
            else if (c.type == ChunkType::Word)
                v = int(int16_t(uint16_t(v)));
            n = c.plain != PlainFormat::None ? plainText(c, piece, 0, v) : std::snprintf(piece, sizeof(piece), format, v);
        }
        }
        // snprintf returns the length it wanted, which may exceed the piece, or a negative value
        // on error.
        n = std::clamp(n, 0, kChunkText - 1); // the text is cut to 254 characters
        // The separator goes before every chunk but the first, so none trails the last one.
        if ((i > 0 && !put(_varSepString.data(), _varSepString.size())) || !put(piece, size_t(n))) {
            _length = 0;
            return false;
        }
    }
    if (!put(_lineSepString.data(), _lineSepString.size())) {
        _length = 0;
        return false;
    }
    _length = pos;
    return true;
}

// Writes the chunks one behind the other with no padding, using _length as the write position,
// then adds the footer and the framing. Each case asks room() before it touches the buffer.
bool AVGeneric::buildBinary()
{
    const bool network = _byteOrder == ByteOrder::Network;
    _length = 0;
    auto room = [this](int bytes) {
        if (_length + bytes <= kBufferSize)
            return true;
        KS_LOG(KS_IO, KS_ALERT, "generic protocol: the binary record does not fit the " << kBufferSize << "-byte buffer; not sent");
        // Resetting the length drops the part already written along with the record.
        _length = 0;
        return false;
    };
    for (const Chunk& c : _outputChunks) {
        uint8_t* at = _buf.data() + _length;
        // Shared by the float, fixed and integer cases. Double computes its own value below,
        // because this one has passed through a float and lost digits.
        const double scaled = double(c.node->getFloatValue()) * c.factor + c.offset;
        switch (c.type) {
        case ChunkType::Bool:
            if (!room(1))
                return false;
            at[0] = c.node->getBoolValue() ? 1 : 0;
            _length += 1;
            break;
        case ChunkType::Float:
            if (!room(4))
                return false;
            putBytes(at, std::bit_cast<uint32_t>(float(scaled)), 4, network);
            _length += 4;
            break;
        case ChunkType::Double:
            if (!room(8))
                return false;
            putBytes(at, std::bit_cast<uint64_t>(c.node->getDoubleValue() * c.factor + c.offset), 8, network);
            _length += 8;
            break;
        case ChunkType::String: {
            const std::string text = c.node->getStringValue();
            // The size is capped before the cast so that a huge string cannot overflow an int;
            // capped at the buffer size, the extra 4 bytes already make it fail.
            if (!room(4 + int(std::min<size_t>(text.size(), kBufferSize))))
                return false;
            if (network)
                KS_LOG(KS_IO, KS_ALERT, "Generic protocol: AV_STRING will be written in host byte order.");
            // A string goes out as a four-byte length and its characters without a closing zero,
            // so "AB" takes 6 bytes.
            putBytes(at, uint32_t(text.size()), 4, network);
            std::memcpy(at + 4, text.data(), text.size());
            _length += 4 + int(text.size());
            break;
        }
        case ChunkType::Fixed:
            if (!room(4))
                return false;
            // Fixed point with 16 bits of fraction: 1.5 becomes 98304, or 0x00018000. Values
            // outside about -32768 to 32768 saturate in toInt32().
            putBytes(at, uint32_t(toInt32(double(float(scaled)) * 65536.0)), 4, network);
            _length += 4;
            break;
        case ChunkType::Byte:
            if (!room(1))
                return false;
            // Keeps the low eight bits: -1 is stored as 255 and 300 as 44.
            at[0] = uint8_t(toInt32(scaled));
            _length += 1;
            break;
        case ChunkType::Word:
            if (!room(2))
                return false;
            putBytes(at, uint16_t(toInt32(scaled)), 2, network);
            _length += 2;
            break;
        case ChunkType::Int:
            if (!room(4))
                return false;
            putBytes(at, uint32_t(toInt32(scaled)), 4, network);
            _length += 4;
            break;
        }
    }
    if (_binaryFooterType != Footer::None) {
        if (!room(4))
            return false;
        // The length footer counts the bytes before it and not itself: 11 bytes of chunks give the
        // value 11 and a record of 15 bytes.
        const int32_t footer = _binaryFooterType == Footer::Length ? _length : _binaryFooterValue;
        putBytes(_buf.data() + _length, uint32_t(footer), 4, network);
        _length += 4;
    }
    // Framing comes last so that it encloses the footer too. It works in place and returns the new
    // length, or a negative value when the result does not fit.
    if (_wrapper) {
        const int framed = _wrapper->encode(_length, _buf.data(), kBufferSize);
        if (framed < 0) {
            KS_LOG(KS_IO, KS_ALERT, "generic protocol: the framed record does not fit the " << kBufferSize << "-byte buffer; not sent");
            _length = 0;
            return false;
        }
        _length = framed;
    }
    return true;
}

// One update: builds and writes a record if the direction sends, then reads if it receives. False
// means that no channel exists, or that building, writing or reading a line from a file failed.
bool AVGeneric::process()
{
    KSIOChannel* ch = channel();
    if (!ch)
        return false;
    if (writesOutput()) {
        if (!build_message())
            return false;
        if (ch->write(reinterpret_cast<const char*>(_buf.data()), _length) != _length) {
            KS_LOG(KS_IO, KS_WARN, "Error writing data.");
            if (_exitOnWriteFailure)
                avRequestExit(1);
            return false;
        }
    }
    if (!readsInput())
        return true;
    // The record just written is no longer needed, so its buffer takes the input.
    char* into = reinterpret_cast<char*>(_buf.data());
    // A file gives one record per update, so a recording plays back at the update rate; the other
    // channels are emptied below, so that waiting records do not pile up.
    if (ch->get_type() == KSIOChannel::ksFileType) {
        if (_binaryMode) {
            _length = ch->read(into, _binaryRecordLength);
            if (_length != _binaryRecordLength) {
                // A short record, as at the end of a file, is logged and skipped without failing
                // the update.
                KS_LOG(KS_IO, KS_ALERT, "Generic protocol: Received binary record of unexpected size, expected: "
                                            << _binaryRecordLength << " but received: " << _length);
                return true;
            }
            parse_binary(_length);
        } else {
            _length = ch->readline(into, kBufferSize);
            if (_length <= 0) {
                KS_LOG(KS_IO, KS_ALERT, "Error reading data.");
                return false;
            }
            parse_text(_length);
        }
        return true;
    }
    if (_binaryMode) {
        // The test for a positive length is needed: with a record length of 0, an empty read would
        // match it forever.
        while ((_length = ch->read(into, _binaryRecordLength)) == _binaryRecordLength && _binaryRecordLength > 0)
            parse_binary(_length);
        if (_length > 0)
            KS_LOG(KS_IO, KS_ALERT, "Generic protocol: Received binary record of unexpected size, expected: "
                                        << _binaryRecordLength << " but received: " << _length);
    } else {
        // Ends when no line is waiting; with several lines in one update, the last one decides the
        // property values.
        while ((_length = ch->readline(into, kBufferSize)) > 0)
            parse_text(_length);
    }
    return true;
}

bool AVGeneric::parse_text(int n)
{
    // The record is split in place: each field is ended with a zero where its separator
    // began, so the conversions read exactly the field, as from a copy of it.
    char* text = reinterpret_cast<char*>(_buf.data());
    // A channel reports the whole line's length even when it had to cut the copy.
    size_t len = ::strnlen(text, size_t(std::clamp(n, 0, kBufferSize)));
    // Only a separator at the very end is removed. A line without it is still parsed, after a
    // warning.
    const size_t l = _lineSepString.size();
    if (len >= l && std::memcmp(text + len - l, _lineSepString.data(), l) == 0)
        len -= l;
    else
        KS_LOG(KS_IO, KS_WARN, "Input line does not end with expected line separator.");
    text[len] = 0;

    const size_t sepLength = _varSepString.size();
    const char* sep = _varSepString.data();
    // A separator that no number can contain lets a number be read straight from the line:
    // the conversion stops at the separator, and the search for it starts where the number
    // ended.
    const unsigned char first = sepLength ? static_cast<unsigned char>(sep[0]) : 0;
    // With "," the number in "12,5" stops at the comma. A letter, digit, sign or dot could be
    // taken as part of the number, and a blank would be skipped as leading space, so that an empty
    // field before a tab would swallow the next field's value.
    const bool numbersStopAtSeparator =
        sepLength > 0 && !std::isalnum(first) && !std::isspace(first) && first != '+' && first != '-' && first != '.';
    char* pos = text;
    char* const end = text + len;
    // The next separator at or after `from`, or null.
    auto findSeparator = [&](char* from) -> char* {
        // The usual case, tried before the search: the number ended right at the separator. After
        // "12abc,5" the search runs on from the "a" instead.
        if (from < end && *from == sep[0] && size_t(end - from) >= sepLength &&
            std::memcmp(from + 1, sep + 1, sepLength - 1) == 0)
            return from; // where a number read straight from the line stopped
        while (from < end) {
            // Jumps to the next first character of the separator and then compares the rest, so
            // longer separators work too.
            from = static_cast<char*>(std::memchr(from, sep[0], size_t(end - from)));
            if (!from || size_t(end - from) < sepLength)
                return nullptr;
            if (std::memcmp(from + 1, sep + 1, sepLength - 1) == 0)
                return from;
            ++from;
        }
        return nullptr;
    };
    // Turns false once a field had no separator after it. A line with too few fields leaves the
    // properties of the remaining chunks as they were, and surplus fields are ignored.
    bool remains = true;
    for (const Chunk& c : _inputChunks) {
        if (!remains)
            break;
        char* field = pos;
        const bool numeric = c.type != ChunkType::String;
        double number = 0;
        char* scanFrom = pos;
        if (numeric && numbersStopAtSeparator) {
            char* after = nullptr;
            number = c.type == ChunkType::Int || c.type == ChunkType::Byte || c.type == ChunkType::Word
                         ? double(int(readLong(field, end, &after)))
                         : readDouble(field, end, &after);
            scanFrom = after;
        }
        // The search begins where the number ended, or at the field's start for strings. An empty
        // field still counts: in "1,,3" the second chunk receives 0.
        char* at = sepLength ? findSeparator(scanFrom) : nullptr;
        if (at) {
            *at = 0;
            pos = at + sepLength;
        } else {
            remains = false;
        }
        // Here the separator has already been replaced by a zero, which keeps the conversion
        // inside its field.
        if (numeric && !numbersStopAtSeparator)
            number = c.type == ChunkType::Int || c.type == ChunkType::Byte || c.type == ChunkType::Word
                         ? double(std::atoi(field))
                         : std::strtod(field, nullptr);
        switch (c.type) {
        case ChunkType::Bool:
            // Booleans are read as numbers: "1" and "0.5" are true, while a word has no leading
            // number and gives false.
            apply_bool(c, number != 0.0 || std::isnan(number));
            break;
        case ChunkType::Int:
        case ChunkType::Byte:
        case ChunkType::Word:
            apply_int(c, int(number));
            break;
        case ChunkType::Float:
        case ChunkType::Fixed:
            apply_float(c, float(number));
            break;
        case ChunkType::Double:
            apply_double(c, number);
            break;
        case ChunkType::String:
            c.node->setStringValue(field);
            break;
        }
    }
    return true;
}

// Steps through the record in chunk order with the sizes from binaryBytes(). Bytes after the last
// chunk, such as those of a longer record_length, are not looked at.
bool AVGeneric::parse_binary(int n)
{
    const bool network = _byteOrder == ByteOrder::Network;
    int pos = 0;
    for (const Chunk& c : _inputChunks) {
        if (pos >= n)
            break;
        const uint8_t* at = _buf.data() + pos;
        const int need = binaryBytes(c.type);
        // A chunk that would reach past the received bytes ends the parse; those before it have
        // already been applied.
        if (c.type != ChunkType::String && pos + need > n)
            break;
        switch (c.type) {
        case ChunkType::Bool:
            apply_bool(c, at[0] != 0);
            break;
        case ChunkType::Int:
            apply_int(c, int32_t(uint32_t(getBytes(at, 4, network))));
            break;
        case ChunkType::Float:
            apply_float(c, std::bit_cast<float>(uint32_t(getBytes(at, 4, network))));
            break;
        case ChunkType::Double:
            apply_double(c, std::bit_cast<double>(getBytes(at, 8, network)));
            break;
        case ChunkType::Fixed:
            // Undoes the scaling of the fixed-point format: 98304 / 65536 gives 1.5.
            apply_float(c, float(int32_t(uint32_t(getBytes(at, 4, network)))) / 65536.0f);
            break;
        case ChunkType::Byte:
            apply_int(c, int(int8_t(at[0])));
            break;
        case ChunkType::Word: {
            const uint16_t w = uint16_t(getBytes(at, 2, network));
            // The bytes FF FF give 65535 in network order and -1 in host order.
            apply_int(c, network ? int(w) : int(int16_t(w)));
            break;
        }
        case ChunkType::String:
            KS_LOG(KS_IO, KS_ALERT, "Generic protocol: Ignoring unsupported binary input chunk type.");
            break;
        }
        pos += need;
    }
    return true;
}

void AVGeneric::apply_bool(const Chunk& c, bool v)
{
    // A relative boolean acts as a toggle: true flips the property and false leaves it alone.
    // Factor, offset and limits play no part.
    if (!c.relative)
        c.node->setBoolValue(v);
    else if (v)
        c.node->setBoolValue(!c.node->getBoolValue());
}

void AVGeneric::apply_double(const Chunk& c, double v)
{
    // With factor 0.5 and offset 10, an input of 20 gives 20; if the chunk is relative and the
    // property holds 5, it gives 25.
    double x = v * c.factor + (c.relative ? c.offset + c.node->getDoubleValue() : c.offset);
    if (c.max > c.min)
        x = c.wrap ? wrapInto(x, c.min, c.max) : std::max(c.min, std::min(c.max, x));
    c.node->setDoubleValue(x);
}

void AVGeneric::apply_float(const Chunk& c, float v)
{
    // The sum is formed in double and narrowed once at the end, so rounding to float happens a
    // single time before the limits.
    float x = float(double(v) * c.factor + (c.relative ? c.offset + double(c.node->getFloatValue()) : c.offset));
    if (c.max > c.min) {
        if (c.wrap)
            x = float(wrapInto(x, c.min, c.max));
        else
            x = std::max(float(c.min), std::min(float(c.max), x));
    }
    c.node->setFloatValue(x);
}

void AVGeneric::apply_int(const Chunk& c, int v)
{
    // Scaling and offset come before the truncation: an input of 3 with factor 0.5 and offset 0.5
    // gives 2, where truncating the product first would give 1. Results outside the 32-bit range
    // saturate.
    int32_t x = toInt32(double(v) * c.factor + (c.relative ? double(c.node->getIntValue()) : 0.0) + c.offset);
    if (c.max > c.min) {
        if (c.wrap)
            x = toInt32(wrapInto(x, c.min, c.max));
        else
            x = std::max(toInt32(c.min), std::min(toInt32(c.max), x));
    }
    c.node->setIntValue(x);
}
