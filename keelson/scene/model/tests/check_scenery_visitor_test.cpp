// The scenery check: whether paged and proxy children near a position are all there, and
// which missing ones it asks the pager for.
#include "keelson/scene/model/check_scenery_visitor.hpp"

#include <gtest/gtest.h>

#include <osg/MatrixTransform>
#include <osg/PagedLOD>
#include <osg/ProxyNode>

#include <string>
#include <vector>

namespace {

// Takes the pager's place: it notes each request and loads nothing, so a missing child stays
// missing for the whole traversal. The names keep the order of the requests, while depth and
// lastPriority hold the values of the latest one.
class RecordingHandler : public osg::NodeVisitor::DatabaseRequestHandler
{
public:
    void requestNodeFile(const std::string& fileName, osg::NodePath& path, float priority, const osg::FrameStamp*,
                         osg::ref_ptr<osg::Referenced>&, const osg::Referenced*) override
    {
        requests.push_back(fileName);
        depth = path.size();
        lastPriority = priority;
    }
    std::vector<std::string> requests;
    size_t depth = 0;
    float lastPriority = 0;
};

// The centre is set by hand because these nodes start with no children whose bounds could give
// one. Each file name takes a child slot without filling it, so the node begins with its named
// children missing.
osg::ref_ptr<osg::PagedLOD> pagedAt(const osg::Vec3& centre, const std::vector<std::string>& files)
{
    osg::ref_ptr<osg::PagedLOD> node = new osg::PagedLOD;
    node->setCenterMode(osg::LOD::USER_DEFINED_CENTER);
    node->setCenter(centre);
    for (unsigned i = 0; i < files.size(); ++i)
        node->setFileName(i, files[i]);
    return node;
}

struct CheckRun
{
    bool loaded;
    std::vector<std::string> requests;
};

// Handler and visitor are new on each call, so the result covers one traversal of the tree and
// nothing carries over. The caller must keep root referenced.
CheckRun check(osg::Node* root, const osg::Vec3& position, double range)
{
    osg::ref_ptr<RecordingHandler> handler = new RecordingHandler;
    osg::ref_ptr<osg::FrameStamp> stamp = new osg::FrameStamp;
    keelson::CheckSceneryVisitor visitor(handler.get(), position, range, stamp.get());
    root->accept(visitor);
    return {visitor.isLoaded(), handler->requests};
}

TEST(CheckSceneryVisitor, MissingChildrenInRangeAreRequested)
{
    osg::ref_ptr<osg::Group> root = new osg::Group;
    EXPECT_TRUE(check(root.get(), {}, 1000).loaded) << "nothing paged: loaded";

    // In range with its file absent: not loaded, one request. Out of range: untouched.
    root->addChild(pagedAt({0, 0, 0}, {"near.stg"}).get());
    // The position is 10 from the centre with a range of 100, so the node is reached; at 1000
    // below it is not, and its missing file no longer counts against being loaded.
    CheckRun near = check(root.get(), {10, 0, 0}, 100);
    EXPECT_FALSE(near.loaded);
    EXPECT_EQ(near.requests, std::vector<std::string>{"near.stg"});
    CheckRun far = check(root.get(), {1000, 0, 0}, 100);
    EXPECT_TRUE(far.loaded);
    EXPECT_TRUE(far.requests.empty());
    EXPECT_TRUE(check(root.get(), {10, 0, 0}, std::nan("")).loaded) << "a range that is no number reaches nothing";
}

TEST(CheckSceneryVisitor, EmptyNamesLoadedChildrenAndTwoMissing)
{
    osg::ref_ptr<osg::PagedLOD> node = pagedAt({0, 0, 0}, {"a", "", "c"});
    // The added node takes slot 0, so "a" is present. Slot 1 has an empty name, and only slot 2,
    // "c", has a name without a child.
    node->addChild(new osg::Node); // child 0 is there
    CheckRun oneMissing = check(node.get(), {}, 10);
    EXPECT_EQ(oneMissing.requests, std::vector<std::string>{"c"}) << "an empty name is not missing";

    osg::ref_ptr<osg::ProxyNode> proxy = new osg::ProxyNode;
    proxy->setCenterMode(osg::ProxyNode::USER_DEFINED_CENTER);
    proxy->setCenter({0, 0, 0});
    proxy->setFileName(0, "x.ac");
    proxy->setFileName(1, "y.ac");
    CheckRun two = check(proxy.get(), {}, 10);
    EXPECT_FALSE(two.loaded);
    EXPECT_EQ(two.requests, (std::vector<std::string>{"x.ac", "y.ac"}));
}

TEST(CheckSceneryVisitor, TransformsMoveTheCentreOnlyInsideTheirSubtree)
{
    osg::ref_ptr<osg::Group> root = new osg::Group;
    // The paged node's own centre is the origin, but under this transform it lies at x = 5000. Its
    // sibling "after", visited next, must again be measured from the untransformed origin.
    osg::ref_ptr<osg::MatrixTransform> moved = new osg::MatrixTransform(osg::Matrix::translate(5000, 0, 0));
    moved->addChild(pagedAt({0, 0, 0}, {"inside"}).get());
    root->addChild(moved.get());
    root->addChild(pagedAt({0, 0, 0}, {"after"}).get());
    // At the origin only the untransformed one is near; at 5000 only the moved one.
    EXPECT_EQ(check(root.get(), {0, 0, 0}, 100).requests, std::vector<std::string>{"after"});
    EXPECT_EQ(check(root.get(), {5000, 0, 0}, 100).requests, std::vector<std::string>{"inside"});

    // A far paged node's loaded children are still looked into.
    osg::ref_ptr<osg::PagedLOD> outer = pagedAt({9000, 0, 0}, {"outer"});
    // The nested node fills slot 0 of the outer one, so the name "outer" is not missing. The outer
    // centre is 9000 away with a range of 100, yet the walk has to go on below it to find "nested"
    // at distance 0.
    outer->addChild(pagedAt({0, 0, 0}, {"nested"}).get(), 0.0f, 1.0e7f);
    EXPECT_EQ(check(outer.get(), {0, 0, 0}, 100).requests, std::vector<std::string>{"nested"});
}

} // namespace
