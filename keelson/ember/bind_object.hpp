#pragma once
// ember::Object: a host base class whose script side scripts can extend. Each object
// carries an implementation value (normally a script hash) that its ghost consults for
// every member the class does not bind, so scripts can add fields and "parents" to host
// objects and host code can call script methods on its own objects.
// ember::String: a read-only host view of a script string.
//
// Threads: an Object is used on the main thread like the other bound classes; String on
// the thread of the context it came from.

#include <string>
#include <vector>

#include "keelson/ember/bind_ghost.hpp"
#include "keelson/ember/bind_hash.hpp"

namespace ember {

class Object : public virtual KSVirtualWeakReferenced {
public:
    explicit Object(emRef impl = emNil());
    ~Object() override;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    /// Registers the class as ghost class "Object" (members "_impl", fallbacks _get/_set);
    /// classes derived from it register addBase<Object>() after their own init.
    static void initGhostClass();

    emRef _implGet(emContext* c);
    void _implSet(emContext* c, emRef impl);
    bool _get(emContext* c, const std::string& name, emRef& out);
    bool _set(emContext* c, const std::string& name, emRef value);
    bool valid() const { return !emIsNil(_impl); }

    /// Calls the script method of that name (found through the implementation's
    /// "parents") with this object's ghost as "me"; nothing when there is none.
    template <typename... Args>
    void callMethod(const std::string& name, Args... args) {
        if (emIsNil(_impl)) return;
        Context ctx;
        emRef fn;
        if (!emMember_cget(ctx.c_ctx(), _impl, name.c_str(), &fn)) return;
        auto f = fromEmber<std::function<void(Me, Args...)>>(ctx.c_ctx(), fn);
        if (!f) return;
        emRef me = toEmber(ctx.c_ctx(), KSSharedPtr<Object>(this));
        f(Me(me), args...);
    }

private:
    emRef _impl;
    int _key = 0;
};

class String {
public:
    static constexpr size_t npos = size_t(-1);

    String(emContext* c, const char* text) : _str(toEmberCString(c, text)) {}
    explicit String(emRef s) : _str(s) {}

    emRef ref() const { return _str; }
    const char* c_str() const { return emStr_data(_str); }
    const char* begin() const { return c_str(); }
    const char* end() const { return c_str() + size(); }
    size_t size() const { return size_t(emStr_len(_str)); }
    size_t length() const { return size(); }
    bool empty() const { return size() == 0; }

    int compare(size_t pos, size_t len, const String& other) const;
    bool starts_with(const String& other) const;
    bool ends_with(const String& other) const;
    size_t find(char c, size_t pos = 0) const;
    size_t find_first_of(const String& chars, size_t pos = 0) const;
    size_t find_first_not_of(const String& chars, size_t pos = 0) const;

private:
    emRef _str;
};

template <>
struct Converter<String> {
    static emRef to(emContext*, const String& s) { return s.ref(); }
    static String from(emContext*, emRef v) {
        if (!emIsString(v)) throw bad_ember_cast("Not a string");
        return String(v);
    }
};

}  // namespace ember
