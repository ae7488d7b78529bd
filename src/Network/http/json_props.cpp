#include "src/Network/http/json_props.hpp"

#include "keelson/misc/strutils.hpp"

#include <cjson/cJSON.h>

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

void addValue(cJSON* object, const char* key, const KSPropertyNode* node)
{
    switch (node->getType()) {
    case KSPropertyNode::BOOL:
        cJSON_AddItemToObject(object, key, cJSON_CreateBool(node->getBoolValue()));
        break;
    case KSPropertyNode::INT:
    case KSPropertyNode::LONG:
    case KSPropertyNode::FLOAT:
    case KSPropertyNode::DOUBLE: {
        const double value = node->getDoubleValue();
        cJSON_AddItemToObject(object, key, std::isnan(value) ? cJSON_CreateNull() : cJSON_CreateNumber(value));
        break;
    }
    default:
        cJSON_AddItemToObject(object, key, cJSON_CreateString(node->getStringValue()));
    }
}

// The path is handed down so that a subtree costs one path text per node, not one walk up.
cJSON* writeNode(const KSPropertyNode* node, const std::string& path, int depth, double timestamp)
{
    cJSON* object = cJSON_CreateObject();
    cJSON_AddItemToObject(object, "path", cJSON_CreateString(path.c_str()));
    cJSON_AddItemToObject(object, "name", cJSON_CreateString(node->getName()));
    if (node->hasValue())
        addValue(object, "value", node);
    cJSON_AddItemToObject(object, "type", cJSON_CreateString(jsonTypeName(node->getType())));
    cJSON_AddItemToObject(object, "index", cJSON_CreateNumber(node->getIndex()));
    if (timestamp >= 0)
        cJSON_AddItemToObject(object, "ts", cJSON_CreateNumber(timestamp));
    const int count = node->nChildren();
    cJSON_AddItemToObject(object, "nChildren", cJSON_CreateNumber(count));
    if (depth > 0 && count > 0) {
        cJSON* children = cJSON_CreateArray();
        std::string childPath;
        for (int i = 0; i < count; ++i) {
            const KSPropertyNode* child = node->getChild(i);
            childPath.assign(path).append("/").append(child->getNameString());
            if (child->getIndex() != 0)
                childPath.append("[").append(std::to_string(child->getIndex())).append("]");
            cJSON_AddItemToArray(children, writeNode(child, childPath, depth - 1, timestamp));
        }
        cJSON_AddItemToObject(object, "children", children);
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
    return writeNode(node, node->getPath(true), depth, timestamp);
}

std::string nodeToJsonString(bool indent, const KSPropertyNode* node, int depth, double timestamp)
{
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> json(nodeToJson(node, depth, timestamp), cJSON_Delete);
    std::unique_ptr<char, decltype(&cJSON_free)> text(indent ? cJSON_Print(json.get()) : cJSON_PrintUnformatted(json.get()),
                                                      cJSON_free);
    return text ? std::string(text.get()) : std::string();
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
