/*
 * Ties a script value to a host object as the store for its unbound members, and searches script
 * strings byte by byte. The value is registered with the collector exactly while it is non-nil, so
 * the constructor, _implSet and the destructor must keep saves and releases paired. A member read
 * without a value reports false, while a write makes the hash when there is none.
 */
#include "keelson/ember/bind_object.hpp"

#include <cstring>
#include <stdexcept>

namespace ember {

Object::Object(emRef impl) : _impl(impl), _key(emIsNil(impl) ? 0 : emGCSave(impl)) {}

Object::~Object() {
    // With a nil _impl nothing was registered and _key is just 0, so there is nothing to release.
    if (!emIsNil(_impl)) emGCRelease(_key);
}

void Object::initGhostClass() {
    Ghost<Object>::init("Object")
        ._set(&Object::_set)
        ._get(&Object::_get)
        .member("_impl", &Object::_implGet, &Object::_implSet);
}

emRef Object::_implGet(emContext*) { return _impl; }

void Object::_implSet(emContext*, emRef impl) {
    if (!emIsNil(_impl)) emGCRelease(_key);
    _impl = impl;
    _key = emIsNil(impl) ? 0 : emGCSave(impl);
}

bool Object::_get(emContext* c, const std::string& name, emRef& out) {
    if (emIsNil(_impl)) return false;
    return emHash_tryGet(_impl, toEmberString(c, name), &out) != 0;
}

bool Object::_set(emContext* c, const std::string& name, emRef value) {
    // An object built without an implementation gets its hash at the first member write.
    if (emIsNil(_impl)) _implSet(c, emNewHash(c));
    Hash(_impl, c).set(name, value);
    return true;
}

int String::compare(size_t pos, size_t len, const String& other) const {
    if (pos > size()) throw std::out_of_range("ember::String::compare: pos");
    const size_t n = std::min(len, size() - pos);
    return std::memcmp(c_str() + pos, other.c_str(), std::min(n, other.size()));
}

bool String::starts_with(const String& other) const {
    // The sizes are tested first because compare looks no further than the shorter text.
    return size() >= other.size() && compare(0, npos, other) == 0;
}

bool String::ends_with(const String& other) const {
    return size() >= other.size() && compare(size() - other.size(), npos, other) == 0;
}

size_t String::find(char ch, size_t pos) const {
    for (size_t i = pos; i < size(); ++i)
        if (c_str()[i] == ch) return i;
    return npos;
}

size_t String::find_first_of(const String& chars, size_t pos) const {
    if (chars.empty()) return npos;
    for (size_t i = pos; i < size(); ++i)
        if (std::memchr(chars.c_str(), c_str()[i], chars.size())) return i;
    return npos;
}

size_t String::find_first_not_of(const String& chars, size_t pos) const {
    for (size_t i = pos; i < size(); ++i)
        if (!std::memchr(chars.c_str(), c_str()[i], chars.size())) return i;
    return npos;
}

}  // namespace ember
