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
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace su = keelson::strutils;

namespace {

constexpr int kChunkText = 255; // a chunk's text is cut to 254 characters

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
    const bool bigEndian = network || hostIsBigEndian();
    for (int i = 0; i < bytes; ++i) {
        const int shift = bigEndian ? 8 * (bytes - 1 - i) : 8 * i;
        at[i] = uint8_t(v >> shift);
    }
}

uint64_t getBytes(const uint8_t* at, int bytes, bool network)
{
    const bool bigEndian = network || hostIsBigEndian();
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) {
        const int shift = bigEndian ? 8 * (bytes - 1 - i) : 8 * i;
        v |= uint64_t(at[i]) << shift;
    }
    return v;
}

// Wraps x into [min, max) (min itself unless min < x < max).
double wrapInto(double x, double min, double max)
{
    if (max - min < DBL_MIN)
        return min;
    x = x - std::floor((x - min) / (max - min)) * (max - min);
    return (min < x && x < max) ? x : min;
}

} // namespace

bool AVGeneric::isPlainProtocolName(const std::string& name)
{
    return !name.empty() && name.find('/') == std::string::npos && name.find('\\') == std::string::npos &&
           name.find("..") == std::string::npos && name.find(':') == std::string::npos;
}

AVGeneric::AVGeneric(const std::vector<std::string>& fields)
{
    const std::string medium = fields.size() > 1 ? fields[1] : std::string();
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
            _outputChunks.clear();
            if (read_section(section, _outputChunks))
                _configured = true;
        } else {
            _configured = true;
        }
    } else if (_directionText == "in") {
        if (const KSPropertyNode* section = root->getNode("generic/input")) {
            _inputChunks.clear();
            if (read_section(section, _inputChunks)) {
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

bool AVGeneric::read_section(const KSPropertyNode* section, std::vector<Chunk>& list)
{
    _binaryMode = section->getBoolValue("binary_mode", false);
    if (_binaryMode) {
        _binaryFooterType = Footer::None;
        _binaryRecordLength = -1;
        _byteOrder = ByteOrder::Network;
        if (section->hasValue("binary_footer")) {
            const std::string footer = section->getStringValue("binary_footer", "");
            if (footer == "length") {
                _binaryFooterType = Footer::Length;
            } else if (footer.compare(0, 5, "magic") == 0) {
                _binaryFooterType = Footer::Magic;
                _binaryFooterValue = footer.size() > 6 ? int32_t(std::strtol(footer.c_str() + 6, nullptr, 0)) : 0;
            } else if (footer != "none") {
                KS_LOG(KS_IO, KS_ALERT, "generic protocol: Unknown generic binary protocol footer '" << footer << "', using no footer.");
            }
        }
        if (section->hasValue("record_length"))
            _binaryRecordLength = int32_t(section->getDoubleValue("record_length", -1));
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
        chunk.min = c->getDoubleValue("min", 0.0);
        chunk.max = c->getDoubleValue("max", 0.0);
        chunk.wrap = c->getBoolValue("wrap", false);
        chunk.relative = c->getBoolValue("relative", false);
        const std::string nodePath = c->getStringValue("node", "/null");
        // Formats make the text of output records only; input sections use none.
        const bool formatted = !_binaryMode && &list == &_outputChunks;
        if (formatted && !chunk.format.empty() && su::sanitizePrintfFormat(chunk.format, {argumentOf(chunk.type)}).empty()) {
            KS_LOG(KS_IO, KS_ALERT, "generic protocol: chunk " << i << " (" << c->getStringValue("name", nodePath.c_str())
                                                               << ") has the format '" << chunk.format
                                                               << "', which does not fit its type; configuration refused");
            return false;
        }
        if (const KSPropertyNode* constant = c->getChild("const")) {
            chunk.node = KSPropertyNode_ptr(new KSPropertyNode);
            chunk.node->setStringValue(constant->getStringValue());
        } else {
            chunk.node = avGetNode(nodePath, true);
        }
        total += binaryBytes(chunk.type);
        list.push_back(std::move(chunk));
    }

    if (_binaryMode) {
        if (total > kBufferSize) {
            KS_LOG(KS_IO, KS_ALERT, "generic protocol: a binary record of " << total << " bytes does not fit the " << kBufferSize
                                                                             << "-byte buffer; configuration refused");
            return false;
        }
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
    if (writesOutput() && !_postamble.empty() && channel()->writestring(_postamble.c_str()) != int(_postamble.size())) {
        KS_LOG(KS_IO, KS_ALERT, "Error writing postamble.");
        return false;
    }
    set_enabled(false);
    return channel()->close();
}

bool AVGeneric::build_message() { return _binaryMode ? buildBinary() : buildText(); }

bool AVGeneric::buildText()
{
    // Formats were checked against their chunk's type when the configuration loaded.
    int pos = 0;
    char piece[kChunkText];
    auto put = [this, &pos](const char* bytes, size_t n) {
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
            n = std::snprintf(piece, sizeof(piece), format, c.node->getBoolValue() ? 1 : 0);
            break;
        case ChunkType::Float:
        case ChunkType::Fixed:
            n = std::snprintf(piece, sizeof(piece), format, double(float(c.node->getFloatValue() * c.factor + c.offset)));
            break;
        case ChunkType::Double:
            n = std::snprintf(piece, sizeof(piece), format, c.node->getDoubleValue() * c.factor + c.offset);
            break;
        case ChunkType::String:
            n = std::snprintf(piece, sizeof(piece), format, c.node->getStringValue());
            break;
        default: {
            int v = toInt32(double(c.node->getFloatValue()) * c.factor + c.offset);
            if (c.type == ChunkType::Byte)
                v = int(int8_t(uint8_t(v)));
            else if (c.type == ChunkType::Word)
                v = int(int16_t(uint16_t(v)));
            n = std::snprintf(piece, sizeof(piece), format, v);
        }
        }
        n = std::clamp(n, 0, kChunkText - 1); // the text is cut to 254 characters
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

bool AVGeneric::buildBinary()
{
    const bool network = _byteOrder == ByteOrder::Network;
    _length = 0;
    auto room = [this](int bytes) {
        if (_length + bytes <= kBufferSize)
            return true;
        KS_LOG(KS_IO, KS_ALERT, "generic protocol: the binary record does not fit the " << kBufferSize << "-byte buffer; not sent");
        _length = 0;
        return false;
    };
    for (const Chunk& c : _outputChunks) {
        uint8_t* at = _buf.data() + _length;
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
            if (!room(4 + int(std::min<size_t>(text.size(), kBufferSize))))
                return false;
            if (network)
                KS_LOG(KS_IO, KS_ALERT, "Generic protocol: AV_STRING will be written in host byte order.");
            putBytes(at, uint32_t(text.size()), 4, network);
            std::memcpy(at + 4, text.data(), text.size());
            _length += 4 + int(text.size());
            break;
        }
        case ChunkType::Fixed:
            if (!room(4))
                return false;
            putBytes(at, uint32_t(toInt32(double(float(scaled)) * 65536.0)), 4, network);
            _length += 4;
            break;
        case ChunkType::Byte:
            if (!room(1))
                return false;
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
        const int32_t footer = _binaryFooterType == Footer::Length ? _length : _binaryFooterValue;
        putBytes(_buf.data() + _length, uint32_t(footer), 4, network);
        _length += 4;
    }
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
    char* into = reinterpret_cast<char*>(_buf.data());
    if (ch->get_type() == KSIOChannel::ksFileType) {
        if (_binaryMode) {
            _length = ch->read(into, _binaryRecordLength);
            if (_length != _binaryRecordLength) {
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
        while ((_length = ch->read(into, _binaryRecordLength)) == _binaryRecordLength && _binaryRecordLength > 0)
            parse_binary(_length);
        if (_length > 0)
            KS_LOG(KS_IO, KS_ALERT, "Generic protocol: Received binary record of unexpected size, expected: "
                                        << _binaryRecordLength << " but received: " << _length);
    } else {
        while ((_length = ch->readline(into, kBufferSize)) > 0)
            parse_text(_length);
    }
    return true;
}

bool AVGeneric::parse_text(int n)
{
    // A channel reports the whole line's length even when it had to cut the copy.
    n = std::min(n, int(std::strlen(reinterpret_cast<const char*>(_buf.data()))));
    std::string text(reinterpret_cast<const char*>(_buf.data()), size_t(n));
    const size_t l = _lineSepString.size();
    if (text.size() >= l && text.compare(text.size() - l, l, _lineSepString) == 0)
        text.resize(text.size() - l);
    else
        KS_LOG(KS_IO, KS_WARN, "Input line does not end with expected line separator.");

    size_t pos = 0;
    bool remains = true;
    for (const Chunk& c : _inputChunks) {
        if (!remains)
            break;
        std::string field;
        const size_t sep = _varSepString.empty() ? std::string::npos : text.find(_varSepString, pos);
        if (sep != std::string::npos) {
            field = text.substr(pos, sep - pos);
            pos = sep + _varSepString.size();
        } else {
            field = text.substr(pos);
            remains = false;
        }
        switch (c.type) {
        case ChunkType::Bool:
            apply_bool(c, std::strtod(field.c_str(), nullptr) != 0.0 || std::isnan(std::strtod(field.c_str(), nullptr)));
            break;
        case ChunkType::Int:
        case ChunkType::Byte:
        case ChunkType::Word:
            apply_int(c, std::atoi(field.c_str()));
            break;
        case ChunkType::Float:
        case ChunkType::Fixed:
            apply_float(c, float(std::strtod(field.c_str(), nullptr)));
            break;
        case ChunkType::Double:
            apply_double(c, std::strtod(field.c_str(), nullptr));
            break;
        case ChunkType::String:
            c.node->setStringValue(field);
            break;
        }
    }
    return true;
}

bool AVGeneric::parse_binary(int n)
{
    const bool network = _byteOrder == ByteOrder::Network;
    int pos = 0;
    for (const Chunk& c : _inputChunks) {
        if (pos >= n)
            break;
        const uint8_t* at = _buf.data() + pos;
        const int need = binaryBytes(c.type);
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
            apply_float(c, float(int32_t(uint32_t(getBytes(at, 4, network)))) / 65536.0f);
            break;
        case ChunkType::Byte:
            apply_int(c, int(int8_t(at[0])));
            break;
        case ChunkType::Word: {
            const uint16_t w = uint16_t(getBytes(at, 2, network));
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
    if (!c.relative)
        c.node->setBoolValue(v);
    else if (v)
        c.node->setBoolValue(!c.node->getBoolValue());
}

void AVGeneric::apply_double(const Chunk& c, double v)
{
    double x = v * c.factor + (c.relative ? c.offset + c.node->getDoubleValue() : c.offset);
    if (c.max > c.min)
        x = c.wrap ? wrapInto(x, c.min, c.max) : std::max(c.min, std::min(c.max, x));
    c.node->setDoubleValue(x);
}

void AVGeneric::apply_float(const Chunk& c, float v)
{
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
    int32_t x = toInt32(double(v) * c.factor + (c.relative ? double(c.node->getIntValue()) : 0.0) + c.offset);
    if (c.max > c.min) {
        if (c.wrap)
            x = toInt32(wrapInto(x, c.min, c.max));
        else
            x = std::max(toInt32(c.min), std::min(toInt32(c.max), x));
    }
    c.node->setIntValue(x);
}
