/*
 * Writes a script hash by name, reads it by name or script value, and hands out a key vector that
 * is built on first use and dropped by each named write.
 */
#include "keelson/ember/bind_hash.hpp"

namespace ember {

void Hash::setRef(const std::string& name, emRef value) {
    emHash_set(_hash, toEmberString(_ctx, name), value);
    // A new key would be absent from the cached vector, so the next keys() builds it again.
    _keys = emNil();
}

Hash Hash::createHash(const std::string& name) {
    Hash h(_ctx);
    set(name, h);
    return h;
}

emRef Hash::get(const std::string& name) const {
    emStringObj tmp;
    const std::string copy(name);  // the lookup key must be zero-terminated
    emRef out = emNil();
    emHash_tryGet(_hash, emTempString(&tmp, copy.c_str()), &out);
    return out;
}

emRef Hash::get(emRef key) const {
    emRef out = emNil();
    emHash_tryGet(_hash, key, &out);
    return out;
}

emRef Hash::keys() const {
    if (!emIsNil(_keys)) return _keys;
    // Nothing is cached when the wrapped value is no hash.
    if (!emIsHash(_hash)) return emNil();
    emRef v = emNewVector(_ctx);
    emHash_keys(_hash, v);
    _keys = v;
    return v;
}

std::vector<std::string> Hash::keysAsStrings() const { return fromEmber<std::vector<std::string>>(_ctx, keys()); }

int Hash::size() const { return emVec_size(keys()); }

std::string Hash::Entry::getKey() const {
    if (!_hash || emIsNil(_key)) return {};
    return fromEmberString(_hash->c_ctx(), _key);
}

}  // namespace ember
