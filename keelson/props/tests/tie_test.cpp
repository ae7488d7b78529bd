// Tied values: accessors, tie and untie, and TiedPropertyList.

#include "keelson/misc/tests/log_capture.hpp"
#include "keelson/props/property_handle.hpp"
#include "keelson/props/props_listener.hpp"
#include "keelson/props/store_journal.hpp"
#include "keelson/props/tiedpropertylist.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace {

struct Counter : KSPropertyChangeListener {
    int calls = 0;
    void valueChanged(KSPropertyNode*) override { ++calls; }
};

struct Engine {
    double rpm = 0;
    double values[3] = {0, 0, 0};
    std::string name = "piston";
    mutable std::vector<std::string> reads;
    double getRpm() const
    {
        reads.push_back("rpm");
        return rpm;
    }
    void setRpm(double v) { rpm = v; }
    double getValue(int i) const
    {
        reads.push_back("v" + std::to_string(i));
        return values[i];
    }
    void setValue(int i, double v) { values[i] = v; }
    const char* getName() const { return name.c_str(); }
    void setName(const char* v) { name = v; }
};

int freeValue = 0;
int getFree() { return freeValue; }
void setFree(int v) { freeValue = v; }

KSPropertyNode_ptr makeRoot()
{
    return KSPropertyNode_ptr(new KSPropertyNode);
}

} // namespace

TEST(PropertyTie, ReadsAndWritesThroughTheAccessors)
{
    auto root = makeRoot();
    Engine engine;
    double plain = 1.5;
    ASSERT_TRUE(root->tie("plain", KSRawValuePointer<double>(&plain)));
    ASSERT_TRUE(root->tie("rpm", KSRawValueMethods<Engine, double>(engine, &Engine::getRpm, &Engine::setRpm)));
    ASSERT_TRUE(root->tie("v1", KSRawValueMethodsIndexed<Engine, double>(engine, 1, &Engine::getValue, &Engine::setValue)));
    ASSERT_TRUE(root->tie("free", KSRawValueFunctions<int>(getFree, setFree)));
    ASSERT_TRUE(root->tie("name", KSRawValueMethods<Engine, const char*>(engine, &Engine::getName, &Engine::setName)));

    EXPECT_EQ(root->getDoubleValue("plain"), 1.5);
    plain = 2.5;  // the node reads the variable itself
    EXPECT_EQ(root->getDoubleValue("plain"), 2.5);
    EXPECT_TRUE(root->setDoubleValue("rpm", 2400));
    EXPECT_EQ(engine.rpm, 2400);
    EXPECT_TRUE(root->setStringValue("v1", "7.25"));
    EXPECT_EQ(engine.values[1], 7.25);
    EXPECT_TRUE(root->setIntValue("free", 9));
    EXPECT_EQ(freeValue, 9);
    EXPECT_STREQ(root->getStringValue("name"), "piston");
    EXPECT_TRUE(root->setStringValue("name", "turbine"));
    EXPECT_EQ(engine.name, "turbine");
    EXPECT_TRUE(root->isTied("rpm"));
    EXPECT_EQ(root->getType("rpm"), KSPropertyNode::DOUBLE);
    EXPECT_STREQ(root->getStringValue("rpm"), "2400");

    // A second tie is refused and keeps the first accessor.
    double other = 0;
    EXPECT_FALSE(root->getNode("plain")->tie(KSRawValuePointer<double>(&other)));
    root->setDoubleValue("plain", 4);
    EXPECT_EQ(plain, 4);
    EXPECT_EQ(other, 0);

    // After untie the node keeps the last value and no longer follows the variable.
    EXPECT_TRUE(root->untie("plain"));
    EXPECT_FALSE(root->untie("plain"));
    EXPECT_FALSE(root->untie("missing"));
    plain = 8;
    EXPECT_EQ(root->getDoubleValue("plain"), 4);
    EXPECT_TRUE(root->untie("name"));
    engine.name = "x";
    EXPECT_STREQ(root->getStringValue("name"), "turbine");
    EXPECT_EQ(root->getType("name"), KSPropertyNode::STRING);
}

TEST(PropertyTie, UseDefaultWritesTheOldValueThrough)
{
    auto root = makeRoot();
    KSPropertyNode* n = root->getNode("n", true);
    n->setDoubleValue(5);
    Counter counter;
    n->addChangeListener(&counter);
    double var = 1;
    ASSERT_TRUE(n->tie(KSRawValuePointer<double>(&var), true));
    EXPECT_EQ(var, 5);
    EXPECT_EQ(counter.calls, 1);

    KSPropertyNode* m = root->getNode("m", true);
    m->setDoubleValue(5);
    double var2 = 1;
    ASSERT_TRUE(m->tie(KSRawValuePointer<double>(&var2), false));
    EXPECT_EQ(var2, 1);
    EXPECT_EQ(m->getDoubleValue(), 1);

    // A write-protected node still hands its value over, and keeps its bits.
    KSPropertyNode* p = root->getNode("p", true);
    p->setIntValue(3);
    p->setAttributes(KSPropertyNode::READ | KSPropertyNode::ARCHIVE);
    int var3 = 0;
    ASSERT_TRUE(p->tie(KSRawValuePointer<int>(&var3), true));
    EXPECT_EQ(var3, 3);
    EXPECT_EQ(p->getAttributes(), KSPropertyNode::READ | KSPropertyNode::ARCHIVE);
    EXPECT_FALSE(p->setIntValue(4));
}

// A held tied node reads its accessor on the inline path only for a getter of its own type
// while it is readable and untraced; every other getter converts, an unreadable node gives
// the default without calling the accessor, a traced one logs, and the tie follows every
// change of the attributes and of the tie itself.
TEST(PropertyTie, HeldReadsOfTiedNodesFollowTypeAttributesAndTie)
{
    auto root = makeRoot();
    Engine engine;
    engine.rpm = 2.75;
    bool flag = true;
    int count = -3;
    int64_t big = int64_t(1) << 40;
    float ratio = 0.5f;
    KSPropertyNode* rpm = root->getNode("rpm", true);
    KSPropertyNode* f = root->getNode("flag", true);
    KSPropertyNode* c = root->getNode("count", true);
    KSPropertyNode* b = root->getNode("big", true);
    KSPropertyNode* r = root->getNode("ratio", true);
    ASSERT_TRUE(rpm->tie(KSRawValueMethods<Engine, double>(engine, &Engine::getRpm, &Engine::setRpm), false));
    ASSERT_TRUE(f->tie(KSRawValuePointer<bool>(&flag), false));
    ASSERT_TRUE(c->tie(KSRawValuePointer<int>(&count), false));
    ASSERT_TRUE(b->tie(KSRawValuePointer<int64_t>(&big), false));
    ASSERT_TRUE(r->tie(KSRawValuePointer<float>(&ratio), false));

    struct Row {
        KSPropertyNode* node;
        bool asBool;
        int asInt;
        int64_t asLong;
        float asFloat;
        double asDouble;
    };
    const Row rows[] = {
        {rpm, true, 2, 2, 2.75f, 2.75},
        {f, true, 1, 1, 1.0f, 1.0},
        {c, true, -3, -3, -3.0f, -3.0},
        {b, true, static_cast<int>(int64_t(1) << 40), int64_t(1) << 40, 1099511627776.0f, 1099511627776.0},
        {r, true, 0, 0, 0.5f, 0.5},
    };
    for (const Row& row : rows) {
        const std::string what = row.node->getName();
        EXPECT_EQ(row.node->getBoolValue(), row.asBool) << what;
        EXPECT_EQ(row.node->getIntValue(), row.asInt) << what;
        EXPECT_EQ(row.node->getLongValue(), row.asLong) << what;
        EXPECT_EQ(row.node->getFloatValue(), row.asFloat) << what;
        EXPECT_EQ(row.node->getDoubleValue(), row.asDouble) << what;
    }

    // Each read of the tied double went to the accessor, whichever getter asked.
    engine.reads.clear();
    engine.rpm = 3.5;
    EXPECT_EQ(rpm->getDoubleValue(), 3.5);
    EXPECT_EQ(rpm->getIntValue(), 3);
    EXPECT_EQ(engine.reads.size(), 2u);

    // Unreadable: the default, and the accessor is not called.
    engine.reads.clear();
    rpm->setAttribute(KSPropertyNode::READ, false);
    c->setAttribute(KSPropertyNode::READ, false);
    EXPECT_EQ(rpm->getDoubleValue(), 0.0);
    EXPECT_EQ(c->getIntValue(), 0);
    EXPECT_TRUE(engine.reads.empty());
    rpm->setAttribute(KSPropertyNode::READ, true);
    c->setAttribute(KSPropertyNode::READ, true);
    EXPECT_EQ(rpm->getDoubleValue(), 3.5);
    EXPECT_EQ(c->getIntValue(), -3);

    // Traced: the read is logged and still reads the accessor.
    rpm->setAttribute(KSPropertyNode::TRACE_READ, true);
    {
        keelson::testing::LogCapture log;
        EXPECT_EQ(rpm->getDoubleValue(), 3.5);
        auto messages = log.take();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].text, "TRACE: Read node /rpm[0], value \"3.5\"");
    }
    rpm->setAttribute(KSPropertyNode::TRACE_READ, false);

    // Untied, the node holds the last value and no longer calls the accessor; tied again,
    // it follows the new accessor.
    ASSERT_TRUE(rpm->untie());
    engine.rpm = 9;
    engine.reads.clear();
    EXPECT_EQ(rpm->getDoubleValue(), 3.5);
    EXPECT_TRUE(engine.reads.empty());
    double plain = 6.25;
    ASSERT_TRUE(rpm->tie(KSRawValuePointer<double>(&plain), false));
    EXPECT_EQ(rpm->getDoubleValue(), 6.25);
    plain = 1.25;
    EXPECT_EQ(rpm->getDoubleValue(), 1.25);

    // An alias of a tied node reads through to the accessor.
    KSPropertyNode* a = root->getNode("a", true);
    ASSERT_TRUE(a->alias(rpm));
    EXPECT_EQ(a->getDoubleValue(), 1.25);
    EXPECT_EQ(a->getIntValue(), 1);
}

// An accessor that reads a variable in place: held reads follow the variable (times its
// factor) without calling out, the converting and traced reads agree with them, a copy
// of the node reads the same variable, and untie keeps the last value.
TEST(PropertyTie, ReadsInPlaceFollowTheVariableAndItsFactor)
{
    auto root = makeRoot();
    constexpr double kToDeg = 57.29577951308232;
    double rad = 0.5;
    int writes = 0;
    KSPropertyNode* n = root->getNode("deg", true);
    auto write = [&](double v) {
        ++writes;
        rad = v / kToDeg;
    };
    ASSERT_TRUE(n->tie(ksRawReadDirect<double>(&rad, write, kToDeg), false));
    EXPECT_EQ(n->getDoubleValue(), 0.5 * kToDeg);
    rad = -1.25;
    EXPECT_EQ(n->getDoubleValue(), -1.25 * kToDeg);
    EXPECT_EQ(n->getFloatValue(), float(-1.25 * kToDeg));
    EXPECT_EQ(n->getIntValue(), -71);
    EXPECT_STREQ(n->getStringValue(), "-71.61972439");
    n->setAttribute(KSPropertyNode::TRACE_READ, true);
    {
        keelson::testing::LogCapture log;
        EXPECT_EQ(n->getDoubleValue(), -1.25 * kToDeg);
        EXPECT_EQ(log.take().size(), 1u);
    }
    n->setAttribute(KSPropertyNode::TRACE_READ, false);
    EXPECT_EQ(writes, 0);

    EXPECT_TRUE(n->setDoubleValue(90));
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(rad, 90 / kToDeg);

    const KSPropertyNode copy(*n);
    rad = 2;
    EXPECT_EQ(copy.getDoubleValue(), 2 * kToDeg);

    ASSERT_TRUE(n->untie());
    rad = 3;
    EXPECT_EQ(n->getDoubleValue(), 2 * kToDeg);

    // Integers and flags read their variable in place too, with no factor.
    int count = 4;
    bool on = false;
    ASSERT_TRUE(root->tie("count", KSRawValuePointer<int>(&count), false));
    ASSERT_TRUE(root->tie("on", ksRawReadDirect<bool>(&on, [&](bool v) { on = v; }), false));
    count = -9;
    on = true;
    EXPECT_EQ(root->getNode("count")->getIntValue(), -9);
    EXPECT_TRUE(root->getNode("on")->getBoolValue());
    EXPECT_TRUE(root->setBoolValue("on", false));
    EXPECT_FALSE(on);
}

// A store to a tied node goes straight to the accessor only while nothing else has to
// happen; read-only, traced, heard and watched nodes, and stores of other types, keep
// what the full store does.
TEST(PropertyTie, TiedStoresKeepAttributesListenersAndConversions)
{
    auto root = makeRoot();
    double var = 0;
    std::vector<double> written;
    auto write = [&](double v) {
        written.push_back(v);
        if (v > 10)
            return false;  // refused
        var = v;
        return true;
    };
    KSPropertyNode* n = root->getNode("a/n", true);
    ASSERT_TRUE(n->tie(ksRawReadDirect<double>(&var, write), false));

    EXPECT_TRUE(n->setDoubleValue(2));
    EXPECT_FALSE(n->setDoubleValue(11));
    EXPECT_EQ(var, 2);
    n->setAttribute(KSPropertyNode::ARCHIVE, true);
    EXPECT_TRUE(n->setDoubleValue(3));
    EXPECT_EQ(var, 3);

    n->setAttribute(KSPropertyNode::WRITE, false);
    EXPECT_FALSE(n->setDoubleValue(4));
    EXPECT_EQ(written, (std::vector<double>{2, 11, 3}));
    n->setAttribute(KSPropertyNode::WRITE, true);

    n->setAttribute(KSPropertyNode::TRACE_WRITE, true);
    {
        keelson::testing::LogCapture log;
        EXPECT_TRUE(n->setDoubleValue(5));
        EXPECT_EQ(log.take().size(), 1u);
    }
    n->setAttribute(KSPropertyNode::TRACE_WRITE, false);

    // Listeners on the node or above hear what was taken, not what was refused.
    Counter own, above;
    n->addChangeListener(&own);
    root->getNode("a")->addChangeListener(&above);
    EXPECT_TRUE(n->setDoubleValue(6));
    EXPECT_FALSE(n->setDoubleValue(12));
    EXPECT_EQ(own.calls, 1);
    EXPECT_EQ(above.calls, 1);
    n->removeChangeListener(&own);
    root->getNode("a")->removeChangeListener(&above);
    EXPECT_TRUE(n->setDoubleValue(7));
    EXPECT_EQ(own.calls, 1);
    EXPECT_EQ(above.calls, 1);

    // A watched store is noted in the journal.
    KSPropertyStoreJournal::Reader reader;
    n->watchNextStore();
    EXPECT_TRUE(n->setDoubleValue(8));
    std::vector<KSPropertyNode*> noted;
    reader.read([&](KSPropertyNode* node) { noted.push_back(node); });
    EXPECT_EQ(noted, std::vector<KSPropertyNode*>{n});

    // Other types reach the accessor converted.
    EXPECT_TRUE(n->setIntValue(9));
    EXPECT_TRUE(n->setBoolValue(true));
    EXPECT_TRUE(n->setStringValue("1.5"));
    EXPECT_EQ(written.back(), 1.5);
    EXPECT_EQ(written[written.size() - 2], 1.0);
    EXPECT_EQ(written[written.size() - 3], 9.0);
}

// A bounded variable takes every store limited, by the inline road and by the full one
// (heard, or converted from another type) alike.
TEST(PropertyTie, BoundedVariablesStoreWithinTheirLimits)
{
    auto root = makeRoot();
    double level = 0.25;
    int notch = 1;
    bool flag = false;
    KSPropertyNode* l = root->getNode("level", true);
    KSPropertyNode* n = root->getNode("notch", true);
    KSPropertyNode* f = root->getNode("flag", true);
    ASSERT_TRUE(l->tie(KSRawValueBounded<double>(&level, -1, 1, 0.5), false));
    ASSERT_TRUE(n->tie(KSRawValueBounded<int>(&notch, 0, 3, 0), false));
    ASSERT_TRUE(f->tie(KSRawValueBounded<bool>(&flag, false, false, false), false));
    const double inf = std::numeric_limits<double>::infinity();
    Counter heard;
    for (bool listened : {false, true}) {
        SCOPED_TRACE(listened ? "heard" : "quiet");
        if (listened)
            root->addChangeListener(&heard);
        struct Case {
            double written;
            double stored;
        };
        for (const Case& c : {Case{0.75, 0.75}, Case{1.5, 1}, Case{-7, -1}, Case{std::nan(""), 0.5}, Case{-inf, 0.5}}) {
            EXPECT_TRUE(l->setDoubleValue(c.written));
            EXPECT_EQ(level, c.stored) << c.written;
            EXPECT_EQ(l->getDoubleValue(), c.stored);
        }
        EXPECT_TRUE(l->setStringValue("3"));
        EXPECT_EQ(level, 1);
        EXPECT_TRUE(n->setIntValue(9));
        EXPECT_EQ(notch, 3);
        EXPECT_TRUE(n->setDoubleValue(-2.5));
        EXPECT_EQ(notch, 0);
        EXPECT_TRUE(f->setBoolValue(true));
        EXPECT_TRUE(flag);
        EXPECT_TRUE(f->setBoolValue(false));
        EXPECT_FALSE(flag);
    }
    EXPECT_EQ(heard.calls, 10);
    root->removeChangeListener(&heard);
    level = -0.5;
    EXPECT_EQ(KSPropertyNode(*l).getDoubleValue(), -0.5);
}

// Every value a bounded variable can be given, stored by the inline road and by the full
// one (a listener above) to the same bits, and read back as the variable holds it; a copy
// of the node stores within the same bounds, and a tie made after the bounded one keeps
// none of its bounds or factor.
TEST(PropertyTie, BoundedStoresAndReadsKeepEveryBitOnBothRoads)
{
    auto root = makeRoot();
    double level = 0;
    float trim = 0;
    KSPropertyNode* l = root->getNode("controls/level", true);
    KSPropertyNode* t = root->getNode("controls/trim", true);
    ASSERT_TRUE(l->tie(KSRawValueBounded<double>(&level, -1, 1, 0.5), false));
    ASSERT_TRUE(t->tie(KSRawValueBounded<float>(&trim, -0.5f, 2, 0.25f), false));
    constexpr double dinf = std::numeric_limits<double>::infinity();
    constexpr float finf = std::numeric_limits<float>::infinity();
    constexpr double dmin = std::numeric_limits<double>::denorm_min();
    constexpr float fmin = std::numeric_limits<float>::denorm_min();
    struct DoubleCase {
        double written;
        double stored;
    } doubles[] = {
        {0.75, 0.75},
        {-0.0, -0.0},
        {dmin, dmin},
        {-dmin, -dmin},
        {std::nextafter(1.0, 2.0), 1},
        {std::nextafter(-1.0, -2.0), -1},
        {std::numeric_limits<double>::max(), 1},
        {std::numeric_limits<double>::lowest(), -1},
        {dinf, 0.5},
        {-dinf, 0.5},
        {std::nan(""), 0.5},
        {-std::nan(""), 0.5},
    };
    struct FloatCase {
        float written;
        float stored;
    } floats[] = {
        {1.5f, 1.5f},
        {-0.0f, -0.0f},
        {fmin, fmin},
        {std::nextafter(2.0f, 3.0f), 2},
        {-0.75f, -0.5f},
        {std::numeric_limits<float>::max(), 2},
        {std::numeric_limits<float>::lowest(), -0.5f},
        {finf, 0.25f},
        {-finf, 0.25f},
        {std::nanf(""), 0.25f},
    };
    auto bits = [](auto v) { return std::bit_cast<std::conditional_t<sizeof(v) == 8, uint64_t, uint32_t>>(v); };
    Counter heard;
    for (bool listened : {false, true}) {
        SCOPED_TRACE(listened ? "heard" : "quiet");
        if (listened)
            root->addChangeListener(&heard);
        for (const DoubleCase& c : doubles) {
            level = 0.125;
            EXPECT_TRUE(l->setDoubleValue(c.written));
            EXPECT_EQ(bits(level), bits(c.stored)) << c.written;
            EXPECT_EQ(bits(l->getDoubleValue()), bits(c.stored)) << c.written;
        }
        for (const FloatCase& c : floats) {
            trim = 0.125f;
            EXPECT_TRUE(t->setFloatValue(c.written));
            EXPECT_EQ(bits(trim), bits(c.stored)) << c.written;
            EXPECT_EQ(bits(t->getFloatValue()), bits(c.stored)) << c.written;
            EXPECT_EQ(bits(t->getDoubleValue()), bits(double(c.stored))) << c.written;
        }
    }
    EXPECT_EQ(heard.calls, int(std::size(doubles) + std::size(floats)));
    root->removeChangeListener(&heard);

    // Not writable: the bounded variable keeps its value on either road.
    l->setAttribute(KSPropertyNode::WRITE, false);
    level = 0.125;
    EXPECT_FALSE(l->setDoubleValue(0.5));
    EXPECT_EQ(level, 0.125);
    l->setAttribute(KSPropertyNode::WRITE, true);

    KSPropertyNode copy(*l);
    EXPECT_TRUE(copy.setDoubleValue(7));
    EXPECT_EQ(level, 1);
    EXPECT_TRUE(copy.setDoubleValue(std::nan("")));
    EXPECT_EQ(level, 0.5);

    ASSERT_TRUE(l->untie());
    ASSERT_TRUE(l->tie(KSRawValuePointer<double>(&level), false));
    EXPECT_TRUE(l->setDoubleValue(7));
    EXPECT_EQ(level, 7);
    EXPECT_TRUE(l->setDoubleValue(-dinf));
    EXPECT_EQ(level, -dinf);
    EXPECT_EQ(l->getDoubleValue(), -dinf);
    ASSERT_TRUE(l->untie());
    int writes = 0;
    ASSERT_TRUE(l->tie(ksRawReadDirect<double>(&level, [&](double v) { ++writes, level = v; }, 3.0), false));
    level = -0.0;
    EXPECT_EQ(bits(l->getDoubleValue()), bits(-0.0 * 3.0));
    level = 0.1;
    EXPECT_EQ(l->getDoubleValue(), 0.1 * 3.0);
    EXPECT_TRUE(l->setDoubleValue(9));
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(level, 9);
}

TEST(PropertyTie, AccessorWithoutSetterRefusesWrites)
{
    auto root = makeRoot();
    Engine engine;
    engine.rpm = 800;
    KSPropertyNode* n = root->getNode("rpm", true);
    ASSERT_TRUE(n->tie(KSRawValueMethods<Engine, double>(engine, &Engine::getRpm), false));
    Counter counter;
    n->addChangeListener(&counter);
    EXPECT_FALSE(n->setDoubleValue(900));
    EXPECT_FALSE(n->setStringValue("900"));
    EXPECT_EQ(counter.calls, 0);
    EXPECT_EQ(n->getDoubleValue(), 800);
}

TEST(PropertyTie, AliasesCannotBeTiedNorTiedNodesAliased)
{
    auto root = makeRoot();
    KSPropertyNode* a = root->getNode("a", true);
    a->alias("b");
    int v = 0;
    EXPECT_FALSE(a->tie(KSRawValuePointer<int>(&v)));
    KSPropertyNode* t = root->getNode("t", true);
    t->tie(KSRawValuePointer<int>(&v));
    keelson::testing::LogCapture log;
    EXPECT_FALSE(t->alias("/b"));
    auto messages = log.take();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "alias(): /t[0] is a tied property. It cannot alias /b[0].");
}

TEST(PropertyTie, RemovingOrClearingDropsTheTie)
{
    auto root = makeRoot();
    int v = 3;
    KSPropertyNode_ptr n = root->getNode("n", true);
    n->tie(KSRawValuePointer<int>(&v));
    root->removeChild("n", 0);
    EXPECT_FALSE(n->isTied());
    EXPECT_EQ(n->getType(), KSPropertyNode::NONE);
    n->setIntValue(7);
    EXPECT_EQ(v, 3);
}

TEST(TiedPropertyList, UntieInReverseOrder)
{
    auto root = makeRoot();
    Engine engine;
    TiedPropertyList tied(root.get());
    tied.Tie("engine/rpm", &engine, &Engine::getRpm, &Engine::setRpm);
    tied.Tie("engine/v", &engine, 2, &Engine::getValue, &Engine::setValue);
    double plain = 0;
    tied.Tie("plain", &plain);
    ASSERT_EQ(tied.size(), 3u);

    root->setDoubleValue("engine/v", 6);
    EXPECT_EQ(engine.values[2], 6);
    std::vector<KSPropertyNode*> nodes{tied[0].get(), tied[1].get(), tied[2].get()};
    engine.reads.clear();
    tied.Untie();
    EXPECT_EQ(engine.reads, (std::vector<std::string>{"v2", "rpm"}));
    EXPECT_TRUE(tied.empty());
    for (KSPropertyNode* node : nodes)
        EXPECT_FALSE(node->isTied());
    EXPECT_EQ(root->getDoubleValue("engine/v"), 6);
}

TEST(TiedPropertyList, FailedTieIsLoggedAndNotListed)
{
    auto root = makeRoot();
    TiedPropertyList tied(root.get());
    root->getNode("a", true)->alias("b");
    double plain = 0;
    keelson::testing::LogCapture log;
    KSPropertyNode_ptr node = tied.Tie("a", &plain);
    auto messages = log.take();
    EXPECT_EQ(node, root->getNode("a"));
    EXPECT_TRUE(tied.empty());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Failed to tie property /a[0]");
}

TEST(TiedPropertyList, DestructionUntiesWhatIsLeft)
{
    auto root = makeRoot();
    keelson::testing::LogCapture log;
    {
        auto engine = std::make_unique<Engine>();
        TiedPropertyList tied(root.get());
        tied.Tie("rpm", engine.get(), &Engine::getRpm, &Engine::setRpm);
        root->setDoubleValue("rpm", 1200);
        // The list goes first, then the engine: nothing may point into it afterwards.
    }
    auto messages = log.take();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text,
              "Detected properties with dangling ties. Use 'Untie' before removing a TiedPropertyList.");
    EXPECT_FALSE(root->isTied("rpm"));
    EXPECT_EQ(root->getDoubleValue("rpm"), 1200);
    root->setDoubleValue("rpm", 5);  // would write into the destroyed engine if still tied
    EXPECT_EQ(root->getDoubleValue("rpm"), 5);
}

namespace {

struct Recorder {
    std::vector<double> writes;
    double value = 7;
    double get(int) const { return value; }
    void set(int i, double v)
    {
        writes.push_back(v + 100 * i);
        value = v;
    }
};

} // namespace

TEST(TiedPropertyList, NameFormsHandTheHeldValueToTheSetter)
{
    auto root = makeRoot();
    keelson::PropertyHandleBase::setDefaultRoot(root.get());
    root->setStringValue("sys/unit[2]/text", "0.3");
    keelson::testing::LogCapture log;
    std::optional<keelson::testing::LogCapture> quiet;
    Recorder rec;
    {
        TiedPropertyList tied;
        tied.setRoot("/sys/unit", 2);
        ASSERT_EQ(tied.getRoot(), root->getNode("sys/unit[2]"));
        tied.Tie("text", &rec, 1, &Recorder::get, &Recorder::set);
        EXPECT_EQ(rec.writes, (std::vector<double>{100.3})) << "text converted, then written through the setter";
        tied.Tie("empty", &rec, 0, &Recorder::get, &Recorder::set);
        EXPECT_EQ(rec.writes.size(), 1u) << "a node without a value calls no setter";
        EXPECT_EQ(root->getDoubleValue("sys/unit[2]/empty"), 0.3);
        tied.Tie("pump", 1, &rec, 3, &Recorder::get, &Recorder::set);
        root->setDoubleValue("sys/unit[2]/pump[1]", 0.5);
        EXPECT_EQ(rec.writes.back(), 300.5);
        freeValue = 4;
        tied.Tie("free", &getFree, &setFree);
        EXPECT_EQ(root->getIntValue("sys/unit[2]/free"), 4);

        // A second tie of a listed node is refused and leaves the list as it was.
        double other = 0;
        KSPropertyNode_ptr again = tied.Tie("text", &other);
        EXPECT_EQ(again, root->getNode("sys/unit[2]/text"));
        EXPECT_EQ(tied.size(), 4u);
        auto messages = log.take();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].text, "Failed to tie property /sys[0]/unit[2]/text[0]");
        quiet.emplace();

        tied.Untie();
        tied.Untie();
        EXPECT_TRUE(tied.empty());
    }
    EXPECT_TRUE(quiet->take().empty()) << "a list emptied by Untie goes quietly";
    keelson::PropertyHandleBase::setDefaultRoot(nullptr);
}

// The tie generation tells a cache of tied variables and alias targets that it is stale: it
// must move on every change of where a node's reads go through a tie or an alias, and stay
// still on the stores and type changes a flight step makes.
TEST(PropertyTie, TieGenerationMovesOnTieAndAliasChangesOnly)
{
    auto root = makeRoot();
    double var = 1;
    KSPropertyNode* n = root->getNode("n", true);
    KSPropertyNode* target = root->getNode("target", true);
    KSPropertyNode* t = root->getNode("t", true);
    ASSERT_TRUE(t->tie(KSRawValuePointer<double>(&var), false));
    ASSERT_TRUE(root->getNode("removed", true)->tie(KSRawValuePointer<double>(&var), false));
    struct Row {
        const char* what;
        std::function<void()> change;
        bool moves;
    };
    const Row rows[] = {
        {"plain store", [&] { n->setDoubleValue(2); }, false},
        {"type change of an untied node", [&] { n->clearValue(); n->setIntValue(3); n->setStringValue("x"); }, false},
        {"attribute change", [&] { n->setAttribute(KSPropertyNode::READ, false); n->setAttribute(KSPropertyNode::READ, true); }, false},
        {"store through a tie", [&] { t->setDoubleValue(4); }, false},
        {"new node", [&] { root->getNode("fresh", true)->setDoubleValue(1); }, false},
        {"tie", [&] { n->clearValue(); ASSERT_TRUE(n->tie(KSRawValuePointer<double>(&var), false)); }, true},
        {"refused second tie", [&] { EXPECT_FALSE(n->tie(KSRawValuePointer<double>(&var), false)); }, false},
        {"untie", [&] { ASSERT_TRUE(n->untie()); }, true},
        {"alias", [&] { ASSERT_TRUE(n->alias(target)); }, true},
        {"unalias", [&] { ASSERT_TRUE(n->unalias()); }, true},
        {"clearing a tied node", [&] { t->clearValue(); }, true},
        {"removing a tied node", [&] { root->removeChild("removed", 0); }, true},
    };
    for (const Row& row : rows) {
        const uint64_t before = KSPropertyNode::tieGeneration();
        row.change();
        EXPECT_EQ(KSPropertyNode::tieGeneration() != before, row.moves) << row.what;
    }
}
