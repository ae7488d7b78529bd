#pragma once
// Intrusive reference counting: the count lives in the object (KSReferenced) and the handle
// (KSSharedPtr) adds and drops references. Counts are atomic, so handles to one object may be
// copied and dropped on any thread; the objects themselves are not made thread-safe by this.
//
// A handle finds the count through three static functions of the pointee's counted base,
// ksRefGet, ksRefPut and ksRefCount, so weakly referenced objects (weak_referenced.hpp) keep
// their strong count elsewhere without the handle knowing.

#include "keelson/threads/atomic.hpp"

#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>

class KSReferenced
{
public:
    KSReferenced() noexcept = default;
    /// A copy starts uncounted: the handles of the original do not hold it.
    KSReferenced(const KSReferenced&) noexcept {}
    KSReferenced& operator=(const KSReferenced&) noexcept { return *this; }

    static uint32_t ksRefGet(const KSReferenced* ref) noexcept { return ref->_refcount.increment(); }
    static uint32_t ksRefPut(const KSReferenced* ref) noexcept { return ref->_refcount.decrement(); }
    static uint32_t ksRefCount(const KSReferenced* ref) noexcept { return ref->_refcount.read(); }

protected:
    ~KSReferenced() = default;

private:
    mutable KSAtomic _refcount{0};
};

template <typename T>
class KSWeakPtr;

template <typename T>
class KSSharedPtr
{
public:
    using element_type = T;

    KSSharedPtr() noexcept = default;
    KSSharedPtr(std::nullptr_t) noexcept {}
    KSSharedPtr(T* ptr) noexcept : _ptr(ptr) { take(_ptr); }
    KSSharedPtr(const KSSharedPtr& other) noexcept : _ptr(other._ptr) { take(_ptr); }
    KSSharedPtr(KSSharedPtr&& other) noexcept : _ptr(std::exchange(other._ptr, nullptr)) {}
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    KSSharedPtr(const KSSharedPtr<U>& other) noexcept : _ptr(other.get()) { take(_ptr); }
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    KSSharedPtr(KSSharedPtr<U>&& other) noexcept : _ptr(other.release()) {}

    ~KSSharedPtr() { drop(_ptr); }

    // Take the new reference before dropping the old one, so self-assignment is safe.
    KSSharedPtr& operator=(const KSSharedPtr& other) noexcept { return assign(other._ptr); }
    KSSharedPtr& operator=(T* ptr) noexcept { return assign(ptr); }
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    KSSharedPtr& operator=(const KSSharedPtr<U>& other) noexcept { return assign(other.get()); }
    KSSharedPtr& operator=(KSSharedPtr&& other) noexcept
    {
        if (this != &other) {
            T* old = std::exchange(_ptr, std::exchange(other._ptr, nullptr));
            drop(old);
        }
        return *this;
    }

    T* get() const noexcept { return _ptr; }
    T* ptr() const noexcept { return _ptr; }
    T& operator*() const noexcept { return *_ptr; }
    T* operator->() const noexcept { return _ptr; }
    explicit operator bool() const noexcept { return _ptr != nullptr; }
    bool valid() const noexcept { return _ptr != nullptr; }
    bool isShared() const noexcept { return _ptr && T::ksRefCount(_ptr) > 1; }
    uint32_t getNumRefs() const noexcept { return _ptr ? T::ksRefCount(_ptr) : 0; }

    void reset() noexcept { drop(std::exchange(_ptr, nullptr)); }
    void reset(T* ptr) noexcept { assign(ptr); }
    void clear() noexcept { reset(); }

    /// Gives up the handle's reference without dropping it; the caller now owns it.
    T* release() noexcept { return std::exchange(_ptr, nullptr); }
    /// A handle taking over a reference the caller holds already (one that release() gave
    /// up, or one an object was made with), without counting it again.
    static KSSharedPtr adopt(T* ptr) noexcept { return KSSharedPtr(ptr, Adopt{}); }

    void swap(KSSharedPtr& other) noexcept { std::swap(_ptr, other._ptr); }

    template <typename U>
    friend bool operator==(const KSSharedPtr& a, const KSSharedPtr<U>& b) noexcept { return a.get() == b.get(); }
    friend bool operator==(const KSSharedPtr& a, std::nullptr_t) noexcept { return a._ptr == nullptr; }
    friend bool operator==(const KSSharedPtr& a, const T* b) noexcept { return a._ptr == b; }
    template <typename U>
    friend auto operator<=>(const KSSharedPtr& a, const KSSharedPtr<U>& b) noexcept { return a.get() <=> b.get(); }

private:
    template <typename U>
    friend class KSWeakPtr;
    struct Adopt {};
    /// Wraps a pointer whose reference the caller already took.
    KSSharedPtr(T* ptr, Adopt) noexcept : _ptr(ptr) {}

    static void take(T* ptr) noexcept
    {
        if (ptr)
            T::ksRefGet(ptr);
    }
    static void drop(T* ptr) noexcept
    {
        if (ptr && T::ksRefPut(ptr) == 0)
            delete ptr;
    }
    KSSharedPtr& assign(T* ptr) noexcept
    {
        take(ptr);
        T* old = std::exchange(_ptr, ptr);
        drop(old);
        return *this;
    }

    T* _ptr = nullptr;
};

template <typename T, typename U>
KSSharedPtr<T> static_pointer_cast(const KSSharedPtr<U>& ptr) noexcept
{
    return KSSharedPtr<T>(static_cast<T*>(ptr.get()));
}

template <typename T, typename U>
KSSharedPtr<T> dynamic_pointer_cast(const KSSharedPtr<U>& ptr) noexcept
{
    return KSSharedPtr<T>(dynamic_cast<T*>(ptr.get()));
}

template <typename T>
struct std::hash<KSSharedPtr<T>>
{
    size_t operator()(const KSSharedPtr<T>& ptr) const noexcept { return std::hash<T*>()(ptr.get()); }
};
