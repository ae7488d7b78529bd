#pragma once
// CDBusMessage: one libdbus message with one argument iterator, for writing the arguments
// of a reply or signal or for reading those of a call. A read whose type does not match
// the current argument leaves the output and the position as they were, so a handler sees
// its default value for a missing or mistyped argument. Strings written are valid UTF-8:
// bytes that are not become '?', because libdbus refuses such strings.
//
// Threads: the bridge's thread (the main loop).

#include <dbus/dbus.h>

#include <cstdint>
#include <string>
#include <vector>

namespace AVSwiftBus {

class CDBusMessage
{
public:
    /// Takes a further reference to the message.
    explicit CDBusMessage(DBusMessage* message);
    CDBusMessage(const CDBusMessage& other);
    CDBusMessage& operator=(const CDBusMessage& other);
    ~CDBusMessage();

    void startWriting();
    void append(bool value);
    void append(int value);
    void append(double value);
    void append(const std::string& value);
    void append(const char* value);
    void append(const std::vector<double>& values);
    void append(const std::vector<std::string>& values);

    void startReading();
    void read(int& value);
    void read(double& value);
    void read(std::string& value);
    void read(bool& value);
    void read(std::vector<int>& values);
    void read(std::vector<double>& values);
    void read(std::vector<std::string>& values);
    void read(std::vector<bool>& values);

    std::string sender() const;
    uint32_t serial() const;
    std::string interfaceName() const;
    std::string memberName() const;
    std::string objectPath() const;
    bool expectsReply() const;
    bool isCall() const;
    /// The type signature of the message's arguments ("" for none).
    std::string signature() const;
    DBusMessage* handle() const { return _message; }

    /// A method return for the call `serial`, without reply wanted; the destination only
    /// when one is given.
    static CDBusMessage makeReply(const std::string& destination, uint32_t serial);
    static CDBusMessage makeSignal(const std::string& path, const std::string& interfaceName, const std::string& name);
    /// An error reply to `call` (names as the D-Bus specification has them).
    static CDBusMessage makeError(const CDBusMessage& call, const char* errorName, const std::string& text);

private:
    struct Owned {};
    CDBusMessage(DBusMessage* message, Owned) : _message(message) {}
    template <class T>
    void readArray(int type, std::vector<T>& values);

    DBusMessage* _message = nullptr;
    DBusMessageIter _iter{};
};

/// The text with every byte that does not belong to valid UTF-8 replaced by '?'.
std::string validUtf8(const std::string& text);

} // namespace AVSwiftBus
