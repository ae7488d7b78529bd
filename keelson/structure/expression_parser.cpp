/*
 * Turns a tree of property nodes into a tree of typed expression nodes. parseNode looks the
 * element's name up in the registry and hands the node and the parser itself to the function found
 * there; operator functions call back into parseChildren for their operands, so the recursion
 * follows the nesting of the elements. Logical operators then demand bool operands, while
 * comparisons first bring theirs to one common type. The registrar objects must have filled the
 * registry before the first parse.
 */
#include "keelson/structure/expression_parser.hpp"

namespace keelson::expression {

// The index is the size before the push, so it equals the entry's position, and as entries are
// only appended a slot stays valid. A known name keeps its first type: adding speed as DOUBLE
// gives 0, mass as INT gives 1, and speed again as INT returns 0 with the entry still DOUBLE.
int32_t VariableLayout::addVariable(const std::string& name, int32_t type)
{
    for (const Entry& entry : _entries)
        if (entry.name == name)
            return entry.index;
    const int32_t index = static_cast<int32_t>(_entries.size());
    _entries.push_back(Entry{name, type, index});
    return index;
}

// Leaves result untouched when the name is unknown, so test the return value before using it.
bool VariableLayout::findVariable(const std::string& name, Entry& result) const
{
    for (const Entry& entry : _entries) {
        if (entry.name == name) {
            result = entry;
            return true;
        }
    }
    return false;
}

Expression* Parser::parseNode(const KSPropertyNode* exp)
{
    ParserMap& map = getParserMap();
    auto found = map.find(exp->getNameString());
    if (found == map.end())
        throw ParseError("unknown expression " + exp->getNameString());
    return found->second(exp, this);
}

bool Parser::parseChildren(const KSPropertyNode* exp, std::vector<KSSharedPtr<Expression>>& result)
{
    for (const auto& child : exp->getChildrenList())
        result.emplace_back(parseNode(child.get()));
    // True whatever the children gave, so callers must test the elements themselves for null.
    return true;
}

ParserMap& ExpressionParser::ParserMapSingleton()
{
    // Built on the first call rather than at namespace scope, because registrars in other source
    // files may run before this file's own statics are initialised.
    static ParserMap parserMap;
    return parserMap;
}

void ExpressionParser::registerParser(const std::string& token, exp_parser parsefn)
{
    ParserMapSingleton().emplace(token, std::move(parsefn));
}

Expression* parseValueElement(const KSPropertyNode* exp, Parser*)
{
    switch (exp->getType()) {
    case KSPropertyNode::BOOL: return new KSConstExpression<bool>(exp->getBoolValue());
    case KSPropertyNode::INT: return new KSConstExpression<int>(exp->getIntValue());
    case KSPropertyNode::FLOAT: return new KSConstExpression<float>(exp->getFloatValue());
    case KSPropertyNode::DOUBLE: return new KSConstExpression<double>(exp->getDoubleValue());
    default: return nullptr;
    }
}

namespace {

template <typename T, typename OpType>
Expression* convert(Expression* operand)
{
    // The cast is unchecked; widen picks OpType from the operand's own type code, which keeps it
    // valid.
    return new ConvertExpression<T, OpType>(static_cast<::KSExpression<OpType>*>(operand));
}

Expression* widen(Expression* operand, int to)
{
    const int from = operand->getType();
    switch (to) {
    case INT:
        return from == BOOL ? convert<int, bool>(operand) : operand;
    case FLOAT:
        if (from == BOOL) return convert<float, bool>(operand);
        if (from == INT) return convert<float, int>(operand);
        return operand;
    case DOUBLE:
        if (from == BOOL) return convert<double, bool>(operand);
        if (from == INT) return convert<double, int>(operand);
        if (from == FLOAT) return convert<double, float>(operand);
        return operand;
    default:
        return operand;
    }
}

/// Children of an element through the registry; a child that gives no node is an error
/// here, since every operator below needs its operands.
std::vector<KSSharedPtr<Expression>> readOperands(const KSPropertyNode* exp, Parser* parser)
{
    std::vector<KSSharedPtr<Expression>> operands;
    parser->parseChildren(exp, operands);
    // parseChildren adds one result per child to a vector that starts empty, so operands[i]
    // belongs to child i and the message can name it.
    for (size_t i = 0; i < operands.size(); ++i)
        if (!operands[i])
            throw ParseError("missing operand in expression " + exp->getNameString() + ": element " +
                             exp->getChild(static_cast<int>(i))->getNameString() + " gives no value");
    return operands;
}

template <typename Logic>
Expression* logicParser(const KSPropertyNode* exp, Parser* parser)
{
    std::vector<KSSharedPtr<Expression>> operands = readOperands(exp, parser);
    for (const auto& operand : operands)
        if (operand->getType() != BOOL)
            throw ParseError("non boolean operand to logical expression");
    // Allocated after the type checks, so a throw for a non-bool operand leaves no raw node
    // behind.
    Logic* result = new Logic;
    for (const auto& operand : operands)
        result->addOperand(static_cast<::KSExpression<bool>*>(operand.get()));
    return result;
}

template <template <typename> class Pred>
Expression* predParser(const KSPropertyNode* exp, Parser* parser)
{
    std::vector<KSSharedPtr<Expression>> operands = readOperands(exp, parser);
    if (operands.empty())
        throw ParseError("comparison " + exp->getNameString() + " without operands");
    const int common = promoteToCommonType(operands, BOOL);
    return buildPredicate<Pred>(common, operands);
}

// The registry entries of this module, in registration order.
const ExpressionParser::ParserRegistrar registerValue("value", parseValueElement);
const ExpressionParser::ParserRegistrar registerEqual("equal", predParser<EqualToExpression>);
const ExpressionParser::ParserRegistrar registerLess("less", predParser<LessExpression>);
const ExpressionParser::ParserRegistrar registerLessEqual("less-equal", predParser<LessEqualExpression>);
const ExpressionParser::ParserRegistrar registerAnd("and", logicParser<AndExpression>);
const ExpressionParser::ParserRegistrar registerOr("or", logicParser<OrExpression>);

} // namespace

int promoteToCommonType(std::vector<KSSharedPtr<Expression>>& operands, int minimum)
{
    // Relies on the type codes growing with width. For bool, int and float operands the maximum is
    // FLOAT; the first two are then wrapped and the float stays as it is. The null check sits in
    // this first pass, so a throw leaves the operands unchanged.
    int common = minimum;
    for (const auto& operand : operands) {
        if (!operand)
            throw ParseError("missing operand in comparison");
        common = std::max<int>(common, operand->getType());
    }
    for (auto& operand : operands)
        operand = widen(operand.get(), common);
    return common;
}

TypedValue evaluateTyped(const Expression* exp, const Binding* binding)
{
    // The type code selects the cast, so a node must report the code of the KSExpression it really
    // is.
    switch (exp->getType()) {
    case BOOL: return TypedValue(static_cast<const ::KSExpression<bool>*>(exp)->getValue(binding));
    case INT: return TypedValue(static_cast<const ::KSExpression<int>*>(exp)->getValue(binding));
    case FLOAT: return TypedValue(static_cast<const ::KSExpression<float>*>(exp)->getValue(binding));
    case DOUBLE: return TypedValue(static_cast<const ::KSExpression<double>*>(exp)->getValue(binding));
    default: throw ParseError("invalid type.");
    }
}

} // namespace keelson::expression
