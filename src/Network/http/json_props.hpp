#pragma once
// The JSON form of property nodes, shared by the JSON handler and the property websockets:
// a node is an object of "path", "name", "value" (when it has one), "type", "index", "ts"
// (when the caller gives a time stamp of 0 or more), "nChildren" and, down to the asked
// depth, "children". The reader takes "name", "index", "children" and "value" and ignores the
// rest, so a written object can be sent back as it is; keys are matched in any letter case.
//
// Documents are built, printed and parsed by cJSON; these functions only decide which items
// exist. Threads: main thread only (they read and write the property tree).

#include "keelson/props/props.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct cJSON;

namespace aerovane::http {

/// A new object (the caller frees it): the node and `depth` levels of descendants;
/// `timestamp` below 0 writes no "ts".
cJSON* nodeToJson(const KSPropertyNode* node, int depth, double timestamp = -1);
/// nodeToJson printed: indented with `indent`, else compact.
std::string nodeToJsonString(bool indent, const KSPropertyNode* node, int depth, double timestamp = -1);
/// nodeToJsonString's text in the calling thread's print buffer, valid until its next
/// nodeToJsonView or nodeToJsonString: for a caller that sends the text at once and keeps
/// no copy of it.
std::string_view nodeToJsonView(bool indent, const KSPropertyNode* node, int depth, double timestamp = -1);
/// Printed forms kept for a few nodes, each handed out again while every node it shows
/// still has the type, value and children it had when printed (so a client polling a part of
/// the tree that stands still costs a walk of it, not a new document). Forms of more than a
/// few thousand nodes are printed each time. It holds references to the nodes it shows.
class JsonFormCache
{
public:
    /// nodeToJsonString's text for the same arguments.
    const std::string& print(bool indent, const KSPropertyNode* node, int depth, double timestamp = -1);

private:
    struct Shown
    {
        KSPropertyNode_ptr node;
        int type = 0;
        int children = 0;
        bool hasValue = false;
        double number = 0;
        std::string text;
    };
    struct Form
    {
        KSPropertyNode_ptr node;
        int depth = 0;
        bool indent = false;
        double timestamp = -1;
        std::vector<Shown> shown;
        std::string text;
        uint64_t lastUse = 0;
    };
    static bool record(const KSPropertyNode* node, int depth, std::vector<Shown>& shown);
    static bool unchanged(const KSPropertyNode* node, int depth, const std::vector<Shown>& shown, std::size_t& at);

    std::vector<Form> _forms;
    uint64_t _uses = 0;
    std::string _uncached;
};

/// The value alone: bool, number (NaN as null), or text; null for a node without value.
cJSON* nodeValueToJson(const KSPropertyNode* node);
/// "-", "alias", "bool", ... "vec4d" by type code; "?" for any other code.
const char* jsonTypeName(int type);

/// Writes the object below `base`: "name" (stripped; a relative path, "index" on its last
/// part) picks the target, created when missing; "children" are applied to the target,
/// else "value" is stored. A negative "index" drops the object and its children. A name the
/// tree refuses throws the tree's text exception (std::string).
void jsonToNode(const cJSON* json, KSPropertyNode* base);
/// Applies every element of the object's "children" to `base` itself.
void jsonChildrenToNode(const cJSON* json, KSPropertyNode* base);
/// Stores a bool, number or text into the node; null, arrays and objects store nothing.
void jsonValueToNode(KSPropertyNode* node, const cJSON* value);

/// Checks, before anything is written, that every name jsonToNode would follow stays at or
/// below the node it is applied to (no leading "/", nothing the tree resolves upwards) and is
/// one the tree accepts, and that every number it would store is finite (cJSON reads 1e999
/// as infinity). False with the reason in `error` otherwise.
bool checkJsonWrite(const cJSON* json, std::string& error);
/// Whether jsonToNode would do anything with the object: it has a "name", a "value" or
/// "children" (keys it does not know are ignored).
bool jsonWritesSomething(const cJSON* json);

} // namespace aerovane::http
