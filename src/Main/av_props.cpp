#include "src/Main/av_props.hpp"

#include "src/Main/globals.hpp"
#include "src/Main/standins.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/props/props_io.hpp"

#include <optional>
#include <stdexcept>

namespace {

KSPropertyNode* root() { return theGlobalState->getPropRoot(); }

const KSPropertyNode* findNode(const std::string& path)
{
    return static_cast<const KSPropertyNode*>(root())->getNode(path);
}

void setFlag(const std::string& path, KSPropertyNode::Attribute attr, bool state, const char* what)
{
    KSPropertyNode* node = avGetNode(path, false);
    if (!node) {
        KS_LOG(KS_GENERAL, KS_DEBUG, "Attempt to set " << what << " flag for non-existant property " << path);
        return;
    }
    node->setAttribute(attr, state);
}

std::optional<uint32_t> classBits(const std::string& name)
{
    for (const AVLogClassName* entry = kLogClassNames; entry->name[0]; ++entry)
        if (name == entry->name)
            return entry->bits;
    return std::nullopt;
}

} // namespace

KSPropertyNode* avGetNode(const std::string& path, bool create) { return root()->getNode(path, create); }

KSPropertyNode* avGetNode(const std::string& path, int index, bool create)
{
    return root()->getNode(path, index, create);
}

bool avHasNode(const std::string& path) { return findNode(path) != nullptr; }

void avAddChangeListener(KSPropertyChangeListener* listener, const std::string& path)
{
    avGetNode(path, true)->addChangeListener(listener);
}

void avAddChangeListener(KSPropertyChangeListener* listener, const std::string& path, int index)
{
    avGetNode(path, index, true)->addChangeListener(listener);
}

// Reads find the node without creating it; a missing node gives the default.
#define AV_GETTER(NAME, T, GET)                                  \
    T NAME(const std::string& path, T defaultValue)              \
    {                                                            \
        const KSPropertyNode* node = findNode(path);             \
        return node ? T(node->GET()) : defaultValue;             \
    }
AV_GETTER(avGetBool, bool, getBoolValue)
AV_GETTER(avGetInt, int, getIntValue)
AV_GETTER(avGetLong, int64_t, getLongValue)
AV_GETTER(avGetFloat, float, getFloatValue)
AV_GETTER(avGetDouble, double, getDoubleValue)
#undef AV_GETTER

std::string avGetString(const std::string& path, const std::string& defaultValue)
{
    const KSPropertyNode* node = findNode(path);
    return node ? std::string(node->getStringValue()) : defaultValue;
}

bool avSetBool(const std::string& path, bool value) { return avGetNode(path, true)->setBoolValue(value); }
bool avSetInt(const std::string& path, int value) { return avGetNode(path, true)->setIntValue(value); }
bool avSetLong(const std::string& path, int64_t value) { return avGetNode(path, true)->setLongValue(value); }
bool avSetFloat(const std::string& path, float value) { return avGetNode(path, true)->setFloatValue(value); }
bool avSetDouble(const std::string& path, double value) { return avGetNode(path, true)->setDoubleValue(value); }
bool avSetString(const std::string& path, const std::string& value)
{
    return avGetNode(path, true)->setStringValue(value);
}

void avSetArchiveFlag(const std::string& path, bool state) { setFlag(path, KSPropertyNode::ARCHIVE, state, "archive"); }
void avSetReadableFlag(const std::string& path, bool state) { setFlag(path, KSPropertyNode::READ, state, "read"); }
void avSetWritableFlag(const std::string& path, bool state) { setFlag(path, KSPropertyNode::WRITE, state, "write"); }

void avUntie(const std::string& path)
{
    KSPropertyNode* node = avGetNode(path, false);
    if (!node) {
        KS_LOG(KS_GENERAL, KS_WARN, "avUntie: unknown property " << path);
        return;
    }
    if (node->isTied() && !node->untie())
        KS_LOG(KS_GENERAL, KS_WARN, "Failed to untie property " << path);
}

// ---- Log settings --------------------------------------------------------------------------------

const AVLogClassName kLogClassNames[] = {
    {"none", 0},
    {"terrain", 0x1},
    {"astro", 0x2},
    {"flight", 0x4},
    {"input", 0x8},
    {"gl", 0x10},
    {"view", 0x20},
    {"cockpit", 0x40},
    {"general", 0x80},
    {"math", 0x100},
    {"event", 0x200},
    {"aircraft", 0x400},
    {"autopilot", 0x800},
    {"io", 0x1000},
    {"clipper", 0x2000},
    {"network", 0x4000},
    {"instrumentation", 0x20000},
    {"atc", 0x8000},
    {"ember", 0x10000},
    {"systems", 0x40000},
    {"ai", 0x80000},
    {"environment", 0x100000},
    {"sound", 0x200000},
    {"navaid", 0x400000},
    {"gui", 0x800000},
    {"tilepull", 0x1000000},
    {"", 0x10000000},
};

void avEnableLogClassByName(const std::string& name)
{
    const auto bits = classBits(name);
    if (!bits) {
        KS_LOG(KS_GENERAL, KS_WARN, "Unknown logging class: " << name);
        return;
    }
    ksLogStream().setLogClasses(ksLogStream().getLogClasses() | *bits);
}

void avApplyLogClasses(const char* text)
{
    const std::string classes = text ? text : "";
    logstream& log = ksLogStream();
    if (classes == "none") {
        log.setLogClasses(0);
        KS_LOG(KS_GENERAL, KS_INFO, "Disabled all logging classes");
        return;
    }
    if (classes.empty() || classes == "all") {
        log.setLogClasses(KS_ALL);
        KS_LOG(KS_GENERAL, KS_INFO, "Enabled all logging classes: " << avLogClassesText());
        return;
    }

    // A "|" anywhere in the text makes it the only separator: "io|gui,ai" names io and
    // "gui,ai"; without one the names are separated by ",".
    const char separator = classes.find('|') != std::string::npos ? '|' : ',';
    const std::vector<std::string> names = keelson::strutils::split(classes, std::string(1, separator).c_str());

    uint32_t mask = 0;
    bool known = false;
    for (const std::string& name : names) {
        if (const auto bits = classBits(name)) {
            mask |= *bits;
            known = true;
        } else {
            KS_LOG(KS_GENERAL, KS_WARN, "Unknown logging class: " << name);
        }
    }
    if (!known) {
        // A typo must not silence every message: keep what was logged before.
        KS_LOG(KS_GENERAL, KS_WARN, "No known logging class in '" << classes << "'; keeping " << avLogClassesText());
        return;
    }
    log.setLogClasses(mask);
    KS_LOG(KS_GENERAL, KS_INFO, "Set logging classes to " << avLogClassesText());
}

const char* avLogClassesText()
{
    static std::string buffer;
    buffer.clear();
    const uint32_t mask = ksLogStream().getLogClasses();
    for (const AVLogClassName* entry = kLogClassNames; entry->name[0]; ++entry) {
        if (static_cast<int32_t>(mask & entry->bits) > 0) {
            if (!buffer.empty())
                buffer += '|';
            buffer += entry->name;
        }
    }
    return buffer.c_str();
}

void avApplyLogPriority(const char* text)
{
    if (!text)
        return;
    const std::string name = text;
    if (name.empty()) {
        ksLogStream().setLogPriority(KS_INFO);
    } else {
        try {
            ksLogStream().setLogPriority(logstream::priorityFromString(name));
        } catch (const std::invalid_argument&) {
            KS_LOG(KS_GENERAL, KS_WARN, "Unknown logging priority: " << name);
        }
    }
    KS_LOG(KS_GENERAL, KS_DEBUG, "Logging priority is " << avLogPriorityName());
}

const char* avLogPriorityName()
{
    const int32_t priority = ksLogStream().getLogPriority();
    switch (priority) {
    case KS_BULK: return "bulk";
    case KS_DEBUG: return "debug";
    case KS_INFO: return "info";
    case KS_WARN: return "warn";
    case KS_ALERT:
    case KS_POPUP: return "alert";
    default:
        KS_LOG(KS_GENERAL, KS_WARN, "Internal: Unknown logging priority number: " << priority);
        return "unknown";
    }
}

// ---- Files and aircraft data -------------------------------------------------------------------------------

bool avReadPropertyFile(const std::string& path, KSPropertyNode* startNode, bool inDataRoot, int defaultMode)
{
    const KSPath file = inDataRoot ? theGlobalState->getDataRoot() / path : KSPath::fromUtf8(path);
    try {
        readProperties(file, startNode, defaultMode, false);
    } catch (const ks_exception& e) {
        guiErrorMessage("Error reading properties: ", e);
        return false;
    }
    return true;
}

std::string avGetAircraftAuthors()
{
    const KSPropertyNode* authors = findNode("sim/authors");
    if (!authors)
        return avGetString("/sim/author");
    std::string result;
    for (const KSPropertyNode_ptr& author : authors->getChildren("author")) {
        const std::string name = author->getStringValue("name", "");
        if (name.empty())
            continue;
        if (!result.empty())
            result += ", ";
        result += name;
    }
    return result;
}
