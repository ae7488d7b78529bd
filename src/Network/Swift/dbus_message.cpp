/*
 * Wraps one libdbus message in a counted reference and moves its arguments through a single
 * iterator. Writing begins with startWriting and reading with startReading; each append or
 * matching read then moves the iterator on, so the order of calls is the order of the arguments.
 * Outgoing string arguments pass through validUtf8 first. The make functions build new messages
 * whose first reference the wrapper takes over.
 */
#include "src/Network/Swift/dbus_message.hpp"

#include <type_traits>

namespace AVSwiftBus {

CDBusMessage::CDBusMessage(DBusMessage* message) : _message(message)
{
    if (_message)
        dbus_message_ref(_message);
}

// The copy shares the message but not the position: its iterator starts blank and needs
// startReading or startWriting before use.
CDBusMessage::CDBusMessage(const CDBusMessage& other) : CDBusMessage(other._message) {}

CDBusMessage& CDBusMessage::operator=(const CDBusMessage& other)
{
    if (this != &other) {
        if (other._message)
            dbus_message_ref(other._message);
        if (_message)
            dbus_message_unref(_message);
        _message = other._message;
        // The old iterator points into the message just released, so it must not be kept.
        _iter = {};
    }
    return *this;
}

CDBusMessage::~CDBusMessage()
{
    if (_message)
        dbus_message_unref(_message);
}

void CDBusMessage::startWriting() { dbus_message_iter_init_append(_message, &_iter); }

void CDBusMessage::append(bool value)
{
    // libdbus reads a whole dbus_bool_t, four bytes, through the pointer; the address of a
    // one-byte bool would make it read past the value.
    const dbus_bool_t b = value ? 1 : 0;
    dbus_message_iter_append_basic(&_iter, DBUS_TYPE_BOOLEAN, &b);
}

void CDBusMessage::append(int value)
{
    const dbus_int32_t i = value;
    dbus_message_iter_append_basic(&_iter, DBUS_TYPE_INT32, &i);
}

void CDBusMessage::append(double value) { dbus_message_iter_append_basic(&_iter, DBUS_TYPE_DOUBLE, &value); }

void CDBusMessage::append(const std::string& value)
{
    const std::string text = validUtf8(value);
    // libdbus wants the address of the pointer and copies the characters during the call, so the
    // local text may end right after.
    const char* p = text.c_str();
    dbus_message_iter_append_basic(&_iter, DBUS_TYPE_STRING, &p);
}

void CDBusMessage::append(const char* value) { append(std::string(value ? value : "")); }

void CDBusMessage::append(const std::vector<double>& values)
{
    DBusMessageIter array;
    // Until the container is closed, elements go through the inner iterator only. An empty vector
    // still yields an argument, an array of no elements, so the signature stays the same.
    dbus_message_iter_open_container(&_iter, DBUS_TYPE_ARRAY, DBUS_TYPE_DOUBLE_AS_STRING, &array);
    const double* block = values.data();
    dbus_message_iter_append_fixed_array(&array, DBUS_TYPE_DOUBLE, &block, int(values.size()));
    dbus_message_iter_close_container(&_iter, &array);
}

void CDBusMessage::append(const std::vector<std::string>& values)
{
    DBusMessageIter array;
    dbus_message_iter_open_container(&_iter, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING_AS_STRING, &array);
    for (const std::string& v : values) {
        const std::string text = validUtf8(v);
        const char* p = text.c_str();
        dbus_message_iter_append_basic(&array, DBUS_TYPE_STRING, &p);
    }
    dbus_message_iter_close_container(&_iter, &array);
}

// With no arguments left the iterator reports the invalid type, so the type checks in the read
// methods cover a missing argument as well as a mistyped one.
void CDBusMessage::startReading() { dbus_message_iter_init(_message, &_iter); }

void CDBusMessage::read(int& value)
{
    if (dbus_message_iter_get_arg_type(&_iter) != DBUS_TYPE_INT32)
        return;
    dbus_int32_t v = 0;
    dbus_message_iter_get_basic(&_iter, &v);
    value = v;
    dbus_message_iter_next(&_iter);
}

void CDBusMessage::read(double& value)
{
    if (dbus_message_iter_get_arg_type(&_iter) != DBUS_TYPE_DOUBLE)
        return;
    dbus_message_iter_get_basic(&_iter, &value);
    dbus_message_iter_next(&_iter);
}

void CDBusMessage::read(std::string& value)
{
    if (dbus_message_iter_get_arg_type(&_iter) != DBUS_TYPE_STRING)
        return;
    const char* p = nullptr;
    dbus_message_iter_get_basic(&_iter, &p);
    value = p ? p : "";
    dbus_message_iter_next(&_iter);
}

void CDBusMessage::read(bool& value)
{
    if (dbus_message_iter_get_arg_type(&_iter) != DBUS_TYPE_BOOLEAN)
        return;
    dbus_bool_t v = 0;
    dbus_message_iter_get_basic(&_iter, &v);
    value = v == 1;
    dbus_message_iter_next(&_iter);
}

// An argument that is not an array leaves the values and the position alone, for every
// element type alike.
template <class T>
void CDBusMessage::readArray(int type, std::vector<T>& values)
{
    if (dbus_message_iter_get_arg_type(&_iter) != DBUS_TYPE_ARRAY)
        return;
    DBusMessageIter array;
    dbus_message_iter_recurse(&_iter, &array);
    // Numbers and flags come as one block.
    if constexpr (!std::is_same_v<T, std::string>) {
        if (dbus_message_iter_get_element_type(&_iter) == type) {
            using Wire = std::conditional_t<std::is_same_v<T, double>, double,
                                            std::conditional_t<std::is_same_v<T, bool>, dbus_bool_t, dbus_int32_t>>;
            // The block lies inside the message, so its elements are copied out, behind whatever
            // the vector already holds.
            const Wire* block = nullptr;
            int n = 0;
            dbus_message_iter_get_fixed_array(&array, &block, &n);
            for (int i = 0; i < n; ++i)
                values.push_back(std::is_same_v<T, bool> ? T(block[i] == 1) : T(block[i]));
            dbus_message_iter_next(&_iter);
            return;
        }
    }
    // Strings vary in length and are fetched one at a time. For another element type the loop ends
    // at once: reading an array of doubles as int adds nothing, yet the array is still stepped
    // over.
    while (dbus_message_iter_get_arg_type(&array) == type) {
        if constexpr (std::is_same_v<T, std::string>) {
            const char* p = nullptr;
            dbus_message_iter_get_basic(&array, &p);
            values.emplace_back(p ? p : "");
        } else if constexpr (std::is_same_v<T, bool>) {
            dbus_bool_t v = 0;
            dbus_message_iter_get_basic(&array, &v);
            values.push_back(v == 1);
        } else if constexpr (std::is_same_v<T, int>) {
            dbus_int32_t v = 0;
            dbus_message_iter_get_basic(&array, &v);
            values.push_back(v);
        } else {
            T v{};
            dbus_message_iter_get_basic(&array, &v);
            values.push_back(v);
        }
        dbus_message_iter_next(&array);
    }
    dbus_message_iter_next(&_iter);
}

void CDBusMessage::read(std::vector<int>& values) { readArray(DBUS_TYPE_INT32, values); }
void CDBusMessage::read(std::vector<double>& values) { readArray(DBUS_TYPE_DOUBLE, values); }
void CDBusMessage::read(std::vector<std::string>& values) { readArray(DBUS_TYPE_STRING, values); }
void CDBusMessage::read(std::vector<bool>& values) { readArray(DBUS_TYPE_BOOLEAN, values); }

namespace {
// libdbus gives null for a header field that is not set, and a std::string must not be built from
// null.
std::string text(const char* p) { return p ? p : ""; }
} // namespace

std::string CDBusMessage::sender() const { return text(dbus_message_get_sender(_message)); }
uint32_t CDBusMessage::serial() const { return dbus_message_get_serial(_message); }
std::string CDBusMessage::interfaceName() const { return text(dbus_message_get_interface(_message)); }
std::string CDBusMessage::memberName() const { return text(dbus_message_get_member(_message)); }
std::string CDBusMessage::objectPath() const { return text(dbus_message_get_path(_message)); }
bool CDBusMessage::expectsReply() const { return !dbus_message_get_no_reply(_message); }
std::string CDBusMessage::signature() const { return text(dbus_message_get_signature(_message)); }
bool CDBusMessage::isCall() const { return dbus_message_get_type(_message) == DBUS_MESSAGE_TYPE_METHOD_CALL; }

// Works from the sender and serial alone, so a deferred call can be answered after its message is
// gone.
CDBusMessage CDBusMessage::makeReply(const std::string& destination, uint32_t serial)
{
    DBusMessage* reply = dbus_message_new(DBUS_MESSAGE_TYPE_METHOD_RETURN);
    dbus_message_set_no_reply(reply, TRUE);
    if (!destination.empty())
        dbus_message_set_destination(reply, destination.c_str());
    dbus_message_set_reply_serial(reply, serial);
    // dbus_message_new already hands over one reference. The Owned constructor keeps the count at
    // 1; the public one would raise it to 2, and the destructor's single unref would leave the
    // message allocated.
    return CDBusMessage(reply, Owned{});
}

CDBusMessage CDBusMessage::makeSignal(const std::string& path, const std::string& interfaceName, const std::string& name)
{
    return CDBusMessage(dbus_message_new_signal(path.c_str(), interfaceName.c_str(), name.c_str()), Owned{});
}

CDBusMessage CDBusMessage::makeError(const CDBusMessage& call, const char* errorName, const std::string& message)
{
    return CDBusMessage(dbus_message_new_error(call._message, errorName, validUtf8(message).c_str()), Owned{});
}

std::string validUtf8(const std::string& in)
{
    std::string out;
    out.reserve(in.size());
    const auto* s = reinterpret_cast<const unsigned char*>(in.data());
    const size_t n = in.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        // The lead byte gives the sequence length: 0xE2 shifted right by 4 is 0xE, so 3 bytes. A
        // stray continuation byte such as 0x82 matches no pattern and gets 0.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        // A zero byte is refused too, since the C string handed to libdbus would end there. The
        // length check keeps the loop below inside the text.
        bool ok = len > 0 && i + len <= n && c != 0;
        for (size_t k = 1; ok && k < len; ++k)
            ok = (s[i + k] & 0xC0) == 0x80;
        if (ok && len > 1) {
            // The mask drops the length bits of the lead byte, leaving 0x0F for 3 bytes. E2 82 AC
            // gives 2, then 0x82, then 0x20AC.
            uint32_t cp = c & (0xFF >> (len + 1));
            for (size_t k = 1; k < len; ++k)
                cp = cp << 6 | (s[i + k] & 0x3F);
            const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
            // Refuses overlong forms, surrogates and values past the Unicode range. C0 80 decodes
            // to 0, under the least value 0x80 for two bytes, and comes out as two question marks.
            ok = cp >= least[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        }
        if (ok) {
            out.append(in, i, len);
            i += len;
        } else {
            // Only one byte is skipped, so a good character right behind a bad byte survives: E2
            // 41 becomes ?A.
            out.push_back('?');
            ++i;
        }
    }
    return out;
}

} // namespace AVSwiftBus
