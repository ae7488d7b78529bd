#pragma once
// ember::Hash: the host-side view of one script hash, with members set and read by name
// through the binding conversions and a cached vector of its keys for enumeration.
// The wrapper does not own the hash: held across collections, the hash must be kept
// reachable by other means. Used on the thread of its context.

#include "keelson/ember/bind_context.hpp"

namespace ember {

class Hash {
public:
    explicit Hash(emContext* c) : _hash(emNewHash(c)), _ctx(c), _keys(emNil()) {}
    /// Wraps a value the caller has checked to be a hash.
    Hash(emRef hash, emContext* c) : _hash(hash), _ctx(c), _keys(emNil()) {}

    template <typename T>
    void set(const std::string& name, const T& value) {
        setRef(name, toEmber(_ctx, value));
    }
    void set(const std::string& name, const Hash& value) { setRef(name, value.ref()); }
    void set(const std::string& name, const char* value) { setRef(name, toEmberCString(_ctx, value)); }
    Hash createHash(const std::string& name);

    emRef get(const std::string& name) const;
    emRef get(emRef key) const;
    template <typename T>
    T get(const std::string& name) const {
        return fromEmber<T>(_ctx, get(name));
    }
    template <typename T>
    T get(emRef key) const {
        return fromEmber<T>(_ctx, get(key));
    }

    /// The keys in the hash's order, cached until the next set through this wrapper.
    emRef keys() const;
    std::vector<std::string> keysAsStrings() const;
    int size() const;
    emRef ref() const { return _hash; }
    emContext* c_ctx() const { return _ctx; }

    class Entry {
    public:
        Entry(const Hash* h, emRef key) : _hash(h), _key(key) {}
        std::string getKey() const;
        template <typename T>
        T getValue() const {
            if (!_hash || emIsNil(_key)) return T();
            return _hash->get<T>(_key);
        }

    private:
        const Hash* _hash;
        emRef _key;
    };
    class iterator {
    public:
        iterator(const Hash* h, int i) : _hash(h), _index(i) {}
        Entry operator*() const { return Entry(_hash, emVec_get(_hash->keys(), _index)); }
        iterator& operator++() {
            ++_index;
            return *this;
        }
        bool operator==(const iterator& o) const { return _hash == o._hash && _index == o._index; }
        bool operator!=(const iterator& o) const { return !(*this == o); }

    private:
        const Hash* _hash;
        int _index;
    };
    iterator begin() const { return iterator(this, 0); }
    iterator end() const { return iterator(this, size()); }

private:
    void setRef(const std::string& name, emRef value);

    emRef _hash;
    emContext* _ctx;
    mutable emRef _keys;
};

template <>
struct Converter<Hash> {
    static emRef to(emContext*, const Hash& h) { return h.ref(); }
    static Hash from(emContext* c, emRef v) { return fromEmberHash(c, v); }
};

}  // namespace ember
