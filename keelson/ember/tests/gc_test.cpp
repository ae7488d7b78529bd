// The collector: what survives, what is released (exactly once), bounded memory under a
// steady stream of garbage, deep object graphs, and the host's deferred releases.

#include <cstdio>
#include <fstream>
#include <string>

#include "ember_test_util.hpp"
#include "keelson/ember/collector_hook.hpp"

namespace {

emRef compileIn(emContext* c, const std::string& src) {
    int line = 0;
    emRef code = emParseCode(c, emStr_fromData(emNewString(c), "gc.em", 5), 1, src.data(), int(src.size()), &line);
    EXPECT_TRUE(emIsCode(code)) << c->error;
    return code;
}

// Resident memory of the process in bytes (Linux: second field of statm, in pages).
long residentBytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * 4096;
}

// A host type whose objects count how often they were released and by whom.
struct Tracked {
    int destroyed = 0;
    bool inCollection = false;
};
int g_hookCalls = 0;
void releaseTracked(void* p) { static_cast<Tracked*>(p)->destroyed++; }
emGhostType g_trackedType{[](void* p) {
                              ++g_hookCalls;
                              emDeferDelete(releaseTracked, p);
                          },
                          "tracked", nullptr, nullptr};

int g_dataDestroyed = 0;
emRef nativeWithData(emContext*, emRef, int, emRef*, void* data) { return emNum(*static_cast<int*>(data)); }

}  // namespace

TEST_F(EmberTest, UnreachableObjectsAreSweptAndReachableOnesKept) {
    emRef kept = emNewVector(c);
    for (int i = 0; i < 1000; ++i) emVec_append(kept, str("kept string number " + std::to_string(i)));
    const int key = emGCSave(kept);
    for (int i = 0; i < 5000; ++i) str("garbage string that owns heap bytes " + std::to_string(i));
    c->nTemps = 0;  // drop the temporaries: only the saved vector remains reachable
    const uint64_t before = emGCCount();
    emGC();
    EXPECT_EQ(emGCCount(), before + 1);
    ASSERT_EQ(emVec_size(kept), 1000);
    for (int i = 0; i < 1000; i += 111)
        EXPECT_EQ(text(emVec_get(kept, i)), "kept string number " + std::to_string(i));
    // The freed strings are handed out again: many more allocations, no pool growth.
    const int total = emGCPoolTotal(emT_STR);
    for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < 4000; ++i) str("x");
        c->nTemps = 0;
        emGC();
    }
    EXPECT_EQ(emGCPoolTotal(emT_STR), total);
    emGCRelease(key);
    emGCRelease(key);        // released twice: nothing changes
    emGCRelease(123456789);  // never handed out: nothing changes
}

TEST_F(EmberTest, GhostsAreReleasedExactlyOnceWhenTheDeferredDeletesRun) {
    emRunDeferredDeletes();
    static Tracked objects[50];
    for (Tracked& t : objects) t.destroyed = 0;
    g_hookCalls = 0;
    emRef keptGhost = emNewGhost(c, &g_trackedType, &objects[0]);
    const int key = emGCSave(keptGhost);
    for (int i = 1; i < 50; ++i) emNewGhost(c, &g_trackedType, &objects[i]);
    c->nTemps = 0;
    emGC();
    EXPECT_EQ(g_hookCalls, 49);
    // Nothing of the host is released inside the collection.
    for (const Tracked& t : objects) EXPECT_EQ(t.destroyed, 0);
    EXPECT_EQ(emRunDeferredDeletes(), 49);
    EXPECT_EQ(objects[0].destroyed, 0);
    for (int i = 1; i < 50; ++i) EXPECT_EQ(objects[i].destroyed, 1);
    // Freed ghosts pass the next sweeps without a second release.
    emGC();
    emGC();
    EXPECT_EQ(emRunDeferredDeletes(), 0);
    emGCRelease(key);
    emGC();
    EXPECT_EQ(emRunDeferredDeletes(), 1);
    for (const Tracked& t : objects) EXPECT_EQ(t.destroyed, 1);
    // A ghost without a destroy hook, or without a host pointer, is swept without a call.
    static emGhostType bare{nullptr, "bare", nullptr, nullptr};
    emNewGhost(c, &bare, &objects[0]);
    emNewGhost(c, &g_trackedType, nullptr);
    c->nTemps = 0;
    emGC();
    EXPECT_EQ(emRunDeferredDeletes(), 0);
}

namespace {

// A host's collector hook that records what the interpreter hands it.
class RecordingHook : public ember::CollectorHook {
public:
    void deferGhostDelete(ember::GhostDestroyFunction destroy, void* object) override { queue.push(destroy, object); }
    void runDeferredGhostDeletes() override {
        ++runs;
        queue.run();
    }
    size_t deferredGhostDeleteCount() override { return queue.size(); }
    void setCollectionStep(ember::CollectionStep s) override { step = s; }

    ember::DeferredReleaseQueue queue;
    ember::CollectionStep step = nullptr;
    int runs = 0;
};

}  // namespace

TEST_F(EmberTest, AHostsCollectorHookTakesTheReleasesAndTheStep) {
    static Tracked objects[3];
    for (Tracked& t : objects) t.destroyed = 0;
    ember::runDeferredGhostDeletes();
    // Without a hook, releases wait in the interpreter's own queue.
    emNewGhost(c, &g_trackedType, &objects[0]);
    c->nTemps = 0;
    emGC();
    EXPECT_EQ(ember::deferredGhostDeleteCount(), 1u);

    RecordingHook hook;
    ASSERT_EQ(ember::setCollectorHook(&hook), nullptr) << "the interpreter's tests run it without a host";
    // What waited moves over, and the hook gets the step the interpreter registered.
    EXPECT_EQ(hook.queue.size(), 1u);
    EXPECT_EQ(hook.step, &emGCBackgroundStep);
    emNewGhost(c, &g_trackedType, &objects[1]);
    c->nTemps = 0;
    emGC();
    EXPECT_EQ(ember::deferredGhostDeleteCount(), 2u);
    EXPECT_EQ(objects[1].destroyed, 0);
    EXPECT_EQ(emRunDeferredDeletes(), 2);
    EXPECT_EQ(hook.runs, 1);
    EXPECT_EQ(objects[0].destroyed, 1);
    EXPECT_EQ(objects[1].destroyed, 1);

    // Removed, the hook loses the step and the interpreter keeps its releases again.
    ember::setCollectorHook(nullptr);
    EXPECT_EQ(hook.step, nullptr);
    emNewGhost(c, &g_trackedType, &objects[2]);
    c->nTemps = 0;
    emGC();
    EXPECT_EQ(hook.queue.size(), 0u);
    EXPECT_EQ(emRunDeferredDeletes(), 1);
    EXPECT_EQ(objects[2].destroyed, 1);
    EXPECT_EQ(hook.runs, 1);
}

TEST_F(EmberTest, NativeDataIsDestroyedOnceWithItsFunction) {
    g_dataDestroyed = 0;
    static int payload = 7;
    emRef f = emNewFunc(c, emNewCCodeWithData(c, nativeWithData, &payload, [](void*) { ++g_dataDestroyed; }));
    EXPECT_EQ(emCall(c, f, 0, nullptr, emNil(), emNil()).u.num, 7);
    c->nTemps = 0;
    emGC();
    emGC();
    EXPECT_EQ(g_dataDestroyed, 1);
}

TEST_F(EmberTest, DeepChainsAreMarkedWithoutHostRecursion) {
    // A million nested vectors and hashes: recursive marking would overflow the host stack.
    emRef code = compileIn(c, R"(
        var chain = nil;
        for (var i = 0; i < 1000000; i += 1) chain = (i & 1) ? [chain, i] : {next: chain};
        chain;)");
    emRef chain = emCall(c, code, 0, nullptr, emNil(), emNil());
    ASSERT_EQ(emGetError(c), nullptr) << emGetError(c);
    const int key = emGCSave(chain);
    c->nTemps = 0;
    emGC();
    int length = 0;
    for (emRef v = chain; !emIsNil(v); ++length) v = emIsVector(v) ? emVec_get(v, 0) : emHash_get(v, "next");
    EXPECT_EQ(length, 1000000);
    emGCRelease(key);
    emGC();
}

TEST_F(EmberTest, SteadyGarbageKeepsMemoryBounded) {
    // 1e7 short-lived strings and hashes while 1e5 hashes stay alive in a ring.
    emRef code = compileIn(c, R"(
        var live = {};
        var j = 0;
        for (var i = 0; i < 5000000; i += 1) {
            var h = {name: "item " ~ i};
            j += 1;
            if (j == 100000) j = 0;
            live[j] = h;
        }
        size(live);)");
    emRef lib = emNewHash(c);
    emHash_putSymbol(c, lib, "size", emNewFunc(c, emNewCCode(c, [](emContext*, emRef, int, emRef* a) {
                                                     return emNum(emHash_size(a[0]));
                                                 })));
    const long rssBefore = residentBytes();
    const int hashesBefore = emGCPoolTotal(emT_HASH), stringsBefore = emGCPoolTotal(emT_STR);
    // Objects already pooled (by earlier tests of this process) add to the budget, and a
    // pool may grow into that budget.
    int pooled = 0;
    for (int t = 0; t < emNUM_TYPES; ++t) pooled += emGCPoolTotal(t);
    const uint64_t collections = emGCCount();
    emRef r = emCall(c, code, 0, nullptr, emNil(), lib);
    ASSERT_EQ(emGetError(c), nullptr) << emGetError(c);
    EXPECT_EQ(r.u.num, 100000);
    EXPECT_GT(emGCCount(), collections + 10);
    // About 1e5 live hashes and strings: the pools grow by a small multiple of that at
    // most, where keeping every object would need 5e6 of each.
    std::printf("pools: hashes %d -> %d, strings %d -> %d; resident +%ld MB\n", hashesBefore,
                emGCPoolTotal(emT_HASH), stringsBefore, emGCPoolTotal(emT_STR), (residentBytes() - rssBefore) >> 20);
    EXPECT_LT(emGCPoolTotal(emT_HASH) - hashesBefore, 500000 + pooled);
    EXPECT_LT(emGCPoolTotal(emT_STR) - stringsBefore, 500000 + pooled);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // (The address sanitizer keeps freed memory in quarantine and the thread sanitizer
    // adds shadow memory, so resident size says nothing there; the pool sizes above do.)
    EXPECT_LT(residentBytes() - rssBefore, 150L << 20);
#endif
}

TEST_F(EmberTest, LargeStringBytesAreReusedWithinBoundsAndReleasedWhenUnused) {
    emStrReleaseSpareBytes();
    // Lengths on both sides of the large limit and of the room steps, growing and shrinking:
    // every string, whichever released buffer it was given, holds exactly its own bytes.
    const int lengths[] = {65535, 65536, 73727, 73728, 300000, 131071, 1 << 20, 70000, (1 << 20) + 1, 65536};
    for (int i = 0; i < int(std::size(lengths)); ++i) {
        const std::string bytes(size_t(lengths[i]), char('a' + i));
        emRef s = str(bytes);
        EXPECT_EQ(text(s), bytes) << lengths[i];
        emStr_fromData(s, "", 0);  // its bytes are released now, into the cache
    }
    const size_t cached = emStrCachedLargeBytes();
    EXPECT_GT(cached, 0u);
    EXPECT_LE(cached, size_t(16) << 20);
    // A buffer past the cache's whole size goes straight back to the system (it may have
    // grown from a cached one).
    emStr_fromData(str(std::string(size_t(17) << 20, 'z')), "", 0);
    EXPECT_LE(emStrCachedLargeBytes(), cached);
    // Buffers nobody takes are released after a number of collections.
    for (int i = 0; i < 70; ++i) emGC();
    EXPECT_EQ(emStrCachedLargeBytes(), 0u);
}

TEST_F(EmberTest, StringBytesOfSweptStringsServeNewStringsIntact) {
    // Strings of every small size class and past it are built by concatenation while the
    // garbage of the builds is swept many times over; the kept ones must still hold exactly
    // their own bytes when their neighbours' buffers have passed to other strings.
    const std::string out = run(R"(
        var kept = [];
        for (var round = 0; round < 40; round += 1) {
            for (var n = 1; n < 300; n += 7) {
                var s = "";
                var letter = chr(97 + math.fmod(n + round, 26));
                for (var i = 0; i < n; i += 1) s ~= letter;
                if (math.fmod(round, 10) == 0) append(kept, s);
            }
        }
        var bad = 0;
        foreach (var s; kept) {
            var letter = s[0];
            for (var i = 0; i < size(s); i += 1) if (s[i] != letter) bad += 1;
        }
        print(size(kept), " ", bad);)");
    EXPECT_EQ(out, "172 0\n");
}
