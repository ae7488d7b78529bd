// The native binding layer: conversions, host callables and script functions, the hash
// wrapper, ghosts of bound classes with their members, bases, weak references and
// deferred releases, and ember::Object / ember::String.

#include <cmath>
#include <limits>

#include "ember_test_util.hpp"
#include "keelson/ember/bind_object.hpp"

using namespace ember;

namespace {

class Thing : public KSVirtualWeakReferenced {
public:
    explicit Thing(int v) : value(v) { ++alive; }
    ~Thing() override { --alive; }
    int getValue() const { return value; }
    void setValue(int v) { value = v; }
    void setSecret(int v) { secret = v; }
    double twice(const CallContext& cc) { return value * 2 + cc.getArg<double>(0, 0); }
    int value;
    int secret = 0;
    static int alive;
};
int Thing::alive = 0;

class Special : public Thing {
public:
    Special() : Thing(100) {}
    std::string kind() const { return "special"; }
};

class BindTest : public EmberTest {
protected:
    // The ghosts of a test are collected and their host objects released with it.
    void TearDown() override {
        EmberTest::TearDown();
        emGC();
        runDeferredGhostDeletes();
    }

    static void SetUpTestSuite() {
        Ghost<Thing>::init("Thing")
            .member("value", &Thing::getValue, &Thing::setValue)
            .member("readonly", &Thing::getValue)
            .member("secret", nullptr, &Thing::setSecret)
            .member("nothing", Ghost<Thing>::Getter(), Ghost<Thing>::Setter())
            .method("twice", &Thing::twice);
        Ghost<Special>::init("Special").member("kind", &Special::kind).addBase<Thing>();
        Object::initGhostClass();
    }

    // Runs the script with `obj` bound; the error text or the printed output. The test
    // holds `obj` in a C++ variable only, so it is kept from the collector meanwhile.
    std::string script(const std::string& src, emRef obj) {
        const int key = emGCSave(obj);
        std::string r = runWith(src, obj);
        emGCRelease(key);
        return r;
    }
    std::string runWith(const std::string& src, emRef obj) {
        emRef globals = emInitCoreLib(c);
        emHash_putSymbol(c, globals, "obj", obj);
        std::string out;
        emSetUserData(c, &out);
        emHash_putSymbol(c, globals, "print", emNewFunc(c, emNewCCode(c, [](emContext* cc, emRef, int n, emRef* a) {
                             auto* s = static_cast<std::string*>(emGetUserData(cc));
                             for (int i = 0; i < n; ++i) *s += fromEmberString(cc, a[i]);
                             return emNil();
                         })));
        int line = 0;
        emRef code = emParseCode(c, str("bind.em"), 1, src.data(), int(src.size()), &line);
        EXPECT_TRUE(emIsCode(code)) << c->error;
        emCall(c, code, 0, nullptr, emNil(), globals);
        if (const char* err = emGetError(c)) return std::string("error: ") + err;
        return out;
    }
};

}  // namespace

TEST_F(BindTest, ConversionsFollowTheScriptRules) {
    EXPECT_EQ(fromEmber<std::string>(c, emNil()), "");
    EXPECT_EQ(fromEmber<std::string>(c, emNewHash(c)), "");
    EXPECT_EQ(fromEmber<std::string>(c, emNum(1.5)), "1.5");
    EXPECT_TRUE(fromEmber<bool>(c, str("0")));
    EXPECT_FALSE(fromEmber<bool>(c, emNum(0)));
    EXPECT_TRUE(fromEmber<bool>(c, emNum(NAN)));
    EXPECT_FALSE(fromEmber<bool>(c, emNil()));
    EXPECT_EQ(fromEmber<int>(c, str("12")), 12);
    EXPECT_EQ(fromEmber<int>(c, emNum(2.9)), 2);
    EXPECT_EQ(fromEmber<int>(c, emNum(-2.9)), -2);
    for (emRef bad : {str("12abc"), emNil()}) {
        try {
            fromEmber<int>(c, bad);
            ADD_FAILURE() << "no exception";
        } catch (const bad_ember_cast& e) {
            EXPECT_STREQ(e.getMessage(), "Not a number");
            EXPECT_STREQ(e.getOrigin(), "bad_ember_cast");
        }
    }
    // Out of range: clamped, never an undefined conversion.
    EXPECT_EQ(fromEmber<int>(c, emNum(1e20)), std::numeric_limits<int>::max());
    EXPECT_EQ(fromEmber<int64_t>(c, emNum(-1e300)), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(fromEmber<uint8_t>(c, emNum(300)), 255);
    EXPECT_THROW(fromEmber<Hash>(c, emNum(1)), bad_ember_cast);
    EXPECT_THROW(fromEmber<String>(c, emNum(1)), bad_ember_cast);
    EXPECT_THROW(fromEmber<std::vector<emRef>>(c, emNewHash(c)), bad_ember_cast);
    EXPECT_EQ(fromEmber<KSPath>(c, str("a/b")).utf8Str(), "a/b");
    emRef v = toEmber(c, std::vector<emRef>{emNum(1), str("x")});
    EXPECT_EQ(emVec_size(v), 2);
    EXPECT_EQ(fromEmber<std::vector<std::string>>(c, v), (std::vector<std::string>{"1", "x"}));
    Hash geo = fromEmber<Hash>(c, toEmber(c, KSGeod::fromRadM(0.1, 0.2, 100)));
    EXPECT_EQ(geo.get<double>("lon"), 5.729577951308233);
    EXPECT_EQ(geo.get<double>("lat"), 11.459155902616466);
    EXPECT_EQ(geo.get<double>("elevation"), 100);
    auto m = fromEmber<std::map<std::string, int>>(c, geo.ref());
    EXPECT_EQ(m.size(), 3u);
}

// Texts handed to scripts and read back keep every byte, their length and the terminator,
// on either side of the inline size, with zero bytes inside, and from a short text that
// keeps a large buffer; the string made is the script's equal of the same bytes.
TEST_F(BindTest, TextsKeepTheirBytesBothWaysAtEveryLength) {
    static constexpr char kZeros[] = "copied\0text\0with zeros, longer than inline";
    const std::string zeros(kZeros, sizeof kZeros - 1);
    std::string reused(100, 'x');
    reused.assign("kept");
    const std::string texts[] = {"", "a", std::string("a\0b", 3), std::string(14, 'q') + '\0',
                                 std::string(15, 'f'), std::string(16, 's'), std::string(17, 'v'),
                                 zeros, reused};
    for (const std::string& t : texts) {
        SCOPED_TRACE(testing::PrintToString(t));
        const emRef made = toEmber(c, t);
        ASSERT_TRUE(emIsString(made));
        ASSERT_EQ(emStr_len(made), int(t.size()));
        EXPECT_EQ(std::string(emStr_data(made), t.size()), t);
        EXPECT_EQ(emStr_data(made)[t.size()], '\0');
        EXPECT_EQ(fromEmber<std::string>(c, made), t);
        const emRef same = emStr_fromData(emNewString(c), t.data(), int(t.size()));
        EXPECT_TRUE(emEqual(made, same));
        const emRef h = emNewHash(c);
        emHash_set(h, made, emNum(1));
        emRef found = emNil();
        EXPECT_TRUE(emHash_tryGet(h, same, &found));
        EXPECT_EQ(found.u.num, 1);
    }
}

TEST_F(BindTest, HostCallablesAndScriptFunctions) {
    emRef f = toEmberCallable(c, [](const CallContext& cc) {
        if (cc.getArg<std::string>(0) == "throw") throw std::runtime_error("boom");
        return cc.toEmber(cc.requireArg<double>(0) + cc.getArg<double>(1, 10));
    });
    EXPECT_EQ(script("print(obj(1));", f), "11");
    EXPECT_EQ(script("obj();", f), "error: Missing required arg #0");
    EXPECT_EQ(script("obj(\"x\");", f), "error: Fatal error in Ember call: Not a number");
    EXPECT_EQ(script("obj(\"throw\");", f), "error: Fatal error in Ember call: boom");
    EXPECT_EQ(script("print(obj(1, 2));", f), "3");  // the holder stays usable

    const std::string src = "func(a, b) { if (a < 0) die(\"negative\"); a * b }";
    int line = 0;
    emRef code = emParseCode(c, str("fn.em"), 1, src.data(), int(src.size()), &line);
    emRef fn = emCall(c, code, 0, nullptr, emNil(), emInitCoreLib(c));
    ASSERT_TRUE(emIsFunc(fn)) << emGetError(c);
    auto hostFn = fromEmber<std::function<double(double, double)>>(c, fn);
    c->nTemps = 0;
    emGC();  // the function is held by the host callable
    EXPECT_EQ(hostFn(6, 7), 42);
    try {
        hostFn(-1, 1);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "negative");
    }
    EXPECT_EQ(hostFn(2, 3), 6);
    EXPECT_FALSE(fromEmber<std::function<void()>>(c, emNil()));
    EXPECT_THROW(fromEmber<std::function<void()>>(c, emNum(3)), bad_ember_cast);
}

// A host callable that calls a script function back runs it in a fresh context each time;
// recursion through it ends with a script error carrying "call stack overflow".
TEST_F(BindTest, RecursionThroughAHostCallableEndsWithAScriptError) {
    emRef apply = toEmberCallable(c, [](const CallContext& cc) {
        auto fn = cc.getArg<std::function<void()>>(0);
        if (fn) fn();
        return emNil();
    });
    // Each level wraps the error of the level inside, so only the outer wrapping shows.
    const std::string out = script("var r = func { obj(r); }; r();", apply);
    EXPECT_EQ(out.rfind("error: Fatal error in Ember call: Fatal error in Ember call: ", 0), 0u) << out;
    EXPECT_EQ(script("var e = []; var r = func { obj(r); }; call(r, [], nil, nil, e); print(size(e) > 0);", apply), "1");
    EXPECT_EQ(script("var n = 0; var r = func { n += 1; if (n < 50) obj(r); }; r(); print(n);", apply), "50");
}

TEST_F(BindTest, HashWrapper) {
    Hash h(c);
    EXPECT_EQ(h.size(), 0);
    EXPECT_TRUE(emIsVector(h.keys()));
    h.set("a", 1);
    EXPECT_EQ(h.size(), 1);
    h.set("b", "text");
    EXPECT_EQ(h.keysAsStrings(), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(emIsNil(h.get("absent")));
    EXPECT_THROW(h.get<double>("absent"), bad_ember_cast);
    EXPECT_EQ(h.get<std::string>("b"), "text");
    Hash inner = h.createHash("inner");
    inner.set("x", 5);
    EXPECT_EQ(Hash(h.get("inner"), c).get<int>("x"), 5);
    emHash_set(h.ref(), emNum(7), emNum(8));
    Hash fresh(h.ref(), c);
    int seen = 0;
    for (auto entry : fresh)
        if (entry.getKey() == "7") seen = entry.getValue<int>();
    EXPECT_EQ(seen, 8);
    Hash notHash(emNum(1), c);
    EXPECT_TRUE(emIsNil(notHash.keys()));
    EXPECT_EQ(notHash.size(), 0);
}

// A module the host fills through Hash keeps plain strings as its keys; scripts reading it
// by member and by name (as a call's locals) take the same entries, in loops whose sites
// cache them, and see the host's later writes and removals, made again with strings of its
// own; the host finds every key by its own strings.
TEST_F(BindTest, HostFilledHashesAnswerCachedReadsAsTheHostChangesThem) {
    Hash module(c);
    module.set("value", 1);
    module.createHash("inner").set("n", 2);
    static emRef s_module;
    s_module = module.ref();
    Hash host(c);
    host.set("change", NativeCallable([](const CallContext& cc) {
        Hash(s_module, cc.c_ctx()).set("value", 10);
        return emNil();
    }));
    host.set("drop", NativeCallable([](const CallContext& cc) {
        emHash_delete(s_module, toEmberString(cc.c_ctx(), std::string("value")));
        return emNil();
    }));
    host.set("mod", module);
    const std::string reads = script(R"(
        var mod = obj.mod;
        var f = func { mod.value + mod.inner.n };
        var g = func { value + inner.n };
        var s = "";
        for (var i = 0; i < 4; i += 1) {
            s ~= mod.value ~ "," ~ f() ~ "," ~ call(g, [], nil, mod) ~ ";";
            if (i == 1) obj.change();
        }
        print(s, size(keys(mod)));
        obj.drop();
        var err = [];
        call(func { mod.value }, [], nil, nil, err);
        var err2 = [];
        call(g, [], nil, mod, err2);
        print(" ", err[0], " ", err2[0], " ", contains(mod, "value"), " ", mod.inner.n);
    )", host.ref());
    EXPECT_EQ(reads, "1,3,3;1,3,3;10,12,12;10,12,12;3 No such member: value undefined symbol: value 0 2");
    EXPECT_TRUE(emIsNil(Hash(module.ref(), c).get("value")));
    EXPECT_EQ(Hash(module.get("inner"), c).get<int>("n"), 2);
    EXPECT_EQ(Hash(module.ref(), c).keysAsStrings(), (std::vector<std::string>{"inner", "arg"}));  // call() put "arg"
}

TEST_F(BindTest, GhostMembersAndMethods) {
    KSSharedPtr<Thing> t(new Thing(21));
    emRef g = toEmber(c, t);
    EXPECT_EQ(script("print(obj.value, \" \", obj.readonly, \" \", obj.twice(), \" \", obj.twice(1));", g), "21 21 42 43");
    EXPECT_EQ(script("obj.value = 5; print(obj.value);", g), "5");
    EXPECT_EQ(t->value, 5);
    EXPECT_EQ(script("obj.secret = 9;", g), "");
    EXPECT_EQ(t->secret, 9);
    const struct {
        const char* src;
        const char* error;
    } errors[] = {
        {"obj.secret;", "error: Read-protected member"},
        {"obj.readonly = 1;", "error: ghost: Write protected member: readonly"},
        {"obj.twice = 1;", "error: ghost: Write protected member: twice"},
        {"obj.absent = 1;", "error: ghost: No such member: absent"},
        {"obj.nothing;", "error: No such member: nothing"},
        {"obj.value = \"x\";", "error: Fatal error in member access: Not a number"},
        {"var f = obj.twice; call(f, [], {});", "error: method called on object of wrong type: is 'unknown' expected 'Thing'"},
        {"var f = obj.twice; f();", "error: method called on object of wrong type: is 'nil' expected 'Thing'"},
    };
    for (const auto& e : errors) EXPECT_EQ(script(e.src, g), e.error) << e.src;
    // Two ghosts of the class give the same function for a method.
    emRef other = toEmber(c, KSSharedPtr<Thing>(new Thing(1)));
    emRef both = emNewVector(c);
    emVec_append(both, g);
    emVec_append(both, other);
    EXPECT_EQ(script("print(id(obj[0].twice) == id(obj[1].twice));", both), "1");
    // A hash whose parents hold a ghost converts to the ghost's object.
    emRef h = emNewHash(c);
    emHash_putSymbol(c, h, "parents", both);
    EXPECT_EQ(fromEmber<KSSharedPtr<Thing>>(c, h).get(), t.get());
    EXPECT_FALSE(fromEmber<KSSharedPtr<Thing>>(c, emNum(1)));
}

// A ghost type of the interpreter's own kind, without the class layer: its hook answers by
// the mode its host pointer names, "parents" among the members.
namespace {

enum class HookMode { Parents, NoParents, RefusedParents, ParentsNotAVector };
emRef g_hookParents = emNil();

const char* answerByMode(emContext*, void* p, emRef key, emRef* out) {
    const HookMode mode = *static_cast<HookMode*>(p);
    const std::string name = emIsString(key) ? std::string(emStr_data(key), size_t(emStr_len(key))) : "";
    if (name == "x") {
        *out = emNum(1);
        return "";
    }
    if (name == "broken") return "broken member";
    if (name != "parents") return nullptr;
    switch (mode) {
    case HookMode::Parents: *out = g_hookParents; return "";
    case HookMode::NoParents: return nullptr;
    case HookMode::RefusedParents: return "parents refused";
    case HookMode::ParentsNotAVector: *out = emNum(3); return "";
    }
    return nullptr;
}

}  // namespace

TEST_F(BindTest, GhostHooksAnswerMemberReadsAtEverySite) {
    static emGhostType hooked{nullptr, "hooked", answerByMode, nullptr};
    static emGhostType bare{nullptr, "bare", nullptr, nullptr};
    static HookMode modes[] = {HookMode::Parents, HookMode::NoParents, HookMode::RefusedParents,
                               HookMode::ParentsNotAVector};
    emRef parent = emNewHash(c);
    emHash_putSymbol(c, parent, "y", emNum(2));
    emHash_putSymbol(c, parent, "x", emNum(9));
    g_hookParents = emNewVector(c);
    emVec_append(g_hookParents, parent);
    const int parentsKey = emGCSave(g_hookParents);
    const struct {
        HookMode* mode;  // null: a ghost whose type has no member hook
        const char* src;
        const char* result;
    } cases[] = {
        {&modes[0], "print(obj.x);", "1"},
        {&modes[0], "print(obj.y);", "2"},
        {&modes[0], "obj.broken;", "error: broken member"},
        {&modes[0], "obj.z;", "error: No such member: z"},
        {&modes[0], "var o = obj; print(o.x, o.y);", "12"},
        // One site meets the ghost, a hash and the ghost again, also past the fills a
        // site's cache allows.
        {&modes[0], "var f = func(o) o.x; print(f(obj), f({x: 5}), f(obj));", "151"},
        {&modes[0], "var f = func(o) o.y; var s = \"\"; for (var i = 0; i < 40; i += 1) s ~= f(i & 1 ? obj : {y: 7}); print(s);",
         "7272727272727272727272727272727272727272"},
        {&modes[0], "var f = func(o) o.q; print(f({q: 4})); f(obj);", "error: No such member: q"},
        {&modes[1], "print(obj.x);", "1"},
        {&modes[1], "obj.y;", "error: No such member: y"},
        {&modes[2], "print(obj.x);", "1"},
        {&modes[2], "obj.y;", "error: parents refused"},
        {&modes[3], "obj.y;", "error: object \"parents\" field not vector"},
        {nullptr, "obj.x;", "error: No such member: x"},
    };
    for (const auto& k : cases) {
        const emRef g = k.mode ? emNewGhost(c, &hooked, k.mode) : emNewGhost(c, &bare, &modes[0]);
        EXPECT_EQ(script(k.src, g), k.result) << k.src;
    }
    emGCRelease(parentsKey);
    g_hookParents = emNil();
}

TEST_F(BindTest, DerivedClassesAndWeakGhosts) {
    KSSharedPtr<Thing> base(new Special);
    emRef g = toEmber(c, base);  // the most derived registered class
    EXPECT_STREQ(emGhost_type(g)->name, "Special");
    EXPECT_EQ(script("print(obj.kind, \" \", obj.value, \" \", obj.twice());", g), "special 100 200");
    EXPECT_EQ(fromEmber<KSSharedPtr<Thing>>(c, g).get(), base.get());
    EXPECT_TRUE(fromEmber<KSSharedPtr<Special>>(c, g));

    KSSharedPtr<Thing> t(new Thing(3));
    emRef weak = Ghost<Thing>::create(c, t, false);
    EXPECT_STREQ(emGhost_type(weak)->name, "Thing (weak ref)");
    EXPECT_EQ(script("print(obj.value);", weak), "3");
    const int alive = Thing::alive;
    t.reset();
    EXPECT_EQ(Thing::alive, alive - 1);  // a weak ghost keeps nothing alive
    EXPECT_EQ(script("obj.value;", weak), "error: Ghost::getMember: ghost has expired 'Thing'");
    EXPECT_EQ(script("obj.value = 1;", weak), "error: Ghost::setMember: ghost has expired 'Thing'");
}

TEST_F(BindTest, StrictConversionsSayWhyAValueIsNoObjectOfTheClass) {
    KSSharedPtr<Thing> t(new Thing(4));
    const emRef g = toEmber(c, t);
    emRef parents = emNewVector(c);
    emVec_append(parents, g);
    emRef derived = emNewHash(c);
    emHash_putSymbol(c, derived, "parents", parents);
    EXPECT_EQ(Ghost<Thing>::fromEmberStrict(c, derived).get(), t.get());
    EXPECT_EQ(Ghost<Thing>::fromEmberStrict(c, g).get(), t.get());
    EXPECT_FALSE(Ghost<Thing>::fromEmberStrict(c, emNil()));

    emRef numbers = emNewVector(c);
    emVec_append(numbers, emNum(1));
    emRef noGhost = emNewHash(c);
    emHash_putSymbol(c, noGhost, "parents", numbers);
    // A hash that is its own parent: the search ends at its depth limit.
    emRef self = emNewHash(c);
    emRef selfParents = emNewVector(c);
    emVec_append(selfParents, self);
    emHash_putSymbol(c, self, "parents", selfParents);
    const KSSharedPtr<Thing> other(new Thing(5));
    const emRef special = toEmber(c, KSSharedPtr<Special>(new Special));
    const struct {
        emRef value;
        const char* error;
    } cases[] = {
        {emNewHash(c), "Can not convert to 'Special': missing parents vector"},
        {noGhost, "Can not convert to 'Special': not a derived hash"},
        {self, "Can not convert to 'Special': not a derived hash"},
        {str("str"), "Can not convert to 'Special': not an object"},
        {emNum(2), "Can not convert to 'Special': not an object"},
        {g, "Can not convert to 'Special': not a derived class (or expired weak ref): 'Thing'"},
    };
    for (const auto& e : cases) {
        try {
            Ghost<Special>::fromEmberStrict(c, e.value);
            ADD_FAILURE() << "no error for " << e.error;
        } catch (const bad_ember_cast& x) {
            EXPECT_EQ(std::string(x.getMessage()), e.error);
        }
    }
    EXPECT_TRUE(Ghost<Special>::fromEmberStrict(c, special));
    EXPECT_FALSE(Ghost<Thing>::fromEmber(c, self));  // the lenient form gives null
}

// A class without weak references: every ghost of it is strong.
class Plain : public KSReferenced {
public:
    int value = 8;
};

TEST_F(BindTest, ClassesWithoutWeakReferencesGetStrongGhosts) {
    Ghost<Plain>::init("Plain").member("value", Ghost<Plain>::Getter([](Plain& p, emContext*) { return emNum(p.value); }));
    KSSharedPtr<Plain> p(new Plain);
    const emRef g = Ghost<Plain>::create(c, p, false);
    EXPECT_STREQ(emGhost_type(g)->name, "Plain");
    p.reset();
    EXPECT_EQ(script("print(obj.value);", g), "8");  // the ghost keeps its object
}

// Methods and members made from host member functions of several arities and number types.
class Demo : public KSVirtualWeakReferenced {
public:
    int sum4(int a, int b, int c, int d) {
        ++calls;
        return a * 1000 + b * 100 + c * 10 + d;
    }
    std::string named(const std::string& s, bool loud) const { return loud ? s + "!" : s; }
    int same(int a) const { return a; }
    void setIndex(size_t i) { index = i; }
    double withCall(const CallContext& cc, int n) { return double(cc.argc) * 10 + n; }
    uint32_t big() const { return 4000000000u; }
    size_t huge() const { return size_t(1) << 63; }
    int calls = 0;
    size_t index = 0;
};

TEST_F(BindTest, MethodAdaptersConvertArgumentsLastToFirst) {
    Ghost<Demo>::init("Demo")
        .member("big", &Demo::big)
        .member("huge", &Demo::huge)
        .method("sum4", &Demo::sum4)
        .method("named", &Demo::named)
        .method("same", &Demo::same)
        .method("setIndex", &Demo::setIndex)
        .method("withCall", &Demo::withCall);
    KSSharedPtr<Demo> d(new Demo);
    const emRef g = toEmber(c, d);
    const struct {
        const char* src;
        const char* out;
    } cases[] = {
        {"print(obj.sum4(1, 2, 3, 4));", "1234"},
        {"print(obj.sum4(1, 2, 3, 4, 5, 6));", "1234"},  // surplus arguments are ignored
        {"print(obj.named(\"a\", 1), obj.named(\"b\", 0));", "a!b"},
        // The call context takes no argument position of its own: n is argument 1.
        {"print(obj.withCall(7, 3));", "23"},
        // Exact values; print gives the interpreter's 16-digit form of the second.
        {"print(obj.big, \" \", sprintf(\"%.0f\", obj.huge), \" \", obj.huge);",
         "4000000000 9223372036854775808 9.223372036854776e+18"},
        {"print(obj.sum4 == obj.sum4);", "1"},
        {"obj.sum4(1, 2);", "error: Missing required arg #3"},
        // The last parameter converts first: the missing one is named before the bad one.
        {"obj.sum4(\"x\", 2);", "error: Missing required arg #3"},
        {"obj.sum4(1, 2, 3, \"x\");", "error: Fatal error in method call: Not a number"},
        {"obj.setIndex(-1);", "error: Fatal error in method call: Not a non-negative number"},
        {"obj.setIndex(0 * 1e400);", "error: Fatal error in method call: Not a number"},
        // Beyond the parameter's range: the nearest value it holds.
        {"print(obj.same(1e30), \" \", obj.same(-1e30), \" \", obj.same(-2.9), \" \", obj.same(1e400));",
         "2147483647 -2147483648 -2 2147483647"},
        {"obj.sum4 = 1;", "error: ghost: Write protected member: sum4"},
        {"obj.big = 1;", "error: ghost: Write protected member: big"},
        {"obj.zz = 1;", "error: ghost: No such member: zz"},
    };
    for (const auto& e : cases) EXPECT_EQ(script(e.src, g), e.out) << e.src;
    EXPECT_EQ(d->calls, 2);  // only the two complete calls reached the object
    EXPECT_EQ(script("obj.setIndex(3.0);", g), "");
    EXPECT_EQ(d->index, 3u);
    EXPECT_EQ(script("obj.setIndex(1e30);", g), "");
    EXPECT_EQ(d->index, size_t(std::numeric_limits<int64_t>::max()));

    // A new registration leaves the method functions handed out before without a holder.
    EXPECT_EQ(script("var f = obj.sum4; print(f == obj.sum4);", g), "1");
    emRef kept = emNewVector(c);
    emVec_append(kept, g);
    emVec_append(kept, emNil());
    EXPECT_EQ(script("obj[1] = obj[0].sum4;", kept), "");
    Ghost<Demo>::init("Demo").method("sum4", &Demo::sum4);
    EXPECT_EQ(script("call(obj[1], [1, 2, 3, 4], obj[0]);", kept), "error: Fatal error in method call: holder has expired");
    EXPECT_EQ(script("print(obj[0].sum4(0, 0, 0, 1));", kept), "1");
}

TEST_F(BindTest, CollectedGhostsReleaseTheirObjectsOnlyAtTheDeferredDeletes) {
    runDeferredGhostDeletes();
    const int alive = Thing::alive;
    {
        KSSharedPtr<Thing> t(new Thing(1));
        toEmber(c, t);
        toEmber(c, t);
    }
    EXPECT_EQ(Thing::alive, alive + 1);  // the ghosts hold it
    c->nTemps = 0;
    emGC();
    EXPECT_EQ(Thing::alive, alive + 1);  // nothing is released inside the collection
    runDeferredGhostDeletes();
    EXPECT_EQ(Thing::alive, alive);
}

// A class whose method can drop the last host reference to its own object, with two
// classes derived from it; registered again by each test that uses it.
class Mortal : public KSVirtualWeakReferenced {
public:
    explicit Mortal(int v) : value(v) { ++alive; }
    ~Mortal() override { --alive; }
    int value;
    static int alive;
    static KSSharedPtr<Mortal> keeper;  // the only host reference, when a test wants one
};
int Mortal::alive = 0;
KSSharedPtr<Mortal> Mortal::keeper;
class MortalChild : public Mortal {
public:
    MortalChild() : Mortal(20) {}
};
class MortalOther : public Mortal {
public:
    MortalOther() : Mortal(30) {}
};

void registerMortals() {
    Ghost<Mortal>::init("Mortal")
        .method("read", [](Mortal& m, const CallContext&) { return emNum(m.value); })
        .method("dropAndRead", [](Mortal& m, const CallContext&) {
            Mortal::keeper.reset();  // the object lives on for the call
            return emNum(m.value);
        });
    Ghost<MortalChild>::init("MortalChild").addBase<Mortal>();
    Ghost<MortalOther>::init("MortalOther").addBase<Mortal>();
}

// A method of a base class finds the object of every kind of ghost leading to it, in any
// order (a class found once for a ghost type is kept for that type), and refuses others.
TEST_F(BindTest, BaseMethodsFindTheObjectOfEveryGhostLeadingToIt) {
    registerMortals();
    const KSSharedPtr<Mortal> base(new Mortal(10)), child(new MortalChild), other(new MortalOther);
    emRef parents = emNewVector(c);
    emVec_append(parents, toEmber(c, other));
    emRef derivedHash = emNewHash(c);
    emHash_putSymbol(c, derivedHash, "parents", parents);
    emRef values = emNewVector(c);
    for (emRef v : {toEmber(c, base), toEmber(c, child), toEmber(c, other), Ghost<Mortal>::create(c, child, false),
                    derivedHash, toEmber(c, KSSharedPtr<Thing>(new Thing(1))), emNum(1)})
        emVec_append(values, v);
    EXPECT_STREQ(emGhost_type(emVec_get(values, 1))->name, "MortalChild");
    EXPECT_STREQ(emGhost_type(emVec_get(values, 3))->name, "MortalChild (weak ref)");
    // Twice over, in changing order: the second round takes the kept answers.
    EXPECT_EQ(script("var read = obj[0].read; var out = [];"
                     "foreach (var i; [0, 1, 2, 3, 4, 1, 0, 2, 4, 3]) append(out, call(read, [], obj[i]));"
                     "foreach (var n; out) print(n, \" \");"
                     "foreach (var i; [5, 6]) { var e = []; call(read, [], obj[i], nil, e); print(\"| \", e[0]); }",
                     values),
              "10 20 30 20 30 20 10 30 30 20 "
              "| method called on object of wrong type: is 'Thing' expected 'Mortal'"
              "| method called on object of wrong type: is 'nil' expected 'Mortal'");
}

// A method that drops the last host reference to its own object still reads it: the call
// holds it. Afterwards the weak ghost leads nowhere and the call says so.
TEST_F(BindTest, AMethodCallHoldsTheObjectOfAWeakGhostForTheCall) {
    registerMortals();
    const int alive = Mortal::alive;
    Mortal::keeper = new MortalChild;
    const emRef weak = Ghost<Mortal>::create(c, Mortal::keeper, false);
    EXPECT_EQ(script("print(obj.dropAndRead());", weak), "20");
    EXPECT_FALSE(Mortal::keeper);
    EXPECT_EQ(Mortal::alive, alive);  // gone with the call's own reference
    EXPECT_EQ(script("var f = obj.dropAndRead;", weak), "error: Ghost::getMember: ghost has expired 'MortalChild'");
    emRef strong = toEmber(c, KSSharedPtr<Mortal>(new Mortal(4)));
    emRef both = emNewVector(c);
    emVec_append(both, strong);
    emVec_append(both, weak);
    EXPECT_EQ(script("call(obj[0].read, [], obj[1]);", both),
              "error: method called on object of wrong type: is 'MortalChild (weak ref)' expected 'Mortal'");
}

// A registration replaced while one of its methods runs: the running call ends normally
// with the state its method holds, the functions handed out before fail from then on, and
// that state goes only once the collector has taken the last of those functions, at the
// deferred releases.
TEST_F(BindTest, ARegistrationReplacedDuringACallEndsTheCallCleanly) {
    registerMortals();
    const int things = Thing::alive;
    KSSharedPtr<Thing> state(new Thing(5));
    Ghost<Mortal>::init("Mortal").method("renew", [state](Mortal& m, const CallContext&) {
        Ghost<Mortal>::init("Mortal").method("read", [](Mortal& n, const CallContext&) { return emNum(n.value); });
        return emNum(m.value + state->value);  // the method's own state, after its class went
    });
    state.reset();
    emRef kept = emNewVector(c);
    emVec_append(kept, toEmber(c, KSSharedPtr<Mortal>(new Mortal(1))));
    EXPECT_EQ(script("append(obj, obj[0].renew);", kept), "");
    EXPECT_EQ(script("print(call(obj[1], [], obj[0]));", kept), "6");
    EXPECT_EQ(script("call(obj[1], [], obj[0]);", kept), "error: Fatal error in method call: holder has expired");
    EXPECT_EQ(script("print(obj[0].read());", kept), "1");
    EXPECT_EQ(Thing::alive, things + 1);  // the old function still holds the method
    emVec_setsize(c, kept, 1);
    c->nTemps = 0;
    emGC();
    EXPECT_EQ(Thing::alive, things + 1);  // nothing is released inside the collection
    runDeferredGhostDeletes();
    EXPECT_EQ(Thing::alive, things);
}

TEST_F(BindTest, ObjectsTakeScriptMembers) {
    KSSharedPtr<Object> o(new Object);
    emRef g = toEmber(c, o);
    emGCSave(g);
    EXPECT_EQ(script("obj.x;", g), "error: No such member: x");
    EXPECT_EQ(script("obj.x = 1; print(obj.x, \" \", ishash(obj._impl), \" \", obj._impl.x);", g), "1 1 1");
    EXPECT_TRUE(o->valid());
    EXPECT_EQ(script(R"(
        var Class = {hello: func(n) { me.greeted = n; return "hi " ~ n; }};
        obj.parents = [Class];
        print(obj.hello(3), " ", obj.greeted);)", g),
              "hi 3 3");
    o->callMethod("hello", 7);
    EXPECT_EQ(script("print(obj.greeted);", g), "7");
    o->callMethod("absent", 1);  // nothing happens
    EXPECT_EQ(script("obj._impl = nil; print(obj._impl == nil);", g), "1");
    o->callMethod("hello", 1);  // without an implementation: nothing
    const int saved = emSavedCount();
    EXPECT_EQ(script("obj._impl = {y: 2}; print(obj.y);", g), "2");
    EXPECT_EQ(emSavedCount(), saved + 1);  // exactly the new hash is protected
}

TEST_F(BindTest, StringView) {
    String abc(c, "abc");
    EXPECT_EQ(abc.compare(0, String::npos, String(c, "ab")), 0);
    EXPECT_GT(String(c, "abd").compare(0, String::npos, abc), 0);
    EXPECT_EQ(abc.compare(3, String::npos, String(c, "x")), 0);
    EXPECT_THROW(abc.compare(4, 1, abc), std::out_of_range);
    EXPECT_TRUE(abc.ends_with(String(c, "")));
    EXPECT_TRUE(String(c, "").starts_with(String(c, "")));
    EXPECT_FALSE(String(c, "ab").starts_with(abc));
    EXPECT_TRUE(abc.ends_with(String(c, "bc")));
    EXPECT_EQ(String(c, "abcabc").find('c', 3), 5u);
    EXPECT_EQ(String(c, "abcabc").find('c', 6), String::npos);
    EXPECT_EQ(String(c, "aabx").find_first_not_of(String(c, "ab")), 3u);
    EXPECT_EQ(abc.find_first_of(String(c, "")), String::npos);
    EXPECT_EQ(abc.find_first_of(String(c, "cb")), 1u);
    EXPECT_EQ(ContextWrapper(c).newString("hi").size(), 2u);
}
