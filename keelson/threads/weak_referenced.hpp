#pragma once
// Objects that can also be referred to weakly: an observer holding a KSWeakPtr can learn
// whether the object still exists and, if so, take a strong reference. The strong count lives
// in a separately allocated record that weak handles keep alive after the object is gone.

#include "keelson/threads/referenced.hpp"

class KSWeakReferenced
{
public:
    /// The record shared by the object and its weak handles.
    class WeakData : public KSReferenced
    {
    public:
        explicit WeakData(KSWeakReferenced* object) noexcept : _object(object) {}
        KSAtomic _strongCount{0};
        KSWeakReferenced* _object;
    };

    KSWeakReferenced() : _weakData(new WeakData(this)) {}
    /// A copy gets a record of its own and starts uncounted.
    KSWeakReferenced(const KSWeakReferenced&) : _weakData(new WeakData(this)) {}
    KSWeakReferenced& operator=(const KSWeakReferenced&) noexcept { return *this; }

    static uint32_t ksRefGet(const KSWeakReferenced* ref) noexcept
    {
        return ref->_weakData->_strongCount.increment();
    }
    static uint32_t ksRefPut(const KSWeakReferenced* ref) noexcept
    {
        return ref->_weakData->_strongCount.decrement();
    }
    static uint32_t ksRefCount(const KSWeakReferenced* ref) noexcept
    {
        return ref->_weakData->_strongCount.read();
    }

protected:
    ~KSWeakReferenced() { _weakData->_object = nullptr; }

private:
    template <typename T>
    friend class KSWeakPtr;
    KSSharedPtr<WeakData> _weakData;
};

/// The same, meant as a virtual base, so that an object reached through several bases
/// (an element that is also a listener, say) has exactly one weak record.
class KSVirtualWeakReferenced : public KSWeakReferenced
{
public:
    virtual ~KSVirtualWeakReferenced() = default;
};

template <typename T>
class KSWeakPtr
{
public:
    KSWeakPtr() noexcept = default;
    KSWeakPtr(std::nullptr_t) noexcept {}
    KSWeakPtr(T* object) : _data(object ? object->_weakData : nullptr), _object(object) {}
    KSWeakPtr(const KSSharedPtr<T>& object) : KSWeakPtr(object.get()) {}
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    KSWeakPtr(const KSSharedPtr<U>& object) : KSWeakPtr(static_cast<T*>(object.get())) {}

    KSWeakPtr& operator=(T* object) { return *this = KSWeakPtr(object); }
    KSWeakPtr& operator=(const KSSharedPtr<T>& object) { return *this = KSWeakPtr(object.get()); }

    /// A strong handle to the object, or null once its last strong handle is gone.
    /// Never revives an object whose count already reached zero.
    KSSharedPtr<T> lock() const noexcept
    {
        if (!_data)
            return {};
        for (;;) {
            uint32_t count = _data->_strongCount.read();
            if (count == 0)
                return {};
            if (_data->_strongCount.compareAndExchange(count, count + 1))
                break;
        }
        if (!_data->_object) {
            // Destroyed by other means than its last strong handle: give the reference back.
            _data->_strongCount.decrement();
            return {};
        }
        return KSSharedPtr<T>(_object, typename KSSharedPtr<T>::Adopt{});
    }

    bool expired() const noexcept { return !_data || _data->_strongCount.read() == 0; }
    void reset() noexcept { *this = KSWeakPtr(); }
    void clear() noexcept { reset(); }

    friend bool operator==(const KSWeakPtr& a, const KSWeakPtr& b) noexcept { return a._data == b._data; }

private:
    KSSharedPtr<KSWeakReferenced::WeakData> _data;
    // The object as the T it was handed over as, valid while its strong count is above zero:
    // kept here rather than cast back from the record, which for an object reached through a
    // virtual base would be a dynamic_cast on every lock().
    T* _object = nullptr;
};
