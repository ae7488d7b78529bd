// The property-tree mirror against a recording writer and a test clock: the first listing,
// deltas, the change threshold, removal and re-adding, and nodes freed under open mirrors.

#include "src/Network/http/mirror_websocket.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/tests/test_support.hpp"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <memory>

namespace aerovane::http {
namespace {

class Recorder : public WebsocketWriter
{
public:
    int writeFrame(int, const char* data, std::size_t length) override
    {
        messages.emplace_back(data, length);
        return int(length);
    }
    std::vector<std::string> messages;
};

using JsonPtr = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

class MirrorTest : public avtest::GlobalsTest
{
protected:
    std::unique_ptr<MirrorPropertyTreeWebsocket> open(const std::string& path)
    {
        return std::make_unique<MirrorPropertyTreeWebsocket>(path, 100, [this] { return now; });
    }
    // Advances the clock past the interval and polls; the message sent, or "" for none.
    std::string next(MirrorPropertyTreeWebsocket& mirror)
    {
        now += 100;
        const std::size_t before = out.messages.size();
        mirror.poll(out);
        return out.messages.size() > before ? out.messages.back() : "";
    }
    int64_t now = 1000;
    Recorder out;
};

TEST_F(MirrorTest, FirstMessageListsTheSubtreeInTreeOrderThenDeltas)
{
    avSetDouble("/m/z", 1.0);
    avSetString("/m/a/b", "x");
    avSetInt("/m/a/c", 2);
    auto mirror = open("m");
    mirror->poll(out);
    EXPECT_TRUE(out.messages.empty()); // not before the interval
    JsonPtr first(cJSON_Parse(next(*mirror).c_str()), cJSON_Delete);
    ASSERT_TRUE(first);
    const cJSON* created = cJSON_GetObjectItem(first.get(), "created");
    ASSERT_EQ(cJSON_GetArraySize(created), 5);
    const char* paths[] = {"/m", "/m/z", "/m/a", "/m/a/b", "/m/a/c"};
    for (int i = 0; i < 5; ++i) {
        const cJSON* item = cJSON_GetArrayItem(created, i);
        EXPECT_STREQ(cJSON_GetObjectItem(item, "path")->valuestring, paths[i]);
        EXPECT_EQ(cJSON_GetObjectItem(item, "id")->valueint, i + 1);
    }
    EXPECT_FALSE(cJSON_GetObjectItem(cJSON_GetArrayItem(created, 0), "value")); // no value of its own
    EXPECT_STREQ(cJSON_GetObjectItem(cJSON_GetArrayItem(created, 3), "type")->valuestring, "string");

    avSetDouble("/m/z", 1.00005);
    avSetString("/m/a/b", "x");
    EXPECT_EQ(next(*mirror), ""); // within the threshold, and the same text
    avSetDouble("/m/z", 1.0002);
    EXPECT_EQ(next(*mirror), R"({"changed":[[2,1.0002]]})");
    // Values are compared when a message is due: a store undone before then is no change,
    // and of many stores only the last value goes out.
    avSetDouble("/m/z", 7.0);
    avSetDouble("/m/z", 1.0002);
    EXPECT_EQ(next(*mirror), "");
    for (int i = 1; i <= 5; ++i)
        avSetDouble("/m/z", i);
    EXPECT_EQ(next(*mirror), R"({"changed":[[2,5]]})");
    avSetDouble("/m/z", 1.0002);
    EXPECT_EQ(next(*mirror), R"({"changed":[[2,1.0002]]})");

    avGetNode("/m/a")->removeChild("c");
    EXPECT_EQ(next(*mirror), R"({"removed":[5]})");
    avSetInt("/m/a/c", 3); // after that message: a new node with a new id
    EXPECT_EQ(next(*mirror), R"({"created":[{"path":"/m/a/c","type":"int","index":0,"position":1,"id":6,"value":3}]})");

    // Removed and added back before the next message: the same id, reported as a change.
    avGetNode("/m/a")->removeChild("c");
    avSetInt("/m/a/c", 4);
    EXPECT_EQ(next(*mirror), R"({"changed":[[6,4]]})");
    // Added and removed between two messages: never mentioned.
    avSetInt("/m/a/d", 1);
    avGetNode("/m/a")->removeChild("d");
    EXPECT_EQ(next(*mirror), "");

    // A missing root: silence until it exists; the mirror never creates it.
    auto waiting = open("later/root");
    EXPECT_EQ(next(*waiting), "");
    EXPECT_FALSE(avGetNode("/later"));
    avSetInt("/later/root/v", 1);
    EXPECT_EQ(next(*waiting), ""); // found in this poll; the listing follows the interval
    EXPECT_NE(next(*waiting).find(R"("path":"/later/root/v")"), std::string::npos);
}

TEST_F(MirrorTest, SecretsAreMirroredAsStars)
{
    avSetString("/sim/avcom/register/password", "hunter2");
    auto mirror = open("sim/avcom");
    const std::string first = next(*mirror);
    EXPECT_EQ(first.find("hunter2"), std::string::npos);
    EXPECT_NE(first.find(R"("value":"***")"), std::string::npos) << first;
}

TEST_F(MirrorTest, RemovedSubtreesLeaveNoRecordsBehind)
{
    avSetInt("/s/keep", 0);
    auto whole = open("");
    auto part = open("s");
    next(*whole);
    next(*part);
    for (int round = 0; round < 10000; ++round) {
        avSetInt("/s/tree/a/b", round);
        avSetDouble("/s/tree/c", round);
        if (round % 3 == 0) {
            next(*whole);
            next(*part);
        }
        avGetNode("/s")->removeChild("tree");
    }
    next(*whole);
    const std::string last = next(*part);
    EXPECT_EQ(last.find("created"), std::string::npos) << last;
    EXPECT_EQ(part->listener().size(), 2u); // /s and /s/keep
    avSetInt("/s/keep", 1);
    EXPECT_EQ(next(*part), R"({"changed":[[2,1]]})");
    part->close();
    avSetInt("/s/keep", 2);
    EXPECT_EQ(next(*part), "");
}

} // namespace
} // namespace aerovane::http
