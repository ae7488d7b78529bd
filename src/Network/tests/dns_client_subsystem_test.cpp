// The "dns" subsystem: one client per init cycle, an update that never waits.

#include "src/Network/dns_client_subsystem.hpp"

#include "keelson/platform/socket.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <gtest/gtest.h>

namespace {

namespace kp = keelson::platform;

TEST(AVDNSClient, InitCreatesOneClientPerCycle)
{
    AVDNSClient dns;
    EXPECT_EQ(dns.client(), nullptr);
    dns.init();
    DNS::Client* first = dns.client();
    ASSERT_NE(first, nullptr);
    dns.init();
    EXPECT_EQ(dns.client(), first);

    // A query to a server that never answers stays pending in the first client only.
    const int fd = kp::socketOpen(false);
    kp::NetAddress a;
    a.set("127.0.0.1", 0);
    ASSERT_EQ(kp::socketBind(fd, a), 0);
    ASSERT_TRUE(first->setServer("127.0.0.1:" + std::to_string(kp::socketLocalPort(fd))));
    KSSharedPtr<DNS::TXTRequest> r(new DNS::TXTRequest("t.test"));
    dns.makeRequest(r);
    dns.update(0.0); // returns at once: nothing has arrived
    EXPECT_EQ(first->pendingRequests(), 1u);
    EXPECT_FALSE(r->isComplete());

    dns.shutdown();
    EXPECT_EQ(dns.client(), nullptr);
    dns.update(0.0);
    dns.init();
    ASSERT_NE(dns.client(), nullptr);
    EXPECT_EQ(dns.client()->pendingRequests(), 0u);
    kp::socketClose(fd);
}

TEST(AVDNSClient, RegisteredUnderItsName)
{
    KSSharedPtr<KSSubsystem> made = KSSubsystemMgr::create("dns");
    ASSERT_TRUE(made);
    EXPECT_NE(dynamic_cast<AVDNSClient*>(made.get()), nullptr);
}

} // namespace
