// The telnet property server: every byte string a client may send (command lines, script
// blocks, binary bytes, lines over the limit), sent by one client over 127.0.0.1 to a
// server on a free port, with the server's passes run until the replies stop; then the
// client hangs up. The property tree and the server live for the whole run; script code
// stays blocked (secure mode), as a simulator without --allow-ember-from-sockets has it.

#include "fuzz/globals_support.hpp"

#include "src/Network/props.hpp"

#include "keelson/platform/socket.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace kp = keelson::platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::globalState();
    static std::unique_ptr<AVProps> server = [] {
        theGlobalState->getPropRoot()->setBoolValue("/sim/secure-flag", true);
        auto s = std::make_unique<AVProps>(std::vector<std::string> {"telnet", "0"});
        s->open();
        return s;
    }();
    if (size > 16384 || !server->enabled())
        return 0;
    const int fd = kp::socketOpen(true);
    kp::NetAddress a;
    a.set("127.0.0.1", server->boundPort());
    if (kp::socketConnect(fd, a) != 0) {
        kp::socketClose(fd);
        return 0;
    }
    kp::socketSetBlocking(fd, false);
    size_t sent = 0;
    char sink[65536];
    for (int pass = 0; pass < 64; ++pass) {
        if (sent < size) {
            const int n = kp::socketSend(fd, data + sent, size - sent);
            if (n > 0)
                sent += size_t(n);
        }
        server->process();
        int got = 0;
        for (int n; (n = kp::socketRecv(fd, sink, sizeof sink)) > 0;)
            got += n;
        if (sent == size && got == 0 && pass > 2)
            break;
    }
    kp::socketClose(fd);
    for (int pass = 0; pass < 3; ++pass)
        server->process();
    // What an input wrote outside /sim goes, so that the tree does not grow run after run.
    KSPropertyNode* root = theGlobalState->getPropRoot();
    for (int i = root->nChildren() - 1; i >= 0; --i)
        if (root->getChild(i)->getNameString() != "sim")
            root->removeChild(i);
    return 0;
}
