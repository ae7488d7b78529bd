// Definitions read from property trees (aircraft animations, systems and instruments): a
// document read into a configuration tree whose children are then read as conditions, as
// typed expressions of both dialects and as interpolation tables, and evaluated against a
// property tree of their own.

#include "fuzz/fuzz_support.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/props/condition.hpp"
#include "keelson/props/props.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/structure/expression_parser.hpp"
#include "keelson/structure/expression_readers.hpp"
#include "keelson/structure/interp_table.hpp"

#include <cstdint>
#include <string>

namespace {

template <typename T>
void evaluate(KSExpression<T>* read)
{
    KSExpressionPtr<T> e(read);
    if (!e)
        return;
    KSPropertyNodeSet dependencies;
    e->collectDependentProperties(dependencies);
    e->getValue();
    e = e->simplify();
    e->getValue();
}

template <typename T>
bool evaluateAs(keelson::Expression* e)
{
    if (auto* typed = dynamic_cast<KSExpression<T>*>(e)) {
        typed->getValue();
        return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::quietLog();
    KSPropertyNode_ptr config(new KSPropertyNode);
    try {
        readProperties(reinterpret_cast<const char*>(data), static_cast<int>(size), config.get());
    } catch (const ks_exception&) {
        return 0;
    }
    KSPropertyNode_ptr props(new KSPropertyNode);
    try {
        KSSharedPtr<KSCondition> condition(ksReadCondition(props.get(), config.get()));
        condition->test();
        for (int i = 0; i < config->nChildren(); ++i) {
            const KSPropertyNode* child = config->getChild(i);
            evaluate(ksReadDoubleExpression(props.get(), child));
            evaluate(ksReadFloatExpression(props.get(), child));
            evaluate(ksReadIntExpression(props.get(), child));
            KSInterpTable table(child);
            table.interpolate(child->getDoubleValue());
            try {
                keelson::expression::ExpressionParser parser;
                KSSharedPtr<keelson::Expression> e(parser.read(child));
                if (e)
                    evaluateAs<bool>(e.get()) || evaluateAs<int>(e.get()) || evaluateAs<float>(e.get()) ||
                        evaluateAs<double>(e.get());
            } catch (const keelson::expression::ParseError&) {
            }
        }
    } catch (const ks_exception&) {
        // A comparison of the wrong shape, or one whose left side holds a vector.
    } catch (const std::string&) {
        // A malformed property path in a definition.
    }
    return 0;
}
