// Node memory: nodes made in the memory of freed ones, on one thread and across threads.

#include "keelson/props/props.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/props/props_listener.hpp"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace {

/// Freed nodes' memory is reused during one test (builds with the address sanitizer have it
/// off, and these tests are what runs it there).
struct ReuseOn {
    ReuseOn() : was(keelson::props::setNodeMemoryReuse(true)) {}
    ~ReuseOn() { keelson::props::setNodeMemoryReuse(was); }
    ReuseOn(const ReuseOn&) = delete;
    ReuseOn& operator=(const ReuseOn&) = delete;
    bool was;
};

std::string document()
{
    std::string xml = R"(<?xml version="1.0"?>
<PropertyList>
  <a type="double">1.5</a>
  <b type="string">a text longer than the fifteen characters kept in place</b>
  <c n="2" type="bool">true</c>
  <c type="int" write="n">7</c>
  <d><e><f type="long">123456789012</f></e></d>
  <g alias="/a"/>
  <h type="unspecified">1 2 3</h>
  <a-name-longer-than-fifteen-characters>x</a-name-longer-than-fifteen-characters>
  <list>)";
    for (int i = 0; i < 40; ++i)  // past the length at which a child list gets its table
        xml += "<item><value type=\"float\">" + std::to_string(i) + ".25</value></item>";
    return xml + "</list>\n</PropertyList>\n";
}

KSPropertyNode_ptr readTree()
{
    KSPropertyNode_ptr root = new KSPropertyNode;
    const std::string xml = document();
    readProperties(xml.data(), int(xml.size()), root.get());
    return root;
}

std::string written(const KSPropertyNode* root)
{
    std::ostringstream out;
    writeProperties(out, root, true);
    return out.str();
}

/// What a node reports of itself, node by node down both trees.
void expectSameNodes(const KSPropertyNode* made, const KSPropertyNode* fresh, const std::string& where)
{
    SCOPED_TRACE(where);
    ASSERT_EQ(made->getNameString(), fresh->getNameString());
    EXPECT_EQ(made->getIndex(), fresh->getIndex());
    EXPECT_EQ(made->getType(), fresh->getType());
    EXPECT_EQ(made->getAttributes(), fresh->getAttributes());
    EXPECT_EQ(made->isTied(), fresh->isTied());
    EXPECT_EQ(made->isAlias(), fresh->isAlias());
    EXPECT_STREQ(made->getStringValue(), fresh->getStringValue());
    EXPECT_EQ(made->getPath(), fresh->getPath());
    EXPECT_EQ(made->getPosition(), fresh->getPosition());
    ASSERT_EQ(made->nChildren(), fresh->nChildren());
    for (int i = 0; i < made->nChildren(); ++i) {
        EXPECT_EQ(made->getChild(i)->getParent(), made);
        expectSameNodes(made->getChild(i), fresh->getChild(i), where + "/" + fresh->getChild(i)->getDisplayName());
    }
}

/// Every node of a tree, to find which of them sit where freed ones were.
void collect(const KSPropertyNode* node, std::set<const void*>& into)
{
    into.insert(node);
    for (int i = 0; i < node->nChildren(); ++i)
        collect(node->getChild(i), into);
}

struct Counting : KSPropertyChangeListener {
    void valueChanged(KSPropertyNode*) override { ++changes; }
    int changes = 0;
};

} // namespace

TEST(NodeMemory, NodesMadeInTheMemoryOfFreedOnesAreWhatFreshNodesAre)
{
    const bool was = keelson::props::setNodeMemoryReuse(false);
    const KSPropertyNode_ptr fresh = readTree();
    keelson::props::setNodeMemoryReuse(was);

    ReuseOn reuse;
    // A tree that leaves its nodes in every state a node can be in: tied, listened to,
    // aliased, with long names and texts, long child lists, path lookups remembered.
    std::set<const void*> freedAt;
    double tiedTo = 4.5;
    Counting listener;
    {
        KSPropertyNode_ptr used = readTree();
        used->getNode("a")->tie(KSRawValuePointer<double>(&tiedTo));
        used->getNode("b")->addChangeListener(&listener);
        used->getNode("d/e/f")->setStringValue("another text longer than fifteen characters");
        used->getNode("list/item[39]/value")->setAttribute(KSPropertyNode::WRITE, false);
        used->getNode("h")->alias(used->getNode("c[2]"));
        for (int i = 0; i < 50; ++i)
            used->getNode("extra/x", i, true)->setIntValue(i);
        collect(used.get(), freedAt);
    }
    EXPECT_TRUE(listener.registeredNodes().empty());

    const KSPropertyNode_ptr made = readTree();
    std::set<const void*> madeAt;
    collect(made.get(), madeAt);
    int reused = 0;
    for (const void* at : madeAt)
        reused += freedAt.count(at) != 0;
    EXPECT_GT(reused, int(madeAt.size()) / 2);  // the memory was reused

    EXPECT_TRUE(compare(*made, *fresh));
    EXPECT_EQ(written(made.get()), written(fresh.get()));
    expectSameNodes(made.get(), fresh.get(), "");
    made->getNode("b")->setStringValue("changed");
    EXPECT_EQ(listener.changes, 0);  // nothing of the freed node's listeners is left
}

TEST(NodeMemory, NodesAreFreedOnAnyThreadAndAThreadsEndGivesItsKeptMemoryBack)
{
    ReuseOn reuse;
    const std::string expected = written(readTree().get());
    // More nodes than a thread keeps, made on one thread and freed on another.
    std::vector<KSPropertyNode_ptr> trees;
    std::thread maker([&] {
        for (int i = 0; i < 60; ++i)
            trees.push_back(readTree());
    });
    maker.join();
    trees.clear();
    EXPECT_EQ(written(readTree().get()), expected);

    // A thread that keeps freed nodes and ends; one of its trees is freed by the end of the
    // thread itself, after what it kept was given back. Under the leak checker, memory kept
    // past a thread's end shows as a leak.
    KSPropertyNode_ptr handedBack;
    std::thread user([&] {
        thread_local KSPropertyNode_ptr heldToTheEnd;
        heldToTheEnd = readTree();
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(written(readTree().get()), expected);
        handedBack = readTree();
    });
    user.join();
    EXPECT_EQ(written(handedBack.get()), expected);
    handedBack.reset();
    EXPECT_EQ(written(readTree().get()), expected);
}
