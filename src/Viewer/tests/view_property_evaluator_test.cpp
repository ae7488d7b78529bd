#include "src/Viewer/view_property_evaluator.hpp"

#include "keelson/props/props.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <sstream>

namespace {

namespace VPE = ViewPropertyEvaluator;

// The views' own expressions: the altitude of the object the current view is attached to,
// and a path joined from two properties.
const char kAltitude[] = "((/sim/view[(/sim/current-view/view-number-raw)]/config/root)/position/altitude-ft)";
const char kJoined[] = "((/sim/view[(/sim/current-view/view-number-raw)]/config/root)"
                       "(/sim/view[(/sim/current-view/view-number-raw)]/config/eye-lat-deg-path))";

class EvaluatorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = new KSPropertyNode;
        VPE::setPropertyRoot(root.get());
        VPE::clear();
        root->setIntValue("/sim/current-view/view-number-raw", 2);
        root->setStringValue("/sim/view[2]/config/root", "/ai/models/multiplayer[0]");
        root->setStringValue("/sim/view[0]/config/root", "/");
        root->setStringValue("/sim/view[2]/config/eye-lat-deg-path", "/position/latitude-deg");
        root->setStringValue("/sim/view[0]/config/eye-lat-deg-path", "position/latitude-deg");
        root->setDoubleValue("/ai/models/multiplayer[0]/position/altitude-ft", 4500);
        root->setDoubleValue("/ai/models/multiplayer[0]/position/latitude-deg", 47.5);
        root->setDoubleValue("/position/altitude-ft", 1200);
        root->setDoubleValue("/position/latitude-deg", 37.25);
    }
    void TearDown() override
    {
        VPE::clear();
        VPE::setPropertyRoot(nullptr);
        VPE::setClock(nullptr);
    }
    int64_t stat(const char* name) const
    {
        auto it = VPE::debug.stats.find(name);
        return it == VPE::debug.stats.end() ? 0 : it->second->n;
    }
    std::vector<std::string> listenedPaths() const
    {
        std::vector<std::string> paths;
        for (const auto& p : VPE::debug.listens)
            paths.push_back(p->getPath(true));
        std::sort(paths.begin(), paths.end());
        return paths;
    }
    KSPropertyNode_ptr root;
};

TEST_F(EvaluatorTest, NestedExpressionsReadTheirTypes)
{
    root->setBoolValue("/flags/on", true);
    root->setStringValue("/texts/twelve", "12.5");
    root->setStringValue("/texts/empty", "");
    root->setStringValue("/texts/yes", "true");
    static const char kFlag[] = "(/flags/on)";
    static const char kTwelve[] = "(/texts/twelve)";
    static const char kEmpty[] = "(/texts/empty)";
    static const char kYes[] = "(/texts/yes)";
    static const char kMissing[] = "(/no/such/value)";
    static const char kTower[] = "(/sim/view[(/sim/current-view/view-number-raw)]/config/root)/sim/tower/";
    static const char kLiteral[] = "abc";
    static const char kUnclosed[] = "(/position/altitude-ft";
    struct {
        const char* spec;
        double asDouble;  // with default -1
        int asBool;       // with default false; -1: not checked
        const char* asText;
    } cases[] = {
        {kAltitude, 4500, 1, "4500"},
        {kJoined, 47.5, 1, "47.5"},
        {kFlag, -1, 1, "true"},          // a flag is no number
        {kTwelve, 12.5, 1, "12.5"},
        {kEmpty, -1, 0, ""},             // empty text: the defaults
        {kYes, 0, 1, "true"},
        {kMissing, -1, 0, ""},           // made by the lookup, without a value
        {kTower, -1, 0, "/ai/models/multiplayer[0]/sim/tower/"},
        {kLiteral, -1, 0, "abc"},
        {kUnclosed, 1200, 1, "1200"},    // runs to the end of the text
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spec);
        EXPECT_DOUBLE_EQ(VPE::getDoubleValue(c.spec, -1), c.asDouble);
        if (c.asBool >= 0)
            EXPECT_EQ(VPE::getBoolValue(c.spec, false), c.asBool == 1);
        EXPECT_EQ(VPE::getStringValue(c.spec), c.asText);
    }
}

TEST_F(EvaluatorTest, ViewChangeMovesTheResultWithoutLookupsInSteadyState)
{
    EXPECT_DOUBLE_EQ(VPE::getDoubleValue(kAltitude), 4500);
    const int64_t lookups = stat("propertypath_getNode");
    // Steady state: the altitude changes, nothing is looked up again.
    for (int i = 0; i < 100; ++i) {
        root->setDoubleValue("/ai/models/multiplayer[0]/position/altitude-ft", 4600 + i);
        EXPECT_DOUBLE_EQ(VPE::getDoubleValue(kAltitude), 4600 + i);
    }
    EXPECT_EQ(stat("propertypath_getNode"), lookups);

    root->setIntValue("/sim/current-view/view-number-raw", 0);
    EXPECT_DOUBLE_EQ(VPE::getDoubleValue(kAltitude), 1200);
    EXPECT_GT(stat("propertypath_getNode"), lookups);
    EXPECT_EQ(listenedPaths(), (std::vector<std::string>{"/sim/current-view/view-number-raw", "/sim/view/config/root"}));
    std::ostringstream stats;
    VPE::debug.statsPrint(stats);
    EXPECT_NE(stats.str().find("ViewPropertyEvaluator stats:"), std::string::npos);
}

TEST_F(EvaluatorTest, SteadyReadsFollowTheTypeOfTheirProperty)
{
    // Read once to settle the expression; every read below is a steady one, with nothing
    // the listeners hear, while the property under it changes its kind in place.
    EXPECT_DOUBLE_EQ(VPE::getDoubleValue(kAltitude, -1), 4500);
    // The same reads through expressions kept with their property.
    VPE::Expression kept{kAltitude}, keptFlag{kAltitude};
    EXPECT_DOUBLE_EQ(VPE::getDoubleValue(kept, -1), 4500);
    EXPECT_TRUE(VPE::getBoolValue(keptFlag, false));
    KSPropertyNode* altitude = root->getNode("/ai/models/multiplayer[0]/position/altitude-ft");
    struct {
        const char* what;
        void (*make)(KSPropertyNode*);
        double number;
        bool flag;
    } cases[] = {
        {"int", [](KSPropertyNode* n) { n->clearValue(), n->setIntValue(7); }, 7, true},
        {"flag", [](KSPropertyNode* n) { n->clearValue(), n->setBoolValue(true); }, -1, true},
        {"text of a number", [](KSPropertyNode* n) { n->clearValue(), n->setStringValue("12.5"); }, 12.5, true},
        {"empty text", [](KSPropertyNode* n) { n->clearValue(), n->setStringValue(""); }, -1, false},
        {"no value", [](KSPropertyNode* n) { n->clearValue(); }, -1, false},
        {"tied number",
         [](KSPropertyNode* n) {
             static double engine = 3.25;
             n->clearValue(), n->tie(KSRawValuePointer<double>(&engine));
         },
         3.25, true},
        {"alias of a number",
         [](KSPropertyNode* n) { n->clearValue(), n->alias(n->getRootNode()->getNode("/position/altitude-ft")); }, 1200,
         true},
        {"double again", [](KSPropertyNode* n) { n->clearValue(), n->setDoubleValue(0.5); }, 0.5, true},
    };
    for (const auto& c : cases) {
        c.make(altitude);
        EXPECT_DOUBLE_EQ(VPE::getDoubleValue(kAltitude, -1), c.number) << c.what;
        EXPECT_EQ(VPE::getBoolValue(kAltitude, false), c.flag) << c.what;
        EXPECT_DOUBLE_EQ(VPE::getDoubleValue(kept, -1), c.number) << c.what;
        EXPECT_EQ(VPE::getBoolValue(keptFlag, false), c.flag) << c.what;
    }
    // Taken out of the tree with its branch, the property has no value left to read.
    root->getNode("/ai/models")->removeChildren("multiplayer");
    EXPECT_DOUBLE_EQ(VPE::getDoubleValue(kAltitude, -1), -1);
    EXPECT_DOUBLE_EQ(VPE::getDoubleValue(kept, -1), -1);
    EXPECT_EQ(VPE::getBoolValue(keptFlag, false), VPE::getBoolValue(kAltitude, false));
}

// A property left without its parent stands nowhere an expression points: its number reads
// as the default from then on, in steady state too, whether its branch went away or its
// parent dropped its children and a holder gave it a value again.
TEST_F(EvaluatorTest, PropertyLeftWithoutItsParentReadsTheDefault)
{
    const struct {
        const char* what;
        void (*part)(KSPropertyNode* root, KSPropertyNode* altitude);
    } partings[] = {
        {"branch destroyed",
         [](KSPropertyNode* root, KSPropertyNode*) { root->getNode("/ai/models")->removeChildren("multiplayer"); }},
        {"parent dropped all, value given again",
         [](KSPropertyNode* root, KSPropertyNode* altitude) {
             root->getNode("/ai/models/multiplayer[0]/position")->removeAllChildren();
             altitude->setDoubleValue(99);
         }},
    };
    for (const auto& parting : partings) {
        SCOPED_TRACE(parting.what);
        SetUp();
        const KSPropertyNode_ptr altitude = root->getNode("/ai/models/multiplayer[0]/position/altitude-ft");
        for (int i = 0; i < 2; ++i)  // the first read resolves, the second is a steady one
            EXPECT_DOUBLE_EQ(VPE::getDoubleValue(kAltitude, -1), 4500);
        parting.part(root.get(), altitude.get());
        ASSERT_EQ(altitude->getParent(), nullptr);
        ASSERT_EQ(altitude->getType(), KSPropertyNode::DOUBLE);
        for (int i = 0; i < 2; ++i)
            EXPECT_DOUBLE_EQ(VPE::getDoubleValue(kAltitude, -1), -1);
        TearDown();
    }
}

TEST_F(EvaluatorTest, MoreExpressionsThanTheSteadyTableHoldsAllReadTheirProperties)
{
    // Far more expressions than the fast table keeps, some with texts 8 KiB apart (the same
    // home slot): every one reads its own property, in steady state, after a change and
    // after a clear.
    constexpr int kCount = 1500;
    std::vector<char> texts(size_t(kCount) * (8192 + 64));
    std::vector<const char*> specs;
    for (int i = 0; i < kCount; ++i) {
        // The odd ones 8 KiB apart, the even ones packed closely after them.
        char* text = texts.data() + (i % 2 ? size_t(i) * 8192 : size_t(kCount) * 8192 + size_t(i) * 64);
        const std::string expression = "(/values/v[" + std::to_string(i) + "])";
        std::copy(expression.begin(), expression.end(), text);
        text[expression.size()] = '\0';
        specs.push_back(text);
        root->setDoubleValue("/values/v[" + std::to_string(i) + "]", i * 0.5);
    }
    auto allRead = [&](double offset) {
        for (int pass = 0; pass < 2; ++pass)
            for (int i = 0; i < kCount; ++i)
                if (VPE::getDoubleValue(specs[i], -1) != i * 0.5 + offset)
                    return ::testing::AssertionFailure() << specs[i] << " in pass " << pass;
        return ::testing::AssertionSuccess();
    };
    EXPECT_TRUE(allRead(0));
    for (int i = 0; i < kCount; ++i)
        root->setDoubleValue("/values/v[" + std::to_string(i) + "]", i * 0.5 + 1);
    EXPECT_TRUE(allRead(1));
    root->setIntValue("/sim/current-view/view-number-raw", 0);  // heard: every expression resolves again
    EXPECT_TRUE(allRead(1));
    VPE::clear();
    EXPECT_TRUE(allRead(1));
}

TEST_F(EvaluatorTest, SameTextAtTwoAddressesSharesOneSequence)
{
    static const char a[] = "(/position/altitude-ft)";
    static const char b[] = "(/position/altitude-ft)";
    ASSERT_NE(static_cast<const void*>(a), static_cast<const void*>(b));
    EXPECT_EQ(VPE::getSequence(a), VPE::getSequence(b));
    std::ostringstream dump;
    VPE::dumpAll(dump);
    EXPECT_NE(dump.str().find("Number of specs: 2:"), std::string::npos) << dump.str();
    EXPECT_NE(dump.str().find("Number of sequences: 2"), std::string::npos) << dump.str();
}

TEST_F(EvaluatorTest, EmptyInnerValueMeansNoLookup)
{
    root->setStringValue("/sim/view[2]/config/root", "");
    static const char kRootOnly[] = "((/sim/view[(/sim/current-view/view-number-raw)]/config/root))";
    EXPECT_DOUBLE_EQ(VPE::getDoubleValue(kRootOnly, 7), 7);
    // One lookup each for the view number and the root; none for the empty path.
    EXPECT_EQ(stat("propertypath_getNode"), 2);
}

TEST_F(EvaluatorTest, MalformedSpecReadsTheDefault)
{
    static const char kTwoNodes[] = "(/position/altitude-ft)(/position/latitude-deg)";
    static const char kLiteral[] = "/position/altitude-ft";
    for (const char* spec : {kTwoNodes, kLiteral}) {
        SCOPED_TRACE(spec);
        for (int i = 0; i < 3; ++i) {
            EXPECT_DOUBLE_EQ(VPE::getDoubleValue(spec, 3.5), 3.5);
            EXPECT_TRUE(VPE::getBoolValue(spec, true));
        }
    }
    EXPECT_DOUBLE_EQ(VPE::getDoubleValue("", 2), 2);
    EXPECT_DOUBLE_EQ(VPE::getDoubleValue(")", 2), 2);
    EXPECT_DOUBLE_EQ(VPE::getDoubleValue("()", 2), 2);
}

TEST_F(EvaluatorTest, StatisticsReportAfterMoreThanTenSeconds)
{
    std::time_t now = 1000;
    VPE::setClock([&] { return now; });
    VPE::debug.statsAdd("valueChanged");
    now += 10;
    VPE::debug.statsAdd("valueChanged");
    EXPECT_EQ(stat("valueChanged"), 2) << "exactly ten seconds do not report";
    std::ostringstream out;
    VPE::debug.statsStart = now;
    VPE::debug.statsPrint(out);
    EXPECT_NE(out.str().find("dt=1\n"), std::string::npos) << out.str();
}

TEST_F(EvaluatorTest, ClearStartsAfresh)
{
    EXPECT_DOUBLE_EQ(VPE::getDoubleValue(kAltitude), 4500);
    EXPECT_EQ(VPE::debug.listens.size(), 2u);
    VPE::clear();
    EXPECT_TRUE(VPE::debug.listens.empty());
    root->setIntValue("/sim/current-view/view-number-raw", 0);  // nobody listens now
    EXPECT_DOUBLE_EQ(VPE::getDoubleValue(kAltitude), 1200);
    EXPECT_EQ(VPE::debug.listens.size(), 2u);
}

// An expression kept with its property must never read a property its text no longer leads
// to: after each change below, a kept expression read steadily beforehand gives what the text
// getter and a fresh expression give.
TEST_F(EvaluatorTest, KeptExpressionDropsItsPropertyOnEveryChangeItDependsOn)
{
    const struct {
        const char* what;
        void (*change)(KSPropertyNode* root);
        double number;
        // Unset where only the agreement with the text getter is asked: a flag taken out of
        // the tree with its branch still reads its value through the text getter.
        std::optional<bool> flag;
    } changes[] = {
        {"nothing", [](KSPropertyNode*) {}, 4500, true},
        {"view switched", [](KSPropertyNode* root) { root->setIntValue("/sim/current-view/view-number-raw", 0); },
         1200, true},
        {"view's root renamed",
         [](KSPropertyNode* root) {
             root->setDoubleValue("/ai/models/multiplayer[1]/position/altitude-ft", 700);
             root->setStringValue("/sim/view[2]/config/root", "/ai/models/multiplayer[1]");
         },
         700, true},
        {"view's root emptied: the path starts at the top",
         [](KSPropertyNode* root) { root->setStringValue("/sim/view[2]/config/root", ""); }, 1200, true},
        {"branch destroyed",
         [](KSPropertyNode* root) { root->getNode("/ai/models")->removeChildren("multiplayer"); }, -1, std::nullopt},
        {"cleared, then view switched with nobody listening",
         [](KSPropertyNode* root) {
             VPE::clear();
             root->setIntValue("/sim/current-view/view-number-raw", 0);
         },
         1200, true},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.what);
        SetUp();
        VPE::Expression kept{kAltitude};
        VPE::Expression keptFlag{kAltitude};
        for (int i = 0; i < 2; ++i) {  // the first read resolves, the second is a steady one
            EXPECT_DOUBLE_EQ(VPE::getDoubleValue(kept, -1), 4500);
            EXPECT_TRUE(VPE::getBoolValue(keptFlag, false));
        }
        c.change(root.get());
        VPE::Expression fresh{kAltitude};
        for (int i = 0; i < 2; ++i) {
            EXPECT_DOUBLE_EQ(VPE::getDoubleValue(kept, -1), c.number);
            EXPECT_DOUBLE_EQ(VPE::getDoubleValue(fresh, -1), c.number);
            EXPECT_DOUBLE_EQ(VPE::getDoubleValue(kAltitude, -1), c.number);
            EXPECT_EQ(VPE::getBoolValue(keptFlag, false), VPE::getBoolValue(kAltitude, false));
            if (c.flag)
                EXPECT_EQ(VPE::getBoolValue(keptFlag, false), *c.flag);
        }
        TearDown();
    }
}

TEST_F(EvaluatorTest, KeptExpressionReadsWithoutLookupsAndMayGoAtAnyTime)
{
    VPE::Expression altitude{kAltitude};
    EXPECT_DOUBLE_EQ(VPE::getDoubleValue(altitude), 4500);
    const int64_t lookups = stat("propertypath_getNode");
    for (int i = 0; i < 100; ++i) {
        root->setDoubleValue("/ai/models/multiplayer[0]/position/altitude-ft", 4600 + i);
        EXPECT_DOUBLE_EQ(VPE::getDoubleValue(altitude), 4600 + i);
    }
    EXPECT_EQ(stat("propertypath_getNode"), lookups);

    // Expressions holding their properties go, first, last and in the middle of those held;
    // the changes after each must neither touch them nor lose the others.
    for (int gone : {0, 1, 2}) {
        SCOPED_TRACE(gone);
        auto a = std::make_unique<VPE::Expression>(kAltitude);
        auto b = std::make_unique<VPE::Expression>(kAltitude);
        auto c = std::make_unique<VPE::Expression>(kAltitude);
        std::unique_ptr<VPE::Expression>* all[] = {&a, &b, &c};
        for (auto* e : all)
            EXPECT_DOUBLE_EQ(VPE::getDoubleValue(**e), 4699);
        all[gone]->reset();
        root->setIntValue("/sim/current-view/view-number-raw", 0);
        for (auto* e : all)
            if (*e)
                EXPECT_DOUBLE_EQ(VPE::getDoubleValue(**e), 1200);
        EXPECT_DOUBLE_EQ(VPE::getDoubleValue(altitude), 1200);
        all[(gone + 1) % 3]->reset();
        root->setIntValue("/sim/current-view/view-number-raw", 2);
        EXPECT_DOUBLE_EQ(VPE::getDoubleValue(altitude), 4699);
        for (auto* e : all)
            if (*e)
                EXPECT_DOUBLE_EQ(VPE::getDoubleValue(**e), 4699);
    }
    // An expression whose text is no expression for a number reads the default, like its text.
    VPE::Expression malformed{"/sim/view"};
    EXPECT_DOUBLE_EQ(VPE::getDoubleValue(malformed, -3), -3);
    EXPECT_FALSE(VPE::getBoolValue(malformed, false));
}

} // namespace
