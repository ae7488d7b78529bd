// The client's download rate on a clock the test drives: a 40000-byte download sampled after
// 50, 200, 300 and 701 ms gives the smoothed figures of the rule, whatever the real time.

#include "keelson/io/http_client.hpp"

#include "test_server.hpp"

#include "keelson/misc/dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {

TEST(HttpClientRate, SmoothedOverADrivenClock)
{
    keelson::Dir scratch = keelson::Dir::tempDir("http-rate-test");
    scratch.setRemoveOnDestroy();
    std::ofstream(scratch.path().utf8Str() + "/f", std::ios::binary) << std::string(40000, 'r');
    kstest::PythonFileServer server(scratch.path().utf8Str());
    ASSERT_TRUE(server.running());

    int64_t now = 1000;
    HTTP::Client client;
    client.setRateClock([&] { return now; });
    KSSharedPtr<HTTP::MemoryRequest> r = client.load(server.url("/f"));
    ASSERT_TRUE(client.waitFor(r, 30000));
    ASSERT_EQ(r->responseBody().size(), 40000u);

    struct Sample {
        int64_t at;
        unsigned int rate;
    } samples[] = {
        {1050, 0},      // under 100 ms: the last figure (none yet)
        {1200, 100000}, // 40000 bytes in 200 ms, weight 200/400 against 0
        {1300, 75000},  // nothing more in 100 ms: weight 100/400 of 0
        {1701, 0},      // over 400 ms since the last sample: starts again
    };
    for (const Sample& s : samples) {
        now = s.at;
        EXPECT_EQ(client.transferRateBytesPerSec(), s.rate) << s.at;
    }
    EXPECT_EQ(client.totalBytesDownloaded(), 40000u);
}

} // namespace
