// Widgets made and driven by scripts, run headless.
#include "keelson/canvas/layout/box_layout.hpp"
#include "keelson/canvas/layout/ember_widget.hpp"
#include "keelson/ember/collector_hook.hpp"
#include "keelson/ember/ember.hpp"
#include "keelson/misc/tests/log_capture.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace keelson::canvas;

namespace {

// Gives each test a fresh script context with the core library, the canvas module and a print
// function that writes into out. Tests reach a widget from both sides: run() executes script text,
// and C++ code fetches the object behind a widget that a script stored in the canvas hash.
class EmberWidgetTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ember::Object::initGhostClass(); }

    void SetUp() override
    {
        c = emNewContext();
        globals = emInitCoreLib(c);
        // The collector doesn't look into C++ members, so this key keeps the globals hash alive
        // through collections until TearDown releases it.
        globalsKey = emGCSave(globals);
        ember::Hash globalHash(globals, c);
        ember::Hash canvasModule = globalHash.createHash("canvas");
        initLayoutScriptClasses(canvasModule);
        // The print function below captures nothing, so it finds the string to write to through
        // the context's user data.
        emSetUserData(c, &out);
        // Arguments are joined without a separator and one newline ends each call, which is why
        // the scripts pass " " between values.
        emHash_putSymbol(c, globals, "print", emNewFunc(c, emNewCCode(c, [](emContext* cc, emRef, int n, emRef* a) {
                             auto* s = static_cast<std::string*>(emGetUserData(cc));
                             for (int i = 0; i < n; ++i)
                                 *s += ember::fromEmberString(cc, a[i]);
                             *s += "\n";
                             return emNil();
                         })));
    }
    void TearDown() override
    {
        // The order counts: once the key is released and the context freed, the collection can
        // reclaim the globals and the widgets they reached. Deletes that ghosts deferred run last,
        // so none are left over for the next test.
        emGCRelease(globalsKey);
        emFreeContext(c);
        emGC();
        ember::runDeferredGhostDeletes();
    }

    // The printed lines of a script, or "error: " and its error text.
    std::string run(const std::string& src)
    {
        // A run returns only its own prints, while the globals keep what earlier runs in the same
        // test stored.
        out.clear();
        int line = 0;
        emRef name = emStr_fromData(emNewString(c), "widget.em", 9);
        emRef code = emParseCode(c, name, 1, src.data(), int(src.size()), &line);
        // This text lacks the "error: " prefix, so a script that doesn't parse can't pass for one
        // that failed while running.
        if (!emIsCode(code))
            return "parse error";
        // Every run gets the same globals, so a later script finds what an earlier one put into
        // canvas.
        emCall(c, code, 0, nullptr, emNil(), globals);
        // On an error, lines printed before it are dropped and only the error text comes back.
        if (const char* err = emGetError(c))
            return std::string("error: ") + err;
        return out;
    }

    emContext* c = nullptr;
    emRef globals;
    int globalsKey = 0;
    std::string out;
};

}  // namespace

TEST_F(EmberWidgetTest, SizesFromScripts)
{
    // An untouched widget has a 32x32 hint and a 16x16 minimum. A hint component of 0 or below
    // leaves that component at its default: [0, 50] gives 32 50 and [-10, 40] gives 32 40.
    // Fractions are cut off (1.9 becomes 1), numeric strings are converted, and 1e300 is held to
    // the largest int32 instead of overflowing.
    struct Case {
        const char* src;
        // In the maximum case the layout's limits are 50 and 60. The largest int32 counts as "no
        // maximum set", so the width falls back to 50, while the explicit 100 replaces 60. In the
        // last case a margin of 5 on both sides makes 32 + 5 + 5 = 42.
        const char* printed;
    } cases[] = {
        {"var w = canvas.Widget.new({}); var s = w.sizeHint(); var m = w.minimumSize();"
         "print(s[0], \" \", s[1], \" \", m[0], \" \", m[1]);",
         "32 32 16 16\n"},
        {"var w = canvas.Widget.new({}); w.setSizeHint([0, 50]); var s = w.sizeHint(); print(s[0], \" \", s[1]);"
         "w.setSizeHint([-10, 40]); s = w.sizeHint(); print(s[0], \" \", s[1]);",
         "32 50\n32 40\n"},
        {"var w = canvas.Widget.new(nil); w.setMinimumSize([1.9, 2.9]); var m = w.minimumSize(); print(m[0], \" \", m[1]);"
         "w.setMinimumSize([\"3\", 4]); m = w.minimumSize(); print(m[0], \" \", m[1]);",
         "1 2\n3 4\n"},
        {"var w = canvas.Widget.new({}); w.setLayoutMaximumSize([50, 60]); w.setMaximumSize([2147483647, 100]);"
         "var m = w.maximumSize(); print(m[0], \" \", m[1]);",
         "50 100\n"},
        {"var w = canvas.Widget.new({}); w.setSizeHint([1e300, 5]); var s = w.sizeHint(); print(s[0]);", "2147483647\n"},
        {"var w = canvas.Widget.new({}); w.setContentsMargin(5); var s = w.sizeHint(); print(s[0]);", "42\n"},
    };
    for (const auto& k : cases)
        EXPECT_EQ(run(k.src), k.printed) << k.src;
}

TEST_F(EmberWidgetTest, MisuseFailsWithScriptErrorsAndChangesNothing)
{
    struct Case {
        const char* call;
        // Compared as a part of the result, since the error text may hold more than this.
        const char* error;
    } cases[] = {
        {"w.setSizeHint([1, 2, 3]);", "Fatal error in method call: Expected vector with 2 elements"},
        {"w.setSizeHint(5);", "Fatal error in method call: Not a vector"},
        {"w.setSizeHint();", "Missing required arg #0"},
        {"w.setSizeHint([\"x\", 1]);", "Fatal error in method call: Not a number"},
        {"w.setSetGeometryFunc(5);", "Fatal error in method call: not a function"},
        {"canvas.Widget.new();", "Missing required arg #0"},
        {"canvas.Widget.new(5);", "canvas.Widget.new: the implementation must be a hash or nil"},
        {"canvas.Widget.new(\"text\");", "canvas.Widget.new: the implementation must be a hash or nil"},
    };
    // Each case starts from a new widget with a known hint of 7x8. Keeping it in canvas.made lets
    // the failing script use it and the C++ code below inspect it afterwards.
    for (const auto& k : cases) {
        ASSERT_EQ(run("canvas.made = canvas.Widget.new({}); canvas.made.setSizeHint([7, 8]);"), "");
        const std::string result = run(std::string("var w = canvas.made; ") + k.call);
        EXPECT_NE(result.find(k.error), std::string::npos) << k.call << " -> " << result;
        // The prefix proves that the script was stopped by an error and did not merely print the
        // text.
        EXPECT_EQ(result.rfind("error: ", 0), 0u) << k.call;
        ember::Hash canvasModule(emHash_get(globals, "canvas"), c);
        KSSharedPtr<LayoutItem> w = ember::fromEmber<KSSharedPtr<LayoutItem>>(c, canvasModule.get("made"));
        ASSERT_TRUE(w);
        // A rejected call must not leave half of its values behind: [1, 2, 3] starts with two
        // usable numbers, yet the hint stays 7x8.
        EXPECT_EQ(w->sizeHint(), LayoutSize(7, 8)) << k.call;
    }
}

TEST_F(EmberWidgetTest, HeightForWidthCallbacks)
{
    // Without callbacks the answer is -1. With only the minimum callback set, both queries use it:
    // 100 / 2 = 50 and 60 / 2 = 30. A height callback then takes over the first query alone, and
    // its string "25" is read as a number. A margin of 2 adds 2 + 2 to the height, giving 29.
    // Setting both callbacks to nil brings back 0 and -1.
    EXPECT_EQ(run("var w = canvas.Widget.new({}); print(w.hasHeightForWidth(), \" \", w.heightForWidth(100));"
                  "w.setMinimumHeightForWidthFunc(func(width) { return width / 2; });"
                  "print(w.hasHeightForWidth(), \" \", w.heightForWidth(100), \" \", w.minimumHeightForWidth(60));"
                  "w.setHeightForWidthFunc(func(width) { return \"25\"; });"
                  "print(w.heightForWidth(100), \" \", w.minimumHeightForWidth(60));"
                  "w.setContentsMargin(2); print(w.heightForWidth(100));"
                  "w.setHeightForWidthFunc(nil); w.setMinimumHeightForWidthFunc(nil);"
                  "print(w.hasHeightForWidth(), \" \", w.heightForWidth(100));"),
              "0 -1\n1 50 30\n25 30\n29\n0 -1\n");

    keelson::testing::LogCapture log;
    // A callback that returns nil or dies counts as having no answer, -1. Its error goes to the
    // log and does not stop the calling script, so both prints are reached.
    EXPECT_EQ(run("var w = canvas.Widget.new({}); w.setHeightForWidthFunc(func(width) { return nil; });"
                  "print(w.heightForWidth(10));"
                  "w.setHeightForWidthFunc(func(width) { die(\"broken\"); }); print(w.heightForWidth(10));"),
              "-1\n-1\n");
    const auto messages = log.take();
    bool notANumber = false, broken = false;
    for (const auto& m : messages) {
        notANumber |= m.text == "EmberWidget.heightForWidth: callback error: 'Not a number'";
        // The script error may carry more text around "broken", so only the start of the message
        // and that word are checked.
        broken |= m.text.find("EmberWidget.heightForWidth: callback error: '") == 0 && m.text.find("broken") != std::string::npos;
    }
    EXPECT_TRUE(notANumber);
    EXPECT_TRUE(broken);
}

TEST_F(EmberWidgetTest, HeightForWidthCallbacksNestAndRecoverFromFailures)
{
    // A callback asking another widget runs beside it; one that failed leaves nothing behind
    // for the next call.
    keelson::testing::LogCapture log;
    // Traced by line: outer asks inner, (10 + 1) * 2 = 22. After bad fails with -1, outer still
    // gives (20 + 1) * 2 = 42 and inner 3 + 1 = 4. A callback that sets itself to nil still
    // returns its 7, and only the next ask gives -1. The last one also needs its captured step
    // after the garbage loop: 1 + 5 = 6.
    EXPECT_EQ(run("var inner = canvas.Widget.new({}); inner.setHeightForWidthFunc(func(width) { return width + 1; });"
                  "var outer = canvas.Widget.new({});"
                  "outer.setHeightForWidthFunc(func(width) { return inner.heightForWidth(width) * 2; });"
                  "print(outer.heightForWidth(10));"
                  "var bad = canvas.Widget.new({}); bad.setHeightForWidthFunc(func(width) { die(\"broken\"); });"
                  "print(bad.heightForWidth(1), \" \", outer.heightForWidth(20), \" \", inner.heightForWidth(3));"
                  "outer.setHeightForWidthFunc(func(width) { outer.setHeightForWidthFunc(nil); return 7; });"
                  "print(outer.heightForWidth(1), \" \", outer.heightForWidth(1));"
                  // A callback that drops itself and then makes garbage enough for a
                  // collection still runs to its end.
                  "var step = 5; inner.setHeightForWidthFunc(func(width) { inner.setHeightForWidthFunc(nil);"
                  "  for (var i = 0; i < 300000; i += 1) { var g = [i]; } return width + step; });"
                  "print(inner.heightForWidth(1), \" \", inner.heightForWidth(1));"),
              "22\n-1 42 4\n7 -1\n6 -1\n");
    // The failure of bad is expected to be logged, so the messages are discarded unchecked.
    log.take();
}

TEST_F(EmberWidgetTest, LayoutsPlaceWidgetsAndTellTheirScripts)
{
    // The widget lives in a host layout; its script hears of geometry, visibility and removal.
    KSSharedPtr<HBoxLayout> box(new HBoxLayout);
    ember::Hash(globals, c).set("box", emNil());
    // The foo check shows that a member set on the widget lands in the implementation hash. The
    // log vector is shared by the callbacks and canvas.log, so a later run can read what the C++
    // calls below caused. onRemove sits in a parent hash to show that inherited members are found
    // too.
    EXPECT_EQ(run("var log = [];"
                  "var impl = { parents: [{ onRemove: func { append(log, \"removed\"); } }],"
                  "             visibilityChanged: func(v) { append(log, \"visible \" ~ v); } };"
                  "var w = canvas.Widget.new(impl);"
                  "w.setSetGeometryFunc(func(r) { append(log, r[0] ~ \",\" ~ r[1] ~ \",\" ~ r[2] ~ \",\" ~ r[3]); });"
                  "w.foo = 1; print(w.foo, \" \", impl.foo);"
                  "canvas.made = w; canvas.log = log;"),
              "1 1\n");
    ember::Hash canvasModule(emHash_get(globals, "canvas"), c);
    KSSharedPtr<LayoutItem> item = ember::fromEmber<KSSharedPtr<LayoutItem>>(c, canvasModule.get("made"));
    ASSERT_TRUE(item);
    box->addItem(item);
    box->setGeometry({0, 0, 100, 40});
    box->setGeometry({0, 0, 100, 40});  // unchanged: the script is not told again
    box->setGeometry({0, 0, 80, 40});
    item->setVisible(false);
    box->takeAt(0);
    // Four entries in call order: the repeated 100x40 placement adds none, hiding reports 0, and
    // taking the item out of the box triggers onRemove.
    EXPECT_EQ(run("foreach (var l; canvas.log) print(l);"), "0,0,100,40\n0,0,80,40\nvisible 0\nremoved\n");

    // A nil implementation takes members into a fresh hash.
    EXPECT_EQ(run("var w = canvas.Widget.new(nil); w.foo = 1; print(w.foo, \" \", typeof(w._impl));"), "1 hash\n");
}

TEST_F(EmberWidgetTest, HeightForWidthCallbacksSeeTheirOwnWidgetAcrossCollections)
{
    // The host asks two widgets again and again; between the asks collections run (a full
    // one from the host, or one that b's callback brings about with its garbage) and other
    // widgets' ghosts take the places the collector freed. Each callback must still get its
    // own widget as "me".
    keelson::testing::LogCapture log;
    // The tag makes a wrong "me" visible in the number: a answers 1000 + width, b 2000 + width,
    // and a widget from the crowd would give 3000 + width. Storing the widgets in canvas keeps
    // their ghosts reachable between runs.
    ASSERT_EQ(run("canvas.churn = 0;"
                  "var a = canvas.Widget.new({ tag: 1 });"
                  "a.setHeightForWidthFunc(func(width) { return me.tag * 1000 + width; });"
                  "var b = canvas.Widget.new({ tag: 2 }); b.setHeightForWidthFunc(func(width) {"
                  "  if (canvas.churn) for (var i = 0; i < 300000; i += 1) { var g = [i]; }"
                  "  return me.tag * 1000 + width; });"
                  "canvas.a = a; canvas.b = b; canvas.others = [];"),
              "");
    ember::Hash canvasModule(emHash_get(globals, "canvas"), c);
    const KSSharedPtr<EmberWidget> a = ember::fromEmber<KSSharedPtr<EmberWidget>>(c, canvasModule.get("a"));
    const KSSharedPtr<EmberWidget> b = ember::fromEmber<KSSharedPtr<EmberWidget>>(c, canvasModule.get("b"));
    ASSERT_TRUE(a && b);
    const std::string crowd = "for (var i = 0; i < 3000; i += 1) append(canvas.others, canvas.Widget.new({ tag: 3 }));";
    struct Step {
        const char* what;
        bool collect;  // a full collection before the asks
        bool crowd;    // then 3,000 kept ghosts of other widgets
        bool churn;    // b's callback makes garbage enough for a collection
    };
    // The steps run on the same two widgets and build on each other, so their order matters: the
    // first asks come before any forced collection, and the last step repeats them after
    // everything else.
    const Step steps[] = {
        {"first asks", false, false, false},
        {"asked again", false, false, false},
        {"after a collection", true, false, false},
        {"after a collection and a crowd of other ghosts", true, true, false},
        {"after b's callback collected", false, false, true},
        {"after b's callback collected and a crowd", false, true, true},
        {"quiet again", false, false, false},
    };
    // Grows with each step, so an answer left over from the step before would not match. The first
    // step expects 1010, 1011, 2010, 1012 and 2013.
    int width = 10;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.collect)
            emGC();
        if (s.crowd)
            ASSERT_EQ(run(crowd), "");
        EXPECT_EQ(a->heightForWidth(width), 1000 + width);
        // No minimum callback is set, so this query goes through the height callback as well.
        EXPECT_EQ(a->minimumHeightForWidth(width + 1), 1000 + width + 1);
        // Only the next ask of b makes garbage; the flag is cleared right after it, so b's later
        // query runs without a collection of its own making.
        canvasModule.set("churn", s.churn ? 1 : 0);
        EXPECT_EQ(b->heightForWidth(width), 2000 + width);
        canvasModule.set("churn", 0);
        // A second crowd, now filling places freed while b's callback ran, before both widgets are
        // asked once more.
        if (s.crowd)
            ASSERT_EQ(run(crowd), "");
        EXPECT_EQ(a->heightForWidth(width + 2), 1000 + width + 2);
        EXPECT_EQ(b->minimumHeightForWidth(width + 3), 2000 + width + 3);
        ++width;
    }
    // A failing callback is logged, so an empty log shows that every ask ran its callback without
    // an error.
    EXPECT_TRUE(log.take().empty());
}
