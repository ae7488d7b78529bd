/*
 * Reads configuration elements into expression trees that compute in one number type: int, float
 * or double. An entry point makes a short-lived Reader, whose read picks a helper by element name;
 * the helpers call read again for their children, so the whole tree shares the type and the input
 * root. Failure is a null result that travels upwards, with an operator that lacks a needed
 * operand logging and returning null as well. Nodes come back uncounted, so the caller must take
 * the first reference. Conditions use the double reader through a hook installed during static
 * initialisation.
 */
#include "keelson/structure/expression_readers.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/props/condition.hpp"
#include "keelson/structure/expression_ops.hpp"

#include <cstring>
#include <memory>
#include <numbers>
#include <sstream>
#include <string>

namespace {

// Reads one number from the start of the text; whatever follows it is ignored, so "2.7" read as
// int gives 2. Null text, text that does not start with a number and a number out of range for T
// all log an alert and return false.
template <typename T>
bool parseValue(const char* text, T& value)
{
    if (text) {
        // The braces matter: with parentheses this line would declare a function instead of a
        // stream.
        std::istringstream in{std::string(text)};
        // Extraction writes to its target even when it fails, so it goes into a local and the
        // caller's value changes only on success.
        T parsed{};
        in >> parsed;
        if (!in.fail()) {
            value = parsed;
            return true;
        }
    }
    KS_LOG(KS_IO, KS_ALERT, "Cannot read string content.");
    return false;
}

/// The text of a node, or null when it holds no value.
const char* textOf(const KSPropertyNode* node)
{
    // Null makes parseValue fail, so a node without a value is reported instead of being read as
    // some default.
    return node->hasValue() ? node->getStringValue() : nullptr;
}

void cannotRead(const std::string& name)
{
    KS_LOG(KS_IO, KS_ALERT, "Cannot read \"" << name << "\" expression.");
}

/// The operand times a factor computed in double precision, the result converted by the
/// rule of the maths functions. The int reader's degree and radian conversions use it: an
/// int factor cannot express pi/180 or 180/pi.
template <typename T>
class KSRealScaleExpression : public KSUnaryExpression<T>
{
public:
    KSRealScaleExpression(KSExpression<T>* operand, double factor) : KSUnaryExpression<T>(operand), _factor(factor) {}
    void eval(T& value, const keelson::expression::Binding* binding) const override
    {
        T v{};
        this->getOperand()->eval(v, binding);
        // Only the final product is converted to T. For 10 radians to degrees in the int reader
        // the product is about 572.96; a factor cut to the int 57 would have given 570.
        value = keelson::expression::detail::fromDouble<T>(static_cast<double>(v) * _factor);
    }

private:
    double _factor;
};

// Declared without a definition, so a Reader for a type that lacks a specialisation below fails to
// compile.
template <typename T>
struct ReaderTraits;

template <>
struct ReaderTraits<int>
{
    static KSExpression<int>* degToRad(KSExpression<int>* op)
    {
        return new KSRealScaleExpression<int>(op, std::numbers::pi / 180.0);
    }
    static KSExpression<int>* radToDeg(KSExpression<int>* op)
    {
        return new KSRealScaleExpression<int>(op, 180.0 / std::numbers::pi);
    }
};

// For float the factors are pi/180 and 180/pi computed in single precision with pi rounded
// to float, as configurations written for the float reader expect.
template <>
struct ReaderTraits<float>
{
    static KSExpression<float>* degToRad(KSExpression<float>* op)
    {
        return new KSScaleExpression<float>(op, std::numbers::pi_v<float> / 180.0f);
    }
    static KSExpression<float>* radToDeg(KSExpression<float>* op)
    {
        return new KSScaleExpression<float>(op, 180.0f / std::numbers::pi_v<float>);
    }
};

template <>
struct ReaderTraits<double>
{
    static KSExpression<double>* degToRad(KSExpression<double>* op)
    {
        return new KSScaleExpression<double>(op, std::numbers::pi / 180.0);
    }
    static KSExpression<double>* radToDeg(KSExpression<double>* op)
    {
        return new KSScaleExpression<double>(op, 180.0 / std::numbers::pi);
    }
};

template <typename T>
class Reader
{
public:
    // The root may be null; that matters only when a "property" element is met.
    explicit Reader(KSPropertyNode* inputRoot) : _root(inputRoot) {}

    KSExpression<T>* read(const KSPropertyNode* node);

private:
    using Ptr = KSSharedPtr<KSExpression<T>>;
    using Unary = KSExpression<T>* (*)(KSExpression<T>*);
    using Binary = KSExpression<T>* (*)(KSExpression<T>*, KSExpression<T>*);
    using Nary = KSNaryExpression<T>* (*)();

    KSExpression<T>* readValue(const KSPropertyNode* node);
    KSExpression<T>* readProperty(const KSPropertyNode* node);
    KSExpression<T>* readUnary(const KSPropertyNode* node, Unary make);
    KSExpression<T>* readBinary(const KSPropertyNode* node, Binary make);
    KSExpression<T>* readNary(const KSPropertyNode* node, Nary make);
    KSExpression<T>* readClip(const KSPropertyNode* node);
    KSExpression<T>* readTable(const KSPropertyNode* node);
    T limit(const KSPropertyNode* node, const char* name, T fallback);

    KSPropertyNode* _root;
};

// The make functions give every operator constructor the same signature, so read can pass them to
// the helpers as plain function pointers.
template <typename T, template <typename> class Op>
KSExpression<T>* makeUnary(KSExpression<T>* operand)
{
    return new Op<T>(operand);
}

template <typename T, template <typename> class Op>
KSExpression<T>* makeBinary(KSExpression<T>* first, KSExpression<T>* second)
{
    return new Op<T>(first, second);
}

template <typename T, template <typename> class Op>
KSNaryExpression<T>* makeNary()
{
    return new Op<T>();
}

template <typename T>
KSExpression<T>* Reader<T>::read(const KSPropertyNode* node)
{
    // A null node gives null without a log entry, as does an unknown name at the end; the caller
    // decides whether that is an error.
    if (!node)
        return nullptr;
    const std::string& name = node->getNameString();
    if (name == "value") return readValue(node);
    if (name == "property") return readProperty(node);
    if (name == "abs" || name == "fabs") return readUnary(node, makeUnary<T, KSAbsExpression>);
    if (name == "sqr") return readUnary(node, makeUnary<T, KSSqrExpression>);
    if (name == "clip") return readClip(node);
    if (name == "div") return readBinary(node, makeBinary<T, KSDivExpression>);
    if (name == "mod") return readBinary(node, makeBinary<T, KSModExpression>);
    if (name == "sum") return readNary(node, makeNary<T, KSSumExpression>);
    if (name == "difference" || name == "dif") return readNary(node, makeNary<T, KSDifferenceExpression>);
    if (name == "prod" || name == "product") return readNary(node, makeNary<T, KSProductExpression>);
    if (name == "min") return readNary(node, makeNary<T, KSMinExpression>);
    if (name == "max") return readNary(node, makeNary<T, KSMaxExpression>);
    if (name == "table") return readTable(node);
    if (name == "acos") return readUnary(node, makeUnary<T, KSACosExpression>);
    if (name == "asin") return readUnary(node, makeUnary<T, KSASinExpression>);
    if (name == "atan") return readUnary(node, makeUnary<T, KSATanExpression>);
    if (name == "ceil") return readUnary(node, makeUnary<T, KSCeilExpression>);
    if (name == "cos") return readUnary(node, makeUnary<T, KSCosExpression>);
    if (name == "cosh") return readUnary(node, makeUnary<T, KSCoshExpression>);
    if (name == "deg2rad") return readUnary(node, ReaderTraits<T>::degToRad);
    if (name == "exp") return readUnary(node, makeUnary<T, KSExpExpression>);
    if (name == "floor") return readUnary(node, makeUnary<T, KSFloorExpression>);
    if (name == "log") return readUnary(node, makeUnary<T, KSLogExpression>);
    if (name == "log10") return readUnary(node, makeUnary<T, KSLog10Expression>);
    if (name == "rad2deg") return readUnary(node, ReaderTraits<T>::radToDeg);
    if (name == "sin") return readUnary(node, makeUnary<T, KSSinExpression>);
    if (name == "sinh") return readUnary(node, makeUnary<T, KSSinhExpression>);
    if (name == "sqrt") return readUnary(node, makeUnary<T, KSSqrtExpression>);
    if (name == "tan") return readUnary(node, makeUnary<T, KSTanExpression>);
    if (name == "tanh") return readUnary(node, makeUnary<T, KSTanhExpression>);
    if (name == "atan2") return readBinary(node, makeBinary<T, KSAtan2Expression>);
    if (name == "pow") return readBinary(node, makeBinary<T, KSPowExpression>);
    // Limits such as "clipMin" also end here. readClip counts on this quiet null to pass over them
    // while it looks for its operand.
    return nullptr;
}

template <typename T>
KSExpression<T>* Reader<T>::readValue(const KSPropertyNode* node)
{
    T value{};
    if (!parseValue(textOf(node), value)) {
        cannotRead("value");
        return nullptr;
    }
    return new KSConstExpression<T>(value);
}

template <typename T>
KSExpression<T>* Reader<T>::readProperty(const KSPropertyNode* node)
{
    // Checked here and not in the constructor, so that expressions built only from constants and
    // operators can be read without a root.
    if (!_root) {
        KS_LOG(KS_IO, KS_ALERT, "Cannot read \"property\" expression.\nNo inputRoot argument given!");
        return nullptr;
    }
    const char* path = textOf(node);
    // An empty path is treated like a missing one.
    if (!path || !*path) {
        cannotRead("property");
        return nullptr;
    }
    return new KSPropertyExpression<T>(_root->getNode(path, true));
}

template <typename T>
KSExpression<T>* Reader<T>::readUnary(const KSPropertyNode* node, Unary make)
{
    // A wrong number of children takes the same path as an unreadable child: null operand, log
    // entry, null result.
    const Ptr operand = node->nChildren() == 1 ? read(node->getChild(0)) : nullptr;
    if (!operand) {
        cannotRead(node->getNameString());
        return nullptr;
    }
    // The local Ptr drops its reference on return, so the new node must hold its own reference to
    // the operand by then.
    return make(operand.get());
}

template <typename T>
KSExpression<T>* Reader<T>::readBinary(const KSPropertyNode* node, Binary make)
{
    if (node->nChildren() != 2) {
        cannotRead(node->getNameString());
        return nullptr;
    }
    // Both operands are read before either is tested, so problems in both reach the log in one
    // pass. Their order counts, since the first child becomes the first constructor argument, as
    // "div" and "pow" need.
    const Ptr first = read(node->getChild(0));
    const Ptr second = read(node->getChild(1));
    if (!first || !second) {
        cannotRead(node->getNameString());
        return nullptr;
    }
    return make(first.get(), second.get());
}

template <typename T>
KSExpression<T>* Reader<T>::readNary(const KSPropertyNode* node, Nary make)
{
    if (node->nChildren() < 1) {
        cannotRead(node->getNameString());
        return nullptr;
    }
    // Uncounted until returned: the caller takes the first reference.
    std::unique_ptr<KSNaryExpression<T>> result(make());
    for (int i = 0; i < node->nChildren(); ++i) {
        const Ptr operand = read(node->getChild(i));
        // One unreadable operand rejects the whole element: a sum with a term left out would give
        // a wrong number silently. The early return deletes the partly built node through the
        // unique_ptr.
        if (!operand) {
            cannotRead(node->getNameString());
            return nullptr;
        }
        result->addOperand(operand.get());
    }
    // Gives up ownership without deleting, which hands the caller a node with no reference yet.
    return result.release();
}

// A missing child gives the fallback quietly; a child with unreadable text gives it too, after
// parseValue has logged an alert.
template <typename T>
T Reader<T>::limit(const KSPropertyNode* node, const char* name, T fallback)
{
    const KSPropertyNode* child = node->getChild(name, 0);
    T value{};
    if (child && parseValue(textOf(child), value))
        return value;
    return fallback;
}

template <typename T>
KSExpression<T>* Reader<T>::readClip(const KSPropertyNode* node)
{
    if (node->nChildren() != 3) {
        cannotRead("clip");
        return nullptr;
    }
    // The fallbacks leave that side open. It has to be lowest(), since for float and double min()
    // is the smallest positive normal value and would cut off every negative input.
    const T clipMin = limit(node, "clipMin", std::numeric_limits<T>::lowest());
    const T clipMax = limit(node, "clipMax", std::numeric_limits<T>::max());
    Ptr operand;
    // Takes the first child that reads as an expression, wherever it stands among the limits. With
    // the children clipMin, property and clipMax, the first gives null, the second becomes the
    // operand and the loop stops.
    for (int i = 0; i < node->nChildren() && !operand; ++i)
        operand = read(node->getChild(i));
    if (!operand) {
        cannotRead("clip");
        return nullptr;
    }
    return new KSClipExpression<T>(operand.get(), clipMin, clipMax);
}

template <typename T>
KSExpression<T>* Reader<T>::readTable(const KSPropertyNode* node)
{
    // Held in a counted pointer from the start, so the early returns below release the table.
    KSSharedPtr<KSInterpTable> table = new KSInterpTable(node);
    const KSPropertyNode* input = nullptr;
    for (const auto& child : node->getChildrenList()) {
        // Children named "entry" are passed over; the first child with any other name is the
        // input, and the break leaves later ones unread.
        if (child->getNameString() != "entry") {
            input = child.get();
            break;
        }
    }
    if (!input) {
        KS_LOG(KS_IO, KS_ALERT, "Cannot read \"table\" expression: no input found");
        return nullptr;
    }
    const Ptr operand = read(input);
    if (!operand) {
        cannotRead("table");
        return nullptr;
    }
    return new KSInterpTableExpression<T>(operand.get(), table.get());
}

} // namespace

// On failure these leave value as it was, so a caller can preset a default.
bool ksParseValue(const char* text, int& value) { return parseValue(text, value); }
bool ksParseValue(const char* text, float& value) { return parseValue(text, value); }
bool ksParseValue(const char* text, double& value) { return parseValue(text, value); }

// The Reader lives only for this call; the tree keeps no pointer to it. A null configNode gives
// null.
KSExpression<int>* ksReadIntExpression(KSPropertyNode* inputRoot, const KSPropertyNode* configNode)
{
    return Reader<int>(inputRoot).read(configNode);
}

KSExpression<float>* ksReadFloatExpression(KSPropertyNode* inputRoot, const KSPropertyNode* configNode)
{
    return Reader<float>(inputRoot).read(configNode);
}

KSExpression<double>* ksReadDoubleExpression(KSPropertyNode* inputRoot, const KSPropertyNode* configNode)
{
    return Reader<double>(inputRoot).read(configNode);
}

// --- expression operands of conditions ---------------------------------------------------------

namespace {

class ConditionExpression : public KSConditionExpression
{
public:
    // Takes the first reference to a freshly read node, so the expression lives as long as this
    // condition operand.
    explicit ConditionExpression(KSExpression<double>* expression) : _expression(expression) {}
    double evaluate() const override { return _expression->getValue(); }
    void collectDependentProperties(std::set<const KSPropertyNode*>& props) const override
    {
        // Passes the request down the tree, so the properties the expression reads are reported as
        // dependencies of the condition.
        _expression->collectDependentProperties(props);
    }

private:
    KSSharedPtr<KSExpression<double>> _expression;
};

KSConditionExpression* readConditionExpression(KSPropertyNode* root, const KSPropertyNode* node)
{
    // Operands are read as double whatever the comparison is about. A failed read gives null
    // instead of a wrapper around nothing, which evaluate would dereference.
    KSExpression<double>* expression = ksReadDoubleExpression(root, node);
    return expression ? new ConditionExpression(expression) : nullptr;
}

// Comparisons read their expression operands through this module once it is linked in.
const struct ConditionReaderInstaller
{
    // Runs as a static constructor, so a comparison parsed before this object is initialised does
    // not yet have this reader.
    ConditionReaderInstaller() { ksSetConditionExpressionReader(readConditionExpression); }
} conditionReaderInstaller;

} // namespace

// Named by the library's link options, so that conditions read expression operands in
// every program that links this library.
extern "C" void ks_link_condition_expressions() {}
