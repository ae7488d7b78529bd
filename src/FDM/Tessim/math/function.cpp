/*
 * Loads functions from XML elements into operand lists, evaluates them and publishes them as
 * properties. Loading fills Parameters, replaces constant sub-functions by plain numbers and then
 * derives Operands; binding to a property comes last. Evaluation goes from GetValue, or
 * PublishedValue when read through the property, to Compute, which answers evaluation errors and
 * non-finite results with lastValue. The evaluating flag and the chain of evaluation frames detect
 * a function that reads itself. Templates take the same path, with a placeholder whose node is
 * switched for each application.
 */
#include "src/FDM/Tessim/math/function.hpp"

#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/math/table.hpp"
#include "src/FDM/Tessim/property_manager.hpp"

#include <cmath>
#include <iostream>
#include <sstream>
#include <map>
#include <memory>
#include <typeinfo>
#include <vector>

namespace Tessim {

// Accepts exactly one operand. The kGuarded mark comes after Publish because it depends on pNode:
// it goes to functions that have a bound property and are not inside a template.
AVFunction::AVFunction(AVFDMExec* exec, Element* el, const std::string& prefix, AVPropertyValue* placeholder)
    : PropertyManager(exec->GetPropertyManager())
{
    Load(el, placeholder, exec, prefix);
    CheckOperands(el, 1, 1, 0);
    ReadCopyTo(el, prefix);
    Publish(el, prefix);
    if (pNode && !insideTemplate)
        special |= kGuarded;
}

// A target that does not exist is reported and ignored, while a path the property manager refuses
// stops the load.
void AVFunction::ReadCopyTo(Element* el, const std::string& prefix)
{
    std::string copyTo = el->GetAttribute("copyto");
    if (copyTo.empty())
        return;
    if (copyTo.find('#') != std::string::npos) {
        if (!IsNumber(prefix)) {
            std::cerr << el->SourceLocation() << "Illegal use of the special character '#'" << std::endl
                      << "The 'copyto' argument in function " << Name << " is ignored." << std::endl;
            return;
        }
        copyTo = ReplaceFirst(copyTo, "#", prefix);
    }
    KSPropertyNode* node = nullptr;
    try {
        node = PropertyManager->GetNode(copyTo, false);
    } catch (const std::string& refusal) {
        throw el->Error(refusal);
    }
    if (!node) {
        std::cerr << el->SourceLocation() << "Property \"" << copyTo << "\" must be previously defined in function "
                  << Name << "The 'copyto' argument is ignored." << std::endl;
        return;
    }
    pCopyTo = node;
}

AVFunction::~AVFunction() { Unbind(); }

void AVFunction::Unbind()
{
    // FoldLastOperand unbinds a function before dropping it, and the destructor then comes here
    // again; the isTied test makes that second call do nothing.
    if (pNode && pNode->isTied() && PropertyManager)
        PropertyManager->Untie(pNode.get());
}

void AVFunction::Load(Element* el, AVPropertyValue* placeholder, AVFDMExec* exec, const std::string& prefix)
{
    location = el->SourceLocation();
    insideTemplate = placeholder != nullptr;
    LoadOperands(el, placeholder, exec, prefix);
    // Operands are made from raw pointers to the parameters, so they are rebuilt only after
    // folding has settled which parameters remain.
    Operands.clear();
    for (const AVParameter_ptr& p : Parameters)
        Operands.push_back(AVOperand::Of(p.get()));
}

// Published last, once nothing can fail any more, so a refused function leaves no property
// tied to an object that is gone.
void AVFunction::Publish(Element* el, const std::string& prefix)
{
    BindToProperty(el, prefix);
    if (DebugLevel > 0 && (DebugLevel & 1) && !Name.empty())
        std::cout << "    Function: " << Name << std::endl;
}

void AVFunction::LoadOperands(Element* el, AVPropertyValue* placeholder, AVFDMExec* exec, const std::string& prefix)
{
    Name = el->GetAttribute("name");
    for (Element* child = el->GetChild(0); child; child = el->GetNextChild()) {
        const std::string& op = child->GetName();
        if (op == "property" || op == "p") {
            std::string path = child->GetDataLine(0);
            std::string stripped = path;
            Trim(stripped);
            // Inside a template a bare "#" stands for the argument and shares the one placeholder;
            // in other paths "#" is replaced by the numeric prefix.
            if (placeholder && stripped == "#") {
                Parameters.emplace_back(placeholder);
            } else {
                if (path.find('#') != std::string::npos) {
                    if (!IsNumber(prefix))
                        throw child->Error("Illegal use of the special character '#'");
                    path = ReplaceFirst(path, "#", prefix);
                }
                if (child->HasAttribute("apply")) {
                    const std::string templateName = child->GetAttribute("apply");
                    AVTemplateFunc_ptr f = exec->FindTemplateFunc(templateName);
                    if (f)
                        Parameters.emplace_back(new AVFunctionValue(path, PropertyManager, f));
                    else
                        std::cerr << child->SourceLocation() << "  No function by the name " << templateName
                                  << " has been defined. This property will "
                                  << "not be logged. You should check your configuration file." << std::endl;
                } else {
                    Parameters.emplace_back(new AVPropertyValue(path, PropertyManager));
                }
            }
        } else if (op == "value" || op == "v") {
            Parameters.emplace_back(new AVRealValue(child->GetDataNumber()));
        } else if (op == "pi") {
            Parameters.emplace_back(new AVRealValue(3.141592653589793));
        } else if (op == "table" || op == "t") {
            Parameters.emplace_back(new AVTable(PropertyManager, child, prefix));
        } else if (op == "description") {
            continue;
        } else if (AVParameter_ptr operation = MakeOperation(exec, child, prefix, placeholder)) {
            Parameters.push_back(operation);
        } else {
            std::cerr << child->SourceLocation() << "Bad operation <" << op << "> detected in configuration file"
                      << std::endl;
            continue;
        }
        FoldLastOperand(child);
    }
}

// Replaces the newest operand by its number when it is a function of constants only: one worth 6
// becomes AVRealValue(6) and is not computed again in flight.
void AVFunction::FoldLastOperand(Element* child)
{
    // Still empty if the first child applied an unknown template and so added nothing.
    if (Parameters.empty())
        return;
    auto* f = dynamic_cast<AVFunction*>(Parameters.back().get());
    if (!f || !f->IsConstant())
        return;
    const double value = f->GetValue();
    // A constant that no flight can use (a quotient by zero, an overflow) is a mistake of the file.
    if (!std::isfinite(value)) {
        std::ostringstream text;
        text << "<" << child->GetName() << "> of constant operands gives " << value << ", not a finite number.";
        throw child->Error(text.str());
    }
    // The node and the name are copied out because pop_back may destroy f.
    KSPropertyNode_ptr node = f->pNode;
    const std::string name = f->GetName();
    f->Unbind();  // the node keeps the value read last
    Parameters.pop_back();
    Parameters.emplace_back(new AVRealValue(value));
    if (DebugLevel > 0)
        std::cout << child->SourceLocation() << "<" << child->GetName() << "> is applied on constant parameters."
                  << std::endl
                  << "It will be replaced by its result (" << value << ")";
    if (node) {
        node->setDoubleValue(value);
        node->setAttribute(KSPropertyNode::WRITE, false);
        if (DebugLevel > 0)
            std::cout << " and the property " << name << " will be unbound and made read only.";
    }
    if (DebugLevel > 0)
        std::cout << std::endl << std::endl;
}

// Both limits are inclusive. Parity 0 allows any count between them, 1 demands an odd count and 2
// an even one.
void AVFunction::CheckOperands(Element* el, unsigned minimum, unsigned maximum, int parity)
{
    if (Parameters.size() < minimum)
        throw WrongNumberOfArguments("<" + el->GetName() + "> should have at least " + std::to_string(minimum) +
                                         " argument(s).",
                                     Parameters, el);
    if (Parameters.size() > maximum)
        throw WrongNumberOfArguments("<" + el->GetName() + "> should have no more than " + std::to_string(maximum) +
                                         " argument(s).",
                                     Parameters, el);
    if (parity == 1 && Parameters.size() % 2 == 0)
        throw el->Error("<" + el->GetName() + "> must have an odd number of arguments.");
    if (parity == 2 && Parameters.size() % 2 == 1)
        throw el->Error("<" + el->GetName() + "> must have an even number of arguments.");
}

// Gives lastValue in place of the failed result. Settle runs before the stored value is read, as
// in the other members here that hand one out. The reported flag is shared with NotFinite, so
// while it is set neither prints again.
double AVFunction::Failed(const AVEvaluationError& e) const
{
    Settle();
    if (!reported)
        std::cerr << location << e.getMessage() << std::endl;
    reported = true;
    return lastValue;
}

void AVFunction::SettleHeld() const { Settle(); }

double AVFunction::GetValue() const
{
    // One test of one byte on the way of a plain evaluation, as for the cache alone.
    if (special) [[unlikely]] {
        if (special & (kHeld | kCached)) [[unlikely]]
            return HeldOrCachedValue();
        // Published outside a template: a read of the property from within this evaluation
        // gets the previous value (PublishedValue).
        if (evaluating)
            return ReadDuringEvaluation();
        const Busy busy(evaluating, false);
        return Compute();
    }
    return Compute();
}

double AVFunction::HeldOrCachedValue() const
{
    Settle();
    // The cache answers before the evaluating test, since no evaluation starts.
    if (special & kCached)
        return cachedValue;
    if (evaluating)
        return ReadDuringEvaluation();
    const Busy busy(evaluating, special & kHeld);
    return Compute();
}

double AVFunction::Compute() const
{
    double v;
    try {
        // Operands[0] exists because both constructors here demand exactly one operand.
        if (insideTemplate) {
            v = Operands[0].Value();
        } else {
            v = program.Value(*this);
        }
    } catch (const AVEvaluationError& e) {
        return Failed(e);
    }
    // Checked before Succeeded and the copy, so an infinite or NaN result reaches neither; the
    // copyto property then keeps what it had.
    if (!std::isfinite(v)) [[unlikely]]
        return NotFinite(v);
    Succeeded(v);
    if (pCopyTo)
        pCopyTo->setDoubleValue(v);
    return v;
}

double AVFunction::NotFinite(double v) const
{
    // What a function gives drives the flight: an infinite or undefined value would end it.
    Settle();
    if (!reported) {
        std::ostringstream text;
        text << "The function " << (Name.empty() ? std::string("(unnamed)") : Name) << " gives " << v
             << " (a quotient by zero, an overflow): its last finite value " << lastValue << " is kept";
        std::cerr << location << text.str() << std::endl;
    }
    reported = true;
    return lastValue;
}

// The property is tied to this rather than to GetValue. The frame is made after the evaluating
// test, so a function read again by its own operands does not enter the chain twice.
double AVFunction::PublishedValue() const
{
    if (evaluating)
        return ReadDuringEvaluation();
    EvaluationFrame frame(this);
    // A function element marks its own evaluations; an operation, evaluated straight as an
    // operand most of the time, is marked here, when it is read through its property.
    if (special & kGuarded)
        return GetValue();
    const Busy busy(evaluating, special & kHeld);
    return GetValue();
}

double AVFunction::ReadDuringEvaluation() const
{
    Settle();
    if (!cycleReported) {
        // The frames from the innermost out to this function's own are the cycle.
        std::string cycle = Name;
        std::vector<const AVFunction*> path;
        // For A reading B reading A, the frames from the innermost out are B, then A, where the
        // walk stops; reversed and closed this prints "A -> B -> A". The walk can also run out of
        // frames, when this evaluation began in GetValue, which makes none.
        for (const EvaluationFrame* f = innermost; f && f->function != this; f = f->outer)
            path.push_back(f->function);
        for (auto it = path.rbegin(); it != path.rend(); ++it)
            cycle += " -> " + (*it)->Name;
        cycle += " -> " + Name;
        std::cerr << location << "The function " << Name << " depends on itself (" << cycle
                  << "): it reads its previous value instead" << std::endl;
        cycleReported = true;
    }
    return lastValue;
}

bool AVFunction::IsConstant() const
{
    // No operands counts as not constant, so such a function is left unfolded.
    if (Parameters.empty())
        return false;
    for (const AVParameter_ptr& p : Parameters)
        if (!p->IsConstant())
            return false;
    return true;
}

void AVFunction::SetCaching(bool on)
{
    Settle();
    if (inlined)
        AVOperand::ShapeChanged();
    // The old cache mark is cleared before Cache runs, so a GetValue from there computes afresh
    // instead of returning the old cachedValue.
    special &= uint8_t(~kCached);
    if (on)
        Cache();
}

void AVFunction::BindToProperty(Element* el, const std::string& prefix)
{
    if (Name.empty() || !PropertyManager)
        return;
    std::string propertyName;
    KSPropertyNode* node = PublicationNode(PropertyManager, Name, prefix, el, "function", propertyName);
    if (!node)
        return;
    PropertyManager->Tie(propertyName, this, &AVFunction::PublishedValue);
    // pNode is set only if the tie took hold; Unbind and the kGuarded mark rely on it.
    if (node->isTied()) {
        pNode = node;
    }
}

// Walks the operand trees and gives tables with bit-identical row breakpoints one common cursor.
// Of three tables, two with rows 0, 10, 20 and one with rows 0, 5, the first two share and the
// third has its own.
void ShareTableCursors(const std::vector<AVFunction_ptr>& functions)
{
    std::map<std::vector<uint64_t>, std::shared_ptr<AVTableCursor>> cursors;
    auto visit = [&cursors](auto& self, AVParameter* p) -> void {
        // An exact type match: a class derived from AVTable is passed over.
        if (typeid(*p) == typeid(AVTable)) {
            auto* table = static_cast<AVTable*>(p);
            std::vector<uint64_t> bits = table->RowBreakpointBits();
            if (bits.empty())
                return;
            std::shared_ptr<AVTableCursor>& cursor = cursors[std::move(bits)];
            if (!cursor)
                cursor = std::make_shared<AVTableCursor>();
            table->ShareCursor(cursor);
        } else if (auto* f = dynamic_cast<AVFunction*>(p)) {
            for (const AVParameter_ptr& operand : f->GetOperands())
                self(self, operand.get());
        }
    };
    for (const AVFunction_ptr& f : functions)
        if (f)
            visit(visit, f.get());
}

// Passing a placeholder is what makes Load mark this as inside a template. A template is neither
// published nor given a copyto target.
AVTemplateFunc::AVTemplateFunc(AVFDMExec* exec, Element* el)
    : AVFunction(exec->GetPropertyManager()), placeholder(new AVPropertyValue())
{
    Load(el, placeholder.get(), exec, "");
    CheckOperands(el, 1, 1, 0);
}

double AVFunctionValue::GetValue() const
{
    // Fetched before the placeholder is touched, so a failure to find the property leaves it as it
    // was.
    KSPropertyNode* mine = GetNode();
    AVPropertyValue* slot = function->GetPlaceholder();
    // A property read during the evaluation may itself be a function that applies the same
    // template; without the saved node the outer evaluation would go on with the inner argument.
    KSPropertyNode_ptr outer = slot->TakeNode();
    slot->SetNode(mine);
    // An AVEvaluationError from the operands is caught in Compute, so PutNode is still reached.
    const double v = function->AVFunction::GetValue();
    slot->PutNode(std::move(outer));
    return v;
}

} // namespace Tessim
