#pragma once
// ember::Ghost<T>: host classes held by KSSharedPtr presented to scripts as ghosts.
//
// One registration per class (init) with a member table of getters, setters and
// methods, fallbacks for names the table lacks, two ghost types (a ghost holding a strong
// reference and one holding a weak one), base classes (a ghost always gets the most
// derived registered class), conversion back to handles, and the script functions that
// stand for bound methods. A collected ghost never releases its host object inside the
// collection: the release is queued and runs in runDeferredGhostDeletes, which the host
// calls on its main thread.
//
// Threads: registration runs at start-up on the main thread, before scripts use the
// class. Member access runs on the thread of the calling script.

#include <atomic>
#include <map>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "keelson/debug/logstream.hpp"
#include "keelson/ember/bind_context.hpp"
#include "keelson/ember/collector_hook.hpp"
#include "keelson/ember/containers.hpp"
#include "keelson/threads/referenced.hpp"
#include "keelson/threads/weak_referenced.hpp"

namespace ember {

// runDeferredGhostDeletes() (keelson/ember/collector_hook.hpp) runs the queued
// releases of collected ghosts' host objects, first to last.

/// The part of a class registration that does not depend on the class.
struct GhostMetadata {
    std::string name;
    std::string weakName;  // name + " (weak ref)"
    emGhostType* strongType = nullptr;
    emGhostType* weakType = nullptr;

    bool isInstance(const emGhostType* t, bool& weak) const {
        weak = t == weakType;
        return t && (t == strongType || t == weakType);
    }
};

namespace internal {

/// The script function standing for one bound method, made on first read and kept.
///
/// The function holds a reference to its holder, so a call never counts anything: the
/// caller's frame keeps the function, and with it the holder, alive for the call. When the
/// last class sharing the method lets it go (a new registration), the holder is retired:
/// its functions handed out before answer "holder has expired" from then on, and the
/// holder goes once the collector has taken the last of them.
class MethodHolder : public KSReferenced {
public:
    virtual ~MethodHolder();
    /// The function (the same value for every ghost of the class).
    emRef function(emContext* c);
    virtual emRef call(emContext* c, emRef me, int argc, emRef* args) = 0;
    /// Lets the function go to the collector; calls through it fail from now on.
    void retire();
    bool retired() const { return _retired.load(std::memory_order_acquire); }

private:
    std::mutex _lock;
    emRef _function = emNil();
    int _key = -1;
    std::atomic<bool> _made{false};  // _function is set and stays so
    std::atomic<bool> _retired{false};
};

/// A method as the member tables of the classes sharing it hold it: the last of them to
/// let it go retires the holder.
class MethodOwner : public KSReferenced {
public:
    explicit MethodOwner(MethodHolder* h) : holder(h) {}
    ~MethodOwner() { holder->retire(); }
    MethodOwner(const MethodOwner&) = delete;
    MethodOwner& operator=(const MethodOwner&) = delete;
    const KSSharedPtr<MethodHolder> holder;
};

/// Member tables are searched with the script's own key text, without copying it.
struct MemberNameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>()(s); }
};

/// The text of a member key: a string's own bytes, or `scratch` holding the text of a number.
inline std::string_view memberKey(emContext* c, emRef key, std::string& scratch) {
    return viewEmberString(c, key, scratch);
}

/// Gives up a reference a ghost or a function took with KSSharedPtr::release, as the
/// handle's own destructor would: the object goes with its last reference.
template <typename T>
void dropReference(T* p) {
    if (p && T::ksRefPut(p) == 0) delete p;
}

// Texts returned by the get-member hooks must outlive the hook call.
const char* keepText(const std::string& text);
[[noreturn]] void methodFailure(emContext* c, const std::string& what);
void logUnregistered();
void logMemberWithoutAccess(const std::string& name);

}  // namespace internal

template <typename T>
class Ghost : public GhostMetadata {
public:
    using Getter = std::function<emRef(T&, emContext*)>;
    using Setter = std::function<void(T&, emContext*, emRef)>;
    using Method = std::function<emRef(T&, const CallContext&)>;
    using FallbackGetter = std::function<bool(T&, emContext*, const std::string&, emRef&)>;
    using FallbackSetter = std::function<bool(T&, emContext*, const std::string&, emRef)>;
    using Handle = KSSharedPtr<T>;

    class MethodHolder : public internal::MethodHolder {
    public:
        explicit MethodHolder(Method m) : method(std::move(m)) {}
        emRef call(emContext* c, emRef me, int argc, emRef* args) override {
            // A strong ghost holds its object, and the caller's frame holds the ghost: the
            // object is used without counting it. Weak ghosts and hashes lead to a counted
            // handle, taken once for the call.
            if (emIsGhost(me))
                if (T* t = Ghost::strongObject(me)) return method(*t, CallContext(c, me, size_t(argc), args));
            Handle object = Ghost::fromEmber(c, me);
            if (!object) {
                const char* is = emIsNil(me) ? "nil" : emIsGhost(me) && emGhost_type(me)->name ? emGhost_type(me)->name : "unknown";
                emRuntimeError(c, "method called on object of wrong type: is '%s' expected '%s'", is,
                               Ghost::descriptor() ? Ghost::descriptor()->name.c_str() : "unknown");
            }
            return method(*object, CallContext(c, me, size_t(argc), args));
        }
        Method method;
    };

    struct Member {
        Getter getter;
        Setter setter;
        // Shared with the classes that inherit the member: one function for all of them,
        // checking `me` against the class that registered it.
        KSSharedPtr<internal::MethodOwner> method;
    };
    // The makers take an object the caller holds a reference to; the ghost counts its own.
    struct Derived {
        emRef (*maker)(emContext*, T*, bool) = nullptr;
        std::function<Handle(emContext*, emRef)> pointer;
        T* (*strongPointer)(emRef) = nullptr;  // the object of a strong ghost of that class, uncounted
        // The maker for an object whose dynamic type that class is known to take: a plain
        // cast, no run-time check (null where the class cannot be reached by a plain cast).
        emRef (*knownMaker)(emContext*, T*, bool) = nullptr;
    };

    /// Registers the class under a name (again: replaces the earlier registration).
    static Ghost& init(const std::string& name) {
        auto g = std::unique_ptr<Ghost>(new Ghost);
        g->name = name;
        g->weakName = name + " (weak ref)";
        g->strongType = &strongRecord();
        g->weakType = &weakRecord();
        slot() = std::move(g);
        Ghost* d = slot().get();
        strongRecord() = emGhostType{releaseStrong, d->name.c_str(), getStrong, setStrong};
        weakRecord() = emGhostType{releaseWeak, d->weakName.c_str(), getWeak, setWeak};
        return *d;
    }
    static Ghost* descriptor() { return slot().get(); }

    Ghost& member(const std::string& n, Getter getter, Setter setter = nullptr) {
        if (!getter && !setter) {
            internal::logMemberWithoutAccess(n);
            return *this;
        }
        _members[n] = Member{std::move(getter), std::move(setter), nullptr};
        return *this;
    }
    /// Host member functions: the result goes through toEmber, the value through fromEmber.
    template <typename R, typename A = R>
    Ghost& member(const std::string& n, R (T::*getter)() const, void (T::*setter)(A) = nullptr) {
        Getter g = getter ? Getter([getter](T& t, emContext* c) { return ember::toEmber(c, (t.*getter)()); }) : Getter();
        Setter s;
        if (setter)
            s = [setter](T& t, emContext* c, emRef v) { (t.*setter)(ember::fromEmber<std::decay_t<A>>(c, v)); };
        return member(n, std::move(g), std::move(s));
    }
    template <typename A>
    Ghost& member(const std::string& n, std::nullptr_t, void (T::*setter)(A)) {
        return member(n, Getter(), Setter([setter](T& t, emContext* c, emRef v) {
                          (t.*setter)(ember::fromEmber<std::decay_t<A>>(c, v));
                      }));
    }
    /// Members read and written in the script's own form.
    Ghost& member(const std::string& n, emRef (T::*getter)(emContext*), void (T::*setter)(emContext*, emRef)) {
        return member(n, Getter([getter](T& t, emContext* c) { return (t.*getter)(c); }),
                      setter ? Setter([setter](T& t, emContext* c, emRef v) { (t.*setter)(c, v); }) : Setter());
    }

    Ghost& method(const std::string& n, Method m) {
        Member& e = _members[n];
        e.getter = nullptr;
        e.setter = nullptr;
        e.method = KSSharedPtr<internal::MethodOwner>(new internal::MethodOwner(new MethodHolder(std::move(m))));
        return *this;
    }
    template <typename R>
    Ghost& method(const std::string& n, R (T::*fn)(const CallContext&)) {
        return method(n, Method([fn](T& t, const CallContext& cc) {
                          if constexpr (std::is_void_v<R>) {
                              (t.*fn)(cc);
                              return emNil();
                          } else {
                              return ember::toEmber(cc.c_ctx(), (t.*fn)(cc));
                          }
                      }));
    }

    /// Host member functions of any arity: each parameter is the script argument at its
    /// position (converted last to first, so the highest missing one is reported, and
    /// nothing is called unless all convert); surplus arguments are ignored. A parameter of
    /// type CallContext receives the whole call.
    template <typename R, typename... A>
    Ghost& method(const std::string& n, R (T::*fn)(A...)) {
        return method(n, adapt<R, A...>([fn](T& t, A... a) -> R { return (t.*fn)(std::forward<A>(a)...); }));
    }
    template <typename R, typename... A>
    Ghost& method(const std::string& n, R (T::*fn)(A...) const) {
        return method(n, adapt<R, A...>([fn](T& t, A... a) -> R { return (t.*fn)(std::forward<A>(a)...); }));
    }

    Ghost& _get(FallbackGetter f) {
        _fallbackGet = std::move(f);
        return *this;
    }
    Ghost& _get(bool (T::*fn)(emContext*, const std::string&, emRef&)) {
        return _get(FallbackGetter([fn](T& t, emContext* c, const std::string& k, emRef& out) { return (t.*fn)(c, k, out); }));
    }
    Ghost& _set(FallbackSetter f) {
        _fallbackSet = std::move(f);
        return *this;
    }
    Ghost& _set(bool (T::*fn)(emContext*, const std::string&, emRef)) {
        return _set(FallbackSetter([fn](T& t, emContext* c, const std::string& k, emRef v) { return (t.*fn)(c, k, v); }));
    }

    /// Registers T as derived from the registered class B.
    template <typename B>
    Ghost& addBase() {
        Ghost<B>* base = Ghost<B>::descriptor();
        if (!base) {
            internal::logUnregistered();
            return *this;
        }
        // The walks' answers change.
        for (auto& slot : base->_classOf) slot.store(0, std::memory_order_relaxed);
        for (auto& slot : base->_takerOf) slot.store(0, std::memory_order_relaxed);
        base->_derived.push_back(typename Ghost<B>::Derived{
            [](emContext* c, B* b, bool strong) -> emRef {
                T* t = dynamic_cast<T*>(b);
                return t ? Ghost<T>::createHeld(c, t, strong) : emNil();
            },
            [](emContext* c, emRef v) -> KSSharedPtr<B> { return KSSharedPtr<B>(Ghost<T>::fromEmber(c, v)); },
            [](emRef v) -> B* { return Ghost<T>::strongObject(v); }, nullptr});
        if constexpr (requires(B* b) { static_cast<T*>(b); })
            base->_derived.back().knownMaker = [](emContext* c, B* b, bool strong) -> emRef {
                return Ghost<T>::createHeld(c, static_cast<T*>(b), strong);
            };
        for (const auto& [n, m] : base->_members) {
            if (_members.count(n)) continue;
            Member e;
            if (m.getter) e.getter = [g = m.getter](T& t, emContext* c) { return g(static_cast<B&>(t), c); };
            if (m.setter) e.setter = [s = m.setter](T& t, emContext* c, emRef v) { s(static_cast<B&>(t), c, v); };
            e.method = m.method;
            _members[n] = std::move(e);
        }
        if (!_fallbackSet && base->_fallbackSet)
            _fallbackSet = [f = base->_fallbackSet](T& t, emContext* c, const std::string& k, emRef v) {
                return f(static_cast<B&>(t), c, k, v);
            };
        if (!_fallbackGet && base->_fallbackGet)
            _fallbackGet = [f = base->_fallbackGet](T& t, emContext* c, const std::string& k, emRef& out) {
                return f(static_cast<B&>(t), c, k, out);
            };
        return *this;
    }

    /// A ghost of the object's most derived registered class; nil for a null handle.
    static emRef create(emContext* c, const Handle& h, bool strong = true) { return createHeld(c, h.get(), strong); }

private:
    /// As create, for an object the caller holds a reference to.
    static emRef createHeld(emContext* c, T* h, bool strong) {
        if (!h) return emNil();
        Ghost* d = descriptor();
        if (!d) {
            internal::logUnregistered();
            return emNil();
        }
        if constexpr (std::is_polymorphic_v<T>) {
            if (!d->_derived.empty()) return d->createDerived(c, h, strong);
        }
        return createOwn(c, h, strong);
    }

    /// A ghost of this very class.
    static emRef createOwn(emContext* c, T* h, bool strong) {
        if constexpr (kWeakable) {
            if (!strong) return emNewGhost(c, &weakRecord(), new KSWeakPtr<T>(h));
        }
        // Classes without weak references always get a strong ghost.
        Handle ref(h);
        return emNewGhost(c, &strongRecord(), ref.release());
    }

    // Which derived class (if any) takes an object depends only on its dynamic type, so the
    // answer of the walk is kept per type: one slot holds the type's address and the index
    // of the derived class plus one (0: none takes it). A failed run-time cast searches the
    // whole hierarchy, and most objects handed out are of a leaf class. A slot is a hint:
    // a derived class that refuses the object after all sends it through the walk.
    emRef createDerived(emContext* c, T* h, bool strong) {
        const uintptr_t type = reinterpret_cast<uintptr_t>(&typeid(*h));
        const bool keep = (type >> 48) == 0;
        std::atomic<uint64_t>& slot = _classOf[(type >> 4) % kClassSlots];
        const uint64_t known = slot.load(std::memory_order_relaxed);
        if (keep && known && (known >> 16) == type) {
            const size_t taker = size_t(known & 0xffff);
            if (taker == 0) return createOwn(c, h, strong);
            if (taker <= _derived.size()) {
                // The slot holds the whole dynamic type, and that type's run-time cast
                // succeeded when the slot was written.
                const Derived& d = _derived[taker - 1];
                emRef g = d.knownMaker ? d.knownMaker(c, h, strong) : d.maker(c, h, strong);
                if (!emIsNil(g)) return g;
            }
        }
        for (size_t i = _derived.size(); i-- > 0;) {
            emRef g = _derived[i].maker(c, h, strong);
            if (!emIsNil(g)) {
                if (keep && i < 0xffff) slot.store((uint64_t(type) << 16) | uint64_t(i + 1), std::memory_order_relaxed);
                return g;
            }
        }
        if (keep) slot.store(uint64_t(type) << 16, std::memory_order_relaxed);
        return createOwn(c, h, strong);
    }

public:

    /// The object of a ghost of T (or of a class derived from it), or of the first such
    /// ghost in a hash's "parents"; null otherwise.
    static Handle fromEmber(emContext* c, emRef v) { return fromEmberAt(c, v, 0); }

    /// The object of a strong ghost of T (or of a class derived from it) without counting
    /// it, valid while the ghost lives (an argument of the running call, say); null for
    /// anything else, weak ghosts and hashes included (fromEmber takes those).
    static T* peek(emRef v) { return emIsGhost(v) ? strongObject(v) : nullptr; }

    /// As fromEmber, but a value that is neither nil nor of the class throws
    /// bad_ember_cast saying why ("not an object", "missing parents vector", ...).
    static Handle fromEmberStrict(emContext* c, emRef v) {
        if (emIsNil(v)) return {};
        const std::string head = "Can not convert to '" + (descriptor() ? descriptor()->name : std::string("unknown")) + "': ";
        if (emIsGhost(v)) {
            if (Handle h = fromEmber(c, v)) return h;
            const char* type = emGhost_type(v) && emGhost_type(v)->name ? emGhost_type(v)->name : "unknown";
            throw bad_ember_cast(head + "not a derived class (or expired weak ref): '" + type + "'");
        }
        if (!emIsHash(v)) throw bad_ember_cast(head + "not an object");
        if (!emIsVector(emHash_get(v, "parents"))) throw bad_ember_cast(head + "missing parents vector");
        if (Handle h = fromEmber(c, v)) return h;
        throw bad_ember_cast(head + "not a derived hash");
    }

private:
    template <typename A>
    static std::decay_t<A> takeArg(const CallContext& cc, size_t at) {
        if constexpr (std::is_same_v<std::decay_t<A>, CallContext>) {
            (void)at;
            return cc;
        } else {
            return cc.requireArg<std::decay_t<A>>(at);
        }
    }
    template <typename R, typename... A, typename F, size_t... I>
    static emRef invokeAdapted(const F& f, T& t, const CallContext& cc, std::index_sequence<I...>) {
        constexpr size_t N = sizeof...(A);
        using Params = std::tuple<A...>;
        std::tuple<std::optional<std::decay_t<A>>...> values;
        // The comma fold runs left to right over the reversed positions: last to first.
        ((std::get<N - 1 - I>(values).emplace(takeArg<std::tuple_element_t<N - 1 - I, Params>>(cc, N - 1 - I))), ...);
        if constexpr (std::is_void_v<R>) {
            f(t, *std::get<I>(values)...);
            return emNil();
        } else {
            return ember::toEmber(cc.c_ctx(), f(t, *std::get<I>(values)...));
        }
    }
    template <typename R, typename... A, typename F>
    static Method adapt(F f) {
        return Method([f = std::move(f)](T& t, const CallContext& cc) {
            return invokeAdapted<R, A...>(f, t, cc, std::index_sequence_for<A...>{});
        });
    }

    // How deep a chain of "parents" is followed; a hash that is its own parent ends there.
    static constexpr int kMaxParentDepth = 64;
    static constexpr bool kWeakable = std::is_base_of_v<KSWeakReferenced, T>;

    /// The object of a strong ghost of T or of a derived class, without counting it (the
    /// ghost holds it); null for anything else. The common case of a method call's `me`.
    static T* strongObject(emRef v) {
        Ghost* d = descriptor();
        if (!d) return nullptr;
        const emGhostType* type = emGhost_type(v);
        if (type == d->strongType) return static_cast<T*>(emGhost_ptr(v));
        return d->_derived.empty() ? nullptr : d->derivedStrongObject(v, type);
    }

    // Which derived class takes a strong ghost depends only on the ghost's type, so the class
    // the walk found is kept per type, as _classOf keeps it per object type: the slot holds
    // the type's address and the derived class's index plus one. A slot is a hint: a class
    // that refuses the ghost after all sends it through the walk.
    T* derivedStrongObject(emRef v, const emGhostType* type) {
        const uintptr_t key = reinterpret_cast<uintptr_t>(type);
        std::atomic<uint64_t>& slot = _takerOf[(key >> 4) % kTakerSlots];
        const uint64_t known = slot.load(std::memory_order_relaxed);
        if (known && (known >> 16) == key) {
            const size_t taker = size_t(known & 0xffff);
            if (taker && taker <= _derived.size())
                if (T* t = _derived[taker - 1].strongPointer(v)) return t;
        }
        for (size_t i = _derived.size(); i-- > 0;) {
            if (T* t = _derived[i].strongPointer(v)) {
                if ((key >> 48) == 0 && i < 0xffff)
                    slot.store((uint64_t(key) << 16) | uint64_t(i + 1), std::memory_order_relaxed);
                return t;
            }
        }
        return nullptr;
    }

    static Handle fromEmberAt(emContext* c, emRef v, int depth) {
        Ghost* d = descriptor();
        if (emIsGhost(v) && d) {
            if (T* t = strongObject(v)) return Handle(t);
            bool weak = false;
            if (d->isInstance(emGhost_type(v), weak)) {
                if constexpr (kWeakable) {
                    if (weak) return static_cast<KSWeakPtr<T>*>(emGhost_ptr(v))->lock();
                }
                if (weak) return {};
                return Handle(static_cast<T*>(emGhost_ptr(v)));
            }
            for (auto it = d->_derived.rbegin(); it != d->_derived.rend(); ++it)
                if (Handle h = it->pointer(c, v)) return h;
            return {};
        }
        if (emIsHash(v) && depth < kMaxParentDepth) {
            emRef parents = emHash_get(v, "parents");
            for (int i = 0; i < emVec_size(parents); ++i)
                if (Handle h = fromEmberAt(c, emVec_get(parents, i), depth + 1)) return h;
        }
        return {};
    }

public:

private:
    template <typename U>
    friend class Ghost;
    Ghost() = default;

    static std::unique_ptr<Ghost>& slot() {
        static std::unique_ptr<Ghost> s;
        return s;
    }
    static emGhostType& strongRecord() {
        static emGhostType t{};
        return t;
    }
    static emGhostType& weakRecord() {
        static emGhostType t{};
        return t;
    }

    // ---- The ghost type hooks ----

    static void releaseStrong(void* p) {
        emDeferDelete([](void* q) { internal::dropReference(static_cast<T*>(q)); }, p);
    }
    static void releaseWeak(void* p) {
        if constexpr (kWeakable) emDeferDelete([](void* q) { delete static_cast<KSWeakPtr<T>*>(q); }, p);
    }

    static const char* getMember(emContext* c, T& object, emRef key, emRef* out) {
        Ghost* d = descriptor();
        if (!d) return nullptr;
        try {
            std::string scratch;
            const std::string_view n = internal::memberKey(c, key, scratch);
            const MemberEntry* entry = d->findMember(key, n);
            if (!entry) {
                if (d->_fallbackGet && d->_fallbackGet(object, c, std::string(n), *out)) return "";
                return nullptr;
            }
            const Member& m = entry->second;
            if (m.method) {
                *out = m.method->holder->function(c);
                return "";
            }
            if (m.getter) {
                *out = m.getter(object, c);
                return "";
            }
            return "Read-protected member";
        } catch (const emScriptError&) {
            throw;
        } catch (const std::exception& e) {
            return internal::keepText(std::string("Fatal error in member access: ") + e.what());
        }
    }
    static void setMember(emContext* c, T& object, emRef key, emRef value) {
        Ghost* d = descriptor();
        const std::string n = fromEmberString(c, key);
        std::string failure;
        try {
            auto it = d ? d->_members.find(n) : decltype(d->_members.end()){};
            if (!d || it == d->_members.end()) {
                if (!d || !d->_fallbackSet) emRuntimeError(c, "ghost: No such member: %s", n.c_str());
                if (!d->_fallbackSet(object, c, n, value)) emRuntimeError(c, "ghost: Failed to write (_set: %s)", n.c_str());
                return;
            }
            if (!it->second.setter) emRuntimeError(c, "ghost: Write protected member: %s", n.c_str());
            if (it->second.method) emRuntimeError(c, "ghost: Write to function: %s", n.c_str());
            it->second.setter(object, c, value);
            return;
        } catch (const emScriptError&) {
            throw;
        } catch (const std::exception& e) {
            failure = e.what();
        }
        emRuntimeError(c, "Fatal error in member access: %s", failure.c_str());
    }
    static const char* getStrong(emContext* c, void* p, emRef key, emRef* out) {
        return getMember(c, *static_cast<T*>(p), key, out);
    }
    static void setStrong(emContext* c, void* p, emRef key, emRef value) {
        setMember(c, *static_cast<T*>(p), key, value);
    }
    static Handle lockWeak(emContext* c, void* p, const char* op) {
        Handle h;
        if constexpr (kWeakable) h = static_cast<KSWeakPtr<T>*>(p)->lock();
        if (!h) emRuntimeError(c, "Ghost::%s: ghost has expired '%s'", op, descriptor() ? descriptor()->name.c_str() : "unknown");
        return h;
    }
    static const char* getWeak(emContext* c, void* p, emRef key, emRef* out) {
        Handle h = lockWeak(c, p, "getMember");
        return getMember(c, *h, key, out);
    }
    static void setWeak(emContext* c, void* p, emRef key, emRef value) {
        Handle h = lockWeak(c, p, "setMember");
        setMember(c, *h, key, value);
    }

    using MemberTable = std::unordered_map<std::string, Member, internal::MemberNameHash, std::equal_to<>>;
    using MemberEntry = typename MemberTable::value_type;

    // Member reads come with the interpreter's interned key strings, so the entry found for a
    // key is kept in a slot picked by the key's address. A slot is only a hint: its entry is
    // taken when its name is the key's text, so a stale or raced slot costs a table search.
    // Entries never move or go (the table is node-based and members are only replaced).
    const MemberEntry* findMember(emRef key, std::string_view name) {
        std::atomic<const MemberEntry*>* slot = nullptr;
        if (emIsString(key)) {
            slot = &_recent[(reinterpret_cast<uintptr_t>(key.u.obj) >> 4) % kRecentSlots];
            const MemberEntry* e = slot->load(std::memory_order_relaxed);
            // Length first, then the bytes: the view's own comparison is a call of its own.
            if (e && e->first.size() == name.size() && std::memcmp(e->first.data(), name.data(), name.size()) == 0)
                return e;
        }
        auto it = _members.find(name);
        if (it == _members.end()) return nullptr;
        if (slot) slot->store(&*it, std::memory_order_relaxed);
        return &*it;
    }

    static constexpr size_t kRecentSlots = 32;
    std::vector<Derived> _derived;
    MemberTable _members;
    std::atomic<const MemberEntry*> _recent[kRecentSlots] = {};
    static constexpr size_t kClassSlots = 16;
    std::atomic<uint64_t> _classOf[kClassSlots] = {};
    static constexpr size_t kTakerSlots = 16;
    std::atomic<uint64_t> _takerOf[kTakerSlots] = {};
    FallbackGetter _fallbackGet;
    FallbackSetter _fallbackSet;
};

/// Shared handles of bound classes convert to and from ghosts.
template <typename T>
struct Converter<KSSharedPtr<T>> {
    static emRef to(emContext* c, const KSSharedPtr<T>& h) { return Ghost<T>::create(c, h, true); }
    static KSSharedPtr<T> from(emContext* c, emRef v) { return Ghost<T>::fromEmber(c, v); }
};

}  // namespace ember
