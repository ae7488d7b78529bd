#include "src/Scripting/ember_props.hpp"

#include "src/Main/globals.hpp"
#include "src/Scripting/script_errors.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/ember/containers.hpp"
#include "keelson/ember/context.hpp"
#include "keelson/ember/heap.hpp"
#include "keelson/ember/numtext.hpp"
#include "keelson/misc/strutils.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using Node = KSPropertyNode;

void releaseNode(void* p)
{
    delete static_cast<Node*>(p);
}

// Called by the collector, possibly on its own thread: the count is atomic, but a node's
// destruction reaches its listeners and its former parent, so the last release waits
// for the main thread.
void ghostRelease(void* p)
{
    if (Node::ksRefPut(static_cast<Node*>(p)) == 0)
        emDeferDelete(releaseNode, p);
}

std::string textOf(emRef s)
{
    return std::string(emStr_data(s), size_t(emStr_len(s)));
}

emRef newString(emContext* c, const std::string& text)
{
    return emStr_fromData(emNewString(c), text.data(), int(text.size()));
}

emRef ghost(emContext* c, Node* node) { return propNodeGhostCreate(c, node); }

emRef truth(bool b) { return emNum(b ? 1 : 0); }

// Number conversion with numeric strings read; false when there is no number.
bool numberOf(emRef v, double& out)
{
    const emRef n = emNumValue(v);
    if (emIsNil(n))
        return false;
    out = n.u.num;
    return true;
}

int truncated(double d) { return emToInt32Sat(std::trunc(d)); }

// The arguments every function but _new and _globals takes: a ghost and a vector.
struct Call {
    emContext* c;
    Node* node;
    emRef argv;  // nil when the second argument is no vector

    int size() const { return emVec_size(argv); }
    emRef at(int i) const { return emVec_get(argv, i); }
};

Call begin(emContext* c, int argc, emRef* args)
{
    Node* node = argc >= 2 ? ghostToPropNode(args[0]) : nullptr;
    if (!node)
        emRuntimeError(c, "bad argument to props function");
    return {c, node, emIsVector(args[1]) ? args[1] : emNil()};
}

// When argv holds more than `threshold` elements and the first is a string, that string
// is a path from the node: the call goes on at the resolved node and the path leaves argv.
// False when the path leads nowhere (the call answers nil).
bool relativePath(Call& call, int threshold, bool create)
{
    if (call.size() <= threshold || !emIsString(call.at(0)))
        return true;
    Node* resolved = call.node->getNode(textOf(call.at(0)), create);
    if (!resolved)
        return false;
    emVec_removeFirst(call.argv);
    call.node = resolved;
    return true;
}

const char* describeScriptValue(emRef v)
{
    if (emIsNil(v)) return "nil";
    if (emIsHash(v)) return "hash";
    if (emIsFunc(v)) return "func";
    if (emIsCode(v)) return "code";
    if (emIsCCode(v)) return "ccode";
    if (emIsGhost(v)) return "ghost";
    return "?";
}

// ---- Storing values ----

void refuseNonFinite(emContext* c, const char* function, const Node* node, emRef value)
{
    const std::string refusal = avNonFiniteRefusal(function, node, value);
    if (!refusal.empty())
        emRuntimeError(c, "%s", refusal.c_str());
}

emRef setValue(emContext* c, Node* node, emRef value)
{
    refuseNonFinite(c, "props.setValue()", node, value);
    if (emIsString(value))
        return truth(node->setStringValue(std::string_view(emStr_data(value), size_t(emStr_len(value)))));
    if (emIsVector(value)) {
        const int n = emVec_size(value);
        if (n != 3 && n != 4)
            emRuntimeError(c, "props.setValue() vector value has wrong size");
        double comp[4] = {0, 0, 0, 0};
        for (int i = 0; i < n; ++i) {
            double d = 0;
            if (numberOf(emVec_get(value, i), d))
                comp[i] = d;
        }
        if (n == 3)
            return truth(node->setValue(KSVec3<double>(comp[0], comp[1], comp[2])));
        return truth(node->setValue(KSVec4<double>(comp[0], comp[1], comp[2], comp[3])));
    }
    if (emIsNum(value)) {
        if (std::isnan(value.u.num))
            emRuntimeError(c, "props.setValue() passed a NaN");
        return truth(node->setDoubleValue(value.u.num));
    }
    emRuntimeError(c, "props.setValue() called with unsupported value %s", describeScriptValue(value));
}

emRef setChildren(emContext* c, Node* node, const std::string& name, emRef value);

emRef setValues(emContext* c, Node* node, emRef hash)
{
    if (!emIsHash(hash))
        emRuntimeError(c, "props.setValues() with non-hash");
    emRef keys = emNewVector(c);
    emHash_keys(hash, keys);
    emRef result = emNil();
    for (int i = 0; i < emVec_size(keys); ++i) {
        const emRef key = emVec_get(keys, i);
        if (!emIsScalar(key))
            emRuntimeError(c, "props.setValues() with non-scalar key value");
        const emRef name = emStringValue(c, key);
        emRef value = emNil();
        emHash_tryGet(hash, key, &value);
        result = setChildren(c, node, textOf(name), value);
    }
    return result;
}

emRef setChildren(emContext* c, Node* node, const std::string& name, emRef value)
{
    Node* child = node->getNode(name, true);
    if (emIsScalar(value))
        return setValue(c, child, value);
    if (emIsHash(value))
        return setValues(c, child, value);
    if (emIsVector(value)) {
        emRef result = emNil();
        char buffer[1024];
        for (int i = 0; i < emVec_size(value); ++i) {
            const int n = std::snprintf(buffer, sizeof buffer, "%s[%i]", name.c_str(), i);
            if (n < 0 || n >= int(sizeof buffer))
                emRuntimeError(c, "Failed to create buffer for property name in setChildren");
            result = setChildren(c, node, buffer, emVec_get(value, i));
        }
        return result;
    }
    return value;
}

// ---- Attributes ----

struct AttributeName {
    const char* name;
    int bit;
};
const AttributeName kAttributes[] = {
    {"readable", Node::READ},        {"writable", Node::WRITE},       {"archive", Node::ARCHIVE},
    {"trace-read", Node::TRACE_READ}, {"trace-write", Node::TRACE_WRITE}, {"userarchive", Node::USERARCHIVE},
    {"preserve", Node::PRESERVE},    {"protected", Node::PROTECTED},
};

int attributeBit(const std::string& name, bool settable)
{
    for (const AttributeName& a : kAttributes)
        if (name == a.name && (!settable || a.bit != Node::PROTECTED))
            return a.bit;
    return 0;
}

// ---- The functions ----

const char* const kTypeNames[] = {"NONE", "ALIAS", "BOOL", "INT", "LONG", "FLOAT",
                                  "DOUBLE", "STRING", "UNSPECIFIED", "EXTENDED", "VEC3D", "VEC4D"};

emRef f_getType(Call& k)
{
    if (!relativePath(k, 0, false))
        return emNil();
    const int type = k.node->getType();
    const char* name = type >= 0 && type < int(std::size(kTypeNames)) ? kTypeNames[type] : "unknown";
    return newString(k.c, name);
}

emRef f_getAttribute(Call& k)
{
    if (!relativePath(k, 1, false))
        return emNil();
    if (k.size() == 0)
        return emNum(k.node->getAttributes());
    const std::string name = emIsString(k.at(0)) ? textOf(k.at(0)) : std::string();
    if (name == "last") return emNum(512);
    if (name == "children") return emNum(k.node->nChildren());
    if (name == "listeners") return emNum(k.node->nListeners());
    if (name == "references") return emNum(double(Node::ksRefCount(k.node)));
    if (name == "tied") return truth(k.node->isTied());
    if (name == "alias") return truth(k.node->isAlias());
    const int bit = attributeBit(name, false);
    if (!bit)
        emRuntimeError(k.c, "props.getAttribute() with invalid attribute");
    return truth(k.node->getAttribute(Node::Attribute(bit)));
}

emRef f_setAttribute(Call& k)
{
    if (!relativePath(k, 2, false))
        return emNil();
    if (k.node->getAttribute(Node::PROTECTED))
        emRuntimeError(k.c, "props.setAttribute() called on protected property %s", k.node->getPath().c_str());
    if (k.size() == 1 && emIsNum(k.at(0))) {
        const int old = k.node->getAttributes();
        k.node->setAttributes(truncated(k.at(0).u.num) & ~Node::PROTECTED);
        return emNum(old);
    }
    const std::string name = emIsString(k.at(0)) ? textOf(k.at(0)) : std::string();
    const int bit = attributeBit(name, true);
    if (!bit)
        emRuntimeError(k.c, "props.setAttribute() with invalid attribute");
    const bool old = k.node->getAttribute(Node::Attribute(bit));
    k.node->setAttribute(Node::Attribute(bit), emTrue(k.at(1)) != 0);
    return truth(old);
}

emRef f_getName(Call& k) { return newString(k.c, k.node->getNameString()); }
emRef f_getIndex(Call& k) { return emNum(k.node->getIndex()); }
emRef f_equals(Call& k) { return truth(ghostToPropNode(k.at(0)) == k.node); }

template <typename V>
emRef vectorValue(emContext* c, const V& v, int n)
{
    emRef out = emNewVector(c);
    for (int i = 0; i < n; ++i)
        emVec_append(out, emNum(v[i]));
    return out;
}

emRef f_getValue(Call& k)
{
    if (!relativePath(k, 0, false))
        return emNil();
    switch (k.node->getType()) {
    case Node::BOOL:
    case Node::INT:
    case Node::LONG:
    case Node::FLOAT:
    case Node::DOUBLE: {
        const double d = k.node->getDoubleValue();
        if (std::isnan(d)) {
            KS_LOG(KS_EMBER, KS_ALERT, "Ember getValue: property " << k.node->getPath() << " is NaN");
            return emNil();
        }
        return emNum(d);
    }
    case Node::STRING:
    case Node::UNSPECIFIED: return newString(k.c, k.node->getStringValue());
    case Node::VEC3D: return vectorValue(k.c, k.node->getValue<KSVec3<double>>(), 3);
    case Node::VEC4D: return vectorValue(k.c, k.node->getValue<KSVec4<double>>(), 4);
    default: return emNil();
    }
}

emRef f_setValue(Call& k)
{
    if (!relativePath(k, 1, true))
        return emNil();
    return setValue(k.c, k.node, k.at(0));
}

emRef f_setValues(Call& k)
{
    if (!relativePath(k, 1, true))
        return emNil();
    return setValues(k.c, k.node, k.at(0));
}

emRef f_setIntValue(Call& k)
{
    if (!relativePath(k, 1, true))
        return emNil();
    double d = 0;
    if (!numberOf(k.at(0), d))
        emRuntimeError(k.c, "props.setIntValue() with non-number");
    return truth(k.node->setIntValue(truncated(d)));
}

emRef f_setBoolValue(Call& k)
{
    if (!relativePath(k, 1, true))
        return emNil();
    return truth(k.node->setBoolValue(emTrue(k.at(0)) != 0));
}

emRef f_toggleBoolValue(Call& k)
{
    if (!relativePath(k, 0, false))
        return emNil();
    if (k.node->getType() != Node::BOOL)
        emRuntimeError(k.c, "props.toggleBoolValue() on non-bool prop");
    return truth(k.node->setBoolValue(!k.node->getBoolValue()));
}

emRef f_setDoubleValue(Call& k)
{
    if (!relativePath(k, 1, true))
        return emNil();
    double d = 0;
    if (!numberOf(k.at(0), d))
        emRuntimeError(k.c, "props.setDoubleValue() with non-number");
    if (std::isnan(d))
        emRuntimeError(k.c, "props.setDoubleValue() passed a NaN");
    refuseNonFinite(k.c, "props.setDoubleValue()", k.node, emNum(d));
    return truth(k.node->setDoubleValue(d));
}

emRef f_getParent(Call& k) { return ghost(k.c, k.node->getParent()); }

emRef f_getChild(Call& k)
{
    if (!emIsString(k.at(0)))
        return emNil();
    double index = 0;
    const int i = numberOf(k.at(1), index) ? truncated(index) : 0;
    return ghost(k.c, k.node->getChild(textOf(k.at(0)), i, emTrue(k.at(2)) != 0));
}

emRef listOf(emContext* c, const PropertyList& nodes)
{
    emRef out = emNewVector(c);
    for (const KSPropertyNode_ptr& n : nodes)
        emVec_append(out, ghost(c, n.get()));
    return out;
}

emRef f_getChildren(Call& k)
{
    if (k.size() == 0)
        return listOf(k.c, k.node->getChildrenList());
    if (!emIsString(k.at(0)))
        return emNil();
    return listOf(k.c, k.node->getChildren(textOf(k.at(0))));
}

// min-index (0 without a number) and append (true when nil or missing) at positions i, i+1.
void placement(const Call& k, int i, int& minIndex, bool& append)
{
    double d = 0;
    minIndex = numberOf(k.at(i), d) ? truncated(d) : 0;
    append = emIsNil(k.at(i + 1)) || emTrue(k.at(i + 1));
}

emRef f_addChild(Call& k)
{
    if (!emIsString(k.at(0)))
        return emNil();
    int minIndex = 0;
    bool append = true;
    placement(k, 1, minIndex, append);
    return ghost(k.c, k.node->addChild(textOf(k.at(0)), minIndex, append));
}

emRef f_addChildren(Call& k)
{
    if (!emIsString(k.at(0)))
        return emNil();
    double count = 0;
    if (!numberOf(k.at(1), count))
        emRuntimeError(k.c, "props.addChildren() missing number of children");
    count = std::trunc(count);
    // A count the tree cannot hold would only exhaust memory.
    if (count > kMaxAddedChildren)
        emRuntimeError(k.c, "props.addChildren() with too many children");
    int minIndex = 0;
    bool append = true;
    placement(k, 2, minIndex, append);
    if (!(count > 0))
        return emNewVector(k.c);
    return listOf(k.c, k.node->addChildren(textOf(k.at(0)), size_t(count), minIndex, append));
}

emRef f_removeChild(Call& k)
{
    if (!emIsString(k.at(0)) || !emIsNum(k.at(1)))
        return emNil();
    const std::string name = textOf(k.at(0));
    const int index = truncated(k.at(1).u.num);
    Node* child = k.node->getChild(name, index);
    if (child && child->getAttribute(Node::PROTECTED))
        emRuntimeError(k.c, "props.Node.removeChild() called on protected child %s of %s", name.c_str(),
                       k.node->getPath().c_str());
    KSPropertyNode_ptr removed = k.node->removeChild(name, index);
    return ghost(k.c, removed.get());
}

bool keepProtected(Node* child)
{
    if (!child->getAttribute(Node::PROTECTED))
        return false;
    KS_LOG(KS_EMBER, KS_ALERT, "props.Node.removeChildren: node " << child->getPath() << " is protected");
    return true;
}

emRef f_removeChildren(Call& k)
{
    emRef out = emNewVector(k.c);
    if (k.size() == 0 || emIsNil(k.at(0))) {
        for (int pos = k.node->nChildren() - 1; pos >= 0; --pos) {
            if (keepProtected(k.node->getChild(pos)))
                continue;
            KSPropertyNode_ptr removed = k.node->removeChild(pos);
            emVec_append(out, ghost(k.c, removed.get()));
        }
        return out;
    }
    if (!emIsString(k.at(0)))
        return emNil();
    for (const KSPropertyNode_ptr& child : k.node->getChildren(textOf(k.at(0)))) {
        if (keepProtected(child.get()))
            continue;
        k.node->removeChild(child.get());
        emVec_append(out, ghost(k.c, child.get()));
    }
    return out;
}

emRef f_removeAllChildren(Call& k)
{
    for (int pos = k.node->nChildren() - 1; pos >= 0; --pos)
        if (!k.node->getChild(pos)->getAttribute(Node::PROTECTED))
            k.node->removeChild(pos);
    return ghost(k.c, k.node);
}

emRef f_setChildren(Call& k)
{
    if (!emIsString(k.at(0)))
        emRuntimeError(k.c, "props.setChildren() with non-string first argument");
    return setChildren(k.c, k.node, textOf(k.at(0)), k.at(1));
}

emRef f_alias(Call& k)
{
    if (k.node->getAttribute(Node::PROTECTED))
        emRuntimeError(k.c, "props.Node.alias() called on protected property %s", k.node->getPath().c_str());
    const emRef target = k.at(0);
    Node* node = nullptr;
    if (emIsString(target)) {
        Node* root = theGlobalState ? theGlobalState->getPropRoot() : nullptr;
        if (root)
            node = root->getNode(textOf(target), true);
    } else {
        node = ghostToPropNode(target);
    }
    if (!node)
        emRuntimeError(k.c, "props.alias() with bad argument");
    return truth(k.node->alias(node));
}

emRef f_unalias(Call& k) { return truth(k.node->unalias()); }
emRef f_getAliasTarget(Call& k) { return ghost(k.c, k.node->getAliasTarget()); }

emRef f_getNode(Call& k)
{
    if (!emIsString(k.at(0)))
        return emNil();
    return ghost(k.c, k.node->getNode(textOf(k.at(0)), emTrue(k.at(1)) != 0));
}

emRef f_isNumeric(Call& k)
{
    if (!relativePath(k, 0, false))
        return emNil();
    const int t = k.node->getType();
    return truth(t == Node::INT || t == Node::LONG || t == Node::FLOAT || t == Node::DOUBLE);
}

emRef f_isInt(Call& k)
{
    if (!relativePath(k, 0, false))
        return emNil();
    const int t = k.node->getType();
    return truth(t == Node::INT || t == Node::LONG);
}

emRef f_adjustValue(Call& k)
{
    if (!relativePath(k, 1, false))
        return emNil();
    double delta = 0;
    if (!numberOf(k.at(0), delta))
        emRuntimeError(k.c, "props.adjustValue() with non-number");
    if (std::isnan(delta))
        emRuntimeError(k.c, "props.adjustValue() passed a NaN");
    const int t = k.node->getType();
    if (t < Node::BOOL || t > Node::DOUBLE)
        emRuntimeError(k.c, "props.adjustValue() called on non-numeric type");
    return truth(k.node->setDoubleValue(k.node->getDoubleValue() + delta));
}

// Runs one node function with the property tree's text exceptions turned into script
// errors (they must never unwind through the interpreter).
template <emRef (*F)(Call&)>
emRef nodeFunction(emContext* c, emRef, int argc, emRef* args)
{
    Call call = begin(c, argc, args);
    return avScriptGuard(c, [&] { return F(call); });
}

emRef f_new(emContext* c, emRef, int, emRef*)
{
    const KSPropertyNode_ptr node(new Node);
    return ghost(c, node.get());
}

emRef f_globals(emContext* c, emRef, int, emRef*)
{
    return ghost(c, theGlobalState ? theGlobalState->getPropRoot() : nullptr);
}

const emCFuncEntry kPropsModule[] = {
    {"_getType", nodeFunction<f_getType>},
    {"_getAttribute", nodeFunction<f_getAttribute>},
    {"_setAttribute", nodeFunction<f_setAttribute>},
    {"_getName", nodeFunction<f_getName>},
    {"_getIndex", nodeFunction<f_getIndex>},
    {"_equals", nodeFunction<f_equals>},
    {"_getValue", nodeFunction<f_getValue>},
    {"_setValue", nodeFunction<f_setValue>},
    {"_setValues", nodeFunction<f_setValues>},
    {"_setIntValue", nodeFunction<f_setIntValue>},
    {"_setBoolValue", nodeFunction<f_setBoolValue>},
    {"_toggleBoolValue", nodeFunction<f_toggleBoolValue>},
    {"_setDoubleValue", nodeFunction<f_setDoubleValue>},
    {"_getParent", nodeFunction<f_getParent>},
    {"_getChild", nodeFunction<f_getChild>},
    {"_getChildren", nodeFunction<f_getChildren>},
    {"_addChild", nodeFunction<f_addChild>},
    {"_addChildren", nodeFunction<f_addChildren>},
    {"_removeChild", nodeFunction<f_removeChild>},
    {"_removeChildren", nodeFunction<f_removeChildren>},
    {"_removeAllChildren", nodeFunction<f_removeAllChildren>},
    {"_setChildren", nodeFunction<f_setChildren>},
    {"_alias", nodeFunction<f_alias>},
    {"_unalias", nodeFunction<f_unalias>},
    {"_getAliasTarget", nodeFunction<f_getAliasTarget>},
    {"_getNode", nodeFunction<f_getNode>},
    {"_new", f_new},
    {"_globals", f_globals},
    {"_isNumeric", nodeFunction<f_isNumeric>},
    {"_isInt", nodeFunction<f_isInt>},
    {"_adjustValue", nodeFunction<f_adjustValue>},
    {nullptr, nullptr},
};

} // namespace

std::string avNonFiniteRefusal(const char* function, const KSPropertyNode* node, emRef value)
{
    if (!node)
        return {};
    if (emIsNum(value)) {
        if (!std::isinf(value.u.num))
            return {};
        return std::string(function) + " passed " + (value.u.num > 0 ? "inf" : "-inf") + " for " + node->getPath(true)
               + ": not a finite number";
    }
    if (!emIsString(value))
        return {};
    const int type = node->getType();
    const bool holdsNumber = type == Node::FLOAT || type == Node::DOUBLE;
    if (!holdsNumber && type != Node::NONE && type != Node::UNSPECIFIED)
        return {};
    const std::string text(emStr_data(value), size_t(emStr_len(value)));
    char* end = nullptr;
    const double number = std::strtod(text.c_str(), &end);
    if (std::isfinite(number) || end == text.c_str())
        return {};
    // A number node reads the text's leading number; any other node only a text that is
    // nothing but a number, so that words such as "information" stay words.
    if (!holdsNumber) {
        while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r')
            ++end;
        if (*end != '\0')
            return {};
    }
    const std::string shown = text.size() > 40 ? text.substr(0, 40) + "..." : text;
    return std::string(function) + " passed the text '" + keelson::strutils::escape(shown) + "' for "
           + node->getPath(true) + ": it reads as " + (std::isnan(number) ? "NaN" : number > 0 ? "inf" : "-inf")
           + ", not a finite number";
}

emGhostType propNodeGhostType = {ghostRelease, "prop", nullptr, nullptr};

emRef propNodeGhostCreate(emContext* c, KSPropertyNode* node)
{
    // A node nobody counts lives on some caller's stack: a ghost's reference would delete
    // it when the ghost goes, and the ghost could outlive it.
    if (!node || Node::ksRefCount(node) == 0)
        return emNil();
    Node::ksRefGet(node);
    return emNewPlainGhost(c, &propNodeGhostType, node);
}

KSPropertyNode* ghostToPropNode(emRef value)
{
    if (!emIsGhost(value) || emGhost_type(value) != &propNodeGhostType)
        return nullptr;
    return static_cast<KSPropertyNode*>(emGhost_ptr(value));
}

emRef avMakePropsModule(emContext* c) { return emMakeLibrary(c, kPropsModule); }
