/*
 * Turns configuration children into checked numbers and file names into readable paths. The
 * integer reader builds on the floating-point one, which hands the child to a strict parser and
 * falls back to the caller's default when that fails. Failures come back as a default or a null
 * path rather than an exception, so callers carry on without error handling of their own.
 */
#include "src/Systems/system_config.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/whitelist.hpp"

#include "keelson/debug/logstream.hpp"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace avsystems {

namespace {

/// The child's text when it is a number in full (blanks around it allowed).
bool parse(const KSPropertyNode* node, double* out)
{
    // Typed nodes already hold a number, so only the finite check applies; other types go through
    // their text.
    switch (node->getType()) {
    case KSPropertyNode::BOOL:
    case KSPropertyNode::INT:
    case KSPropertyNode::LONG:
    case KSPropertyNode::FLOAT:
    case KSPropertyNode::DOUBLE:
        *out = node->getDoubleValue();
        return std::isfinite(*out);
    default:
        break;
    }
    const char* text = node->getStringValue();
    char* end = nullptr;
    // strtod sets errno only on a range error and never clears it, so a stale ERANGE would reject
    // a good number.
    errno = 0;
    const double value = std::strtod(text, &end);
    if (end == text || errno == ERANGE || !std::isfinite(value))
        return false;
    // Only blanks may follow the number: "12 " passes, while "12x" stops at the x and is refused.
    while (std::isspace(static_cast<unsigned char>(*end)))
        ++end;
    if (*end)
        return false;
    *out = value;
    return true;
}

} // namespace

std::string describe(const std::string& source, const KSPropertyNode* element)
{
    std::string text = source.empty() ? std::string("systems configuration") : source;
    const std::string path = element ? element->getPath(true) : std::string();
    if (!path.empty())
        text += ": " + path;
    return text;
}

double number(const KSPropertyNode* element, const char* child, double fallback, const std::string& source)
{
    const KSPropertyNode* node = element ? element->getChild(child) : nullptr;
    if (!node)
        return fallback;
    double value = fallback;
    if (parse(node, &value))
        return value;
    KS_LOG(KS_SYSTEMS, KS_ALERT,
           describe(source, element) << ": \"" << child << "\" is not a number: '" << node->getStringValue()
                                     << "'; using " << fallback);
    // Return the default itself, because parse may already have stored a non-finite result in
    // value.
    return fallback;
}

int integer(const KSPropertyNode* element, const char* child, int fallback, const std::string& source)
{
    const double value = number(element, child, fallback, source);
    // The bound keeps the cast below within a 32-bit int. For example, 1.5 differs from its floor
    // 1 and yields the fallback, while 3.0 passes.
    if (value != std::floor(value) || std::fabs(value) > 1e9) {
        KS_LOG(KS_SYSTEMS, KS_ALERT,
               describe(source, element) << ": \"" << child << "\" is not a whole number: " << value << "; using "
                                         << fallback);
        return fallback;
    }
    return static_cast<int>(value);
}

KSPropertyNode* systemRoot(const std::string& name, int number)
{
    return avGetNode("/systems/" + name, number, true);
}

KSPath resolveSystemFile(const std::string& text, const char* what)
{
    if (!theGlobalState)
        return KSPath();
    const KSPath found = theGlobalState->resolveAircraftPath(text);
    if (found.isNull() || !found.exists())
        return KSPath();
    // Existence is tested first, so a missing file gives a silent null path and only an existing
    // but disallowed one is logged here. Callers get the validated path, not the one found.
    const KSPath allowed = avValidatePath(found, false);
    if (allowed.isNull()) {
        KS_LOG(KS_SYSTEMS, KS_ALERT, "Refusing to read the " << what << " " << found << ": outside the folders files may be read from");
        return KSPath();
    }
    return allowed;
}

} // namespace avsystems
