#pragma once
// References to osg objects that a cache names without holding them: taking one for a
// caller while the object may be losing its last, and handing it out in a ref_ptr without
// the second reference an assignment would take.
//
// Where a cache keeps a plain pointer, it is the cache's part to keep the object's memory
// there while it takes the reference (the object's destructor waits for the cache's lock, or
// for the reading to end); these only settle whether the object was still alive.

#include <osg/ref_ptr>

#include <type_traits>

namespace keelson {

/// `object` with a reference taken for the caller, or null when its last reference has
/// gone (it is on its way out). The count is raised before it is read: another thread's last
/// release may come between a look at the count and a raise.
template <class T>
[[gnu::always_inline]] inline T* takeIfLive(T* object)
{
    // A count that was 0 belongs to an object on its way out; it goes on its way.
    if (object->ref() == 1) [[unlikely]] {
        object->unref_nodelete();
        return nullptr;
    }
    return object;
}

/// Puts `object`, whose reference the caller took, into the empty `held` without taking
/// another.
template <class T>
inline void adoptReference(osg::ref_ptr<T>& held, T* object)
{
    // ref_ptr is its pointer alone, and the two share an address.
    static_assert(std::is_standard_layout_v<osg::ref_ptr<T>> && sizeof(osg::ref_ptr<T>) == sizeof(T*));
    *reinterpret_cast<T**>(&held) = object;
}

} // namespace keelson
