// mp-probe: the multiplayer wire format from the command line.
//
//   mp-probe encode PROPS.xml   the position message of the aircraft the property file
//                               describes (its "position", "orientation", "velocities",
//                               the table's paths, "sim/model/path", "sim/multiplay/callsign",
//                               "sim/multiplay/protocol-version" (default 2) and
//                               "sim/multiplay/visibility-range-nm" (default 100)), as a
//                               hex dump: "0x000000: 51 58 56 4e ..." 16 bytes a line
//   mp-probe decode FILE        a captured datagram: header, motion and every property
//   mp-probe table ID           the table's row of an id: "ID PATH type T encoding 0xE
//                               version V"; exit status 1 when there is none
//
// Exit status 0 on success, 1 when the input is refused, 2 on a usage error.

#include "src/MultiPlayer/mp_codec.hpp"
#include "src/MultiPlayer/mp_properties.hpp"
#include "src/MultiPlayer/mp_sample.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/props/props_io.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

// Status 2 is kept for command-line mistakes. main() returns this result unchanged for a wrong
// argument count or an unknown command.
int usage()
{
    std::cerr << "usage: mp-probe encode PROPS.xml | decode FILE | table ID\n";
    return 2;
}

// Steps through the data 16 bytes at a time, and the inner loop stops at n so that a short last
// row prints just what is left. With n = 40 the rows start at 0x000000, 0x000010 and 0x000020, the
// last holding 8 bytes. With n = 0 nothing is printed.
void hexdump(const uint8_t* data, size_t n)
{
    for (size_t i = 0; i < n; i += 16) {
        std::printf("0x%06zx: ", i);
        for (size_t j = i; j < n && j < i + 16; ++j)
            std::printf("%02x ", data[j]);
        std::printf("\n");
    }
}

// Total over int32_t: a code without a name gives "unknown", so the result can go straight into a
// %s even when the type was read from a message.
const char* typeName(int32_t type)
{
    switch (type) {
    case mp::MP_BOOL: return "bool";
    case mp::MP_INT: return "int";
    case mp::MP_LONG: return "long";
    case mp::MP_FLOAT: return "float";
    case mp::MP_DOUBLE: return "double";
    case mp::MP_STRING: return "string";
    case mp::MP_UNSPECIFIED: return "unspecified";
    default: return "unknown";
    }
}

// Builds the sample from the property tree, then the options, then the message. Absent properties
// take the defaults given here, so a sparse file still encodes; an exception from reading the file
// ends with status 1.
int encode(const std::string& file)
{
    KSPropertyNode_ptr root(new KSPropertyNode);
    try {
        readProperties(KSPath(file), root.get());
    } catch (const ks_throwable& e) {
        std::cerr << "mp-probe: " << e.getFormattedMessage() << "\n";
        return 1;
    }
    AVMotionInfo motion;
    mp::fillMotion(root.get(), true, motion);
    const double rate = root->getDoubleValue("sim/multiplay/tx-rate-hz", 10.0);
    // The lag is the send interval in seconds. A rate below 1 is replaced by 10, which also keeps
    // zero and negative rates out of the division: 20 Hz gives 0.05, and 0 Hz gives 0.1.
    motion.lag = 1.0 / (rate < 1 ? 10.0 : rate);
    motion.time = root->getDoubleValue("sim/time/mp-clock-sec", 0.0);
    // The map iterates in ascending id order, so the values enter the sample in that order
    // whatever order the nodes were found in. Every id in it must have a table row, because the
    // result of findDefinition() is dereferenced directly.
    std::map<uint32_t, KSPropertyNode_ptr> nodes;
    mp::findTableNodes(root.get(), nodes);
    for (const auto& [id, node] : nodes)
        motion.properties.push_back(mp::valueOf(*findDefinition(id), node.get()));

    mp::EncodeOptions options;
    const int version = root->getIntValue("sim/multiplay/protocol-version", 2);
    // A missing property means version 2, but a present value other than 1 or 2 falls back to 1: a
    // file that says 3 is encoded as version 1.
    options.protocolVersion = version == 1 || version == 2 ? version : 1;
    options.transmitFilter = root->getIntValue("sim/multiplay/transmit-filter-property-base", 0);
    options.speedUp = root->getDoubleValue("sim/speed-up", 1.0);
    options.modelPath = root->getStringValue("sim/model/path", "");
    // The encoder expects room for MAX_PACKET_SIZE bytes whatever the final length is. The zero
    // fill gives bytes that no one writes a fixed value in the dump.
    std::vector<uint8_t> buffer(mp::MAX_PACKET_SIZE, 0);
    const size_t length = mp::encodePositionBody(buffer.data(), motion, options);
    // The header is written after the body because it carries the total length, which is known
    // only once the properties have been placed.
    mp::fillMessageHeader(buffer.data(), mp::POS_DATA_ID, uint32_t(length),
                          root->getIntValue("sim/multiplay/visibility-range-nm", 100),
                          root->getStringValue("sim/multiplay/callsign", "JohnDoe"));
    hexdump(buffer.data(), length);
    return 0;
}

// The checks run from the outside in: file size, magic, version, stated length, then the message
// id. Each later step relies on the earlier ones, so keep the order when adding a check.
int decode(const std::string& file)
{
    // Binary mode matters: a translated line ending would change the byte count and shift the
    // fields.
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::cerr << "mp-probe: cannot read " << file << "\n";
        return 1;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    if (bytes.size() > mp::MAX_PACKET_SIZE) {
        std::cerr << "mp-probe: " << bytes.size() << " bytes is more than a datagram of " << mp::MAX_PACKET_SIZE << "\n";
        return 1;
    }
    // A bare 32-byte header is refused too, not just a shorter file. Past this point readHeader()
    // has the HEADER_SIZE bytes it needs.
    if (bytes.size() <= mp::HEADER_SIZE) {
        std::cerr << "mp-probe: received message with insufficient data\n";
        return 1;
    }
    const mp::MessageHeader h = mp::readHeader(bytes.data());
    // Printed before the header is judged, so a refused datagram still shows which field was
    // wrong.
    std::printf("magic 0x%08x version 0x%08x id %u length %u range %d callsign '%s'\n", h.magic, h.version, h.msgId,
                h.msgLen, h.requestedRange, h.callsign.c_str());
    if (h.magic != mp::MSG_MAGIC) {
        std::cerr << "mp-probe: message has invalid magic number!\n";
        return 1;
    }
    if (h.version != mp::PROTO_VER) {
        std::cerr << "mp-probe: message has invalid protocol number!\n";
        return 1;
    }
    // The stated length must match the file exactly. A chat header that says 288 is refused with
    // 287 bytes and also with 289, so a capture must hold one datagram and nothing after it.
    if (h.msgLen != bytes.size()) {
        std::cerr << "mp-probe: message from " << h.callsign << " has invalid length!\n";
        return 1;
    }
    if (h.msgId == mp::CHAT_MSG_ID) {
        std::string text;
        if (!mp::decodeChatMessage(bytes.data(), bytes.size(), text))
            return 1;
        std::printf("chat '%s'\n", text.c_str());
        return 0;
    }
    // An id that is neither chat nor position counts as success, since the header itself was
    // valid.
    if (h.msgId != mp::POS_DATA_ID) {
        std::printf("message id %u carries no position\n", h.msgId);
        return 0;
    }
    AVMotionInfo m;
    int fallback = 0;
    if (!mp::decodePositionMessage(bytes.data(), bytes.size(), h.callsign, m, fallback)) {
        std::cerr << "mp-probe: position message refused (too short or NaN)\n";
        return 1;
    }
    const char* model = reinterpret_cast<const char*>(bytes.data() + mp::OFF_MODEL);
    const KSGeod g = KSGeodesy::cartToGeod(m.position);
    // A name may fill all 96 bytes without a terminator, so strnlen() bounds the scan and the
    // std::string supplies the zero that %s needs. The field ends at byte 128, inside the 232
    // bytes that a decoded position message has at least.
    std::printf("model '%s' fallback %d\n", std::string(model, strnlen(model, mp::MAX_MODEL_NAME_LEN)).c_str(), fallback);
    std::printf("time %.6f lag %.6f\n", m.time, m.lag);
    std::printf("position %.4f %.4f %.4f (lat %.7f lon %.7f alt %.3f m)\n", m.position.x(), m.position.y(),
                m.position.z(), g.getLatitudeDeg(), g.getLongitudeDeg(), g.getElevationM());
    std::printf("orientation %.7f %.7f %.7f %.7f\n", m.orientation.x(), m.orientation.y(), m.orientation.z(),
                m.orientation.w());
    std::printf("velocity %g %g %g angular %g %g %g\n", m.linearVel.x(), m.linearVel.y(), m.linearVel.z(),
                m.angularVel.x(), m.angularVel.y(), m.angularVel.z());
    for (const AVMPPropertyValue& v : m.properties) {
        // The definition is used just for the path; the type printed is the one stored in the
        // value. An id without a row shows "?".
        const AVMPPropertyDef* d = findDefinition(v.id);
        std::printf("%u %s %s = ", v.id, d ? d->path.c_str() : "?", typeName(v.type));
        // The last branch also takes booleans, printed as 0 or 1, and any type code that is
        // neither text nor float. An absent text prints as '' just like an empty one.
        if (v.isText())
            std::printf("'%s'\n", v.text.c_str());
        else if (v.isFloat())
            std::printf("%g\n", v.floatValue);
        else
            std::printf("%d\n", v.intValue);
    }
    return 0;
}

int table(const std::string& text)
{
    char* end = nullptr;
    const unsigned long id = std::strtoul(text.c_str(), &end, 10);
    // strtoul() stops at the first character it cannot use, so "12x" leaves end at the x and is
    // refused. The empty text needs its own test, because there end already points at the
    // terminating zero.
    if (text.empty() || *end != 0) {
        std::cerr << "mp-probe: '" << text << "' is not an id\n";
        return 2;
    }
    // The range is tested before narrowing. Where unsigned long has 64 bits, 4294967306 would
    // otherwise be cut down to 10 and report the row of id 10.
    const AVMPPropertyDef* d = id <= 0xffffffffUL ? findDefinition(uint32_t(id)) : nullptr;
    if (!d) {
        std::printf("%lu has no row\n", id);
        return 1;
    }
    std::printf("%u %s type %s encoding 0x%x version %u\n", d->id, d->path.c_str(), typeName(d->type),
                unsigned(d->encoding), d->protocolVersion());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Warnings and above stay visible alongside the command's own output.
    ksLogStream().setLogLevels(KS_ALL, KS_WARN);
    if (argc != 3)
        return usage();
    const std::string command = argv[1];
    int status = 2;
    if (command == "encode")
        status = encode(argv[2]);
    else if (command == "decode")
        status = decode(argv[2]);
    else if (command == "table")
        status = table(argv[2]);
    else
        return usage();
    ksShutdownLogging();
    return status;
}
