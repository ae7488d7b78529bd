#pragma once
// Properties that hold secrets (the proxy's authentication, the voice-radio password): every
// outside view of the tree (the HTTP server's JSON form, websockets and property browser,
// the telnet property server's listings, dumps and subscriptions) shows them as
// kSecretText. They can still be written.
//
// Threads: main thread only.

#include "keelson/props/props.hpp"

#include <string>

namespace aerovane {

inline constexpr const char* kSecretText = "***";

/// Whether `node` holds a secret: one of the secret properties, or a link that leads to one.
bool isSecretProperty(const KSPropertyNode* node);
/// The node's text, or kSecretText for a secret.
std::string shownValue(const KSPropertyNode* node);
/// Copies the subtree under `in` into `out` as copyProperties does, every secret in it
/// replaced by kSecretText: what a dump of the subtree may show.
void copyPropertiesShown(const KSPropertyNode* in, KSPropertyNode* out);

} // namespace aerovane
