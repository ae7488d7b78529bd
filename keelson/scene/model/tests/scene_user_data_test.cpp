// The scene user data: its pick callbacks, what a copy shares, the velocity identifiers and
// the .osg text it writes.

#include "model_test_support.hpp"

#include "keelson/scene/collision/bvh_static.hpp"
#include "keelson/scene/model/scene_user_data.hpp"

#include <gtest/gtest.h>

#include <osgDB/WriteFile>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace {

// Checks the record that hangs on a node as its user data: how it is found or created, which parts
// a copy shares with its source, and what it adds to the node's .osg text. This helper writes a
// node into the test's folder and returns the whole file as a string, in which the last test
// searches for single lines. The velocity identifiers are tested apart, by creating velocities on
// several threads at once.
std::string osgText(osg::Node* node, const model_test::TempFolder& dir)
{
    const std::string file = dir.path("node.osg");
    // EXPECT and not ASSERT, because a fatal gtest assertion can only stand in a function
    // returning void.
    EXPECT_TRUE(osgDB::writeNodeFile(*node, file));
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(SceneUserData, PickCallbacksAndCopies)
{
    osg::ref_ptr<osg::Node> node = new osg::Node;
    EXPECT_EQ(KSSceneUserData::getSceneUserData(static_cast<osg::Node*>(nullptr)), nullptr);
    // User data of another type must be recognised as foreign and give null, not be taken for a
    // scene record.
    node->setUserData(new osg::Node);
    EXPECT_EQ(KSSceneUserData::getSceneUserData(node.get()), nullptr);
    KSSceneUserData* data = KSSceneUserData::getOrCreateSceneUserData(node.get());
    EXPECT_EQ(KSSceneUserData::getOrCreateSceneUserData(node.get()), data);

    KSSharedPtr<KSPickCallback> a = new KSPickCallback, b = new KSPickCallback(1);
    data->addPickCallback(a.get());
    // A null callback is ignored, so the two real ones take indexes 0 and 1, and index 2 is past
    // the end and yields null.
    data->addPickCallback(nullptr);
    data->addPickCallback(b.get());
    EXPECT_EQ(data->getNumPickCallbacks(), 2u);
    EXPECT_EQ(data->getPickCallback(1), b.get());
    EXPECT_EQ(data->getPickCallback(2), nullptr);

    // The copy has its own list: replacing the source's callbacks below leaves two in the copy.
    osg::ref_ptr<KSSceneUserData> copy = new KSSceneUserData(*data);
    // Setting replaces the whole list instead of adding to it, and setting null empties it.
    data->setPickCallback(a.get());
    EXPECT_EQ(data->getNumPickCallbacks(), 1u);
    EXPECT_EQ(copy->getNumPickCallbacks(), 2u);
    data->setPickCallback(nullptr);
    EXPECT_EQ(data->getNumPickCallbacks(), 0u);

    // The velocity has to exist before the copy is made, since it is the object itself that the
    // two records then share: a write through one is read through the other.
    data->getOrCreateVelocity();
    osg::ref_ptr<KSSceneUserData> moving = new KSSceneUserData(*data);
    data->getOrCreateVelocity()->linear = KSVec3<double>(1, 2, 3);
    EXPECT_EQ(moving->getVelocity()->linear, KSVec3<double>(1, 2, 3));
    // This drops the copy's reference only; the source keeps the velocity.
    moving->setVelocity(nullptr);
    EXPECT_NE(data->getVelocity(), nullptr);
}

TEST(SceneUserData, VelocityIdsAreUniqueAcrossThreads)
{
    // One list per thread, sized up front, so the threads append without a lock and no list moves
    // while they run.
    std::vector<std::vector<uint32_t>> ids(4);
    std::vector<std::thread> threads;
    for (auto& list : ids)
        threads.emplace_back([&list] {
            // Each velocity is released at the end of its statement, so an identifier must not
            // come back once its owner is gone.
            for (int i = 0; i < 1000; ++i)
                list.push_back(KSSharedPtr<KSSceneUserData::Velocity>(new KSSceneUserData::Velocity)->id);
        });
    // The lists may be read only after every thread has finished.
    for (auto& t : threads)
        t.join();
    // A set drops duplicates, so 4 * 1000 identifiers leave 4000 entries only if none was
    // repeated.
    std::set<uint32_t> all;
    for (const auto& list : ids)
        all.insert(list.begin(), list.end());
    EXPECT_EQ(all.size(), 4000u);
}

TEST(SceneUserData, OsgTextNamesWhatTheRecordHolds)
{
    model_test::TempFolder dir("scene-user-data");
    osg::ref_ptr<osg::Node> node = new osg::Node;
    KSSceneUserData* data = KSSceneUserData::getOrCreateSceneUserData(node.get());
    // A record with nothing in it still writes its class name but none of the optional fields.
    const std::string empty = osgText(node.get(), dir);
    EXPECT_NE(empty.find("keelson::KSSceneUserData"), std::string::npos);
    for (const char* word : {"num_pickCallbacks", "hasBVH", "velocity"})
        EXPECT_EQ(empty.find(word), std::string::npos) << word;

    data->addPickCallback(new KSPickCallback);
    data->addPickCallback(new KSPickCallback);
    keelson::BVHStaticGeometryBuilder builder;
    builder.addTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    data->setBVHNode(builder.buildTree().get());
    KSSceneUserData::Velocity* v = data->getOrCreateVelocity();
    v->linear = KSVec3<double>(1, 2, 3);
    v->referenceTime = 12.5;
    const std::string text = osgText(node.get(), dir);
    // The search includes the line end, so that a count of 2 is not found at the start of a longer
    // number.
    EXPECT_NE(text.find("num_pickCallbacks 2\n"), std::string::npos) << text;
    EXPECT_NE(text.find("hasBVH true\n"), std::string::npos);
    EXPECT_NE(text.find("velocity {\n"), std::string::npos);
    EXPECT_NE(text.find("linear [ 1, 2, 3 ]\n"), std::string::npos) << text;
    EXPECT_NE(text.find("angular [ 0, 0, 0 ]\n"), std::string::npos);
    EXPECT_NE(text.find("referenceTime 12.5\n"), std::string::npos);
    // The identifier is assigned on creation, so the expected text is taken from the object and
    // not fixed here.
    EXPECT_NE(text.find("id " + std::to_string(v->id) + "\n"), std::string::npos);
}

} // namespace
