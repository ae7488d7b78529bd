// https against `openssl s_server` on 127.0.0.1 with a certificate of the test's own CA:
// verified with that CA named by KEELSON_TLS_CERT_PATH, refused with libcurl's certificate
// error without it.

#include "keelson/io/http_client.hpp"

#include "keelson/misc/dir.hpp"
#include "keelson/platform/child_process.hpp"
#include "keelson/platform/environment_edit.hpp"
#include "keelson/platform/process.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kp = keelson::platform;

namespace {

// Makes a CA and a server certificate in a scratch directory, serves them, then loads one URL
// twice. Only the environment variable differs between the loads, so the 200 and the failure both
// trace back to it.
TEST(HttpsClient, PeerIsVerifiedAgainstTheCaOfTheSetting)
{
    keelson::Dir scratch = keelson::Dir::tempDir("https-test");
    scratch.setRemoveOnDestroy();
    const std::string dir = scratch.path().utf8Str();
    // The raw string begins with the quote that closes the directory name. With set -e the first
    // failing command ends the script non-zero, which the assertion below reports with the log.
    // The ext file adds the IP as subjectAltName, since the URL names the host by address.
    const std::string makeCerts = "cd '" + dir + R"SH(' && set -e
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=Test-CA
openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=127.0.0.1
printf 'subjectAltName=IP:127.0.0.1\n' > ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 -extfile ext
)SH";
    std::string log;
    ASSERT_EQ(kp::runProgram({"sh", "-c", makeCerts}, &log), 0) << log;

    // Port 0 lets the system pick a free port, so the real number has to be read from the server's
    // output.
    auto server = kp::ChildProcess::start({"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", dir + "/server.pem",
                                           "-key", dir + "/server.key", "-www"},
                                          true);
    ASSERT_TRUE(server);
    std::string line, port;
    while (port.empty() && server->readLine(line))
        if (line.rfind("ACCEPT 127.0.0.1:", 0) == 0)
            port = line.substr(17);
    ASSERT_FALSE(port.empty()) << "openssl s_server did not start";
    const std::string url = "https://127.0.0.1:" + port + "/";

    ASSERT_TRUE(kp::setEnv("KEELSON_TLS_CERT_PATH", dir + "/ca.pem"));
    {
        HTTP::Client client;
        KSSharedPtr<HTTP::MemoryRequest> r = client.load(url);
        EXPECT_TRUE(client.waitFor(r, 30000));
        EXPECT_EQ(r->readyState(), HTTP::Request::COMPLETE);
        EXPECT_EQ(r->responseCode(), 200);
    }
    kp::unsetEnv("KEELSON_TLS_CERT_PATH");
    {
        // A new client, so nothing held by the first one can carry over into this load.
        HTTP::Client client;
        KSSharedPtr<HTTP::MemoryRequest> r = client.load(url);
        EXPECT_FALSE(client.waitFor(r, 30000));
        EXPECT_EQ(r->readyState(), HTTP::Request::FAILED);
        // On this failure responseCode holds libcurl's error number, not an HTTP status.
        EXPECT_EQ(r->responseCode(), 60); // CURLE_PEER_FAILED_VERIFICATION
    }
}

} // namespace
