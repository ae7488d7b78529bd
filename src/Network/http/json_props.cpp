#include "src/Network/http/json_props.hpp"

#include "src/Main/secret_props.hpp"

#include "keelson/misc/strutils.hpp"

#include <cjson/cJSON.h>

#include <charconv>
#include <cmath>
#include <memory>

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

// How numbers become items. A document that is printed at once and thrown away gets them
// as raw text made by std::to_chars (the shortest text that reads back as the same double),
// which costs a fraction of the library's print-and-read-back; a document handed to a
// caller gets real number items.
using NumberItem = cJSON* (*)(double);

cJSON* numberItem(double value)
{
    return std::isfinite(value) ? cJSON_CreateNumber(value) : cJSON_CreateNull();
}

cJSON* rawNumberItem(double value)
{
    if (!std::isfinite(value))
        return cJSON_CreateNull();
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text - 1, value).ptr;
    *end = 0;
    return cJSON_CreateRaw(text);
}

// Keys are string literals throughout: cJSON keeps the pointer instead of a copy.
void addValue(cJSON* object, const char* key, const KSPropertyNode* node, NumberItem number = numberItem)
{
    if (isSecretProperty(node)) {
        cJSON_AddItemToObjectCS(object, key, cJSON_CreateString(kSecretText));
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
        cJSON_AddItemToObjectCS(object, key, number(node->getDoubleValue()));
        break;
    default:
        cJSON_AddItemToObjectCS(object, key, cJSON_CreateString(node->getStringValue()));
    }
}

// The path is handed down so that a subtree costs one path text per node, not one walk up.
cJSON* writeNode(const KSPropertyNode* node, const std::string& path, int depth, double timestamp, NumberItem number)
{
    cJSON* object = cJSON_CreateObject();
    cJSON_AddItemToObjectCS(object, "path", cJSON_CreateString(path.c_str()));
    cJSON_AddItemToObjectCS(object, "name", cJSON_CreateString(node->getName()));
    if (node->hasValue())
        addValue(object, "value", node, number);
    cJSON_AddItemToObjectCS(object, "type", cJSON_CreateString(jsonTypeName(node->getType())));
    cJSON_AddItemToObjectCS(object, "index", number(node->getIndex()));
    if (timestamp >= 0)
        cJSON_AddItemToObjectCS(object, "ts", number(timestamp));
    const int count = node->nChildren();
    cJSON_AddItemToObjectCS(object, "nChildren", number(count));
    if (depth > 0 && count > 0) {
        cJSON* children = cJSON_CreateArray();
        std::string childPath;
        for (int i = 0; i < count; ++i) {
            const KSPropertyNode* child = node->getChild(i);
            childPath.assign(path).append("/").append(child->getNameString());
            if (child->getIndex() != 0)
                childPath.append("[").append(std::to_string(child->getIndex())).append("]");
            cJSON_AddItemToArray(children, writeNode(child, childPath, depth - 1, timestamp, number));
        }
        cJSON_AddItemToObjectCS(object, "children", children);
    }
    return object;
}

bool checkName(const std::string& name, int index, std::string& error)
{
    if (name.front() == '/') {
        error = "name '" + name + "' must be relative to the addressed node";
        return false;
    }
    for (const std::string& part : keelson::strutils::split(name, "/")) {
        if (part == "..") {
            error = "name '" + name + "' leaves the addressed node";
            return false;
        }
    }
    try {
        KSSharedPtr<KSPropertyNode> scratch(new KSPropertyNode);
        scratch->getNode(name, index, true);
    } catch (const std::string& reason) {
        error = "invalid name '" + name + "': " + reason;
        return false;
    }
    return true;
}

} // namespace

const char* jsonTypeName(int type)
{
    static const char* const names[] = {"-",      "alias",  "bool",   "int",         "long",     "float",
                                        "double", "string", "unspecified", "extended", "vec3d", "vec4d"};
    return type >= 0 && type < int(std::size(names)) ? names[type] : "?";
}

cJSON* nodeToJson(const KSPropertyNode* node, int depth, double timestamp)
{
    if (!node)
        return cJSON_CreateNull();
    return writeNode(node, node->getPath(true), depth, timestamp, numberItem);
}

std::string nodeToJsonString(bool indent, const KSPropertyNode* node, int depth, double timestamp)
{
    if (!node)
        return "null";
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> json(
        writeNode(node, node->getPath(true), depth, timestamp, rawNumberItem), cJSON_Delete);
    // One buffer of the main thread, grown to the largest document printed so far, spares
    // the printer its reallocations; cJSON asks for a few bytes of slack.
    static std::string buffer(64 * 1024, '\0');
    while (!cJSON_PrintPreallocated(json.get(), buffer.data(), int(buffer.size()) - 8, indent)) {
        if (buffer.size() > (std::size_t(1) << 30))
            return {};
        buffer.resize(buffer.size() * 2);
    }
    std::string text(buffer.c_str());
    if (buffer.size() > 4 * 1024 * 1024)
        buffer.assign(64 * 1024, '\0'); // a rare huge document does not stay resident
    return text;
}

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

bool checkJsonNames(const cJSON* json, std::string& error)
{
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
    const cJSON* child = nullptr;
    cJSON_ArrayForEach(child, cJSON_GetObjectItem(json, "children"))
        if (!checkJsonNames(child, error))
            return false;
    return true;
}

} // namespace aerovane::http
