// Conditions read into steps answer as the condition tree read from the same element, over
// every kind of value the properties they read may hold.
#include "src/Autopilot/flat_condition.hpp"

#include "src/Autopilot/tests/autopilot_harness.hpp"

#include "keelson/debug/exception.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

using namespace autopilot_test;
using AVXMLAutopilot::FlatCondition;

namespace {

/// One way of setting a property: its type and value, or no value at all.
using Setter = std::function<void(KSPropertyNode*)>;

// Each label is the view's own character pointer, so the views must cover NUL-terminated text that
// outlives the result, as literals do. A label is printed only up to its first NUL:
// "dg\0heading-hold" shows as "dg" in a failure message, and "\0nav1" as nothing.
std::vector<std::pair<const char*, Setter>> valuesOf(std::initializer_list<std::string_view> texts)
{
    std::vector<std::pair<const char*, Setter>> out;
    // The setter captures the view by value, with its length but not the characters, so a text
    // with a NUL inside is handed to setStringValue at its full length.
    for (std::string_view text : texts)
        out.emplace_back(text.data(), [text](KSPropertyNode* n) { n->setStringValue(text); });
    return out;
}

// One setter per value type, plus the values where comparisons tend to go astray: NaN, which
// compares false under every ordering, infinity, a long far outside the range of a 32-bit int, a
// number held as text, and no value at all.
std::vector<std::pair<const char*, Setter>> numbers()
{
    // -9e18 still fits a 64-bit integer (the lowest is about -9.22e18) and a double holds it
    // exactly, so it can meet the constant -9000000000000000000 in the conditions. The "no value"
    // setter does nothing, so the caller must clear the node before using it.
    return {
        {"double 2.5", [](KSPropertyNode* n) { n->setDoubleValue(2.5); }},
        {"double 3", [](KSPropertyNode* n) { n->setDoubleValue(3.0); }},
        {"double -1", [](KSPropertyNode* n) { n->setDoubleValue(-1.0); }},
        {"double NaN", [](KSPropertyNode* n) { n->setDoubleValue(std::nan("")); }},
        {"double inf", [](KSPropertyNode* n) { n->setDoubleValue(INFINITY); }},
        {"float 2.5", [](KSPropertyNode* n) { n->setFloatValue(2.5f); }},
        {"int 3", [](KSPropertyNode* n) { n->setIntValue(3); }},
        {"long -9e18", [](KSPropertyNode* n) { n->setLongValue(-9000000000000000000LL); }},
        {"bool true", [](KSPropertyNode* n) { n->setBoolValue(true); }},
        {"text 2.5", [](KSPropertyNode* n) { n->setStringValue("2.5"); }},
        {"no value", [](KSPropertyNode*) {}},
    };
}

} // namespace

// No answer is written down here: the tree's answer is the expected one, and the steps must give
// the same through test() and both forms of testInPlace. The values form a full product, 23 texts
// by 11 by 11 numbers by 4 flags, or 11132 rounds for each condition, so a new value in one list
// multiplies the running time.
TEST(FlatCondition, AnswersAsTheTreeForEveryValueType)
{
    // These are fragments, wrapped in a condition element before they are read. One with two
    // elements side by side, such as "<true/><false/>", therefore tests the implicit conjunction.
    const char* conditions[] = {
        "<equals><property>/m</property><value>dg-heading-hold</value></equals>",
        "<not-equals><property>/m</property><value>gps-true-heading-hold</value></not-equals>",
        "<not-equals><property>/m</property><value>dg</value></not-equals>",
        "<less-than><property>/m</property><value>dg</value></less-than>",
        "<less-than><property>/a</property><value>2.5</value></less-than>",
        "<less-than-equals><property>/a</property><value>3</value></less-than-equals>",
        "<greater-than><property>/a</property><value type=\"int\">2</value></greater-than>",
        "<greater-than-equals><property>/a</property><value type=\"bool\">true</value></greater-than-equals>",
        "<equals><property>/a</property><value type=\"double\">3</value></equals>",
        "<not-equals><property>/a</property><value>-9000000000000000000</value></not-equals>",
        "<less-than-equals><value>1</value><property>/a</property></less-than-equals>",
        "<greater-than><property>/a</property><property>/b</property></greater-than>",
        "<equals><property>/m</property><property>/b</property></equals>",
        "<or><and><property>/f</property><equals><property>/m</property><value>nav1</value></equals></and>"
        "<not><property>/f</property></not></or>",
        "<not><unknown/><property>/f</property></not>",
        "<property>/f</property><greater-than><property>/a</property><value>0</value></greater-than>",
        "<property>/f</property>",
        "<property>/a</property>",
        "<property>/m</property>",
        "<and/>",
        "<or/>",
        "<true/><false/>",
        "<unknown/>",
        "<not><not/></not><property>/f</property>",
        "<equals><property>/m</property><value>dg-x</value><precision-value>2</precision-value></equals>",
        "<greater-than><expression><sum><property>/a</property><value>1</value></sum></expression>"
        "<value>3</value></greater-than>",
    };
    Harness h;
    // Texts of the constants' lengths that differ at either end or inside (each of a long
    // constant's words), shorter and longer ones, and texts a NUL ends early, at or before a
    // constant's length.
    using namespace std::string_view_literals;
    // The sv suffix matters: it keeps what follows a NUL, so "dg-heading-hold\0x"sv has 17
    // characters where a plain C string would end at 15. "dg\0heading-hold" has the 15 characters
    // of the long constant but ends at 2, the length of "dg". The variants of the 21-character
    // constant differ at index 0, 9, 12 or 20. "\xff" is negative as a signed char, which matters
    // to the less-than on a text.
    const auto ms = valuesOf({"dg-heading-hold"sv, "dg"sv, "dg-heading-holds"sv, ""sv, "nav1"sv, "\xff"sv,
                              "dg-heading-holt"sv, "Dg-heading-hold"sv, "dg-heading-hol"sv, "dg-heading-hold\0x"sv,
                              "dg\0heading-hold"sv, "nav1\0"sv, "\0nav1"sv, "na"sv, "gps-true-heading-hold"sv,
                              "gps-true-heading-holt"sv, "Gps-true-heading-hold"sv, "gps-true-heaDing-hold"sv,
                              "gps-true-Heading-hold"sv, "gps-true-heading-hol"sv, "gps-true-heading-holds"sv,
                              "gps-true-heading-hold\0x"sv, "gps-true-heading\0hold"sv});
    const auto as = numbers();
    const auto bs = numbers();
    // A flag may be a real bool, a text that has to be converted, or nothing.
    const std::vector<std::pair<const char*, Setter>> fs = {
        {"true", [](KSPropertyNode* n) { n->setBoolValue(true); }},
        {"false", [](KSPropertyNode* n) { n->setBoolValue(false); }},
        {"text true", [](KSPropertyNode* n) { n->setStringValue("true"); }},
        {"no value", [](KSPropertyNode*) {}},
    };
    for (const char* xml : conditions) {
        // The loops below give thousands of checks per condition, and their messages name only the
        // values; this adds the condition to each failure.
        SCOPED_TRACE(xml);
        const KSPropertyNode* element = h.element("<condition>" + std::string(xml) + "</condition>");
        // Both are built once per condition, before the loops set that condition's values. The
        // same two objects then answer for all the rounds, so anything kept from an earlier round
        // would show as a difference.
        KSSharedPtr<KSCondition> tree = ksReadCondition(h.root(), element);
        KSSharedPtr<FlatCondition> flat = new FlatCondition(h.root(), element);
        // Texts for /m, and numbers of every type for /a, for /b as /m's other side, and for /m.
        for (const auto& m : ms)
            for (const auto& a : as)
                for (const auto& b : bs)
                    for (const auto& f : fs) {
                        // The explicit pair in the first entry fixes the element type of the list;
                        // the other three braces are converted to it.
                        for (const auto& [path, value] : {std::pair{"/m", m}, {"/a", a}, {"/b", b}, {"/f", f}}) {
                            // Without the clear, "no value" would leave what the round before had
                            // set, for example the text "2.5" that precedes it in the list, and
                            // the other setters would meet a node that already has a type.
                            h.node(path)->clearValue();
                            value.second(h.node(path));
                        }
                        // Taken after all four nodes are set, and kept, so the three calls below
                        // are compared with one and the same answer.
                        const bool expected = tree->test();
                        EXPECT_EQ(flat->test(), expected) << m.first << ", " << a.first << ", " << b.first << ", " << f.first;
                        EXPECT_EQ(flat->testInPlace<true>(), expected) << m.first << ", " << a.first << ", " << b.first << ", " << f.first;
                        EXPECT_EQ(flat->testInPlace<false>(), expected) << m.first << ", " << a.first << ", " << b.first << ", " << f.first;
                    }
        // A number where a mode's name is expected.
        for (const auto& a : as) {
            // Only /m changes in this loop. The product above ended on the last entry of each
            // list, so /a, /b and /f have no value here, and comparing /m with /b sets a number
            // against an empty node.
            h.node("/m")->clearValue();
            a.second(h.node("/m"));
            EXPECT_EQ(flat->test(), tree->test()) << "/m " << a.first;
        }
    }
}

namespace {

/// A flag that notes each read of it in a shared log.
struct LoggedFlag
{
    // A single character, so that the log reads as the order of reads: "fgh" means f, then g, then
    // h.
    char name;
    bool value = false;
    // Borrowed, not owned: the string is shared by all the flags and must outlive their reads.
    std::string* log;
    // Const, yet it can append, because only the pointer is const here and not the string it
    // points to.
    bool get() const
    {
        log->push_back(name);
        return value;
    }
};

} // namespace

// Equal answers do not prove equal reads: a condition that reads one leaf too many, or two in the
// wrong order, can still answer correctly. The leaves are therefore tied to flags that log their
// reads, and the logs are compared too. Take the first condition with only f true: if lists stop
// once decided, f and g are read, the inner list fails, h is read and the answer is true, with the
// log "fgh".
TEST(FlatCondition, ReadsTheLeavesTheTreeReadsInItsOrder)
{
    // Lists in lists, negations of lists, constants that decide a list or drop out of it,
    // empty lists, an implicit conjunction, more leaves than the condition holds in itself,
    // and the roll axis's choice of modes.
    const char* f = "<property>/f</property>";
    const char* g = "<property>/g</property>";
    const char* h = "<property>/h</property>";
    // Makes a comparison on /m. That node is not tied to a flag, so its reads leave no mark in the
    // log; they show only through the answer and through which flags are read after it.
    auto mode = [](const char* name) {
        return std::string("<equals><property>/m</property><value>") + name + "</value></equals>";
    };
    const std::string conditions[] = {
        std::string("<or><and>") + f + g + "</and><not>" + h + "</not></or>",
        std::string("<and><or>") + f + "<false/>" + g + "</or><not><or>" + h + "<true/>" + f + "</or></not></and>",
        std::string("<or><and><false/>") + f + "</and>" + g + "<and/></or>",
        std::string("<and>") + f + "<true/><or/>" + g + "</and>",
        std::string("<or><and><true/>") + f + "</and><not><or/></not>" + g + "</or>",
        std::string("<not><and>") + f + "<not>" + g + "</not><or>" + h + mode("dg-heading-hold") + "</or></and></not>",
        "<or>" + mode("dg-heading-hold") + mode("wing-leveler") + "<and>" + mode("gps-true-heading-hold") + f +
            "</and><and>" + mode("nav1-hold") + g + "</and></or>",
        std::string("<and>") + f + g + h + "<not>" + f + "</not>" + g + "<not>" + h + "</not></and>",
        std::string(f) + g,
        std::string("<not>") + f + "</not>",
        std::string("<or><not><not>") + f + "</not></not><and>" + g + "<or>" + h + f + "</or></and></or>",
        std::string("<and><or><false/><false/></or>") + f + "</and>",
    };
    // Named h_ because h is already the fragment for the property /h. It is declared before the
    // log and the flags and so is destroyed after them, which is why the ties have to be undone at
    // the end.
    Harness h_;
    std::string log;
    // The order f, g, h is the order of the bits in the loop below.
    LoggedFlag flags[] = {{'f', false, &log}, {'g', false, &log}, {'h', false, &log}};
    // The test later changes flags[i].value directly and expects the nodes to follow, so the array
    // must stay where it is while the ties last. A failed tie ends the test at once: both logs
    // would lack that flag's reads and could agree without proving anything.
    for (LoggedFlag& flag : flags)
        ASSERT_TRUE(h_.node(std::string("/") + flag.name)
                        ->tie(KSRawValueMethods<LoggedFlag, bool>(flag, &LoggedFlag::get, nullptr), false));
    for (const std::string& xml : conditions) {
        SCOPED_TRACE(xml);
        const KSPropertyNode* element = h_.element("<condition>" + xml + "</condition>");
        KSSharedPtr<KSCondition> tree = ksReadCondition(h_.root(), element);
        KSSharedPtr<FlatCondition> flat = new FlatCondition(h_.root(), element);
        // Four of the modes match a constant in the conditions and the empty text matches none.
        // With the eight flag patterns that makes 40 rounds per condition.
        for (const char* m : {"dg-heading-hold", "wing-leveler", "gps-true-heading-hold", "nav1-hold", ""})
            for (int bits = 0; bits < 8; ++bits) {
                h_.node("/m")->setStringValue(m);
                // The shift binds tighter than the &, so bits = 5 gives f true, g false, h true.
                for (int i = 0; i < 3; ++i)
                    flags[i].value = bits >> i & 1;
                // Drops reads logged before this point, so that the log holds those of the tree's
                // test alone.
                log.clear();
                const bool expected = tree->test();
                // A copy, since the same string is cleared and filled again by the second test.
                const std::string treeReads = log;
                log.clear();
                EXPECT_EQ(flat->test(), expected) << m << " " << bits;
                EXPECT_EQ(log, treeReads) << m << " " << bits;
            }
    }
    // The nodes belong to the harness, which outlives the flags; left tied, they would refer to
    // objects that are gone.
    for (LoggedFlag& flag : flags)
        h_.node(std::string("/") + flag.name)->untie();
}

namespace {

/// The general class's messages (the lines of traced reads) while it lives.
class TraceLog : public keelson::LogCallback
{
public:
    // The old priority is read in the initialiser list, before the body changes it.
    TraceLog() : LogCallback(KS_GENERAL, KS_BULK), _previous(ksLogStream().getLogPriority())
    {
        // The stream's own priority has to let the lines of traced reads through, or they would
        // not get as far as the callback.
        ksLogStream().setLogPriority(KS_BULK);
        ksLogStream().addCallback(this);
    }
    ~TraceLog() override
    {
        // Taken off the stream first, so that no message is sent to an object being destroyed;
        // then the saved priority is put back.
        ksLogStream().removeCallback(this);
        ksLogStream().setLogPriority(_previous);
    }
    /// Everything logged since the last take().
    std::vector<std::string> take()
    {
        // The callback is off the stream during the swap, so output() is not called by it while
        // _lines changes hands. The swap leaves _lines empty, so the next call returns only newer
        // messages.
        ksLogStream().removeCallback(this);
        std::vector<std::string> out;
        out.swap(_lines);
        ksLogStream().addCallback(this);
        return out;
    }

protected:
    void output(uint32_t c, int32_t p, const char*, int, const std::string& msg) override
    {
        // Keeps only what passes the class and priority given to the base in the constructor, so
        // that other messages do not disturb the comparison.
        if (shouldLog(c, p))
            _lines.push_back(msg);
    }

private:
    int32_t _previous;
    std::vector<std::string> _lines;
};

} // namespace

// A flag without a value is read without the getter's call: it reads false as the getter
// does whatever its attributes, and a traced one logs its read as the getter logs it; once
// it has a value it reads that. A condition of the one flag, and flags among other leaves.
TEST(FlatCondition, ReadsAFlagWithoutAValueAsTheGetter)
{
    // /n stands alone, negated, before another flag, twice in one list, and after a comparison. In
    // the last one /m is set so that the comparison fails, which leaves the answer to /n.
    const char* conditions[] = {
        "<property>/n</property>",
        "<not><property>/n</property></not>",
        "<and><property>/n</property><property>/g</property></and>",
        "<or><property>/n</property><not><property>/n</property></not></or>",
        "<or><equals><property>/m</property><value>nav1-hold</value></equals><property>/n</property></or>",
    };
    // Each state is applied to a newly made node after the conditions have been read. "cleared
    // again" differs from "no value" in that the node held a bool in between, and the alias leads
    // to a node that is itself empty.
    const std::vector<std::pair<const char*, Setter>> states = {
        {"no value", [](KSPropertyNode* n) { n->clearValue(); }},
        {"traced", [](KSPropertyNode* n) { n->clearValue(); n->setAttribute(KSPropertyNode::TRACE_READ, true); }},
        {"unreadable", [](KSPropertyNode* n) { n->clearValue(); n->setAttribute(KSPropertyNode::READ, false); }},
        {"unreadable, traced", [](KSPropertyNode* n) {
             n->clearValue();
             n->setAttribute(KSPropertyNode::READ, false);
             n->setAttribute(KSPropertyNode::TRACE_READ, true);
         }},
        {"true", [](KSPropertyNode* n) { n->setBoolValue(true); }},
        {"traced true", [](KSPropertyNode* n) { n->setBoolValue(true); n->setAttribute(KSPropertyNode::TRACE_READ, true); }},
        {"text", [](KSPropertyNode* n) { n->setStringValue("1"); }},
        {"cleared again", [](KSPropertyNode* n) { n->setBoolValue(true); n->clearValue(); }},
        {"alias of no value", [](KSPropertyNode* n) { n->clearValue(); n->alias(avGetNode("/empty", true)); }},
    };
    Harness h;
    // Lives for the whole test, so take() has to be called around each step to tell the messages
    // of one from those of the next.
    TraceLog trace;
    for (const char* xml : conditions)
        for (const auto& [name, state] : states)
            for (bool g : {false, true}) {
                SCOPED_TRACE(std::string(xml) + ", " + name);
                h.node("/g")->setBoolValue(g);
                h.node("/m")->setStringValue("dg-heading-hold");
                // A fresh node each time: attributes and aliases do not carry over.
                h.root()->removeChild("n");
                // Fetched after the removal and before the conditions are read, so that both find
                // this new node at /n and not the one removed.
                KSPropertyNode* n = h.node("/n");
                const KSPropertyNode* element = h.element("<condition>" + std::string(xml) + "</condition>");
                KSSharedPtr<KSCondition> tree = ksReadCondition(h.root(), element);
                KSSharedPtr<FlatCondition> flat = new FlatCondition(h.root(), element);
                // Applied only once both conditions exist: the steps have to notice a value, an
                // attribute or an alias that came after they were built.
                state(n);
                // Throws away what the setup may have logged, so the next take() holds the lines
                // of the tree's test alone.
                trace.take();
                const bool expected = tree->test();
                // The reference for all three calls below. Each is followed by its own take(),
                // which also empties the log for the next; without that, lines would pile up and
                // the comparison would fail.
                const std::vector<std::string> treeReads = trace.take();
                EXPECT_EQ(flat->test(), expected);
                EXPECT_EQ(trace.take(), treeReads);
                EXPECT_EQ(flat->testInPlace<true>(), expected);
                EXPECT_EQ(trace.take(), treeReads);
                EXPECT_EQ(flat->testInPlace<false>(), expected);
                EXPECT_EQ(trace.take(), treeReads);
            }
}

namespace {

// No text set in the test below equals this one, so while the tie lasts only the comparison with
// "nav1-hold" can match. The literal has static storage, so the returned pointer stays valid.
const char* tiedMode() { return "nav1-hold"; }

} // namespace

TEST(FlatCondition, FollowsEveryChangeOfAModesText)
{
    // Each way a node's text may change (or seem to), one after the other, so that an answer
    // kept from the test before would show; after each the comparisons answer as the tree.
    Harness h;
    KSPropertyNode* m = h.node("/m");
    KSPropertyNode* other = h.node("/other");
    other->setStringValue("dg-heading-hold");
    // The order is part of the test. Each change starts from what the one before left, so the
    // steps that undo something (untied, unaliased, readable, untraced) must follow their
    // counterparts. Changing the alias's target writes to /other and not to /m, so an answer kept
    // by watching /m alone would be out of date.
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"text", [&] { m->setStringValue("dg-heading-hold"); }},
        {"the same text", [&] { m->setStringValue("dg-heading-hold"); }},
        {"another text", [&] { m->setStringValue("wing-leveler"); }},
        {"a long text", [&] { m->setStringValue("gps-true-heading-hold"); }},
        {"unspecified", [&] { m->setUnspecifiedValue("dg-heading-hold"); }},
        {"a number", [&] { m->setDoubleValue(2.5); }},
        {"text again", [&] { m->setStringValue("dg-heading-hold"); }},
        {"a bool", [&] { m->setBoolValue(true); }},
        {"text once more", [&] { m->setStringValue("wing-leveler"); }},
        {"tied", [&] { m->tie(KSRawValueFunctions<const char*>(&tiedMode), false); }},
        {"untied", [&] { m->untie(); }},
        {"text after the tie", [&] { m->setStringValue("dg-heading-hold"); }},
        {"aliased", [&] { m->alias(other); }},
        {"the alias's target changed", [&] { other->setStringValue("wing-leveler"); }},
        {"unaliased", [&] { m->unalias(); }},
        {"text after the alias", [&] { m->setStringValue("wing-leveler"); }},
        {"unreadable", [&] { m->setAttribute(KSPropertyNode::READ, false); }},
        {"a text while unreadable", [&] { m->setStringValue("dg-heading-hold"); }},
        {"readable", [&] { m->setAttribute(KSPropertyNode::READ, true); }},
        {"traced", [&] { m->setAttribute(KSPropertyNode::TRACE_WRITE, true); }},
        {"a text while traced", [&] { m->setStringValue("wing-leveler"); }},
        {"untraced", [&] { m->setAttribute(KSPropertyNode::TRACE_WRITE, false); }},
        {"cleared", [&] { m->clearValue(); }},
        {"read from a file", [&] {
             // Here the text arrives through the property reader, from a buffer in memory into the
             // harness's root, and not through a setter called on m.
             const std::string text = "<PropertyList><m>gps-true-heading-hold</m></PropertyList>";
             readProperties(text.data(), int(text.size()), h.root());
         }},
        {"text at the end", [&] { m->setStringValue("dg-heading-hold"); }},
    };
    // Chosen so that the answers move with the text: "dg-heading-hold" gives true, true, false,
    // true; "wing-leveler" gives false four times; "gps-true-heading-hold" gives false, true,
    // true, false.
    const char* conditions[] = {
        "<equals><property>/m</property><value>dg-heading-hold</value></equals>",
        "<not-equals><property>/m</property><value>wing-leveler</value></not-equals>",
        "<equals><property>/m</property><value>gps-true-heading-hold</value></equals>",
        "<or><equals><property>/m</property><value>nav1-hold</value></equals>"
        "<equals><property>/m</property><value>dg-heading-hold</value></equals></or>",
    };
    // The three vectors run parallel to conditions: index i means the same condition in all four.
    std::vector<KSSharedPtr<KSCondition>> trees;
    std::vector<KSSharedPtr<FlatCondition>> flats;
    // Separate objects, because a call of test() on a shared one could renew what it keeps and so
    // hide an out-of-date answer in testInPlace.
    std::vector<KSSharedPtr<FlatCondition>> inPlace; // tested only in the caller's loop
    for (const char* xml : conditions) {
        const KSPropertyNode* element = h.element(std::string("<condition>") + xml + "</condition>");
        // Built before the first change and never rebuilt, so the same objects have to follow the
        // whole sequence.
        trees.push_back(ksReadCondition(h.root(), element));
        flats.push_back(new FlatCondition(h.root(), element));
        inPlace.push_back(new FlatCondition(h.root(), element));
    }
    for (const auto& [what, change] : changes) {
        change();
        // Each condition is asked twice in both ways: the first call meets the change, the second
        // finds nothing changed and must repeat the answer. For the objects tested in place, the
        // false form meets the change and the true form follows it.
        for (size_t i = 0; i < flats.size(); ++i) {
            EXPECT_EQ(flats[i]->test(), trees[i]->test()) << what << ": " << conditions[i];
            EXPECT_EQ(flats[i]->test(), trees[i]->test()) << what << " (again): " << conditions[i];
            EXPECT_EQ(inPlace[i]->testInPlace<false>(), trees[i]->test()) << what << " in place: " << conditions[i];
            EXPECT_EQ(inPlace[i]->testInPlace<true>(), trees[i]->test()) << what << " in place (again): " << conditions[i];
        }
    }
}

// Here the alias exists before the condition is read, whereas the test above adds it afterwards.
// The text is then changed only through /mode, and the comparison on /m must turn from true to
// false. The answers are written out, so this test does not lean on the tree.
TEST(FlatCondition, FollowsAnAliasedProperty)
{
    Harness h;
    h.node("/mode")->setStringValue("wing-leveler");
    h.node("/m")->alias("/mode");
    const KSPropertyNode* element =
        h.element("<condition><equals><property>/m</property><value>wing-leveler</value></equals></condition>");
    KSSharedPtr<FlatCondition> flat = new FlatCondition(h.root(), element);
    EXPECT_TRUE(flat->test());
    h.node("/mode")->setStringValue("dg-heading-hold");
    EXPECT_FALSE(flat->test());
}

TEST(FlatCondition, KeepsPrecisionsAndExpressionsAsTreesAndRefusesAsTheReader)
{
    Harness h;
    // Of the three comparisons, the one with a precision and the one with an expression are kept
    // as trees, which gives the two tree steps. The plain one between them reads the same property
    // and constant as the first, so it is the precision alone that makes the difference.
    const KSPropertyNode* element = h.element(
        "<condition><equals><property>/m</property><value>dg</value><precision-value>1</precision-value></equals>"
        "<equals><property>/m</property><value>dg</value></equals>"
        "<less-than><expression><property>/a</property></expression><value>1</value></less-than></condition>");
    KSSharedPtr<FlatCondition> flat = new FlatCondition(h.root(), element);
    EXPECT_EQ(flat->treeSteps(), 2u);
    EXPECT_EQ(flat->steps(), 4u); // the conjunction and its three comparisons

    // A single condition stands for itself, without a conjunction around it.
    EXPECT_EQ(KSSharedPtr<FlatCondition>(new FlatCondition(h.root(), h.element("<c><true/></c>")))->steps(), 1u);

    // A comparison with one side missing, one whose second side is an element of another name, and
    // one with two constants and a third child. The last sits inside an or, so the refusal has to
    // come out of a nested read.
    for (const char* bad : {"<c><equals><property>/m</property></equals></c>",
                            "<c><equals><property>/m</property><name>x</name></equals></c>",
                            "<c><or><less-than><value>1</value><value>2</value><precision>1</precision></less-than></or></c>"}) {
        SCOPED_TRACE(bad);
        const KSPropertyNode* e = h.element(bad);
        // Shows first that the reader refuses the element; the constructor must then refuse it
        // with the same type of exception.
        EXPECT_THROW(ksReadCondition(h.root(), e), ks_exception);
        EXPECT_THROW(FlatCondition(h.root(), e), ks_exception);
    }
}
