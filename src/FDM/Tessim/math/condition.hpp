#pragma once
// AVCondition: the boolean expressions of the Tessim files: comparisons of a property with a
// number or another property ("aero/alpha-deg GT 10"), grouped with AND or OR logic and nested
// to any depth. The switch and distributor components read them from "test" elements, run
// scripts from "condition" elements.
//
// Errors: a malformed condition throws AVElementError at load. Evaluation reads bound
// properties and compares; nothing allocates. A property that does not exist when read
// throws AVEvaluationError to the owner.

#include "src/FDM/Tessim/math/parameter.hpp"
#include "src/FDM/Tessim/tes_base.hpp"

#include <memory>
#include <string>
#include <vector>

namespace Tessim {

class Element;

class AVCondition : public AVTesBase
{
public:
    enum eLogic { elUndef = 0, eAND, eOR };
    enum eComparison { ecUndef = 0, eEQ, eNE, eGT, eGE, eLT, eLE };

    /// A group read from an element: its data lines are tests, its children of the same name
    /// nested groups.
    AVCondition(Element* el, AVPropertyManager* pm);
    /// One test of three words: property, operator, number or property.
    AVCondition(const std::string& test, AVPropertyManager* pm, Element* el);

    bool Evaluate() const;
    std::string PrintText(const std::string& indent) const;
    void Print(const std::string& indent = "  ") const;

private:
    eLogic Logic = elUndef;
    KSSharedPtr<AVPropertyValue> TestParam1;
    KSSharedPtr<AVParameterValue> TestParam2;
    AVOperand left, right;
    eComparison Comparison = ecUndef;
    std::string conditional;
    std::vector<std::unique_ptr<AVCondition>> conditions;
};

} // namespace Tessim
