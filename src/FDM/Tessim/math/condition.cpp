/*
 * Builds a tree of conditions from XML elements and evaluates it to one boolean. A node is either
 * a group, holding child conditions and a logic, or a single comparison, holding two parameters;
 * Evaluate and PrintText tell them apart by whether TestParam1 is set. Tag names, operators and
 * word counts are checked while the tree is built, so evaluating a comparison only reads two
 * values and compares them.
 */
#include "src/FDM/Tessim/math/condition.hpp"

#include "src/FDM/Tessim/xml/element.hpp"

#include <iostream>
#include <map>

namespace Tessim {

namespace {

// Built on the first call, so it does not depend on the initialization order of other static
// objects.
const std::map<std::string, AVCondition::eComparison>& operatorTable()
{
    static const std::map<std::string, AVCondition::eComparison> table = {
        {"EQ", AVCondition::eEQ}, {"eq", AVCondition::eEQ}, {"==", AVCondition::eEQ},
        {"NE", AVCondition::eNE}, {"ne", AVCondition::eNE}, {"!=", AVCondition::eNE},
        {"GT", AVCondition::eGT}, {"gt", AVCondition::eGT}, {">", AVCondition::eGT},
        {"GE", AVCondition::eGE}, {"ge", AVCondition::eGE}, {">=", AVCondition::eGE},
        {"LT", AVCondition::eLT}, {"lt", AVCondition::eLT}, {"<", AVCondition::eLT},
        {"LE", AVCondition::eLE}, {"le", AVCondition::eLE}, {"<=", AVCondition::eLE},
    };
    return table;
}

} // namespace

AVCondition::AVCondition(Element* el, AVPropertyManager* pm)
{
    const std::string logic = el->GetAttribute("logic");
    if (logic.empty() || logic == "AND")
        Logic = eAND;
    else if (logic == "OR")
        Logic = eOR;
    else
        throw el->Error("Unrecognized LOGIC token " + logic + " (Tessim AVCondition: unrecognized logic value:'" +
                        logic + "')");
    // Data lines come before nested groups, whatever their order in the element, and evaluation
    // and printing follow that order.
    for (unsigned i = 0; i < el->GetNumDataLines(); ++i)
        conditions.push_back(std::make_unique<AVCondition>(el->GetDataLine(i), pm, el));
    const std::string& name = el->GetName();
    for (unsigned i = 0; i < el->GetNumChildren(); ++i) {
        Element* child = el->GetChild(i);
        if (child->GetName() != name)
            throw child->Error("Unrecognized tag <" + child->GetName() + "> in the condition statement.");
        conditions.push_back(std::make_unique<AVCondition>(child, pm));
    }
}

AVCondition::AVCondition(const std::string& test, AVPropertyManager* pm, Element* el)
{
    const std::vector<std::string> words = SplitText(test, ' ');
    if (words.size() != 3)
        throw el->Error("  Conditional test is invalid: \"" + test + "\" has " + std::to_string(words.size()) +
                        " elements in the test condition.");
    auto op = operatorTable().find(words[1]);
    if (op == operatorTable().end())
        throw el->Error("Comparison operator: \"" + words[1] + "\" does not exist.  Please check the conditional.");
    TestParam1 = new AVPropertyValue(words[0], pm);
    conditional = words[1];
    // A third word that cannot be used surfaces as an evaluation error; it is rethrown as an error
    // of the element.
    try {
        TestParam2 = new AVParameterValue(words[2], pm);
    } catch (const AVEvaluationError& e) {
        throw el->Error(e.getMessage());
    }
    Comparison = op->second;
    left = AVOperand::Of(TestParam1.get());
    right = AVOperand::Of(TestParam2.get());
}

bool AVCondition::Evaluate() const
{
    if (!TestParam1) {
        // Starts from the neutral value, so an empty AND group is true and an empty OR group is
        // false.
        bool result = Logic == eAND;
        for (const auto& c : conditions) {
            const bool r = c->Evaluate();  // every member, also once the result is settled
            result = Logic == eAND ? (result && r) : (result || r);
        }
        return result;
    }
    // The right operand is read first: if both reads would fail, its error is the one thrown.
    const double b = right.Value();
    const double a = left.Value();
    // With a NaN on either side only NE is true.
    switch (Comparison) {
    case eEQ:
        return a == b;
    case eNE:
        return a != b;
    case eGT:
        return a > b;
    case eGE:
        return a >= b;
    case eLT:
        return a < b;
    case eLE:
        return a <= b;
    default:
        return false;
    }
}

std::string AVCondition::PrintText(const std::string& indent) const
{
    if (TestParam1)
        return indent + TestParam1->GetName() + " " + conditional + " " + TestParam2->GetName();
    // Members are indented two spaces deeper at each level; the text ends at the closing brace
    // with no newline.
    std::string text = indent + (Logic == eAND ? "if all of the following are true: {" : "if any of the following are true: {") + "\n";
    for (const auto& c : conditions)
        text += c->PrintText(indent + "  ") + "\n";
    return text + indent + "}";
}

void AVCondition::Print(const std::string& indent) const { std::cout << PrintText(indent); }

} // namespace Tessim
