// Effect files: reading by name, inheritance and the merge, the two caches, errors (missing
// files, cycles, refused names) and scheme fallbacks. Each test writes its own small data
// folder and serves it through the resource manager.

#include "keelson/scene/material/make_effect.hpp"
#include "keelson/misc/resource_manager.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/scene/material/tests/test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <osg/Depth>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

namespace {

using keelson::Effect;
using keelson::makeEffect;
using keelson::test::LogCapture;
using testing::HasSubstr;
namespace fs = std::filesystem;

class EffectFiles : public testing::Test
{
protected:
    void SetUp() override
    {
        _dir = fs::temp_directory_path() / ("effect-files-" + std::to_string(::getpid()) + "-" +
                                            testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(_dir / "Effects");
        keelson::ResourceManager::reset();
        keelson::ResourceManager::instance()->addBasePath(KSPath(_dir.string()));
        keelson::clearEffectCache();
    }
    void TearDown() override
    {
        keelson::clearEffectCache();
        keelson::setPropertyRoot(nullptr);
        keelson::ResourceManager::reset();
        fs::remove_all(_dir);
    }
    void write(const std::string& name, const std::string& text)
    {
        std::ofstream(_dir / name) << text;
    }
    static KSSharedPtr<KSPropertyNode> tree(const std::string& xml)
    {
        KSSharedPtr<KSPropertyNode> node = new KSPropertyNode;
        readProperties(xml.data(), int(xml.size()), node.get(), 0, true);
        return node;
    }

    fs::path _dir;
};

const char* const kBase = R"(<PropertyList>
  <name>base</name>
  <parameters><colour>1</colour></parameters>
  <technique n="0"><pass><depth><function>lequal</function></depth><lighting>true</lighting></pass></technique>
</PropertyList>)";

TEST_F(EffectFiles, AChildMergesOverItsParentAndAddsATechnique)
{
    write("Effects/base.eff", kBase);
    write("Effects/child.eff", R"(<PropertyList>
      <name>child</name>
      <inherits-from>Effects/base</inherits-from>
      <technique n="0"><pass><depth><function>always</function></depth></pass></technique>
      <technique n="1"><scheme>night</scheme><pass><lighting>false</lighting></pass></technique>
    </PropertyList>)");
    osg::ref_ptr<Effect> effect = makeEffect("Effects/child", true, nullptr);
    ASSERT_TRUE(effect);
    EXPECT_EQ(effect->getName(), "child");
    ASSERT_EQ(effect->techniques.size(), 2u);
    const auto* depth = static_cast<const osg::Depth*>(
        effect->techniques[0]->passes.at(0)->getAttribute(osg::StateAttribute::DEPTH));
    ASSERT_TRUE(depth);
    EXPECT_EQ(unsigned(depth->getFunction()), 0x0207u);
    // The parent's lighting stays in technique 0; technique 1 (an index the parent lacks)
    // follows the parent's techniques.
    EXPECT_EQ(effect->techniques[0]->passes[0]->getMode(GL_LIGHTING) & osg::StateAttribute::ON, 1u);
    EXPECT_EQ(effect->techniques[1]->getScheme(), "night");
    EXPECT_EQ(effect->getParameters()->getIntValue("colour"), 1);

    // The parent was loaded without techniques; asked for by name to be drawn, it gets them.
    osg::ref_ptr<Effect> base = makeEffect("Effects/base", false, nullptr);
    ASSERT_TRUE(base);
    EXPECT_FALSE(base->isRealized());
    EXPECT_EQ(makeEffect("Effects/base", true, nullptr), base);
    EXPECT_TRUE(base->isRealized());
    EXPECT_EQ(base->techniques.size(), 1u);
}

TEST_F(EffectFiles, ASecondRequestByNameIsTheSameEffectWithoutTheFile)
{
    write("Effects/base.eff", kBase);
    osg::ref_ptr<Effect> first = makeEffect("Effects/base", true, nullptr);
    ASSERT_TRUE(first);
    fs::remove(_dir / "Effects/base.eff");
    EXPECT_EQ(makeEffect("Effects/base", true, nullptr), first);
    keelson::clearEffectCache();
    EXPECT_FALSE(makeEffect("Effects/base", true, nullptr));
    // An effect in use outlives the clear.
    EXPECT_EQ(first->techniques.size(), 1u);
}

TEST_F(EffectFiles, FailuresAreLoggedAndGiveNoEffect)
{
    write("Effects/a.eff", "<PropertyList><inherits-from>Effects/b</inherits-from></PropertyList>");
    write("Effects/b.eff", "<PropertyList><inherits-from>Effects/a</inherits-from></PropertyList>");
    write("Effects/self.eff", "<PropertyList><inherits-from>Effects/self</inherits-from></PropertyList>");
    write("Effects/broken.eff", "<PropertyList><technique>");
    write("Effects/orphan.eff", "<PropertyList><inherits-from>Effects/nope</inherits-from></PropertyList>");
    write("Effects/bad-keyword.eff",
          "<PropertyList><technique><pass><depth><function>sometimes</function></depth></pass></technique></PropertyList>");
    struct Case {
        const char* name;
        const char* message;
        int alerts;
    };
    const Case cases[] = {
        {"Effects/nope", "can't find \"Effects/nope.eff\"", 1},
        {"Effects/a", "effect inheritance cycle: Effects/a -> Effects/b -> Effects/a", 1},
        {"Effects/self", "effect inheritance cycle: Effects/self -> Effects/self", 1},
        {"Effects/broken", "error reading \"", -1},  // the parser's message spans lines
        {"Effects/orphan", "can't find base effect Effects/nope", 2},
        {"Effects/bad-keyword",
         "Error building technique: findAttr: could not find attribute sometimes (at /technique[0]/pass[0]/depth[0]) "
         "in \"Effects/bad-keyword.eff\"",
         1},
        {"/etc/passwd", "refusing effect name \"/etc/passwd\"", 1},
    };
    for (const Case& c : cases) {
        LogCapture log(KS_ALERT);
        EXPECT_FALSE(makeEffect(c.name, true, nullptr)) << c.name;
        const std::string text = log.take();
        EXPECT_THAT(text, HasSubstr(c.message)) << c.name;
        if (c.alerts > 0) {
            EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), c.alerts) << c.name << ": " << text;
        }
        // Nothing was cached: the next request tries again and says so again.
        EXPECT_FALSE(makeEffect(c.name, true, nullptr));
        EXPECT_THAT(log.take(), HasSubstr(c.message)) << c.name;
    }
    // Once the file exists, the request succeeds.
    write("Effects/nope.eff", kBase);
    EXPECT_TRUE(makeEffect("Effects/orphan", true, nullptr));
}

TEST_F(EffectFiles, EqualTreesShareOneDerivedEffectWhileItIsUsed)
{
    write("Effects/base.eff", kBase);
    const std::string xml = "<PropertyList><inherits-from>Effects/base</inherits-from>"
                            "<parameters><colour>2</colour></parameters></PropertyList>";
    std::vector<osg::ref_ptr<Effect>> users;
    for (int i = 0; i < 1000; ++i)
        users.push_back(makeEffect(tree(xml).get(), true, nullptr));
    ASSERT_TRUE(users.front());
    for (const auto& user : users)
        ASSERT_EQ(user, users.front());
    EXPECT_EQ(users.front()->getParameters()->getIntValue("colour"), 2);

    osg::ref_ptr<osgDB::Options> elsewhere = new osgDB::Options;
    elsewhere->getDatabasePathList().push_back("/somewhere");
    osg::ref_ptr<Effect> other = makeEffect(tree(xml).get(), true, elsewhere.get());
    ASSERT_TRUE(other);
    EXPECT_NE(other, users.front());

    osg::ref_ptr<Effect> base = makeEffect("Effects/base", false, nullptr);
    EXPECT_EQ(base->getDerivedCache()->size(), 2u);
    users.clear();
    EXPECT_EQ(base->getDerivedCache()->size(), 1u);
    other = nullptr;
    EXPECT_EQ(base->getDerivedCache()->size(), 0u);
    // A new request builds a new effect.
    EXPECT_TRUE(makeEffect(tree(xml).get(), true, nullptr));

    // Without a parent every call gives a new effect rooted at the tree itself.
    KSSharedPtr<KSPropertyNode> plain = tree("<PropertyList><technique><pass/></technique></PropertyList>");
    osg::ref_ptr<Effect> one = makeEffect(plain.get(), false, nullptr);
    osg::ref_ptr<Effect> two = makeEffect(plain.get(), false, nullptr);
    EXPECT_NE(one, two);
    EXPECT_EQ(one->getRoot().get(), plain.get());
    EXPECT_EQ(two->getRoot().get(), plain.get());
    EXPECT_EQ(one->getName(), "noname");
    EXPECT_STREQ(plain->getStringValue("technique/name"), "0");
    EXPECT_STREQ(plain->getStringValue("technique/pass/name"), "0");
}

// A derived effect whose last reference goes on another thread while a lookup holds the
// cache's lock: its destructor waits for the lock, and the lookup must neither hand out the
// dying effect nor lose the entry of the one it makes instead when the old one leaves.
TEST_F(EffectFiles, ALookupMeetingAnEffectOnItsWayOutMakesANewOneThatStays)
{
    write("Effects/base.eff", kBase);
    const std::string xml = "<PropertyList><inherits-from>Effects/base</inherits-from>"
                            "<parameters><colour>2</colour></parameters></PropertyList>";
    osg::ref_ptr<Effect> base = makeEffect("Effects/base", false, nullptr);
    osg::ref_ptr<Effect> dying = makeEffect(tree(xml).get(), false, nullptr);
    ASSERT_TRUE(dying);
    const Effect* const old = dying.get();

    osg::ref_ptr<Effect> fresh;
    {
        std::unique_lock<std::recursive_mutex> lock(keelson::effectCacheMutex());
        std::thread dropper([&dying] { dying = nullptr; });
        // Once the count is 0 the dropper is bound for the destructor, which waits for the
        // lock: the effect's memory stays until the lock is given up.
        while (old->referenceCount() != 0)
            std::this_thread::yield();
        fresh = makeEffect(tree(xml).get(), false, nullptr);
        ASSERT_TRUE(fresh);
        EXPECT_NE(fresh.get(), old);
        EXPECT_EQ(fresh->referenceCount(), 1) << "the caller's reference, and no other";
        lock.unlock();
        dropper.join();
    }
    EXPECT_EQ(fresh->getParameters()->getIntValue("colour"), 2);
    EXPECT_EQ(base->getDerivedCache()->size(), 1u) << "the new effect's entry outlives the old effect";
    EXPECT_EQ(makeEffect(tree(xml).get(), false, nullptr), fresh);
    fresh = nullptr;
    EXPECT_EQ(base->getDerivedCache()->size(), 0u);
}

// Threads asking for equal derived effects at once, while one is held and while each drops
// its answers at once: every answer is the held effect while it is held, and afterwards a
// live effect of the merged tree.
TEST_F(EffectFiles, ThreadsLookingUpEqualTreesAtOnceShareTheLiveEffect)
{
    write("Effects/base.eff", kBase);
    const std::string xml = "<PropertyList><inherits-from>Effects/base</inherits-from>"
                            "<parameters><colour>3</colour></parameters></PropertyList>";
    constexpr int kThreads = 4, kLookups = 2000;
    std::vector<std::vector<KSSharedPtr<KSPropertyNode>>> trees(kThreads);
    for (auto& own : trees)
        for (int i = 0; i < kLookups; ++i)
            own.push_back(tree(xml));
    osg::ref_ptr<Effect> held = makeEffect(tree(xml).get(), false, nullptr);
    ASSERT_TRUE(held);

    for (bool holding : {true, false}) {
        if (!holding)
            held = nullptr;
        std::vector<int> wrong(kThreads, 0);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (const auto& one : trees[size_t(t)]) {
                    osg::ref_ptr<Effect> effect = makeEffect(one.get(), false, nullptr);
                    if (!effect || (holding && effect != held) ||
                        effect->getParameters()->getIntValue("colour") != 3)
                        ++wrong[size_t(t)];
                }
            });
        for (auto& thread : threads)
            thread.join();
        EXPECT_EQ(std::accumulate(wrong.begin(), wrong.end(), 0), 0) << (holding ? "while held" : "dropped");
    }
    osg::ref_ptr<Effect> base = makeEffect("Effects/base", false, nullptr);
    EXPECT_EQ(base->getDerivedCache()->size(), 0u) << "every answer was dropped";
}

// Which trees count as equal when a derived effect is looked up: children match by name and
// index in any order, leaves by type and value; names, values and nesting never run together.
TEST_F(EffectFiles, DerivedEffectsAreSharedExactlyBetweenEqualTrees)
{
    write("Effects/base.eff", kBase);
    const std::string head = "<PropertyList><inherits-from>Effects/base</inherits-from>";
    const std::string first = head + "<parameters><a>1</a><b n=\"1\">x</b><c><d>2</d></c></parameters></PropertyList>";
    struct Case
    {
        const char* name;
        std::string second;
        bool shared;
    };
    const Case cases[] = {
        {"the same text", first, true},
        {"children in another order", head + "<parameters><c><d>2</d></c><b n=\"1\">x</b><a>1</a></parameters></PropertyList>", true},
        {"another value", head + "<parameters><a>1</a><b n=\"1\">y</b><c><d>2</d></c></parameters></PropertyList>", false},
        {"another index", head + "<parameters><a>1</a><b n=\"2\">x</b><c><d>2</d></c></parameters></PropertyList>", false},
        {"a value moved into the name", head + "<parameters><a1/><b n=\"1\">x</b><c><d>2</d></c></parameters></PropertyList>", false},
        {"a leaf made a branch", head + "<parameters><a><e>1</e></a><b n=\"1\">x</b><c><d>2</d></c></parameters></PropertyList>", false},
        {"a typed leaf", head + "<parameters><a type=\"int\">1</a><b n=\"1\">x</b><c><d>2</d></c></parameters></PropertyList>", false},
    };
    for (const Case& c : cases) {
        osg::ref_ptr<Effect> one = makeEffect(tree(first).get(), false, nullptr);
        osg::ref_ptr<Effect> two = makeEffect(tree(c.second).get(), false, nullptr);
        ASSERT_TRUE(one && two) << c.name;
        EXPECT_EQ(one == two, c.shared) << c.name;
    }
    // Typed leaves compare by value: two equal typed trees share.
    const std::string typed = head + "<parameters><a type=\"double\">1.5</a><b>x</b></parameters></PropertyList>";
    osg::ref_ptr<Effect> one = makeEffect(tree(typed).get(), false, nullptr);
    EXPECT_EQ(makeEffect(tree(typed).get(), false, nullptr), one);
    // Lists longer than the walk fetches ahead: a change in any of their leaves, or in a
    // branch among them, still tells the trees apart.
    auto longList = [&](int changed) {
        std::string xml = head + "<parameters>";
        for (int i = 0; i < 16; ++i)
            xml += i == 9 ? "<g><v n=\"0\">" + std::to_string(changed == i ? 7 : 1) + "</v></g>"
                          : "<v n=\"" + std::to_string(i) + "\">" + std::to_string(i + (changed == i ? 100 : 0)) + "</v>";
        return xml + "</parameters></PropertyList>";
    };
    osg::ref_ptr<Effect> plain = makeEffect(tree(longList(-1)).get(), false, nullptr);
    ASSERT_TRUE(plain);
    EXPECT_EQ(makeEffect(tree(longList(-1)).get(), false, nullptr), plain);
    for (int changed : {0, 5, 9, 14, 15}) {
        osg::ref_ptr<Effect> other = makeEffect(tree(longList(changed)).get(), false, nullptr);
        ASSERT_TRUE(other) << changed;
        EXPECT_NE(other, plain) << "leaf " << changed << " changed";
    }
}

// Trees read one after another, as a model's materials are, lie back to back in the heap,
// and a key's walk asks for memory well past the tree it reads: walked in either order, each
// tree is told apart from the neighbours around it by its own nodes alone, a change in its
// last leaf included.
TEST_F(EffectFiles, TreesReadBackToBackShareExactlyWhenEqualInEitherOrder)
{
    write("Effects/base.eff", kBase);
    auto xml = [](int variant, int where) {
        std::string text = "<PropertyList><inherits-from>Effects/base</inherits-from><parameters>";
        for (int g = 0; g < 4; ++g) {
            text += "<group n=\"" + std::to_string(g) + "\">";
            for (int leaf = 0; leaf < 5; ++leaf)
                text += "<v n=\"" + std::to_string(leaf) + "\">" +
                        std::to_string(g * 5 + leaf == where ? variant : g * 10 + leaf) + "</v>";
            text += "</group>";
        }
        return text + "</parameters></PropertyList>";
    };
    constexpr int kCount = 240;
    // Tree i differs from the common one when i % 6 == 5, in one leaf, from the tree's first
    // to its last as i % 60 grows: two changed trees are equal when their i agree mod 60.
    auto changed = [](int i) { return i % 6 == 5; };
    std::vector<KSSharedPtr<KSPropertyNode>> trees;
    for (int i = 0; i < kCount; ++i)
        trees.push_back(changed(i) ? tree(xml(1000 + i % 60, (i % 60) / 6 * 19 / 9)) : tree(xml(0, -1)));
    for (bool backwards : {false, true}) {
        keelson::clearEffectCache();
        std::vector<osg::ref_ptr<Effect>> made(kCount);
        for (int n = 0; n < kCount; ++n) {
            const int i = backwards ? kCount - 1 - n : n;
            made[size_t(i)] = makeEffect(trees[size_t(i)].get(), false, nullptr);
            ASSERT_TRUE(made[size_t(i)]) << i;
        }
        for (int i = 0; i < kCount; ++i)
            for (int j = i + 1; j < kCount; ++j)
                ASSERT_EQ(made[size_t(i)] == made[size_t(j)], changed(i) == changed(j) && (!changed(i) || i % 60 == j % 60))
                    << i << " and " << j << (backwards ? ", made backwards" : "");
    }
}

// Trees alike but for one leaf of each kind of value (the colours and numbers a material
// writes among them): two make one derived effect exactly when the plain comparison of the
// trees finds them equal. Both zeros are equal; NaNs hash alike but are never equal, so
// trees whose hashes agree are still compared in full.
TEST_F(EffectFiles, DerivedEffectsAreSharedExactlyWhenTheTreesCompareEqualForEveryKindOfValue)
{
    write("Effects/base.eff", kBase);
    using Vec3 = KSVec3<double>;
    using Vec4 = KSVec4<double>;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    using Set = std::function<void(KSPropertyNode*)>;
    const std::vector<std::pair<std::string, Set>> values = {
        {"no value", [](KSPropertyNode*) {}},
        {"bool true", [](KSPropertyNode* n) { n->setBoolValue(true); }},
        {"bool false", [](KSPropertyNode* n) { n->setBoolValue(false); }},
        {"int 1", [](KSPropertyNode* n) { n->setIntValue(1); }},
        {"int -1", [](KSPropertyNode* n) { n->setIntValue(-1); }},
        {"long 1", [](KSPropertyNode* n) { n->setLongValue(1); }},
        {"long 2^40", [](KSPropertyNode* n) { n->setLongValue(int64_t(1) << 40); }},
        {"float 0", [](KSPropertyNode* n) { n->setFloatValue(0.0f); }},
        {"float -0", [](KSPropertyNode* n) { n->setFloatValue(-0.0f); }},
        {"float 1.5", [](KSPropertyNode* n) { n->setFloatValue(1.5f); }},
        {"float NaN", [](KSPropertyNode* n) { n->setFloatValue(std::numeric_limits<float>::quiet_NaN()); }},
        {"double 0", [](KSPropertyNode* n) { n->setDoubleValue(0.0); }},
        {"double -0", [](KSPropertyNode* n) { n->setDoubleValue(-0.0); }},
        {"double 1.5", [](KSPropertyNode* n) { n->setDoubleValue(1.5); }},
        {"double after 1.5", [](KSPropertyNode* n) { n->setDoubleValue(std::nextafter(1.5, 2.0)); }},
        {"double NaN", [nan](KSPropertyNode* n) { n->setDoubleValue(nan); }},
        {"text 1.5", [](KSPropertyNode* n) { n->setStringValue("1.5"); }},
        {"text 1 2 3", [](KSPropertyNode* n) { n->setStringValue("1 2 3"); }},
        {"vec3 1 2 3", [](KSPropertyNode* n) { n->setValue(Vec3(1, 2, 3)); }},
        {"vec3 2 1 3", [](KSPropertyNode* n) { n->setValue(Vec3(2, 1, 3)); }},
        {"vec3 0 0 0", [](KSPropertyNode* n) { n->setValue(Vec3(0, 0, 0)); }},
        {"vec3 -0 0 -0", [](KSPropertyNode* n) { n->setValue(Vec3(-0.0, 0, -0.0)); }},
        {"vec3 NaN", [nan](KSPropertyNode* n) { n->setValue(Vec3(1, nan, 3)); }},
        {"vec4 1 1 0.9 1", [](KSPropertyNode* n) { n->setValue(Vec4(1, 1, 0.9, 1)); }},
        {"vec4 1 0.1 0.05 1", [](KSPropertyNode* n) { n->setValue(Vec4(1, 0.1, 0.05, 1)); }},
        {"vec4 1 1 0.9 after 1", [](KSPropertyNode* n) { n->setValue(Vec4(1, 1, 0.9, std::nextafter(1.0, 2.0))); }},
        {"vec4 0 0 0 1", [](KSPropertyNode* n) { n->setValue(Vec4(0, 0, 0, 1)); }},
        {"vec4 -0 -0 0 1", [](KSPropertyNode* n) { n->setValue(Vec4(-0.0, -0.0, 0, 1)); }},
        {"vec4 NaN", [nan](KSPropertyNode* n) { n->setValue(Vec4(nan, 0, 0, 1)); }},
    };
    // The leaf among the children a material's tree has: typed colours and sizes beside it.
    auto make = [&](size_t i) {
        KSSharedPtr<KSPropertyNode> root = tree("<PropertyList><inherits-from>Effects/base</inherits-from>"
                                                "<parameters><texture><image>Textures/a.png</image></texture>"
                                                "</parameters></PropertyList>");
        KSPropertyNode* parameters = root->getChild("parameters");
        parameters->getChild("material", 0, true)->getChild("diffuse", 0, true)->setValue(Vec4(0.8, 0.8, 0.8, 1));
        parameters->getChild("xsize", 0, true)->setDoubleValue(500);
        values[i].second(parameters->getChild("material")->getChild("v", 0, true));
        return root;
    };
    size_t shared = 0;
    for (size_t i = 0; i < values.size(); ++i)
        for (size_t j = 0; j < values.size(); ++j) {
            const KSSharedPtr<KSPropertyNode> one = make(i), two = make(j);
            const bool equal = compare(*one, *two);
            const osg::ref_ptr<Effect> first = makeEffect(one.get(), false, nullptr);
            const osg::ref_ptr<Effect> second = makeEffect(two.get(), false, nullptr);
            ASSERT_TRUE(first && second);
            EXPECT_EQ(first == second, equal) << values[i].first << " / " << values[j].first;
            shared += first == second;
        }
    // Each value with itself but the four NaNs, and the four pairs of zeros both ways.
    EXPECT_EQ(shared, values.size() - 4 + 8);
}

// An effect reads a text up to its first NUL: trees whose texts differ only after one
// make the same effect and share it; a difference before it does not.
TEST_F(EffectFiles, TextsAfterANulCharacterDoNotSeparateDerivedEffects)
{
    write("Effects/base.eff", kBase);
    auto withText = [](std::string_view text) {
        KSSharedPtr<KSPropertyNode> root = tree("<PropertyList><inherits-from>Effects/base</inherits-from>"
                                                "<parameters><a>1</a></parameters></PropertyList>");
        root->getChild("parameters")->getChild("t", 0, true)->setStringValue(text);
        return root;
    };
    using namespace std::string_view_literals;
    osg::ref_ptr<Effect> one = makeEffect(withText("x\0a"sv).get(), false, nullptr);
    osg::ref_ptr<Effect> two = makeEffect(withText("x\0b"sv).get(), false, nullptr);
    osg::ref_ptr<Effect> plain = makeEffect(withText("x"sv).get(), false, nullptr);
    osg::ref_ptr<Effect> other = makeEffect(withText("y\0a"sv).get(), false, nullptr);
    ASSERT_TRUE(one && two && plain && other);
    EXPECT_EQ(one, two);
    EXPECT_EQ(one, plain);
    EXPECT_NE(one, other);
}

// Texts and names of every length around the pieces the key is read in (8 and 16 bytes),
// with a NUL before, at and after those bounds: a text is the same key whether its leaf is
// read as plain text or through its value (another attribute set), bytes after a NUL never
// count, and a difference in any byte before it, or in any byte of a name, separates trees.
TEST_F(EffectFiles, TextsAndNamesOfAnyLengthAreOneKeyHoweverTheirLeafIsRead)
{
    write("Effects/base.eff", kBase);
    auto withLeaf = [](const std::string& name, std::string_view text, bool plain) {
        KSSharedPtr<KSPropertyNode> root = tree("<PropertyList><inherits-from>Effects/base</inherits-from>"
                                                "<parameters><a>1</a></parameters></PropertyList>");
        KSPropertyNode* leaf = root->getChild("parameters")->getChild(name, 0, true);
        leaf->setStringValue(text);
        if (!plain)
            leaf->setAttribute(KSPropertyNode::USERARCHIVE, true);
        return root;
    };
    const int lengths[] = {0, 1, 7, 8, 9, 14, 15, 16, 17, 23, 24, 31, 32, 33, 47};
    for (const int length : lengths) {
        std::string text;
        for (int i = 0; i < length; ++i)
            text += char('a' + (i * 7) % 26);
        for (int nul = -1; nul < length; nul += (nul < 0 ? 1 : 5)) {
            std::string held = text;
            if (nul >= 0)
                held[size_t(nul)] = '\0';
            const std::size_t cut = nul < 0 ? held.size() : size_t(nul);
            const std::string where = "length " + std::to_string(length) + ", NUL at " + std::to_string(nul);
            osg::ref_ptr<Effect> plain = makeEffect(withLeaf("t", held, true).get(), false, nullptr);
            osg::ref_ptr<Effect> typed = makeEffect(withLeaf("t", held, false).get(), false, nullptr);
            ASSERT_TRUE(plain && typed) << where;
            EXPECT_EQ(plain, typed) << where;
            if (cut + 1 < held.size()) {
                std::string after = held;
                after.back() = after.back() == 'z' ? 'y' : 'z';
                EXPECT_EQ(makeEffect(withLeaf("t", after, true).get(), false, nullptr), plain) << where;
            }
            if (cut > 0) {
                std::string before = held;
                before[cut - 1] = char(before[cut - 1] ^ 1);
                EXPECT_NE(makeEffect(withLeaf("t", before, true).get(), false, nullptr), plain) << where;
            }
        }
        if (length == 0)
            continue;
        // The same text under names that differ in one byte, the last but one when there is
        // one: names of one length, first and last byte hash alike.
        std::string name = "n" + text;
        osg::ref_ptr<Effect> one = makeEffect(withLeaf(name, "x", true).get(), false, nullptr);
        EXPECT_EQ(makeEffect(withLeaf(name, "x", true).get(), false, nullptr), one) << "name of " << name.size();
        char& changed = name[name.size() > 2 ? name.size() - 2 : name.size() - 1];
        changed = changed == 'z' ? 'y' : 'z';
        EXPECT_NE(makeEffect(withLeaf(name, "x", true).get(), false, nullptr), one) << "name of " << name.size();
    }
}

TEST_F(EffectFiles, GeneratorsComeFromTheChildOrElseTheParent)
{
    write("Effects/gen.eff", "<PropertyList><generate><tangent>6</tangent><binormal>7</binormal></generate></PropertyList>");
    osg::ref_ptr<Effect> inherited = makeEffect(tree("<PropertyList><inherits-from>Effects/gen</inherits-from></PropertyList>").get(), false, nullptr);
    osg::ref_ptr<Effect> own = makeEffect(
        tree("<PropertyList><inherits-from>Effects/gen</inherits-from><generate><tangent>3</tangent></generate></PropertyList>").get(),
        false, nullptr);
    ASSERT_TRUE(inherited && own);
    EXPECT_EQ(inherited->generators(), (std::map<int, int>{{1, 6}, {2, 7}}));
    EXPECT_EQ(own->generators(), (std::map<int, int>{{1, 3}}));
}

// The name, the parent and the generators are the children of index 0 of those names,
// wherever they stand among the root's children; others of the names are parameters.
TEST_F(EffectFiles, TheRootsNameParentAndGeneratorsAreItsChildrenOfIndexZero)
{
    write("Effects/gen.eff", "<PropertyList><generate><tangent>6</tangent><binormal>7</binormal></generate></PropertyList>");
    const std::map<int, int> parents = {{1, 6}, {2, 7}};
    struct Case
    {
        const char* tree;
        const char* name;
        std::map<int, int> generators;
    };
    const Case cases[] = {
        {"<inherits-from n=\"1\">Effects/gen</inherits-from>", "noname", {}},
        {"<inherits-from>Effects/gen</inherits-from><generate n=\"1\"><tangent>3</tangent></generate>", "noname", parents},
        {"<generate n=\"1\"><normal>2</normal></generate><generate n=\"0\"><tangent>3</tangent></generate>"
         "<inherits-from>Effects/gen</inherits-from>", "noname", {{1, 3}}},
        {"<name n=\"1\">one</name>", "noname", {}},
        {"<name n=\"2\">two</name><parameters/><name n=\"0\">zero</name>", "zero", {}},
        {"<technique n=\"1\"/><name>named</name><inherits-from>Effects/gen</inherits-from>", "named", parents},
    };
    for (const Case& c : cases) {
        KSSharedPtr<KSPropertyNode> root = tree(std::string("<PropertyList>") + c.tree + "</PropertyList>");
        osg::ref_ptr<Effect> effect = makeEffect(root.get(), false, nullptr);
        ASSERT_TRUE(effect) << c.tree;
        EXPECT_EQ(effect->getName(), c.name) << c.tree;
        EXPECT_EQ(effect->generators(), c.generators) << c.tree;
        EXPECT_STREQ(root->getStringValue("name"), c.name) << c.tree;
    }
}

TEST_F(EffectFiles, ADerivedEffectIsMergedWhenItsTreeIsFirstRead)
{
    write("Effects/base.eff", kBase);
    const char* const child = R"(<PropertyList>
      <inherits-from>Effects/base</inherits-from>
      <parameters><colour>2</colour><extra>x</extra></parameters>
    </PropertyList>)";
    osg::ref_ptr<Effect> deferred = makeEffect(tree(child).get(), false, nullptr);
    ASSERT_TRUE(deferred);
    EXPECT_TRUE(deferred->mergePending());
    osg::ref_ptr<Effect> copy = new Effect(*deferred);
    EXPECT_TRUE(copy->mergePending());
    // An equal tree gets the same effect, still unmerged.
    EXPECT_EQ(makeEffect(tree(child).get(), false, nullptr), deferred);
    EXPECT_TRUE(deferred->mergePending());

    // Read through a const effect, as the parameter lookups do: the tree an eager merge makes.
    KSSharedPtr<KSPropertyNode> expected = new KSPropertyNode;
    KSSharedPtr<KSPropertyNode> named = tree(child);
    named->setStringValue("name", "noname");
    keelson::mergeEffectProperties(expected.get(), named.get(), makeEffect("Effects/base", false, nullptr)->getRoot().get());
    const Effect& readOnly = *deferred;
    ASSERT_TRUE(readOnly.getParameters());
    EXPECT_FALSE(deferred->mergePending());
    EXPECT_TRUE(compare(*expected, *deferred->getRoot()));
    EXPECT_EQ(deferred->getParameters()->getIntValue("colour"), 2);
    EXPECT_TRUE(deferred->getParameters()->getNode("extra"));
    EXPECT_EQ(deferred->getParameters().get(), deferred->getRoot()->getChild("parameters"));

    // A copy made before takes the same tree.
    EXPECT_EQ(copy->getRoot(), deferred->getRoot());
    EXPECT_EQ(copy->getParameters(), deferred->getParameters());
    EXPECT_FALSE(copy->mergePending());

    // Building merges first; so does asking for the effect to be drawn.
    for (const bool realize : {false, true}) {
        const std::string colour = realize ? "4" : "3";
        osg::ref_ptr<Effect> other = makeEffect(
            tree("<PropertyList><inherits-from>Effects/base</inherits-from><parameters><colour>" + colour +
                 "</colour></parameters></PropertyList>")
                .get(),
            realize, nullptr);
        ASSERT_TRUE(other);
        EXPECT_EQ(other->mergePending(), !realize);
        EXPECT_TRUE(keelson::realizeEffect(other.get(), nullptr));
        EXPECT_FALSE(other->mergePending());
        ASSERT_EQ(other->techniques.size(), 1u);
        const auto* depth = static_cast<const osg::Depth*>(
            other->techniques[0]->passes.at(0)->getAttribute(osg::StateAttribute::DEPTH));
        ASSERT_TRUE(depth);
        EXPECT_EQ(unsigned(depth->getFunction()), 0x0203u) << "lequal, from the parent";
        EXPECT_EQ(other->getParameters()->getIntValue("colour"), std::stoi(colour));
    }
}

TEST(MergeEffectProperties, ChildLeavesWinAndChildrenMatchByNameAndIndex)
{
    struct Case {
        const char* child;
        const char* parent;
        const char* expected;
    };
    const Case cases[] = {
        {"<a>1</a>", "<a><b>2</b></a>", "<a>1</a>"},
        {"<a><c>3</c></a>", "<a><b>2</b></a>", "<a><b>2</b><c>3</c></a>"},
        {"<t n=\"1\"><x>9</x></t>", "<t n=\"0\"><x>1</x></t><t n=\"1\"><x>2</x><y>3</y></t>",
         "<t n=\"0\"><x>1</x></t><t n=\"1\"><x>9</x><y>3</y></t>"},
        {"<t n=\"2\"><x>5</x></t>", "<t n=\"0\"><x>1</x></t>", "<t n=\"0\"><x>1</x></t><t n=\"2\"><x>5</x></t>"},
    };
    for (const Case& c : cases) {
        auto read = [](const std::string& body) {
            KSSharedPtr<KSPropertyNode> node = new KSPropertyNode;
            const std::string xml = "<PropertyList>" + body + "</PropertyList>";
            readProperties(xml.data(), int(xml.size()), node.get());
            return node;
        };
        KSSharedPtr<KSPropertyNode> result = new KSPropertyNode;
        keelson::mergeEffectProperties(result.get(), read(c.child).get(), read(c.parent).get());
        std::ostringstream got, want;
        writeProperties(got, result.get(), true);
        writeProperties(want, read(c.expected).get(), true);
        EXPECT_EQ(got.str(), want.str()) << c.child << " over " << c.parent;
    }
}

TEST_F(EffectFiles, ACompositorGivesEffectsTheirSchemeFallbacks)
{
    write("Effects/schemes.xml", R"(<PropertyList>
      <scheme><name>shadow</name><fallback>Effects/shadow-fallback</fallback></scheme>
      <scheme><name>night</name><fallback>Effects/night-fallback</fallback></scheme>
    </PropertyList>)");
    write("Effects/shadow-fallback.eff",
          "<PropertyList><technique n=\"9\"><scheme>shadow</scheme><pass/></technique></PropertyList>");
    write("Effects/night-fallback.eff",
          "<PropertyList><technique n=\"8\"><scheme>night</scheme><pass/></technique></PropertyList>");
    write("Effects/plain.eff", "<PropertyList><technique><scheme>night</scheme><pass/></technique></PropertyList>");

    osg::ref_ptr<Effect> without = makeEffect("Effects/plain", true, nullptr);
    ASSERT_TRUE(without);
    EXPECT_EQ(without->techniques.size(), 1u);
    keelson::clearEffectCache();

    KSSharedPtr<KSPropertyNode> props = new KSPropertyNode;
    props->setBoolValue("/sim/version/compositor-support", true);
    keelson::setPropertyRoot(props.get());
    osg::ref_ptr<Effect> with = makeEffect("Effects/plain", true, nullptr);
    ASSERT_TRUE(with);
    ASSERT_EQ(with->techniques.size(), 2u);
    EXPECT_EQ(with->techniques[0]->getScheme(), "night");
    EXPECT_EQ(with->techniques[1]->getScheme(), "shadow");
}

} // namespace
