#pragma once
// Properties that hold secrets (the proxy's authentication, the voice-radio password): every
// view of the HTTP server (the JSON form, the websockets, the property browser) shows them
// as kSecretText. They can still be written.
//
// Threads: main thread only.

#include "keelson/props/props.hpp"

#include <string>

namespace aerovane::http {

inline constexpr const char* kSecretText = "***";

bool isSecretProperty(const KSPropertyNode* node);
/// The node's text, or kSecretText for a secret.
std::string shownValue(const KSPropertyNode* node);

} // namespace aerovane::http
