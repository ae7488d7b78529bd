#pragma once
// The process-wide caches of the effects generated scenery detail is drawn with (trees,
// buildings): each effect is built once from a small property tree and shared by every bin
// with the same key for as long as some node uses it; an entry whose effect has died is
// built anew on the next request. The key holds everything the tree is built from (for
// trees the effect name and texture, for buildings the texture and light map), so bins that
// differ in any of them never share an effect.
//
// Threads: any loading thread; one lock per cache, held while an effect is built so that
// two threads asking for one key get one effect.

#include "keelson/scene/material/effect.hpp"

#include <osg/observer_ptr>
#include <osg/ref_ptr>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace keelson {

class KeyedEffectCache
{
public:
    using Key = std::pair<std::string, std::string>;

    /// The live effect of `key`, else the one `make` builds (null when it fails).
    osg::ref_ptr<Effect> get(const Key& key, const std::function<osg::ref_ptr<Effect>()>& make)
    {
        std::lock_guard lock(_mutex);
        osg::observer_ptr<Effect>& entry = _effects[key];
        osg::ref_ptr<Effect> live;
        if (entry.lock(live))
            return live;
        live = make();
        entry = live;
        return live;
    }

private:
    std::mutex _mutex;
    std::map<Key, osg::observer_ptr<Effect>> _effects;
};

} // namespace keelson
