/*
 * Turns property nodes into cJSON documents and text, and applies JSON objects back to the tree.
 * writeNode() builds each document recursively; nodeToJson() lets it copy its texts, while
 * nodeToJsonView() passes a Texts arena so that the items can refer to texts that are dropped
 * after printing. JsonFormCache puts remembered texts in front of that printing and walks the
 * nodes to see whether one still holds. On the way in, checkJsonWrite() follows the same names,
 * indexes and children as jsonToNode(), so the two must change together. It belongs before the
 * write, since jsonToNode() does not check names or numbers for itself.
 */
#include "src/Network/http/json_props.hpp"

#include "src/Main/secret_props.hpp"

#include "keelson/misc/strutils.hpp"

#include <cjson/cJSON.h>

#include <charconv>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace aerovane::http {

namespace {

std::string nameOf(const cJSON* json)
{
    const cJSON* name = cJSON_GetObjectItem(json, "name");
    return cJSON_IsString(name) ? keelson::strutils::strip(name->valuestring) : std::string();
}

int indexOf(const cJSON* json)
{
    const cJSON* index = cJSON_GetObjectItem(json, "index");
    return cJSON_IsNumber(index) ? index->valueint : 0; // cJSON saturates valueint to int
}

// How values become items. A document handed to a caller owns real items. A document that
// is printed at once and thrown away (`texts` given) refers to its texts instead of copying
// each: names and type names where they lie, the rest copied into a few large blocks, and
// numbers as raw text made by std::to_chars (the shortest text that reads back as the same
// double), which costs a fraction of the library's print-and-read-back.
class Texts
{
public:
    // Copies the text and a closing zero into the current block and returns its place there. A
    // text that does not fit the rest of the block goes to a new one of at least kBlock bytes:
    // 20000 characters need 20001 bytes and get a block of exactly that size. Returned pointers
    // hold until clear(), because a growing _blocks moves the owners of the bytes and not the
    // bytes.
    const char* keep(const char* text, std::size_t length)
    {
        const std::size_t need = length + 1;
        if (_blocks.empty() || _used + need > _blocks[_current].size) {
            const std::size_t next = _blocks.empty() ? 0 : _current + 1;
            if (next == _blocks.size() || _blocks[next].size < need) {
                const std::size_t size = std::max(kBlock, need);
                _blocks.insert(_blocks.begin() + std::ptrdiff_t(next), Block{std::unique_ptr<char[]>(new char[size]), size});
            }
            _current = next;
            _used = 0;
        }
        char* at = _blocks[_current].bytes.get() + _used;
        std::memcpy(at, text, length);
        at[length] = 0;
        _used += need;
        return at;
    }
    /// Forgets every text; one ordinary block stays for the next document.
    void clear()
    {
        if (!_blocks.empty() && _blocks.front().size != kBlock)
            _blocks.clear();
        _blocks.resize(std::min<std::size_t>(_blocks.size(), 1));
        _current = 0;
        _used = 0;
    }

private:
    struct Block
    {
        std::unique_ptr<char[]> bytes;
        std::size_t size;
    };
    static constexpr std::size_t kBlock = 16 * 1024;
    std::vector<Block> _blocks;
    std::size_t _current = 0;
    std::size_t _used = 0;
};

cJSON* numberItem(double value, Texts* texts)
{
    // JSON has no form for NaN or infinity, so they become null.
    if (!std::isfinite(value))
        return cJSON_CreateNull();
    if (!texts)
        return cJSON_CreateNumber(value);
    // 32 characters are enough: the shortest form of a double takes at most 24, as in
    // -1.7976931348623157e+308. to_chars writes no closing zero, which keep() adds.
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    cJSON* item = cJSON_CreateStringReference(texts->keep(text, std::size_t(end - text)));
    // Raw makes the printer write the text without quotes, so 100000 comes out as the number
    // 1e+05. The reference flag has to stay, or cJSON_Delete would free memory that belongs to the
    // arena.
    if (item)
        item->type = cJSON_Raw | cJSON_IsReference;
    return item;
}

// A text that outlives the document (a node's name, a literal).
cJSON* lastingString(const char* text, Texts* texts)
{
    return texts ? cJSON_CreateStringReference(text) : cJSON_CreateString(text);
}

cJSON* stringItem(const char* text, Texts* texts)
{
    return texts ? cJSON_CreateStringReference(texts->keep(text, std::strlen(text))) : cJSON_CreateString(text);
}

// Keys are string literals throughout: cJSON keeps the pointer instead of a copy.
void addValue(cJSON* object, const char* key, const KSPropertyNode* node, Texts* texts = nullptr)
{
    // Tested before the type, so the value of a secret node is not read, and kSecretText stands in
    // its place whether it is a number, a bool or a text.
    if (isSecretProperty(node)) {
        cJSON_AddItemToObjectCS(object, key, lastingString(kSecretText, texts));
        return;
    }
    switch (node->getType()) {
    case KSPropertyNode::BOOL:
        cJSON_AddItemToObjectCS(object, key, cJSON_CreateBool(node->getBoolValue()));
        break;
    case KSPropertyNode::INT:
    case KSPropertyNode::LONG:
    case KSPropertyNode::FLOAT:
    case KSPropertyNode::DOUBLE:
        cJSON_AddItemToObjectCS(object, key, numberItem(node->getDoubleValue(), texts));
        break;
    default:
        cJSON_AddItemToObjectCS(object, key, stringItem(node->getStringValue(), texts));
    }
}

// The path is handed down so that a subtree costs one path text per node, not one walk up.
cJSON* writeNode(const KSPropertyNode* node, const std::string& path, int depth, double timestamp, Texts* texts)
{
    cJSON* object = cJSON_CreateObject();
    // The path needs a copy in both modes: below the first level it is the parent's childPath,
    // which is overwritten for the next child.
    cJSON_AddItemToObjectCS(object, "path", texts ? cJSON_CreateStringReference(texts->keep(path.data(), path.size()))
                                                  : cJSON_CreateString(path.c_str()));
    cJSON_AddItemToObjectCS(object, "name", lastingString(node->getName(), texts));
    if (node->hasValue())
        addValue(object, "value", node, texts);
    cJSON_AddItemToObjectCS(object, "type", lastingString(jsonTypeName(node->getType()), texts));
    cJSON_AddItemToObjectCS(object, "index", numberItem(node->getIndex(), texts));
    if (timestamp >= 0)
        cJSON_AddItemToObjectCS(object, "ts", numberItem(timestamp, texts));
    const int count = node->nChildren();
    // Written at every depth, so a reader sees that a node has children even where the depth ends
    // and "children" is left out.
    cJSON_AddItemToObjectCS(object, "nChildren", numberItem(count, texts));
    if (depth > 0 && count > 0) {
        cJSON* children = cJSON_CreateArray();
        std::string childPath;
        for (int i = 0; i < count; ++i) {
            const KSPropertyNode* child = node->getChild(i);
            // Index 0 is left out of the path: below /engines, the children engine and engine[1]
            // become /engines/engine and /engines/engine[1].
            childPath.assign(path).append("/").append(child->getNameString());
            if (child->getIndex() != 0)
                childPath.append("[").append(std::to_string(child->getIndex())).append("]");
            cJSON_AddItemToArray(children, writeNode(child, childPath, depth - 1, timestamp, texts));
        }
        cJSON_AddItemToObjectCS(object, "children", children);
    }
    return object;
}

bool checkName(const std::string& name, int index, std::string& error)
{
    // The caller passes a name that is not empty, which front() relies on.
    if (name.front() == '/') {
        error = "name '" + name + "' must be relative to the addressed node";
        return false;
    }
    // A ".." part is refused anywhere, even in a/../b, which would end inside the addressed node.
    for (const std::string& part : keelson::strutils::split(name, "/")) {
        if (part == "..") {
            error = "name '" + name + "' leaves the addressed node";
            return false;
        }
    }
    // Resolved on a scratch tree the way the write resolves it: whatever the tree makes of
    // the text ("..[0]" among them), the node must lie at or below the one addressed.
    try {
        KSSharedPtr<KSPropertyNode> scratch(new KSPropertyNode);
        KSPropertyNode* base = scratch->getNode("base", true);
        const KSPropertyNode* target = base->getNode(name, index, true);
        // Climbs from the resolved node towards the scratch root. Meeting base proves that the
        // target lies at or below it; a null parent means the root was passed. A name that
        // resolves to the scratch root itself starts above base and so ends in null.
        while (target && target != base)
            target = target->getParent();
        if (!target) {
            error = "name '" + name + "' leaves the addressed node";
            return false;
        }
    } catch (const std::string& reason) {
        error = "invalid name '" + name + "': " + reason;
        return false;
    }
    return true;
}

bool checkValue(const cJSON* json, std::string& error)
{
    const cJSON* value = cJSON_GetObjectItem(json, "value");
    if (cJSON_IsNumber(value) && !std::isfinite(value->valuedouble)) {
        const std::string name = nameOf(json);
        error = "the value" + (name.empty() ? std::string() : " of '" + name + "'") + " is not a finite number";
        return false;
    }
    return true;
}

} // namespace

const char* jsonTypeName(int type)
{
    // The position in the table is the type code: 2 gives "bool", while -1 and 12 lie outside and
    // give "?". The results are literals, so writeNode() can refer to them without a copy.
    static const char* const names[] = {"-",      "alias",  "bool",   "int",         "long",     "float",
                                        "double", "string", "unspecified", "extended", "vec3d", "vec4d"};
    return type >= 0 && type < int(std::size(names)) ? names[type] : "?";
}

cJSON* nodeToJson(const KSPropertyNode* node, int depth, double timestamp)
{
    if (!node)
        return cJSON_CreateNull();
    return writeNode(node, node->getPath(true), depth, timestamp, nullptr);
}

std::string_view nodeToJsonView(bool indent, const KSPropertyNode* node, int depth, double timestamp)
{
    if (!node)
        return "null";
    thread_local Texts texts; // outlives each document
    // Must come before writeNode(): the texts of the previous document are dropped here, and those
    // of the new one have to stay until the print below is done.
    texts.clear();
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> json(
        writeNode(node, node->getPath(true), depth, timestamp, &texts), cJSON_Delete);
    // One buffer of each printing thread takes the common documents without a reallocation
    // (cJSON asks for a few bytes of slack); a larger one is printed once into a buffer
    // the library grows, so that a huge document is neither printed over and over into
    // doubling buffers nor kept resident past the next document.
    thread_local std::string buffer(64 * 1024, '\0');
    thread_local std::unique_ptr<char, void (*)(void*)> large(nullptr, cJSON_free);
    large.reset();
    if (cJSON_PrintPreallocated(json.get(), buffer.data(), int(buffer.size()) - 8, indent))
        return std::string_view(buffer.c_str());
    large.reset(cJSON_PrintBuffered(json.get(), 1024 * 1024, indent));
    return large ? std::string_view(large.get()) : std::string_view();
}

std::string nodeToJsonString(bool indent, const KSPropertyNode* node, int depth, double timestamp)
{
    return std::string(nodeToJsonView(indent, node, depth, timestamp));
}

namespace {

constexpr std::size_t kFormsKept = 8;
// The 4097th node ends the recording, and print() then falls back to printing without keeping the
// form.
constexpr std::size_t kMostNodesKept = 4096;

// Compares bits instead of values: an unchanged NaN counts as equal, where == would report a
// change each time.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

} // namespace

// What the writer reads of a node, read the same way (see addValue and writeNode).
bool JsonFormCache::record(const KSPropertyNode* node, int depth, std::vector<Shown>& shown)
{
    if (shown.size() == kMostNodesKept)
        return false;
    Shown& s = shown.emplace_back();
    // Holding a reference keeps the node alive, so its address cannot pass to a new node and make
    // unchanged() take that one for the old.
    s.node = const_cast<KSPropertyNode*>(node);
    s.type = node->getType();
    s.children = node->nChildren();
    s.hasValue = node->hasValue();
    // A secret node's value is not stored, since the printed text does not depend on it.
    if (s.hasValue && !isSecretProperty(node)) {
        switch (s.type) {
        case KSPropertyNode::BOOL: s.number = node->getBoolValue() ? 1 : 0; break;
        case KSPropertyNode::INT:
        case KSPropertyNode::LONG:
        case KSPropertyNode::FLOAT:
        case KSPropertyNode::DOUBLE: s.number = node->getDoubleValue(); break;
        default: s.text = node->getStringValue();
        }
    }
    const int children = s.children; // `s` moves as the list grows
    if (depth > 0)
        for (int i = 0; i < children; ++i)
            if (!record(node->getChild(i), depth - 1, shown))
                return false;
    return true;
}

// Walks the tree in the order in which record() stored it, node first and then its children, with
// `at` as the shared position in the list. Both must visit the same nodes in the same order, or
// entries would be compared with the wrong node.
bool JsonFormCache::unchanged(const KSPropertyNode* node, int depth, const std::vector<Shown>& shown, std::size_t& at)
{
    if (at == shown.size())
        return false;
    const Shown& s = shown[at++];
    if (s.node.get() != node || s.type != node->getType() || s.children != node->nChildren()
        || s.hasValue != node->hasValue())
        return false;
    if (s.hasValue && !isSecretProperty(node)) {
        switch (s.type) {
        case KSPropertyNode::BOOL:
            if (s.number != (node->getBoolValue() ? 1 : 0))
                return false;
            break;
        case KSPropertyNode::INT:
        case KSPropertyNode::LONG:
        case KSPropertyNode::FLOAT:
        case KSPropertyNode::DOUBLE:
            if (!sameBits(s.number, node->getDoubleValue())) // -0 and 0 print apart
                return false;
            break;
        default:
            if (s.text != node->getStringValue())
                return false;
        }
    }
    if (depth > 0)
        for (int i = 0; i < s.children; ++i)
            if (!unchanged(node->getChild(i), depth - 1, shown, at))
                return false;
    return true;
}

// Looks for a form with the same node, depth, indent and timestamp and returns its text if
// unchanged() confirms it; otherwise that form is dropped and a new one recorded and printed. The
// returned reference holds until the next call, which may overwrite _uncached or move, replace or
// erase a form.
const std::string& JsonFormCache::print(bool indent, const KSPropertyNode* node, int depth, double timestamp)
{
    if (!node) {
        _uncached = "null";
        return _uncached;
    }
    auto form = std::find_if(_forms.begin(), _forms.end(), [&](const Form& f) {
        return f.node.get() == node && f.depth == depth && f.indent == indent && sameBits(f.timestamp, timestamp);
    });
    if (form != _forms.end()) {
        std::size_t at = 0;
        if (unchanged(node, depth, form->shown, at) && at == form->shown.size()) {
            form->lastUse = ++_uses;
            return form->text;
        }
        _forms.erase(form);
    }
    Form fresh;
    if (!record(node, depth, fresh.shown)) {
        _uncached = nodeToJsonString(indent, node, depth, timestamp);
        return _uncached;
    }
    fresh.node = const_cast<KSPropertyNode*>(node);
    fresh.depth = depth;
    fresh.indent = indent;
    fresh.timestamp = timestamp;
    fresh.text = nodeToJsonString(indent, node, depth, timestamp);
    fresh.lastUse = ++_uses;
    // lastUse grows with each hit and each new form, so the smallest marks the least recently used
    // one, which makes room for a ninth.
    if (_forms.size() == kFormsKept)
        _forms.erase(std::min_element(_forms.begin(), _forms.end(),
                                      [](const Form& a, const Form& b) { return a.lastUse < b.lastUse; }));
    _forms.push_back(std::move(fresh));
    return _forms.back().text;
}

// addValue() can only add to an object, so the value is built in a temporary one and detached. The
// caller owns the result, and the holder frees the emptied object.
cJSON* nodeValueToJson(const KSPropertyNode* node)
{
    if (!node || !node->hasValue())
        return cJSON_CreateNull();
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> holder(cJSON_CreateObject(), cJSON_Delete);
    addValue(holder.get(), "v", node);
    return cJSON_DetachItemFromObject(holder.get(), "v");
}

void jsonValueToNode(KSPropertyNode* node, const cJSON* value)
{
    if (!node || !value)
        return;
    if (cJSON_IsBool(value))
        node->setBoolValue(cJSON_IsTrue(value));
    else if (cJSON_IsNumber(value))
        node->setDoubleValue(value->valuedouble);
    else if (cJSON_IsString(value))
        node->setStringValue(value->valuestring);
}

// Finds the target by name, or takes base itself when there is none, then either descends into
// "children" or stores "value". With {"name":"a","children":[{"name":"b","value":1}]} the first
// call gets node a, and the nested one stores 1 in b below it.
void jsonToNode(const cJSON* json, KSPropertyNode* base)
{
    if (!json || !base)
        return;
    KSPropertyNode* target = base;
    const std::string name = nameOf(json);
    if (!name.empty()) {
        const int index = indexOf(json);
        if (index < 0)
            return;
        target = base->getNode(name, index, true);
    }
    // "children" wins over "value" even when empty: {"children":[],"value":5} stores nothing.
    if (const cJSON* children = cJSON_GetObjectItem(json, "children")) {
        const cJSON* child = nullptr;
        cJSON_ArrayForEach(child, children)
            jsonToNode(child, target);
        return;
    }
    jsonValueToNode(target, cJSON_GetObjectItem(json, "value"));
}

void jsonChildrenToNode(const cJSON* json, KSPropertyNode* base)
{
    if (!json || !base)
        return;
    const cJSON* children = cJSON_GetObjectItem(json, "children");
    const cJSON* child = nullptr;
    cJSON_ArrayForEach(child, children)
        jsonToNode(child, base);
}

bool checkJsonWrite(const cJSON* json, std::string& error)
{
    // jsonToNode() finds no keys in anything but an object and stores nothing from it, so there is
    // nothing to refuse.
    if (!cJSON_IsObject(json))
        return true;
    const std::string name = nameOf(json);
    if (!name.empty()) {
        const int index = indexOf(json);
        if (index < 0)
            return true; // dropped whole, so nothing below it is followed
        if (!checkName(name, index, error))
            return false;
    }
    const cJSON* children = cJSON_GetObjectItem(json, "children");
    // The value counts only without "children", as in jsonToNode(), so an infinite number next to
    // "children" is no error.
    if (!children && !checkValue(json, error))
        return false;
    const cJSON* child = nullptr;
    cJSON_ArrayForEach(child, children)
        if (!checkJsonWrite(child, error))
            return false;
    return true;
}

// A name alone is enough, because jsonToNode() creates the missing node: {"name":"x"} gives true,
// {"index":3} gives false.
bool jsonWritesSomething(const cJSON* json)
{
    return cJSON_IsObject(json)
           && (!nameOf(json).empty() || cJSON_GetObjectItem(json, "value") || cJSON_GetObjectItem(json, "children"));
}

} // namespace aerovane::http
