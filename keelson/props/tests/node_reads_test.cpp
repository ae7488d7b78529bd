// The inline node reads answer what the nodes' own getters answer, bit for bit, for
// every kind of node a frame may meet.
#include "keelson/props/node_reads.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

namespace {

// One row of the table. `what` names the row in a failure's trace; `make` gets a fresh root and
// its child "node" and brings that child into the state under test. Rows that need a second node,
// as the aliases do, make it below root.
struct NodeCase {
    const char* what;
    std::function<void(KSPropertyNode* root, KSPropertyNode* node)> make;
};

// The lambdas in the table capture nothing, so the variable whose address one of them ties must
// have static storage; it also outlives the node tied to it.
double tiedVariable = 2300.123456789;

// Numbers are picked where a careless conversion shows. The int is 2^24 + 1, which a float cannot
// hold. The long is 2^60 + 2^36 + 1: floats there lie 2^37 apart, so one rounding goes up to 2^60
// + 2^37, while a double first drops the 1 and the tie then falls to 2^60.
const NodeCase kCases[] = {
    {"no value", [](KSPropertyNode*, KSPropertyNode*) {}},
    {"no value, traced", [](KSPropertyNode*, KSPropertyNode* n) { n->setAttribute(KSPropertyNode::TRACE_READ, true); }},
    {"no value, unreadable", [](KSPropertyNode*, KSPropertyNode* n) { n->setAttribute(KSPropertyNode::READ, false); }},
    {"bool true", [](KSPropertyNode*, KSPropertyNode* n) { n->setBoolValue(true); }},
    {"bool false", [](KSPropertyNode*, KSPropertyNode* n) { n->setBoolValue(false); }},
    {"bool, traced", [](KSPropertyNode*, KSPropertyNode* n) {
         n->setBoolValue(true);
         n->setAttribute(KSPropertyNode::TRACE_READ, true);
     }},
    {"bool, unreadable", [](KSPropertyNode*, KSPropertyNode* n) {
         n->setBoolValue(true);
         n->setAttribute(KSPropertyNode::READ, false);
     }},
    {"int", [](KSPropertyNode*, KSPropertyNode* n) { n->setIntValue(16777217); }},
    // Rounded once to float, not through double first.
    {"long", [](KSPropertyNode*, KSPropertyNode* n) { n->setLongValue((int64_t(1) << 60) + (int64_t(1) << 36) + 1); }},
    {"float", [](KSPropertyNode*, KSPropertyNode* n) { n->setFloatValue(27.999998f); }},
    {"double", [](KSPropertyNode*, KSPropertyNode* n) { n->setDoubleValue(2300.123456789); }},
    {"double, negative zero", [](KSPropertyNode*, KSPropertyNode* n) { n->setDoubleValue(-0.0); }},
    {"double, past float's range", [](KSPropertyNode*, KSPropertyNode* n) { n->setDoubleValue(1e300); }},
    {"double, NaN", [](KSPropertyNode*, KSPropertyNode* n) { n->setDoubleValue(std::numeric_limits<double>::quiet_NaN()); }},
    {"double, traced", [](KSPropertyNode*, KSPropertyNode* n) {
         n->setDoubleValue(600.5);
         n->setAttribute(KSPropertyNode::TRACE_READ, true);
     }},
    {"double, unreadable", [](KSPropertyNode*, KSPropertyNode* n) {
         n->setDoubleValue(600.5);
         n->setAttribute(KSPropertyNode::READ, false);
     }},
    {"double, tied", [](KSPropertyNode*, KSPropertyNode* n) { n->tie(KSRawValuePointer<double>(&tiedVariable)); }},
    {"text", [](KSPropertyNode*, KSPropertyNode* n) { n->setStringValue("0.1"); }},
    {"text, true", [](KSPropertyNode*, KSPropertyNode* n) { n->setStringValue("true"); }},
    {"alias of a double", [](KSPropertyNode* root, KSPropertyNode* n) {
         root->setDoubleValue("target", 1234.5678);
         n->alias(root->getNode("target"));
     }},
    {"alias of a bool", [](KSPropertyNode* root, KSPropertyNode* n) {
         root->setBoolValue("target", true);
         n->alias(root->getNode("target"));
     }},
};

TEST(NodeReads, AnswerWhatTheGettersAnswer)
{
    for (const NodeCase& c : kCases) {
        SCOPED_TRACE(c.what);
        KSPropertyNode_ptr root(new KSPropertyNode);
        KSPropertyNode* node = root->getNode("node", true);
        c.make(root.get(), node);
        // Bits are compared because values would mislead both ways: a NaN is unequal to itself,
        // and -0.0 equals 0.0.
        EXPECT_EQ(std::bit_cast<uint32_t>(keelson::floatOf(node)), std::bit_cast<uint32_t>(node->getFloatValue()));
        EXPECT_EQ(std::bit_cast<uint64_t>(keelson::doubleOf(node)), std::bit_cast<uint64_t>(node->getDoubleValue()));
        EXPECT_EQ(keelson::boolOf(node), node->getBoolValue());
        // The tie to the variable ends while root still holds the node.
        if (node->isTied())
            node->untie();
    }
}

} // namespace
