#pragma once
// The native binding layer's base: context handles, the call context every bound native
// method receives, the conversions between host values and script values, and the two
// bridges between host callables and script functions. Host code uses these instead of
// the interpreter's em functions.
//
// Threads: nothing here locks. A conversion works on the context it is given and runs on
// the thread that runs that context; ember::Context may be made on any thread.

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "keelson/debug/exception.hpp"
#include "keelson/ember/containers.hpp"
#include "keelson/ember/context.hpp"
#include "keelson/ember/error.hpp"
#include "keelson/ember/heap.hpp"
#include "keelson/math/geod.hpp"
#include "keelson/misc/path.hpp"

namespace ember {

/// A script value that cannot be converted to the host type asked for.
class bad_ember_cast : public ks_exception {
public:
    bad_ember_cast() : ks_exception("conversion failed", "bad_ember_cast") {}
    explicit bad_ember_cast(const std::string& message) : ks_exception(message, "bad_ember_cast") {}
};

class Hash;
class String;

/// A non-owning handle on an interpreter context.
class ContextWrapper {
public:
    explicit ContextWrapper(emContext* c) : _ctx(c) {}
    emContext* c_ctx() const { return _ctx; }

    Hash newHash() const;
    String newString(const char* text) const;
    emRef newVector(const std::vector<emRef>& values) const;
    /// Calls the function with the given "me"; a script error throws std::runtime_error
    /// carrying the error text.
    emRef callMethod(emRef me, emRef function, const std::vector<emRef>& args) const;

protected:
    emContext* _ctx;
};

/// Owns a context for its lifetime.
class Context : public ContextWrapper {
public:
    Context() : ContextWrapper(emNewContext()) {}
    ~Context() {
        if (_ctx) emFreeContext(_ctx);
        _ctx = nullptr;
    }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
};

/// Marks a value as the "me" of a call (first parameter of a callable made from a
/// script function).
struct Me {
    Me() : value(emNil()) {}
    explicit Me(emRef v) : value(v) {}
    emRef value;
};

template <typename T, typename Enable = void>
struct Converter;  // static emRef to(emContext*, const T&); static T from(emContext*, emRef)

template <typename T>
emRef toEmber(emContext* c, const T& value) {
    return Converter<std::decay_t<T>>::to(c, value);
}
inline emRef toEmber(emContext* c, const char* text);
template <typename T>
T fromEmber(emContext* c, emRef value) {
    return Converter<T>::from(c, value);
}

/// The view of one call from a script; the arguments are valid only during the call.
struct CallContext {
    CallContext(emContext* c, emRef me, size_t argc, emRef* args) : context(c), me(me), argc(argc), args(args) {}

    emContext* c_ctx() const { return context.c_ctx(); }

    template <typename T>
    T requireArg(size_t n) const {
        if (n >= argc) emRuntimeError(c_ctx(), "Missing required arg #%d", int(n));
        return ember::fromEmber<T>(c_ctx(), args[n]);
    }
    template <typename T>
    T getArg(size_t n, const T& def = T()) const {
        return n < argc ? ember::fromEmber<T>(c_ctx(), args[n]) : def;
    }
    template <typename T>
    emRef toEmber(const T& value) const {
        return ember::toEmber(c_ctx(), value);
    }
    template <typename T>
    T fromEmber(emRef value) const {
        return ember::fromEmber<T>(c_ctx(), value);
    }

    ContextWrapper context;
    emRef me;
    uint64_t argc;
    emRef* args;
};

using NativeCallable = std::function<emRef(const CallContext&)>;

// ---- The named conversions ----

emRef toEmberString(emContext* c, const std::string& s);
emRef toEmberCString(emContext* c, const char* s);
emRef toEmberPath(emContext* c, const KSPath& p);
emRef toEmberBool(bool b);
emRef toEmberGeod(emContext* c, const KSGeod& g);
/// A host callable as a script function; exceptions escaping it become script errors.
emRef toEmberCallable(emContext* c, NativeCallable f);
emRef toEmberCFunction(emContext* c, emNativeFn f);

std::string fromEmberString(emContext* c, emRef v);
/// The text fromEmberString() gives, without a copy for a string: its own bytes (valid while
/// the string lives), else `scratch` holding the text of the converted value.
inline std::string_view viewEmberString(emContext* c, emRef v, std::string& scratch) {
    if (emIsString(v)) return std::string_view(emStrDataFast(emStrObj(v)), size_t(emStrLenFast(emStrObj(v))));
    scratch = fromEmberString(c, v);
    return scratch;
}
KSPath fromEmberPath(emContext* c, emRef v);
bool fromEmberBool(emRef v);
double fromEmberDouble(emRef v);
int fromEmberInt(emRef v);
Hash fromEmberHash(emContext* c, emRef v);

// ---- Converters ----

template <>
struct Converter<emRef> {
    static emRef to(emContext*, emRef v) { return v; }
    static emRef from(emContext*, emRef v) { return v; }
};
template <>
struct Converter<Me> {
    static emRef to(emContext*, const Me& m) { return m.value; }
    static Me from(emContext*, emRef v) { return Me(v); }
};
template <>
struct Converter<std::string> {
    static emRef to(emContext* c, const std::string& s) { return toEmberString(c, s); }
    static std::string from(emContext* c, emRef v) { return fromEmberString(c, v); }
};
template <>
struct Converter<const char*> {
    static emRef to(emContext* c, const char* s) { return toEmberCString(c, s); }
};
template <size_t N>
struct Converter<char[N]> {
    static emRef to(emContext* c, const char* s) { return toEmberCString(c, s); }
};
template <>
struct Converter<KSPath> {
    static emRef to(emContext* c, const KSPath& p) { return toEmberPath(c, p); }
    static KSPath from(emContext* c, emRef v) { return fromEmberPath(c, v); }
};
template <>
struct Converter<bool> {
    static emRef to(emContext*, bool b) { return toEmberBool(b); }
    static bool from(emContext*, emRef v) { return fromEmberBool(v); }
};
template <typename T>
struct Converter<T, std::enable_if_t<std::is_arithmetic_v<T> && !std::is_same_v<T, bool>>> {
    static emRef to(emContext*, T v) { return emNum(double(v)); }
    static T from(emContext*, emRef v) {
        const double d = fromEmberDouble(v);
        if constexpr (std::is_integral_v<T>) {
            if (std::isnan(d)) throw bad_ember_cast("Not a number");
            // Unsigned and size parameters take no negative number (no wrapped index).
            if (std::is_unsigned_v<T> && d < 0) throw bad_ember_cast("Not a non-negative number");
            // Truncated toward zero through 64 bits; a number beyond the type's range gives
            // the nearest value it holds (infinities included).
            int64_t whole;
            if (d >= 9223372036854775808.0)
                whole = std::numeric_limits<int64_t>::max();
            else if (d < -9223372036854775808.0)
                whole = std::numeric_limits<int64_t>::min();
            else
                whole = static_cast<int64_t>(d);
            if constexpr (std::is_signed_v<T>) {
                if (whole > int64_t(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
                if (whole < int64_t(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
            } else if (uint64_t(whole) > uint64_t(std::numeric_limits<T>::max())) {
                return std::numeric_limits<T>::max();
            }
            return static_cast<T>(whole);
        }
        return static_cast<T>(d);
    }
};
template <>
struct Converter<KSGeod> {
    static emRef to(emContext* c, const KSGeod& g) { return toEmberGeod(c, g); }
};
template <>
struct Converter<NativeCallable> {
    static emRef to(emContext* c, const NativeCallable& f) { return toEmberCallable(c, f); }
};
template <>
struct Converter<emNativeFn> {
    static emRef to(emContext* c, emNativeFn f) { return toEmberCFunction(c, f); }
};
template <>
struct Converter<std::vector<emRef>> {
    static emRef to(emContext* c, const std::vector<emRef>& v) { return ContextWrapper(c).newVector(v); }
    static std::vector<emRef> from(emContext*, emRef v) {
        if (!emIsVector(v)) throw bad_ember_cast("Not a vector");
        std::vector<emRef> out;
        for (int i = 0; i < emVec_size(v); ++i) out.push_back(emVec_get(v, i));
        return out;
    }
};
template <>
struct Converter<std::vector<std::string>> {
    static std::vector<std::string> from(emContext* c, emRef v) {
        if (!emIsVector(v)) throw bad_ember_cast("Not a vector");
        std::vector<std::string> out;
        for (int i = 0; i < emVec_size(v); ++i) out.push_back(fromEmberString(c, emVec_get(v, i)));
        return out;
    }
};
template <typename T>
struct Converter<std::map<std::string, T>> {
    static std::map<std::string, T> from(emContext* c, emRef v) {
        if (!emIsHash(v)) throw bad_ember_cast("Not a hash");
        emRef keys = emNewVector(c);
        emHash_keys(v, keys);
        std::map<std::string, T> out;
        for (int i = 0; i < emVec_size(keys); ++i) {
            emRef value = emNil();
            emHash_tryGet(v, emVec_get(keys, i), &value);
            // Keys of one text (1 and "1") give one entry: the later one wins.
            out.insert_or_assign(fromEmberString(c, emVec_get(keys, i)), fromEmber<T>(c, value));
        }
        return out;
    }
};

inline emRef toEmber(emContext* c, const char* text) { return toEmberCString(c, text); }

// ---- Script functions as host callables ----

namespace internal {

/// A script value kept from the collector for as long as any copy of it lives.
class ValueHolder {
public:
    explicit ValueHolder(emRef v) : value(v), key(emIsNil(v) ? -1 : emGCSave(v)) {}
    ~ValueHolder() {
        if (key >= 0) emGCRelease(key);
    }
    ValueHolder(const ValueHolder&) = delete;
    ValueHolder& operator=(const ValueHolder&) = delete;
    emRef value;
    int key;
};

template <typename T>
struct IsMe : std::false_type {};
template <>
struct IsMe<Me> : std::true_type {};

}  // namespace internal

/// A script function called from the host: each call runs in a fresh context; a script
/// error throws std::runtime_error with its text.
template <typename R, typename... Args>
class EmberMethodHolder {
public:
    explicit EmberMethodHolder(emRef function) : _holder(std::make_shared<internal::ValueHolder>(function)) {}

    R operator()(Args... args) const {
        Context ctx;
        emRef me = emNil();
        std::vector<emRef> values;
        bool first = true;
        auto add = [&](auto&& a) {
            using A = std::decay_t<decltype(a)>;
            if constexpr (internal::IsMe<A>::value) {
                if (first) {
                    me = a.value;
                    first = false;
                    return;
                }
            }
            first = false;
            values.push_back(ember::toEmber(ctx.c_ctx(), a));
        };
        (add(args), ...);
        (void)add;  // unused when there are no arguments
        emRef r = ctx.callMethod(me, _holder->value, values);
        if constexpr (!std::is_void_v<R>) return ember::fromEmber<R>(ctx.c_ctx(), r);
    }

private:
    std::shared_ptr<internal::ValueHolder> _holder;
};

template <typename R, typename... Args>
struct Converter<std::function<R(Args...)>> {
    static std::function<R(Args...)> from(emContext*, emRef v) {
        if (emIsNil(v)) return {};
        if (!emIsCode(v) && !emIsFunc(v) && !emIsCCode(v)) throw bad_ember_cast("not a function");
        return EmberMethodHolder<R, Args...>(v);
    }
};

}  // namespace ember
