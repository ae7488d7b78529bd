/*
 * Carries values and calls between host code and the Ember interpreter. The toEmber functions
 * build script values and the fromEmber ones read them back, throwing bad_ember_cast where a value
 * does not fit. Errors are translated in both directions: callAdapter turns host exceptions into
 * script errors, while callMethod turns a script error into std::runtime_error.
 */
#include "keelson/ember/bind_context.hpp"

#include <cstring>

#include "keelson/ember/bind_hash.hpp"
#include "keelson/ember/bind_object.hpp"

namespace ember {

namespace {

emRef callAdapter(emContext* c, emRef me, int argc, emRef* args, void* data) {
    auto* f = static_cast<NativeCallable*>(data);
    std::string failure;
    try {
        if (!*f) throw std::bad_function_call();
        return (*f)(CallContext(c, me, size_t(argc), args));
    } catch (const emScriptError&) {
        throw;  // a script error raised inside (a missing argument, say) passes unchanged
    } catch (const std::exception& e) {
        // The text is copied because the exception may be gone once this handler ends, and the
        // script error is raised only after it.
        failure = e.what();
    } catch (...) {
        emRuntimeError(c, "Unknown exception in Ember call.");
    }
    emRuntimeError(c, "Fatal error in Ember call: %s", failure.c_str());
}

}  // namespace

Hash ContextWrapper::newHash() const { return Hash(_ctx); }

String ContextWrapper::newString(const char* text) const { return String(_ctx, text ? text : ""); }

emRef ContextWrapper::newVector(const std::vector<emRef>& values) const {
    emRef v = emNewVector(_ctx);
    emVec_setsize(_ctx, v, int(values.size()));
    for (size_t i = 0; i < values.size(); ++i) emVec_set(v, int(i), values[i]);
    return v;
}

emRef ContextWrapper::callMethod(emRef me, emRef function, const std::vector<emRef>& args) const {
    // The interpreter takes a mutable argument array, so the caller's const vector is not handed
    // over.
    std::vector<emRef> copy(args);
    emRef r = emCallInContext(_ctx, function, me, int(copy.size()), copy.data(), emNil());
    if (const char* err = emGetError(_ctx)) throw std::runtime_error(err);
    return r;
}

emRef toEmberString(emContext* c, const std::string& s) {
    if (s.size() > 0x7fffffff) throw bad_ember_cast("String too long");
    const emRef r = emNewString(c);
    // A new string is empty and inline: a short text (most a binding hands back) goes
    // straight into its place with its terminator.
    if (s.size() < sizeof emStrObj(r)->s.inl) {
        emStringObj* o = emStrObj(r);
        o->lenByte = static_cast<int8_t>(s.size());
        // The extra byte is the terminator, for which the strict size test above leaves room.
        // Copying by length also keeps zero bytes inside the text.
        std::memcpy(o->s.inl, s.c_str(), s.size() + 1);
        return r;
    }
    return emStr_fromData(r, s.data(), int(s.size()));
}

emRef toEmberCString(emContext* c, const char* s) { return toEmberString(c, s ? std::string(s) : std::string()); }

emRef toEmberPath(emContext* c, const KSPath& p) { return toEmberString(c, p.utf8Str()); }

emRef toEmberBool(bool b) { return emNum(b ? 1 : 0); }

emRef toEmberGeod(emContext* c, const KSGeod& g) {
    Hash h(c);
    // Scripts see degrees while KSGeod is read in radians: a latitude of pi/2 is stored as 90.
    // Elevation stays in metres.
    h.set("lat", g.getLatitudeRad() * 57.29577951308232);
    h.set("lon", g.getLongitudeRad() * 57.29577951308232);
    h.set("elevation", g.getElevationM());
    return h.ref();
}

emRef toEmberCallable(emContext* c, NativeCallable f) {
    // The callable moves to the heap so it can outlive this call. The code object gets it along
    // with the deleter, and callAdapter casts the same pointer back, so all three must agree on
    // the type.
    auto* holder = new NativeCallable(std::move(f));
    emRef code = emNewCCodeWithData(c, callAdapter, holder, [](void* p) { delete static_cast<NativeCallable*>(p); });
    return emNewFunc(c, code);
}

emRef toEmberCFunction(emContext* c, emNativeFn f) { return emNewFunc(c, emNewCCode(c, f)); }

std::string fromEmberString(emContext* c, emRef v) {
    // A string, as nearly every argument a binding reads as text is, is read in place.
    if (emIsString(v)) return std::string(emStrDataFast(emStrObj(v)), size_t(emStrLenFast(emStrObj(v))));
    const emRef s = emStringValue(c, v);
    // A value with no string form gives an empty text rather than an exception, unlike the number
    // and hash readers.
    return emIsString(s) ? std::string(emStr_data(s), size_t(emStr_len(s))) : std::string();
}

KSPath fromEmberPath(emContext* c, emRef v) { return KSPath::fromUtf8(fromEmberString(c, v)); }

bool fromEmberBool(emRef v) { return emTrue(v) != 0; }

double fromEmberDouble(emRef v) {
    const emRef n = emNumValue(v);
    if (emIsNil(n)) throw bad_ember_cast("Not a number");
    return n.u.num;
}

// A null context will do, as the numeric converter ignores it. Fractions are dropped toward zero
// and large values clamped: -2.9 gives -2, 3e9 gives 2147483647, and NaN throws.
int fromEmberInt(emRef v) { return Converter<int>::from(nullptr, v); }

Hash fromEmberHash(emContext* c, emRef v) {
    if (!emIsHash(v)) throw bad_ember_cast("Not a hash");
    return Hash(v, c);
}

}  // namespace ember
