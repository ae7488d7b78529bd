// A running "httpd" on 127.0.0.1 and a free port for the tests of its handlers and
// websockets; the test drives the frames (update, then a bounded wait for the next event).
#pragma once

#include "src/Network/http/httpd.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/tests/test_support.hpp"

#include "keelson/io/tests/http_test_client.hpp"

#include <gtest/gtest.h>

namespace aerovane::http {

class HttpdFixture : public avtest::GlobalsTest
{
protected:
    /// Sets the uri-handler settings the test needs (before the server starts).
    virtual void configure() {}

    void SetUp() override
    {
        avtest::GlobalsTest::SetUp();
        avSetString("/sim/av-root", data.utf8Str());
        avSetString("/sim/http/options/listening-port", "0");
        configure();
        httpd = KeelsonHttpd::create(avGetNode("/sim/http"));
        ASSERT_TRUE(httpd);
        httpd->init();
        ASSERT_TRUE(httpd->server());
        port = httpd->server()->port();
        base = "http://127.0.0.1:" + std::to_string(port);
    }

    void TearDown() override
    {
        if (httpd)
            httpd->unbind();
        httpd = nullptr;
        avtest::GlobalsTest::TearDown();
    }

    void frame(int waitMs = 1)
    {
        httpd->update(0);
        if (httpd->server())
            httpd->server()->poll(waitMs);
    }

    httptest::CurlResult curl(std::vector<std::string> args)
    {
        return httptest::curl(tmp, std::move(args), [this] { frame(5); });
    }

    KSSharedPtr<KeelsonHttpd> httpd;
    int port = 0;
    std::string base;
};

} // namespace aerovane::http
