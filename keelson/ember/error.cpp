/*
 * Host failures leave as a ks_exception, not an emScriptError; warnings are logged and execution
 * continues.
 */
#include "keelson/ember/error.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"

[[noreturn]] void emHostFailure(const std::string& message) {
    throw ks_exception(message, "ember");
}

void emLogWarning(const std::string& message) { KS_LOG(KS_EMBER, KS_WARN, message); }
