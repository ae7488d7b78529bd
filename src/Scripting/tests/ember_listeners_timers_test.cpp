// Property listeners of the three kinds and their re-entry rule, and script timers: one-shot
// calls in simulated and real time, timer objects, and what survives the script system.

#include "ember_test_support.hpp"

#include "src/Main/av_props.hpp"
#include "src/Scripting/ember_timers.hpp"

#include "keelson/ember/bind_ghost.hpp"
#include "keelson/ember/heap.hpp"

#include "keelson/structure/event_mgr.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

using avtest::LogCapture;
using avtest::LoggedMessage;

class EmberListeners : public avtest::EmberTest
{
protected:
    void SetUp() override
    {
        EmberTest::SetUp();
        withNodeClass();
        start();
    }
    int count(const char* name) { return std::stoi(eval(std::string("contains(globals, \"") + name + "\") ? " + name + " : 0")); }
};

TEST_F(EmberListeners, KindsDecideWhichWritesCall)
{
    eval("globals.changes = 0; globals.writes = 0; "
         "_setlistener(\"/x\", func { changes += 1; }, 0, 0); _setlistener(\"/x\", func { writes += 1; });");
    for (int v : {5, 5, 6})
        avGetNode("/x")->setIntValue(v);
    EXPECT_EQ(count("changes"), 2);
    EXPECT_EQ(count("writes"), 3);

    eval("globals.seen = \"\"; _setlistener(\"/p\", func(n, l, mode, below) { seen ~= mode ~ below ~ \" \"; }, 0, 2); "
         "globals.plain = 0; _setlistener(\"/p\", func { plain += 1; });");
    KSPropertyNode* parent = avGetNode("/p");
    parent->getChild("c", 0, true);
    parent->getChild("c")->setIntValue(1);
    parent->removeChild("c");
    EXPECT_EQ(eval("seen"), "11 01 -11 ");
    EXPECT_EQ(count("plain"), 0);

    // A NaN differs from everything, itself included.
    eval("globals.nan = 0; _setlistener(\"/n\", func { nan += 1; }, 0, 0);");
    avGetNode("/n")->setDoubleValue(std::nan(""));
    avGetNode("/n")->setDoubleValue(std::nan(""));
    EXPECT_EQ(count("nan"), 2);
}

TEST_F(EmberListeners, InitialCallsReentryIdsAndRemoval)
{
    avGetNode("/y", true)->setIntValue(3);
    const std::string first = eval("globals.calls = 0; _setlistener(\"/y\", func(n) { calls += 1; "
                                   "props._setValue(n, [props._getValue(n, []) + 1]); }, 1);");
    EXPECT_EQ(count("calls"), 1);  // the initial call, which wrote without calling again
    EXPECT_EQ(avGetNode("/y")->getIntValue(), 4);
    avGetNode("/y")->setIntValue(10);
    EXPECT_EQ(count("calls"), 2);
    EXPECT_EQ(avGetNode("/y")->getIntValue(), 11);

    const int id = std::stoi(first);
    EXPECT_EQ(std::stoi(eval("_setlistener(\"/z\", func {});")), id + 1);
    EXPECT_EQ(eval("removelistener(" + first + ")"), "1");
    EXPECT_EQ(errorOf("removelistener(" + first + ");"), "removelistener() with invalid listener id");
    EXPECT_EQ(errorOf("removelistener(\"" + first + "\");"), "removelistener() with invalid listener id");
    avGetNode("/y")->setIntValue(20);
    EXPECT_EQ(count("calls"), 2);  // dead at once
    sys->update(0);                // and gone at the next update
    EXPECT_EQ(avGetNode("/y")->nListeners(), 0);

    for (const char* bad : {"_setlistener(1, func {});", "_setlistener();", "_setlistener(props, func {});"})
        EXPECT_EQ(errorOf(bad), "setlistener() with invalid property argument") << bad;
    EXPECT_EQ(errorOf("_setlistener(\"/q\", 1);"), "setlistener() with invalid function argument");
    EXPECT_EQ(errorOf("_setlistener(\"../q\", func {});"), "attempt to move past root with '..'");

    // Numbering goes on after a shutdown and a new init.
    sys->shutdown();
    sys->init();
    EXPECT_EQ(std::stoi(eval("_setlistener(\"/z\", func {});")), id + 2);
}

TEST_F(EmberListeners, ListenerRemovingItselfIsNotCalledAgain)
{
    eval("globals.hits = 0; globals.me = _setlistener(\"/r\", func { hits += 1; removelistener(me); });"
         "_setlistener(\"/r\", func { setprop(\"/r\", 2); });");
    avGetNode("/r")->setIntValue(1);
    EXPECT_EQ(count("hits"), 1);
}

// Listener calls share a kept context: one heard inside another's call, and one after a
// failed call, each run on their own.
TEST_F(EmberListeners, ListenersHeardInsideAnotherOrAfterAFailureRunOnTheirOwn)
{
    eval("globals.trail = \"\"; "
         "_setlistener(\"/a\", func(n, l, mode, below) { var mine = \"a\"; setprop(\"/b\", 1); "
         "  trail ~= mine ~ mode ~ below ~ \" \"; });"
         "_setlistener(\"/b\", func { var theirs = \"b\"; if (getprop(\"/fail\")) die(\"b gave up\"); "
         "  trail ~= theirs ~ \" \"; });");
    avGetNode("/a", true)->setIntValue(1);
    EXPECT_EQ(eval("trail"), "b a00 ");

    avSetBool("/fail", true);
    {
        LogCapture log;
        avGetNode("/a")->setIntValue(2);  // the inner call fails, the outer goes on
        const std::vector<LoggedMessage> messages = log.take();
        EXPECT_TRUE(LogCapture::contains(messages, "b gave up"));
    }
    EXPECT_EQ(eval("trail"), "b a00 a00 ");

    avSetBool("/fail", false);
    LogCapture log;
    avGetNode("/b")->setIntValue(3);
    avGetNode("/a")->setIntValue(4);
    EXPECT_EQ(eval("trail"), "b a00 a00 b b a00 ");
    EXPECT_TRUE(log.take().empty());  // nothing of the failure is left to report
}

// A listener's function that writes over its parameters, on writes of its own
// node and of a child below it: each call starts from the arguments of its write.
TEST_F(EmberListeners, EveryCallStartsFromItsOwnArguments)
{
    eval("globals.seen = \"\"; "
         "_setlistener(\"/w\", func(n, l, mode, below) { seen ~= mode ~ below ~ (n == l ? \"=\" : \"!\") ~ \" \"; "
         "  mode = 5; below = 7; n = nil; l = 1; }, 0, 2);");
    KSPropertyNode* node = avGetNode("/w", true);
    node->setIntValue(1);
    node->setIntValue(2);
    node->getChild("c", 0, true)->setIntValue(3);
    node->setIntValue(4);
    EXPECT_EQ(eval("seen"), "00= 00= 11! 01! 00= ");
}

// A listener removing one heard after it on the same write, and a listener building and
// reading back objects on every write while a host thread collects, as the background
// collector does between frames: the removed one is never called, not even on the write
// that removed it, and every call finds whole what it built and the ghosts it was given.
TEST_F(EmberListeners, RemovalOfAnotherAndCollectionsDuringCallsLeaveTheRestWhole)
{
    eval("globals.trail = \"\"; globals.victim = -1; globals.bad = 0; globals.heard = 0; "
         "_setlistener(\"/w\", func { trail ~= \"a\"; if (victim >= 0) { removelistener(victim); victim = -1; } });"
         "globals.victim = _setlistener(\"/w\", func { trail ~= \"b\"; });"
         "_setlistener(\"/w\", func(n, l, mode, below) { var v = [n, l, mode, below, nil]; "
         "  for (var k = 0; k < 20; k += 1) v[4] = {at: heard + k, s: \"w\" ~ (heard + k), next: v[4]}; "
         "  var k = 19; for (var h = v[4]; h != nil; h = h.next) { if (h.at != heard + k or h.s != \"w\" ~ (heard + k)) bad += 1; k -= 1; } "
         "  heard += 1; if (k != -1 or v[2] != 0 or v[3] != 0 or props._getValue(v[0], []) != props._getValue(l, [])) bad += 1; });");
    KSPropertyNode* node = avGetNode("/w", true);
    node->setIntValue(1);
    EXPECT_EQ(eval("trail"), "a");
    sys->update(0);
    EXPECT_EQ(node->nListeners(), 2);

    // The writes go on until the collector has done its 100 collections, at least 2000 of them.
    std::atomic<bool> started{false}, done{false};
    std::atomic<int> collections{0};
    std::thread collector([&] {
        started = true;
        for (int k = 0; k < 100; ++k) {
            emGC();
            collections++;
            std::this_thread::yield();
        }
        done = true;
    });
    while (!started.load())
        std::this_thread::yield();
    int writes = 0;
    for (; writes < 2000 || !done.load(); ++writes)
        node->setIntValue(writes);
    collector.join();
    sys->update(0);
    EXPECT_EQ(collections.load(), 100);
    EXPECT_EQ(count("heard"), writes + 1);
    EXPECT_EQ(count("bad"), 0);
    EXPECT_EQ(eval("size(trail)"), std::to_string(writes + 1));
}

class EmberTimers : public EmberListeners
{
protected:
    void SetUp() override
    {
        EmberListeners::SetUp();
        events = globals->getEventManager();
        events->init();
        events->setRealtimeProperty(avGetNode("/sim/time/delta-realtime-sec", true));
    }
    // One frame: the simulated step stands still while the clock is frozen.
    void frame(double simDt, double realDt)
    {
        avSetDouble("/sim/time/delta-realtime-sec", realDt);
        events->update(avGetBool("/sim/freeze/clock") ? 0 : simDt);
        sys->update(simDt);
    }
    KSEventMgr* events = nullptr;
};

TEST_F(EmberTimers, SettimerCountsSimulatedOrRealTime)
{
    eval("globals.fired = 0; settimer(func { fired += 1; }, 1.0);");
    for (int i = 1; i <= 3; ++i) {
        frame(0.25, 0.25);
        EXPECT_EQ(count("fired"), 0) << i;
    }
    frame(0.25, 0.25);
    EXPECT_EQ(count("fired"), 1);

    avSetBool("/sim/freeze/clock", true);
    eval("globals.sim = 0; globals.real = 0; settimer(func { sim += 1; }, 0.5); settimer(func { real += 1; }, 0.5, 1);");
    for (int i = 0; i < 4; ++i)
        frame(0.25, 0.25);
    EXPECT_EQ(count("sim"), 0);
    EXPECT_EQ(count("real"), 1);
    avSetBool("/sim/freeze/clock", false);
    frame(0.25, 0.25);
    frame(0.25, 0.25);
    EXPECT_EQ(count("sim"), 1);

    eval("globals.zero = 0; settimer(func { zero += 1; }, 0);");
    EXPECT_EQ(count("zero"), 0);
    frame(0.25, 0.25);
    EXPECT_EQ(count("zero"), 1);
    // NaN would fire at once and an infinity never: neither is a delay.
    for (const char* bad : {"settimer(func {}, \"1\");", "settimer(func {});", "settimer(func {}, 1e999);",
                            "settimer(func {}, -1e999);", "settimer(func {}, 1e999 - 1e999, 1);"})
        EXPECT_EQ(errorOf(bad), "settimer() with invalid time argument") << bad;
    EXPECT_TRUE(events->simQueue().empty());
    EXPECT_TRUE(events->realQueue().empty());
    EXPECT_EQ(errorOf("settimer(1, 1);"), "settimer() with invalid function argument");
}

TEST_F(EmberTimers, TimerObjectsStartStopAndRestart)
{
    eval("globals.ticks = 0; globals.t = maketimer(0.5, func { ticks += 1; }); t.start();");
    for (int i = 0; i < 8; ++i)
        frame(0.125, 0.125);
    EXPECT_EQ(count("ticks"), 2);
    EXPECT_EQ(eval("t.isRunning ~ t.simulatedTime ~ t.singleShot"), "100");
    EXPECT_EQ(errorOf("t.simulatedTime = 1;"), "Timer is running, cannot change type between real/sim time");
    EXPECT_EQ(eval("t.stop(); t.isRunning"), "0");
    for (int i = 0; i < 8; ++i)
        frame(0.125, 0.125);
    EXPECT_EQ(count("ticks"), 2);
    eval("t.simulatedTime = 1; t.restart(0.25);");
    frame(0.25, 0);
    EXPECT_EQ(count("ticks"), 3);
    // A single-shot setting changed while running still lets stop remove the task.
    eval("t.singleShot = 1; t.stop();");
    frame(1, 1);
    EXPECT_EQ(count("ticks"), 3);

    eval("globals.obj = { hits: 0, hit: func { me.hits += 1; } }; globals.s = makesingleshot(0.5, obj, obj.hit);");
    for (int i = 0; i < 6; ++i)
        frame(0.25, 0.25);
    EXPECT_EQ(eval("obj.hits ~ s.isRunning"), "10");
    eval("s.start();");
    frame(0.5, 0.5);
    EXPECT_EQ(eval("obj.hits"), "2");

    // Stop from inside its own function ends the repetition.
    eval("globals.n = 0; globals.u = maketimer(0.1, func { n += 1; if (n == 2) u.stop(); }); u.start();");
    for (int i = 0; i < 6; ++i)
        frame(0.1, 0.1);
    EXPECT_EQ(count("n"), 2);

    for (const char* bad : {"maketimer(\"1\", func {});", "maketimer();", "maketimer(1e999, func {});",
                            "maketimer(1e999 - 1e999, func {});"})
        EXPECT_EQ(errorOf(bad), "bad interval argument to maketimer") << bad;
    EXPECT_EQ(errorOf("makesingleshot(-1e999, func {});"), "bad interval argument to makesingleshot");
    EXPECT_EQ(errorOf("t.restart(1e999);"), "bad interval argument to restart");
    for (const char* bad : {"maketimer(1);", "maketimer(1, 2);", "maketimer(1, 2, 3);"})
        EXPECT_EQ(errorOf(bad), "bad function/self arguments to maketimer") << bad;
    EXPECT_EQ(errorOf("makesingleshot(1, {});"), "bad function/self arguments to makesingleshot");
    EXPECT_EQ(errorOf("t.restart();"), "Missing required arg #0");
    EXPECT_FALSE(errorOf("t.restart(\"soon\");").empty());
    EXPECT_FALSE(errorOf("t.isRunning = 1;").empty());
}

TEST_F(EmberTimers, ShutdownReportsLiveTimersAndCancelsPendingCalls)
{
    // "keep" is held by native code as well; "kept" only by the script, until its state goes.
    eval("globals.keep = maketimer(1, func {}); keep.start(); settimer(func { globals.late = 1; }, 0.5);"
         "globals.kept = maketimer(2, func {}); kept.start();");
    // Native code that still holds the timer keeps it alive past the final collection.
    KSSharedPtr<TimerObj> held;
    {
        emInterpScope counted;
        held = ember::Ghost<TimerObj>::fromEmber(sys->context(), emHash_get(sys->globals(), "keep"));
    }
    ASSERT_TRUE(held);
    LogCapture log(KS_DEBUG);
    sys->shutdown();
    const std::vector<LoggedMessage> messages = log.take();
    EXPECT_TRUE(LogCapture::contains(messages, "Extant persistent timer count:2"));
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const LoggedMessage& m) { return m.text.find(" : maketimer-[") != std::string::npos; }),
              2);
    // The pending call's event is gone: the event manager calls nothing freed.
    frame(1, 1);
    frame(1, 1);
    EXPECT_TRUE(events->simQueue().empty());
    // The held timer object lives on, stopped: its task is gone too.
    EXPECT_FALSE(held->isRunning());
    EXPECT_TRUE(events->realQueue().empty());
    held.reset();
    EXPECT_TRUE(sys->persistentTimers().empty());
}

TEST_F(EmberTimers, RemovedSystemLeavesNoCallbackBehind)
{
    // Each kind of timer is pending in the event manager, in either clock, when the script
    // system goes; none of them may call into it afterwards.
    eval("settimer(func { setprop(\"/late/settimer\", 1); }, 0.5);"
         "settimer(func { setprop(\"/late/realtime\", 1); }, 0.5, 1);"
         "globals.r = maketimer(0.25, func { setprop(\"/late/maketimer\", 1); }); r.start();"
         "globals.s = makesingleshot(0.5, func { setprop(\"/late/singleshot\", 1); });");
    ASSERT_EQ(events->simQueue().size(), 1);
    ASSERT_EQ(events->realQueue().size(), 3);
    globals->getSubsystemMgr()->remove("ember");
    sys.reset();
    EXPECT_EQ(AVEmberSys::instance(), nullptr);
    EXPECT_TRUE(events->simQueue().empty());
    EXPECT_TRUE(events->realQueue().empty());
    for (int i = 0; i < 4; ++i) {
        avSetDouble("/sim/time/delta-realtime-sec", 0.25);
        events->update(0.25);
    }
    EXPECT_EQ(avGetNode("/late"), nullptr);
}

} // namespace
