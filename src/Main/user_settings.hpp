#pragma once
// Settings that only the user gives, in the saved settings or on the command line: those that
// make the program contact a server (scenery downloads and their servers, real weather and
// its address, multiplayer servers, the aircraft catalogue, the proxy) and the files the
// flight model writes. A saved flight or an aircraft's files may hold them, but what they
// say of them is dropped with a log line: a file from elsewhere never starts a download or
// names a server.
//
// Threads: main thread only.

#include "keelson/props/props.hpp"

#include <string>
#include <vector>

/// The settings as absolute property paths; each covers its node and everything below it.
const std::vector<std::string>& avUserOnlySettings();

/// Removes the user-only settings from `document`, a tree read from a file whose root stands
/// for the property root, with a warning naming `source` ("the saved flight") for each.
void avDropUserOnlySettings(KSPropertyNode* document, const std::string& source);

/// For a file read straight into the property tree: made before the read, it keeps the
/// user-only settings as they are; restore() puts back each one the file changed, with a
/// warning naming `source`.
class AVUserSettingsGuard
{
public:
    explicit AVUserSettingsGuard(std::string source);
    void restore();

private:
    struct Kept {
        std::string path;
        KSPropertyNode_ptr copy;  // null when the setting did not exist
    };
    std::string _source;
    std::vector<Kept> _kept;
};
