// The thread library: script threads, locks and semaphores, with collections running on
// the script threads and on host threads meanwhile. Also run under ThreadSanitizer.

#include <atomic>
#include <mutex>
#include <thread>

#include "ember_test_util.hpp"
#include "keelson/debug/logcallback.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/ember/vm.hpp"

namespace {

// Keeps the text of every message of the interpreter's log class.
class EmberLogRecorder : public keelson::LogCallback {
public:
    EmberLogRecorder() : LogCallback(KS_EMBER, KS_BULK) {}
    std::vector<std::string> messages() const {
        std::lock_guard<std::mutex> lk(mutex_);
        return seen_;
    }

protected:
    bool doProcessEntry(const keelson::LogEntry& e) override {
        std::lock_guard<std::mutex> lk(mutex_);
        seen_.push_back(e.message);
        return true;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> seen_;
};

}  // namespace

TEST(EmberThreadLib, FourThreadsCountExactlyUnderALockWhileCollectionsRun) {
    emFreeContext(emNewContext());  // the interpreter exists before other threads use it
    // A host thread collects too, as the background collector does between frames.
    std::atomic<bool> stop{false};
    std::atomic<int> steps{0};
    // Counted before the collector starts: on a busy machine it may do all its work before
    // this thread runs on.
    const uint64_t before = emGCCount();
    std::thread collector([&] {
        for (int i = 0; i < 400 && !stop.load(); ++i) {
            emGCBackgroundStep();
            if (i % 20 == 0) emGC();
            steps++;
            std::this_thread::yield();
        }
    });
    EXPECT_EQ(run(R"(
        var L = thread.newlock();
        var done = thread.newsem();
        var total = {n: 0};
        var Counter = {bump: func { me.n += 1; }};
        var counted = {parents: [Counter], n: 0};
        # Read by all threads at once: one member cache per call site, shared.
        var Shape = {area: func { me.w * me.h }};
        var box = {parents: [Shape], w: 2, h: 3};
        var areas = [0, 0, 0, 0];
        var worker = func(t) {
            for (var i = 0; i < 10000; i += 1) {
                var h = {text: "garbage with bytes of its own " ~ i, list: [i, i + 1]};
                areas[t] += box.area();
                thread.lock(L);
                total.n += 1;
                counted.bump();
                thread.unlock(L);
            }
            thread.semup(done);
        };
        var start = func(t) { thread.newthread(func { worker(t) }); };
        for (var t = 0; t < 4; t += 1) start(t);
        for (var t = 0; t < 4; t += 1) thread.semdown(done);
        print(total.n, " ", counted.n, " ", areas[0] + areas[1] + areas[2] + areas[3]);)"),
              "40000 40000 240000\n");
    emWaitForScriptThreads();
    stop = true;
    collector.join();
    EXPECT_EQ(emScriptThreadCount(), 0);
    EXPECT_GT(steps.load(), 0);
    EXPECT_GT(emGCCount(), before);
}

// Counters made from one function on four threads at once, each thread's own and one shared
// under a lock: the outer variable is read and written where it lives whichever thread keeps
// the statement's names.
TEST(EmberThreadLib, CountersOfOneCodeCountOnEveryThread) {
    emFreeContext(emNewContext());
    EXPECT_EQ(run(R"(
        var L = thread.newlock();
        var done = thread.newsem();
        var counter = func(step) { var n = 0; return func(d) { n += d * step; return n; }; };
        var shared = counter(3);
        var got = [0, 0, 0, 0];
        var worker = func(t) {
            var mine = counter(t + 1);
            var last = 0;
            for (var i = 0; i < 5000; i += 1) {
                last = mine(2);
                thread.lock(L);
                shared(1);
                thread.unlock(L);
            }
            got[t] = last;
            thread.semup(done);
        };
        var start = func(t) { thread.newthread(func { worker(t) }); };
        for (var t = 0; t < 4; t += 1) start(t);
        for (var t = 0; t < 4; t += 1) thread.semdown(done);
        print(got[0], " ", got[1], " ", got[2], " ", got[3], " ", shared(0));)"),
              "10000 20000 30000 40000 60000\n");
    emWaitForScriptThreads();
    EXPECT_EQ(emScriptThreadCount(), 0);
}

TEST(EmberThreadLib, LocksAreReentrantAndSemaphoresCount) {
    EXPECT_EQ(run(R"(
        var L = thread.newlock();
        thread.lock(L); thread.lock(L);
        thread.unlock(L); thread.unlock(L);
        thread.unlock(L);      # not held: ignored
        print(thread.lock() == nil, thread.lock(1) == nil, thread.semup("x") == nil);
        var s = thread.newsem();
        thread.semup(s); thread.semup(s); thread.semup(s);
        thread.semdown(s); thread.semdown(s); thread.semdown(s);
        # A fourth down waits until another thread signals.
        var back = thread.newsem();
        thread.newthread(func { thread.semup(s); thread.semup(back); });
        thread.semdown(s);
        thread.semdown(back);
        print("passed");)"),
              "111\npassed\n");
    emWaitForScriptThreads();
}

TEST(EmberThreadLib, AnErrorInAThreadIsLoggedNotLost) {
    auto* recorder = new EmberLogRecorder;
    ksLogStream().addCallback(recorder);
    EXPECT_EQ(run(R"(
        var done = thread.newsem();
        thread.newthread(func { thread.semup(done); nil + 1; });
        thread.semdown(done);
        print("main goes on");)"),
              "main goes on\n");
    emWaitForScriptThreads();
    // Changing the levels drains the log queue into the sinks.
    logstream& s = ksLogStream();
    s.setLogLevels(s.getLogClasses(), s.getLogPriority());
    bool found = false;
    for (const std::string& m : recorder->messages())
        found = found || m.find("Ember thread error: nil used in numeric context") != std::string::npos;
    EXPECT_TRUE(found);
    ksLogStream().removeCallback(recorder);
    delete recorder;
    ember_host::RunResult r = ember_host::runScript("t.em", "thread.newthread(1);");
    EXPECT_EQ(r.error, "bad/missing argument to newthread");
}

TEST(EmberThreadLib, CollectedLocksAndSemaphoresAreFreed) {
    // Under the address sanitizer a leak of the platform objects would be reported.
    EXPECT_EQ(run("for (var i = 0; i < 2000; i += 1) { var l = thread.newlock(); var s = thread.newsem(); } print(1);"),
              "1\n");
    emGC();
    EXPECT_EQ(emRunDeferredDeletes() >= 0, true);
}

// The host's own thread calls into scripts thousands of times, as the simulator's main
// thread calls every listener and timer, each call counting it in and out and building
// objects it then reads back; a host thread collects all the while. A collection that did
// not wait for a call under way would sweep what the call still holds: the sums would come
// out wrong, or the address sanitizer would find freed memory read.
TEST(EmberThreadLib, CallsFromTheHostThreadAreWaitedForByCollectionsOnAnother) {
    emContext* c = emNewContext();
    // A chain of 40 hashes, each with a string of its own, read back: the sum of the numbers,
    // and a million for each string found changed.
    const std::string src = R"(func(i) {
        var head = nil;
        for (var k = 0; k < 40; k += 1) head = {n: i + k, s: "s" ~ k, next: head};
        var t = 0;
        for (var h = head; h != nil; h = h.next) { t += h.n; if (h.s != "s" ~ (h.n - i)) t += 1000000; }
        return t;
    })";
    int line = 0;
    const emRef code = emParseCode(c, emStr_fromData(emNewString(c), "calls.em", 8), 1, src.data(), int(src.size()), &line);
    ASSERT_TRUE(emIsCode(code)) << c->error;
    const emRef function = emCall(c, code, 0, nullptr, emNil(), emNil());
    ASSERT_TRUE(emIsFunc(function)) << (emGetError(c) ? emGetError(c) : "");
    const int key = emGCSave(function);

    const uint64_t before = emGCCount();
    // The calls go on until the collector has done its 50 collections, at least 200 of them.
    std::atomic<bool> started{false}, done{false};
    std::atomic<int> collections{0};
    std::thread collector([&] {
        started = true;
        for (int k = 0; k < 50; ++k) {
            emGC();
            collections++;
            std::this_thread::yield();
        }
        done = true;
    });
    while (!started.load()) std::this_thread::yield();
    int wrong = 0;
    for (int i = 0; i < 200 || !done.load(); ++i) {
        emRef arg = emNum(i);
        const emRef r = emCall(c, function, 1, &arg, emNil(), emNil());
        if (emGetError(c) || !emIsNum(r) || r.u.num != 40.0 * i + 780) {  // 40 i + (0 + ... + 39)
            if (!wrong) ADD_FAILURE() << "call " << i << ": " << (emGetError(c) ? emGetError(c) : "a wrong sum");
            ++wrong;
        }
    }
    collector.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(collections.load(), 50);
    EXPECT_GT(emGCCount(), before);
    emGCRelease(key);
    emFreeContext(c);
}

// Threads run the same code, and so share its name sites, each of which keeps an entry for
// the one thread that claimed it. Every thread reads and writes the outer variables of its
// own closures and of one shared by all; threads get tags below and beyond what a site's
// key holds, and beyond the last tag there is (those cache nothing), and all count exactly.
TEST(EmberThreadLib, ThreadsSharingCodeEachFindTheirOwnOuterVariables) {
    // This thread takes its tag first, so the tags given below go to the script threads alone.
    EXPECT_EQ(run("var mk = func { var n = 0; return func { n += 1; return n; }; }; var f = mk(); f(); f(); print(f());"), "3\n");
    const uint32_t firstTags[] = {0xFFFCu, 0xFFFFFFFCu};
    for (const uint32_t first : firstTags) {
        const uint32_t saved = emSwapNextThreadTag(first);
        EXPECT_EQ(run(R"(
            var L = thread.newlock();
            var done = thread.newsem();
            var counter = func(step) { var n = 0; return func(d) { n += d * step; return n; }; };
            var shared = counter(1);
            var g = 0;
            var sums = [0, 0, 0, 0, 0, 0];
            var worker = func(t) {
                var own = counter(t + 1);
                var s = 0;
                var k = 0;
                for (var i = 0; i < 3000; i += 1) {
                    s = own(1);
                    thread.lock(L);
                    shared(1);
                    g += 1;
                    thread.unlock(L);
                    k += 1;
                    if (k == 1000) { own = counter(t + 1); k = 0; }
                }
                sums[t] = s;
                thread.semup(done);
            };
            var start = func(t) { thread.newthread(func { worker(t) }); };
            for (var t = 0; t < 6; t += 1) start(t);
            for (var t = 0; t < 6; t += 1) thread.semdown(done);
            var mine = counter(7);
            for (var i = 0; i < 10; i += 1) mine(1);
            print(sums[0], " ", sums[1], " ", sums[5], " ", shared(0), " ", g, " ", mine(0));)"),
                  "1000 2000 6000 18000 18000 70\n")
            << "first tag " << first;
        emWaitForScriptThreads();
        emSwapNextThreadTag(saved);
    }
}
