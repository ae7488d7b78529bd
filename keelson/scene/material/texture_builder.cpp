// The texture builders of effect passes and their caches.

#include "keelson/scene/material/texture_builder.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/misc/resolved_path_cache.hpp"
#include "keelson/misc/resource_manager.hpp"
#include "keelson/platform/fences.hpp"
#include "keelson/props/props_listener.hpp"
#include "keelson/scene/material/effect.hpp"
#include "keelson/scene/material/effect_parameters.hpp"
#include "keelson/scene/material/pass.hpp"
#include "keelson/scene/material/taken_reference.hpp"
#include "keelson/scene/util/reader_writer_options.hpp"
#include "keelson/scene/util/scene_features.hpp"
#include "keelson/scene/util/state_attribute_factory.hpp"

#include <osg/Texture1D>
#include <osg/Texture2D>
#include <osg/Texture3D>
#include <osg/TextureCubeMap>
#include <osg/observer_ptr>
#include <osgDB/ReadFile>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <type_traits>
#include <unordered_map>

namespace keelson {

namespace {
/// Constant-initialised, so that registrars of any file find it made and a lookup pays no
/// guard of a function's static.
constinit TextureBuilder::Registry textureBuilders;
} // namespace

TextureBuilder::Registry& TextureBuilder::registry()
{
    return textureBuilders;
}

void TextureBuilder::Registry::emplace(std::string_view name, TextureBuilder* builder)
{
    KSSharedPtr<TextureBuilder> held(builder);
    if (!find(name))
        _entries.push_back({headOf(name), std::string(name), std::move(held)});
}

const EffectKeywordTable& textureFilterTable()
{
    static const EffectKeywordTable table{
        {"linear", GL_LINEAR},
        {"linear-mipmap-linear", GL_LINEAR_MIPMAP_LINEAR},
        {"linear-mipmap-nearest", GL_LINEAR_MIPMAP_NEAREST},
        {"nearest", GL_NEAREST},
        {"nearest-mipmap-linear", GL_NEAREST_MIPMAP_LINEAR},
        {"nearest-mipmap-nearest", GL_NEAREST_MIPMAP_NEAREST},
    };
    return table;
}

const EffectKeywordTable& textureWrapTable()
{
    static const EffectKeywordTable table{
        {"clamp", 0x2900},
        {"clamp-to-border", 0x812D},
        {"clamp-to-edge", 0x812F},
        {"mirror", 0x8370},
        {"repeat", 0x2901},
    };
    return table;
}

namespace {

/// The files names resolved to, kept while the resource manager's folders stay as they were
/// (its generation), so that a texture asked for again costs a lookup instead of following
/// every link of its path once more. Only names that were found are kept: a file that
/// appears later (a download, a file written meanwhile) is found at the next request.
/// Never destroyed: the global state clears it when it is deleted, and a global state deleted
/// at the end of the process goes after the statics made since it was.
keelson::ResolvedPathCache& textureFileCache()
{
    static auto* cache = new keelson::ResolvedPathCache;
    return *cache;
}

/// Moved by clearTextureFileCache(): what was kept of earlier answers is out of date.
std::atomic<uint64_t> textureFilesCleared{0};

KSPath resolveTextureFile(const std::string& name, const osgDB::Options* options)
{
    const ResourceManager* resources = ResourceManager::instance();
    KSPath found = resources->findPath(name);
    if (found.isNull() && options)
        for (const std::string& folder : options->getDatabasePathList()) {
            if (folder.empty())
                continue;
            found = resources->findPath(name, KSPath(folder));
            if (!found.isNull())
                break;
        }
    return found;
}

} // namespace

std::string findTextureFile(const std::string& name, const osgDB::Options* options)
{
    if (name.empty() || name.front() == '/' || name.front() == '\\' || name.find(':') != std::string::npos)
        return {};
    // The options' folders are part of what a name means: the same name in a material and
    // in a model beside its own textures may stand for different files. The key is the name
    // and each folder after a NUL, written into a buffer of the thread that keeps its room:
    // a name asked for again costs no allocation for its key.
    thread_local std::string keyed;
    const bool withFolders = options && !options->getDatabasePathList().empty();
    if (withFolders) {
        keyed.assign(name);
        for (const std::string& folder : options->getDatabasePathList())
            keyed.append(1, '\0').append(folder);
    }
    const std::string& key = withFolders ? keyed : name;
    keelson::ResolvedPathCache& cache = textureFileCache();
    // Read before the lookup: folders changing during it make the stored answer look old,
    // never an old answer look current.
    const uint64_t generation = ResourceManager::foldersGeneration();
    std::string path;
    if (cache.find(key, generation, path))
        return path;
    // The lookup may ask providers that find other textures on this thread: the key is kept
    // apart from the buffer first.
    const std::string stored = key;
    path = resolveTextureFile(name, options).utf8Str();
    if (!path.empty())
        cache.store(stored, generation, path);
    return path;
}

void clearTextureFileCache()
{
    textureFilesCleared.fetch_add(1, std::memory_order_acq_rel);
    textureFileCache().clear();
}

namespace {

std::string text(const KSPropertyNode* node)
{
    return node ? node->getStringValue() : std::string();
}

/// Options for one read that tell the image reader the load comes from an effect; a copy,
/// because the caller's options may be shared with loads on other threads.
osg::ref_ptr<KSReaderWriterOptions> effectReadOptions(const osgDB::Options* options, bool normalized)
{
    osg::ref_ptr<KSReaderWriterOptions> copy = KSReaderWriterOptions::copyOrCreate(options);
    copy->setLoadOriginHint(normalized ? KSReaderWriterOptions::NormalizedEffectTexture
                                       : KSReaderWriterOptions::EffectTexture);
    return copy;
}

void applyKeySettings(const TextureKey& key, osg::Texture* texture)
{
    texture->setFilter(osg::Texture::MIN_FILTER, osg::Texture::FilterMode(key.minFilter));
    texture->setFilter(osg::Texture::MAG_FILTER, osg::Texture::FilterMode(key.magFilter));
    texture->setWrap(osg::Texture::WRAP_S, osg::Texture::WrapMode(key.wrapS));
    texture->setWrap(osg::Texture::WRAP_T, osg::Texture::WrapMode(key.wrapT));
    texture->setWrap(osg::Texture::WRAP_R, osg::Texture::WrapMode(key.wrapR));
}

ChannelReductions keyReductions(const TextureKey& key)
{
    ChannelReductions r;
    for (int c = 0; c < 4; ++c)
        r[c] = ChannelReduction(key.mipmap[c]);
    return r;
}

/// Hashes of the cache keys: a hit costs one hash and one comparison of equal keys.
struct KeyHash
{
    static size_t mix(size_t seed, size_t value) { return seed ^ (value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2)); }
    size_t operator()(const std::string& s) const { return std::hash<std::string>()(s); }
    size_t operator()(const TextureKey& k) const
    {
        size_t h = std::hash<std::string>()(k.path);
        for (int v : {k.minFilter, k.magFilter, k.wrapS, k.wrapT, k.wrapR, k.normalized, k.mipmap[0], k.mipmap[1],
                      k.mipmap[2], k.mipmap[3]})
            h = mix(h, size_t(unsigned(v)));
        return mix(h, std::hash<std::string>()(k.type));
    }
    size_t operator()(const std::array<std::string, 6>& faces) const
    {
        size_t h = 0;
        for (const std::string& f : faces)
            h = mix(h, std::hash<std::string>()(f));
        return h;
    }
};

/// A map from key to weak texture reference behind one lock.
template <typename Key>
class TextureCache
{
public:
    osg::ref_ptr<osg::Texture> find(const Key& key)
    {
        std::lock_guard<std::mutex> guard(_lock);
        osg::ref_ptr<osg::Texture> live;
        if (auto it = _map.find(key); it != _map.end())
            it->second.lock(live);
        return live;
    }
    /// Stores `texture` unless another thread stored a live one meanwhile; returns the one
    /// the cache holds.
    osg::ref_ptr<osg::Texture> store(const Key& key, osg::Texture* texture)
    {
        std::lock_guard<std::mutex> guard(_lock);
        osg::observer_ptr<osg::Texture>& entry = _map[key];
        osg::ref_ptr<osg::Texture> live;
        if (entry.lock(live))
            return live;
        entry = texture;
        return texture;
    }

private:
    std::mutex _lock;
    std::unordered_map<Key, osg::observer_ptr<osg::Texture>, KeyHash> _map;
};

/// The elements of a texture-unit a file texture's key is made of, found in one walk over
/// its children (each is the first of its name, as getChild(name) gives it).
struct KeyElements
{
    const KSPropertyNode* filter = nullptr;
    const KSPropertyNode* magFilter = nullptr;
    const KSPropertyNode* wrapS = nullptr;
    const KSPropertyNode* wrapT = nullptr;
    const KSPropertyNode* wrapR = nullptr;
    const KSPropertyNode* image = nullptr;
    const KSPropertyNode* internalFormat = nullptr;
    const KSPropertyNode* mipmapControl = nullptr;

    explicit KeyElements(const KSPropertyNode* props)
    {
        if (!props)
            return;
        for (const KSPropertyNode_ptr& node : props->getChildrenList()) {
            const KSPropertyNode* child = node.get();
            if (child->getIndex() != 0)
                continue;
            if (const KSPropertyNode** member = slotOf(child->getNameString()); member && !*member)
                *member = child;
        }
    }

private:
    /// The member an element of this name goes to, or null.
    const KSPropertyNode** slotOf(std::string_view name)
    {
        switch (name.size()) {
        case 5:
            return name == "image" ? &image : nullptr;
        case 6:
            if (name == "filter")
                return &filter;
            if (name.substr(0, 5) != "wrap-")
                return nullptr;
            return name[5] == 's' ? &wrapS : name[5] == 't' ? &wrapT : name[5] == 'r' ? &wrapR : nullptr;
        case 10:
            return name == "mag-filter" ? &magFilter : nullptr;
        case 14:
            return name == "mipmap-control" ? &mipmapControl : nullptr;
        case 15:
            return name == "internal-format" ? &internalFormat : nullptr;
        default:
            return nullptr;
        }
    }
};

int lookupElement(const EffectKeywordTable& table, const Effect* effect, const KSPropertyNode* element, int fallback)
{
    const KSPropertyNode* node = element ? resolveEffectParameter(effect, element) : nullptr;
    return node ? findAttrValue(table, node) : fallback;
}

TextureKey keyOfElements(const Effect* effect, const KeyElements& elements, const osgDB::Options* options,
                         const std::string& type);

/// The file textures this thread was handed, by what was asked for: the texture type, the
/// texts of the unit's key elements as written, and the loader options' folders. A unit asked
/// for again gets its texture from one lookup, without working out its key or taking a lock;
/// what it gets is what the texture cache holds for that key.
///
/// Only requests whose key follows from their texts alone are kept: no element names an
/// effect parameter or holds elements of its own (a mipmap control), and the internal
/// format is not "normalized" (reported at each request). Answers hold while the resource
/// manager's folders and the remembered file names stay as they were, and a texture that
/// died is looked up anew. One memo per thread: builds on other threads never wait for it.
class AnsweredRequests
{
public:
    static AnsweredRequests& local()
    {
        thread_local AnsweredRequests memo;
        return memo;
    }

    /// Writes the request of `elements` as the one to look up; false when it may not be kept
    /// (or does not fit the memo's request length).
    bool describe(const std::string& type, const KeyElements& elements, const osgDB::Options* options)
    {
        if (elements.mipmapControl)
            return false;
        _length = 0;
        if (!put(type.c_str()))
            return false;
        const KSPropertyNode* const parts[] = {elements.filter, elements.magFilter, elements.wrapS, elements.wrapT,
                                               elements.wrapR, elements.image, elements.internalFormat};
        for (const KSPropertyNode* part : parts) {
            if (!part) {
                if (!mark('\1'))
                    return false;
                continue;
            }
            if (part->nChildren() > 0)
                return false; // a parameter (or a subtree): its value lies elsewhere
            const char* text = part->getStringValue();
            if (part == elements.internalFormat && std::strcmp(text, "normalized") == 0)
                return false;
            if (!mark('\2') || !put(text))
                return false;
        }
        if (options)
            for (const std::string& folder : options->getDatabasePathList())
                if (!mark('\3') || !put(folder.c_str()))
                    return false;
        _hash = hashOf(_request, _length);
        return true;
    }

    /// The live texture kept for the request last described, or null.
    osg::ref_ptr<osg::Texture> find()
    {
        sync();
        osg::ref_ptr<osg::Texture> live;
        if (const Slot* slot = lookup(_request, _length, _hash); slot && slot->hash != 0)
            slot->texture.lock(live);
        return live;
    }

    /// The request last described, as it stands now, to keep its answer once worked out
    /// (building the texture may describe other requests meanwhile).
    struct Pending
    {
        std::string request;
        uint64_t hash;
        uint64_t generation;
        uint64_t cleared;
    };
    Pending pending() const { return {std::string(_request, _length), _hash, _generation, _cleared}; }

    /// Keeps `texture` for `request`, unless the folders changed since it was described.
    void keep(const Pending& request, osg::Texture* texture)
    {
        sync();
        if (request.generation != _generation || request.cleared != _cleared)
            return;
        if ((_used + 1) * 2 > _slots.size()) {
            if (_slots.size() >= kMaxSlots) {
                clear(); // names come from files: keep memory bounded
            } else {
                std::vector<Slot> old(std::max<size_t>(64, _slots.size() * 2));
                old.swap(_slots);
                _used = 0;
                for (Slot& slot : old)
                    if (slot.hash != 0)
                        place(std::move(slot));
            }
        }
        Slot* slot = lookup(request.request.data(), request.request.size(), request.hash);
        if (slot->hash == 0) {
            slot->hash = request.hash;
            slot->length = uint32_t(request.request.size());
            if (slot->length <= sizeof(slot->near))
                std::memcpy(slot->near, request.request.data(), slot->length);
            else
                slot->far = request.request;
            ++_used;
        }
        slot->texture = texture;
    }

private:
    /// One kept answer. Short requests (most: a type, two or three keywords and a file
    /// name) lie in the slot itself, so a lookup reads one line before the texture.
    struct Slot
    {
        uint64_t hash = 0; // 0: free
        uint32_t length = 0;
        char near[52]{};
        std::string far; // requests longer than `near`
        osg::observer_ptr<osg::Texture> texture;

        const char* request() const { return length <= sizeof(near) ? near : far.data(); }
    };

    bool mark(char c)
    {
        if (_length == sizeof(_request))
            return false;
        _request[_length++] = c;
        return true;
    }
    /// Appends `text` with its terminating zero.
    bool put(const char* text)
    {
        const size_t n = std::strlen(text) + 1;
        if (n > sizeof(_request) - _length)
            return false;
        std::memcpy(_request + _length, text, n);
        _length += n;
        return true;
    }
    /// Eight bytes a step, each word mixed in with one multiply; never 0 (a free slot).
    static uint64_t hashOf(const char* data, size_t length)
    {
        uint64_t h = 0x9e3779b97f4a7c15ull ^ length;
        size_t i = 0;
        for (; i + 8 <= length; i += 8) {
            uint64_t word;
            std::memcpy(&word, data + i, 8);
            h = (h ^ word) * 0xff51afd7ed558ccdull;
            h ^= h >> 29;
        }
        uint64_t tail = 0;
        std::memcpy(&tail, data + i, length - i);
        h = (h ^ tail) * 0xc4ceb9fe1a85ec53ull;
        h ^= h >> 32;
        return h | 1;
    }

    /// The slot of a request, or the free slot where it belongs; null while the table is
    /// empty.
    Slot* lookup(const char* request, size_t length, uint64_t hash)
    {
        if (_slots.empty())
            return nullptr;
        const size_t mask = _slots.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            Slot& slot = _slots[i];
            if (slot.hash == 0 ||
                (slot.hash == hash && slot.length == length && std::memcmp(slot.request(), request, length) == 0))
                return &slot;
        }
    }
    void place(Slot&& moved)
    {
        const size_t mask = _slots.size() - 1;
        size_t i = moved.hash & mask;
        while (_slots[i].hash != 0)
            i = (i + 1) & mask;
        _slots[i] = std::move(moved);
        ++_used;
    }
    void clear()
    {
        for (Slot& slot : _slots)
            slot = Slot();
        _used = 0;
    }

    /// Forgets every answer when folders changed or remembered names were cleared. Read
    /// before the request is worked out, so that a change during it leaves the answer
    /// looking old, never an old answer looking current.
    void sync()
    {
        const uint64_t generation = ResourceManager::foldersGeneration();
        const uint64_t cleared = textureFilesCleared.load(std::memory_order_acquire);
        if (generation != _generation || cleared != _cleared) {
            clear();
            _generation = generation;
            _cleared = cleared;
        }
    }

    static constexpr size_t kMaxSlots = 8192; // at most half of them used
    char _request[512];
    size_t _length = 0;
    uint64_t _hash = 0;
    uint64_t _generation = ~uint64_t(0);
    uint64_t _cleared = ~uint64_t(0);
    std::vector<Slot> _slots;
    size_t _used = 0;
};

/// Marks the thread a watch belongs to: its address differs between live threads.
thread_local constinit char watchingThread [[gnu::tls_model("initial-exec")]] = 0;

/// A weak reference to a texture for the one thread that holds it (the thread of the memo it
/// is part of), handing the texture out with one new reference and plain stores where an
/// observer_ptr takes and drops the observer set's mutex and a reference more. It stands in
/// the texture's observer set: the thread that drops the texture's last reference clears it
/// there before the texture is freed, and a thread other than the watch's waits until the
/// watch's thread is not reading it. The two sides pair a light fence (the reading, on every
/// answer) with a heavy one (the clearing, once a texture), so that either the clearing sees
/// the reading or the reading sees the pointer cleared. The texture is never kept alive by
/// it.
class TextureWatch final : public osg::Observer
{
public:
    TextureWatch() = default;
    ~TextureWatch() override { leave(); }
    TextureWatch(const TextureWatch&) = delete;
    TextureWatch& operator=(const TextureWatch&) = delete;

    /// Watches `texture`, which the caller holds a reference to, or nothing (null), in place
    /// of what it watched. On the watch's thread only, as are the calls below but
    /// objectDeleted.
    void watch(osg::Texture* texture)
    {
        leave();
        _owner = &watchingThread;
        _texture.store(texture, std::memory_order_relaxed); // no other thread reaches the watch now
        if (texture) {
            _set = texture->getOrCreateObserverSet();
            _set->addObserver(this); // under the set's mutex, as objectDeleted is called
        }
    }

    /// Whether it watches `texture`, alive. A texture the caller holds is not dying, so a
    /// pointer equal to it is no stale one.
    bool watches(const osg::Texture* texture) const { return _texture.load(std::memory_order_relaxed) == texture; }

    /// The texture with a reference taken for the caller, or null once it died or is dying.
    /// Inline, so that a hit calls nothing.
    [[gnu::always_inline]] osg::Texture* take() const
    {
        _reading.begin();
        osg::Texture* texture = _texture.load(std::memory_order_relaxed);
        // Not cleared yet: the clearing thread waits until the reading ends.
        if (texture)
            texture = takeIfLive(texture);
        _reading.end();
        return texture;
    }

    /// The texture, or null once it died or is dying.
    osg::ref_ptr<osg::Texture> lock() const { return adopted(take()); }

    /// `texture`, whose reference the caller took, in a ref_ptr that takes no other.
    static osg::ref_ptr<osg::Texture> adopted(osg::Texture* texture)
    {
        osg::ref_ptr<osg::Texture> held;
        if (texture)
            adoptReference(held, texture);
        return held;
    }

    void objectDeleted(void*) override
    {
        _texture.store(nullptr, std::memory_order_relaxed);
        if (_owner == &watchingThread)
            return; // the watch's own thread, which is not reading it now
        _reading.waitAfterClearing();
    }

private:
    void leave()
    {
        if (_set)
            _set->removeObserver(this); // after this no thread calls objectDeleted
        _set = nullptr;
        _texture.store(nullptr, std::memory_order_relaxed);
    }
    mutable platform::ReadingMark _reading; // raised while the watch's thread is in take()
    std::atomic<osg::Texture*> _texture{nullptr}; // null once the texture died
    const char* _owner = nullptr; // the watch's thread's watchingThread
    osg::ref_ptr<osg::ObserverSet> _set; // outlives the texture: the watch leaves it at its end
};

/// The answer last given on this thread to each texture-unit node, so that a unit asked for
/// again is answered without looking up its builder, finding its key elements by name,
/// writing out its request or hashing it. An answer holds while the node has the very same
/// children (its text count has not moved since; the memo keeps the node alive, so no other
/// node can take its place), its key elements read the texts they read then and still hold
/// no elements of their own, the loader options name the same folders and the resource
/// manager's folders and remembered names are as they were; anything else goes the way of a
/// first request. Only answers the request memo above may keep are kept here.
class AnsweredUnits
{
public:
    static AnsweredUnits& local()
    {
        thread_local AnsweredUnits memo;
        return memo;
    }

    /// The live texture `builder` gave `unit` last, with a reference taken for the caller, if
    /// nothing it was made of changed; otherwise null.
    osg::Texture* find(const void* builder, const KSPropertyNode* unit, const osgDB::Options* options) const
    {
        const Answer* answer = slotOf(unit);
        if (!answer || answer->unit != unit || answer->builder != builder)
            return nullptr;
        return current(*answer, unit, options);
    }

    /// The live texture the builder of `type` gave `unit` last, as find() gives it: the
    /// builder a name stands for never changes once registered, so the name the answer was
    /// kept under stands for it.
    osg::Texture* findByType(const std::string& type, const KSPropertyNode* unit, const osgDB::Options* options) const
    {
        const Answer* answer = slotOf(unit);
        if (!answer || answer->unit != unit || type.size() != answer->typeLength ||
            !sameBytes(type.data(), answer->typeName, type.size()))
            return nullptr;
        return current(*answer, unit, options);
    }

    /// What findByType() gives where an answer needs nothing beyond its text counts (no
    /// element compared by text, no loader folders); null otherwise, and then findByType()
    /// has the last word. It calls nothing, so that a hit costs its
    /// caller no saved registers, and reads the memo without making it.
    static osg::Texture* quickByType(const std::string& type, const KSPropertyNode* unit,
                                     const osgDB::Options* options)
    {
        const View& view = _view;
        if (!view.slots)
            return nullptr;
        size_t i = slotIndex(unit, view.mask);
        while (view.slots[i].unit != unit) {
            if (!view.slots[i].unit)
                return nullptr;
            i = (i + 1) & view.mask;
        }
        const Answer& answer = view.slots[i];
        if (type.size() != answer.typeLength || !sameBytes(type.data(), answer.typeName, type.size()) ||
            !epochHolds() || unit->textChanges() != answer.unitChanges || answer.textElements || options ||
            answer.someFolders)
            return nullptr;
        for (const CountedElement *element = answer.counted.data(), *end = element + answer.countedElements;
             element != end; ++element)
            if (!element->node->holdsOwnText() || element->node->textChanges() != element->changes)
                return nullptr;
        return answer.texture.take();
    }

    ~AnsweredUnits() { _view = kNoView; }

    /// Keeps what `unit` gave: its text count, the texts of its key elements and the folders,
    /// as they were when its request was described (`generation` and `cleared` then).
    /// `type` is the name `builder` is registered under, "" when it is not (then only
    /// find() answers).
    void keep(const void* builder, std::string_view type, const KSPropertyNode* unit, const KeyElements& elements,
              const osgDB::Options* options, uint64_t generation, uint64_t cleared, osg::Texture* texture)
    {
        // Every answer kept is of the folders and names the memo's are: answers of others
        // (older ones, or newer ones than this request's) are forgotten.
        if (generation != _view.generation || cleared != _view.cleared) {
            forgetAll();
            _view.generation = generation;
            _view.cleared = cleared;
        }
        Answer* answer = slotOf(unit);
        if (!answer || (answer->unit != unit && (_used + 1) * 2 > _slots.size())) {
            grow();
            answer = slotOf(unit);
        }
        if (answer->unit != unit) {
            answer->unit = unit;
            answer->held = const_cast<KSPropertyNode*>(unit);
            ++_used;
        }
        answer->builder = builder;
        answer->unitChanges = unit->textChanges();
        if (type.empty() || type.size() > sizeof(answer->typeName)) {
            answer->typeLength = kNoType;
        } else {
            answer->typeLength = uint8_t(type.size());
            std::memcpy(answer->typeName, type.data(), type.size());
        }
        answer->countedElements = 0;
        answer->elements.clear();
        for (const KSPropertyNode* node : {elements.filter, elements.magFilter, elements.wrapS, elements.wrapT,
                                           elements.wrapR, elements.image, elements.internalFormat})
            if (node) {
                if (node->holdsOwnText())
                    answer->counted[answer->countedElements++] = {node, node->textChanges()};
                else
                    answer->elements.push_back({node, std::string(node->getStringView())});
            }
        answer->textElements = !answer->elements.empty();
        if (options)
            answer->folders.assign(options->getDatabasePathList().begin(), options->getDatabasePathList().end());
        else
            answer->folders.clear();
        answer->someFolders = !answer->folders.empty();
        if (!answer->texture.watches(texture))
            answer->texture.watch(texture);
    }

private:
    /// Element texts are a few letters: words of eight, four, two bytes (the last one
    /// overlapping the one before where the length is not a multiple) beat a call and a
    /// byte loop.
    static bool sameBytes(const char* a, const char* b, size_t n)
    {
        const auto load = [](const char* at, auto word) {
            std::memcpy(&word, at, sizeof(word));
            return word;
        };
        if (n >= 8) {
            for (; n > 8; n -= 8, a += 8, b += 8)
                if (load(a, uint64_t()) != load(b, uint64_t()))
                    return false;
            return load(a + n - 8, uint64_t()) == load(b + n - 8, uint64_t());
        }
        if (n >= 4)
            return load(a, uint32_t()) == load(b, uint32_t()) && load(a + n - 4, uint32_t()) == load(b + n - 4, uint32_t());
        if (n >= 2)
            return load(a, uint16_t()) == load(b, uint16_t()) && load(a + n - 2, uint16_t()) == load(b + n - 2, uint16_t());
        return n == 0 || *a == *b;
    }

    /// A key element that held its own text: its text count stands for its text and
    /// its (no) children.
    struct CountedElement
    {
        const KSPropertyNode* node; // a child of the unit
        uint64_t changes;
    };
    /// Any other key element (tied, an alias, unreadable, a number): compared by its text.
    struct Element
    {
        const KSPropertyNode* node; // a child of the unit
        std::string text; // as it read (a text read on past a NUL character only differs more often)
    };
    static constexpr size_t kKeyElements = 7;
    static constexpr uint8_t kNoType = 0xff; // a typeLength no name has here
    /// What a hit reads comes first, in the slot's first two lines with up to four counted
    /// elements (as most units have), the texture's watch among them; apart from the slot
    /// it reads the unit, its key elements and the texture, and (rarely) the elements
    /// compared by text. The watch stands in the texture's observer set by its
    /// address, so a slot does not move: one that grows the table watches anew.
    struct alignas(64) Answer
    {
        const KSPropertyNode* unit = nullptr; // null: a free slot
        const void* builder = nullptr;
        uint64_t unitChanges = 0; // the unit's text count: while it stays, so do its children
        uint8_t countedElements = 0; // used in `counted`
        bool textElements = false; // `elements` has some
        bool someFolders = false; // `folders` has some
        uint8_t typeLength = kNoType; // of `typeName`
        char typeName[8]{}; // the name the builder is registered under
        TextureWatch texture; // of every used slot
        std::array<CountedElement, kKeyElements> counted{};
        // Read by a hit only where the fields above say so.
        KSPropertyNode_ptr held; // `unit`, so that no other node takes its address
        std::vector<Element> elements;
        std::vector<std::string> folders; // the loader options' database path

        /// Takes `from`'s answer (`from` is left to be destroyed).
        void takeFrom(Answer& from)
        {
            unit = from.unit;
            builder = from.builder;
            unitChanges = from.unitChanges;
            countedElements = from.countedElements;
            textElements = from.textElements;
            someFolders = from.someFolders;
            typeLength = from.typeLength;
            std::memcpy(typeName, from.typeName, sizeof(typeName));
            counted = from.counted;
            held = std::move(from.held);
            elements = std::move(from.elements);
            folders = std::move(from.folders);
            const osg::ref_ptr<osg::Texture> live = from.texture.lock();
            texture.watch(live.get()); // null when it died meanwhile: the next request builds it
        }
        void forget()
        {
            unit = nullptr;
            builder = nullptr;
            countedElements = 0;
            textElements = someFolders = false;
            typeLength = kNoType;
            held = nullptr;
            elements.clear();
            folders.clear();
            texture.watch(nullptr);
        }
    };

    /// The texture of a kept answer for `unit` with a reference taken for the caller, if
    /// nothing it was made of changed; otherwise null. What most answers never need
    /// (elements compared by text, the options' folders) lies out of line.
    osg::Texture* current(const Answer& answer, const KSPropertyNode* unit, const osgDB::Options* options) const
    {
        if (!epochHolds() || unit->textChanges() != answer.unitChanges)
            return nullptr;
        // The children are those of then, so the elements are still the unit's: its own text
        // then and now, and no text or child since, is the same text.
        for (size_t i = 0; i < answer.countedElements; ++i) {
            const KSPropertyNode* node = answer.counted[i].node;
            if (!node->holdsOwnText() || node->textChanges() != answer.counted[i].changes)
                return nullptr;
        }
        if (answer.textElements && !textsStand(answer)) [[unlikely]]
            return nullptr;
        if (options ? !foldersStand(answer, options) : answer.someFolders)
            return nullptr;
        return answer.texture.take();
    }
    /// Whether the elements compared by text read as they did.
    [[gnu::noinline]] static bool textsStand(const Answer& answer)
    {
        for (const Element& element : answer.elements) {
            if (element.node->nChildren() > 0)
                return false;
            const std::string_view text = element.node->getStringView();
            if (text.size() != element.text.size() || !sameBytes(text.data(), element.text.data(), text.size()))
                return false;
        }
        return true;
    }
    /// Whether the loader options name the folders they named.
    [[gnu::noinline]] static bool foldersStand(const Answer& answer, const osgDB::Options* options)
    {
        return std::equal(options->getDatabasePathList().begin(), options->getDatabasePathList().end(),
                          answer.folders.begin(), answer.folders.end());
    }

    /// The slot holding `unit`'s answer or the free one where it belongs (open addressing,
    /// at most half the slots used); null while there are none.
    const Answer* slotOf(const KSPropertyNode* unit) const
    {
        if (_slots.empty())
            return nullptr;
        const size_t mask = _slots.size() - 1;
        size_t i = slotIndex(unit, mask);
        while (_slots[i].unit && _slots[i].unit != unit)
            i = (i + 1) & mask;
        return &_slots[i];
    }
    static size_t slotIndex(const KSPropertyNode* unit, size_t mask)
    {
        return size_t((reinterpret_cast<uintptr_t>(unit) >> 4) * 0x9e3779b97f4a7c15ull >> 32) & mask;
    }
    Answer* slotOf(const KSPropertyNode* unit)
    {
        return const_cast<Answer*>(static_cast<const AnsweredUnits*>(this)->slotOf(unit));
    }
    /// Doubles the slots, or forgets every answer once there are kMaxAnswers (units come from
    /// files: memory stays bounded).
    void grow()
    {
        if (_slots.size() >= 2 * kMaxAnswers) {
            forgetAll();
            return;
        }
        std::vector<Answer> old(std::max<size_t>(64, _slots.size() * 2));
        old.swap(_slots);
        _view.slots = _slots.data();
        _view.mask = _slots.size() - 1;
        for (Answer& answer : old)
            if (answer.unit)
                slotOf(answer.unit)->takeFrom(answer);
    }

    void forgetAll()
    {
        if (_used == 0)
            return;
        for (Answer& answer : _slots)
            if (answer.unit)
                answer.forget();
        _used = 0;
    }

    /// Whether the resource manager's folders and the remembered names are those every
    /// answer was kept under.
    static bool epochHolds()
    {
        return _view.generation == ResourceManager::foldersGeneration() &&
               _view.cleared == textureFilesCleared.load(std::memory_order_acquire);
    }

    /// What quickByType() reads of the memo, as plain words of the thread: reading them needs no
    /// test that the thread's memo was made, and they stay valid (no slots) once it is gone.
    struct View
    {
        const Answer* slots; // the memo's, null while it has none
        size_t mask; // slot count - 1
        // The resource manager's folders and the remembered names every answer was kept
        // under (read when its request was described).
        uint64_t generation;
        uint64_t cleared;
    };
    static constexpr View kNoView{nullptr, 0, ~uint64_t(0), ~uint64_t(0)};
    // Initial-exec: the library links into programs, so a thread's view is at a fixed
    // offset from its thread pointer, reached without a call.
    static inline thread_local constinit View _view [[gnu::tls_model("initial-exec")]] = kNoView;

    static constexpr size_t kMaxAnswers = 4096;
    std::vector<Answer> _slots;
    size_t _used = 0;
};

template <typename T>
class TexBuilder : public TextureBuilder
{
public:
    explicit TexBuilder(const char* type) : _type(type) {}
    osg::ref_ptr<osg::Texture> build(Effect* effect, Pass*, const KSPropertyNode* props,
                                     const osgDB::Options* options) override
    {
        if (props)
            if (osg::Texture* answered = AnsweredUnits::local().find(this, props, options))
                return TextureWatch::adopted(answered);
        return buildAfresh(effect, props, options);
    }

private:
    /// A unit's texture as a first request of it finds it, kept for the unit when it may be.
    osg::ref_ptr<osg::Texture> buildAfresh(Effect* effect, const KSPropertyNode* props, const osgDB::Options* options)
    {
        AnsweredUnits& units = AnsweredUnits::local();
        const KeyElements elements(props);
        AnsweredRequests& answered = AnsweredRequests::local();
        if (!answered.describe(_type, elements, options))
            return buildFromKey(keyOfElements(effect, elements, options, _type), options);
        osg::ref_ptr<osg::Texture> texture = answered.find();
        // Folders as they were before the key was worked out: a change meanwhile makes the
        // answer kept for the unit look old.
        const AnsweredRequests::Pending request = answered.pending();
        if (!texture) {
            texture = buildFromKey(keyOfElements(effect, elements, options, _type), options);
            if (!texture)
                return texture;
            answered.keep(request, texture.get());
        }
        if (props)
            units.keep(this, registry().find(_type) == this ? std::string_view(_type) : std::string_view(), props,
                       elements, options, request.generation, request.cleared, texture.get());
        return texture;
    }

private:
    osg::ref_ptr<osg::Texture> buildFromKey(const TextureKey& key, const osgDB::Options* options)
    {
        if (osg::ref_ptr<osg::Texture> cached = _cache.find(key))
            return cached;
        osg::ref_ptr<T> texture = new T;
        if (!loadTextureImage(key, texture.get(), options))
            return nullptr;
        return _cache.store(key, texture.get());
    }

private:
    std::string _type;
    TextureCache<TextureKey> _cache;
};

class Texture1DBuilder : public TexBuilder<osg::Texture1D>
{
public:
    Texture1DBuilder() : TexBuilder("1d") {}
};

class Texture2DBuilder : public TexBuilder<osg::Texture2D>
{
public:
    Texture2DBuilder() : TexBuilder("2d") {}
};

osg::ref_ptr<osg::Image> readImage(const std::string& path, const osgDB::Options* options)
{
    try {
        return osgDB::readRefImageFile(path, options);
    } catch (const std::bad_alloc&) {
        KS_LOG(KS_OPENGL, KS_ALERT, "Bad allocation loading:" << path);
        return nullptr;
    }
}

class Texture3DBuilder : public TextureBuilder
{
public:
    osg::ref_ptr<osg::Texture> build(Effect* effect, Pass*, const KSPropertyNode* props,
                                     const osgDB::Options* options) override
    {
        const TextureKey key = makeTextureKey(effect, props, options, "3d");
        if (osg::ref_ptr<osg::Texture> cached = _cache.find(key))
            return cached;
        if (key.path.empty())
            return nullptr;
        osg::ref_ptr<osg::Image> strip = readImage(key.path, effectReadOptions(options, key.normalized).get());
        if (!strip || !strip->data()) {
            KS_LOG(KS_INPUT, KS_ALERT, "failed to load effect texture file " << key.path);
            return nullptr;
        }
        const int h = strip->t();
        const int depth = h > 0 ? strip->s() / h : 0;
        if (depth < 1 || strip->r() != 1) {
            KS_LOG(KS_INPUT, KS_ALERT, "3d texture " << key.path << ": " << strip->s() << "x" << h
                                                     << " is no row of square slices");
            return nullptr;
        }
        osg::ref_ptr<osg::Image> volume = new osg::Image;
        volume->allocateImage(h, h, depth, strip->getPixelFormat(), strip->getDataType(), 1);
        osg::ref_ptr<osg::Image> slice = new osg::Image;
        slice->allocateImage(h, h, 1, strip->getPixelFormat(), strip->getDataType(), 1);
        for (int i = 0; i < depth; ++i) {
            copyImageRegion(strip.get(), i * h, 0, h, h, slice.get(), 0, 0);
            std::memcpy(volume->data(0, 0, i), slice->data(), slice->getImageSizeInBytes());
        }
        volume->setInternalTextureFormat(strip->getInternalTextureFormat());
        volume->setFileName(strip->getFileName());
        osg::ref_ptr<osg::Texture3D> texture = new osg::Texture3D;
        texture->setImage(buildMipmapChain(volume.get(), keyReductions(key)).get());
        applyKeySettings(key, texture.get());
        return _cache.store(key, texture.get());
    }

private:
    TextureCache<TextureKey> _cache;
};

class CubeMapBuilder : public TextureBuilder
{
public:
    osg::ref_ptr<osg::Texture> build(Effect* effect, Pass*, const KSPropertyNode* props,
                                     const osgDB::Options* options) override
    {
        if (const KSPropertyNode* images = resolveEffectParameterChild(effect, props, "images"))
            return fromFaces(effect, images, options);
        if (const KSPropertyNode* image = resolveEffectParameterChild(effect, props, "image"))
            return fromCross(text(image), options);
        throw effect::BuilderException("no images defined for cube map");
    }

private:
    using FaceKey = std::array<std::string, 6>;

    osg::ref_ptr<osg::Texture> fromFaces(const Effect* effect, const KSPropertyNode* images,
                                         const osgDB::Options* options)
    {
        static const char* const names[6] = {"positive-x", "negative-x", "positive-y",
                                             "negative-y", "positive-z", "negative-z"};
        FaceKey key;
        for (int i = 0; i < 6; ++i) {
            const std::string name = text(resolveEffectParameterChild(effect, images, names[i]));
            key[i] = findTextureFile(name, options);
            if (!name.empty() && key[i].empty())
                KS_LOG(KS_INPUT, KS_ALERT, "Texture file not found: '" << name << "'");
        }
        if (osg::ref_ptr<osg::Texture> cached = _faces.find(key))
            return cached;
        osg::ref_ptr<osg::TextureCubeMap> cube = new osg::TextureCubeMap;
        cube->setFilter(osg::Texture::MIN_FILTER, osg::Texture::LINEAR_MIPMAP_LINEAR);
        cube->setFilter(osg::Texture::MAG_FILTER, osg::Texture::LINEAR);
        cube->setWrap(osg::Texture::WRAP_S, osg::Texture::CLAMP_TO_EDGE);
        cube->setWrap(osg::Texture::WRAP_T, osg::Texture::CLAMP_TO_EDGE);
        cube->setWrap(osg::Texture::WRAP_R, osg::Texture::CLAMP_TO_EDGE);
        osg::ref_ptr<KSReaderWriterOptions> readOptions = effectReadOptions(options, false);
        int faces = 0;
        for (int i = 0; i < 6; ++i) {
            if (key[i].empty())
                continue;
            if (osg::ref_ptr<osg::Image> image = readImage(key[i], readOptions.get()); image && image->data()) {
                cube->setImage(osg::TextureCubeMap::Face(osg::TextureCubeMap::POSITIVE_X + i), image.get());
                ++faces;
            }
        }
        // A cube map without a single face would draw black and stay cached: refuse it.
        if (faces == 0)
            throw effect::BuilderException("no cube map face could be read");
        return _faces.store(key, cube.get());
    }

    osg::ref_ptr<osg::Texture> fromCross(const std::string& name, const osgDB::Options* options)
    {
        const std::string path = findTextureFile(name, options);
        if (osg::ref_ptr<osg::Texture> cached = _crosses.find(path); cached && !path.empty())
            return cached;
        osg::ref_ptr<osg::Image> read = path.empty() ? nullptr : readImage(path, options);
        if (!read || !read->data())
            throw effect::BuilderException("Could not load cube cross");
        // A copy: the reader may share its image with other users.
        osg::ref_ptr<osg::Image> cross = new osg::Image(*read, osg::CopyOp::DEEP_COPY_ALL);
        cross->flipVertical(); // row 0 is now the top of the picture
        const int w = cross->s() / 3, h = cross->t() / 4, d = cross->r();
        if (w < 1 || h < 1)
            throw effect::BuilderException("cube cross " + name + " is too small for 3 by 4 faces");
        struct Block { int column, row; osg::TextureCubeMap::Face face; };
        static const Block blocks[6] = {
            {1, 0, osg::TextureCubeMap::POSITIVE_Y}, {0, 1, osg::TextureCubeMap::NEGATIVE_X},
            {1, 1, osg::TextureCubeMap::POSITIVE_Z}, {2, 1, osg::TextureCubeMap::POSITIVE_X},
            {1, 2, osg::TextureCubeMap::NEGATIVE_Y}, {1, 3, osg::TextureCubeMap::NEGATIVE_Z},
        };
        osg::ref_ptr<osg::TextureCubeMap> cube = new osg::TextureCubeMap;
        for (int n = 0; n < 6; ++n) {
            KS_LOG(KS_INPUT, KS_DEBUG, "Copying the " << n << "th sub-images and pushing it");
            osg::ref_ptr<osg::Image> face = new osg::Image;
            face->allocateImage(w, h, d, cross->getPixelFormat(), cross->getDataType(), 1);
            copyImageRegion(cross.get(), blocks[n].column * w, blocks[n].row * h, w, h, face.get(), 0, 0);
            cube->setImage(blocks[n].face, face.get());
        }
        cube->setWrap(osg::Texture::WRAP_S, osg::Texture::CLAMP_TO_EDGE);
        cube->setWrap(osg::Texture::WRAP_T, osg::Texture::CLAMP_TO_EDGE);
        cube->setWrap(osg::Texture::WRAP_R, osg::Texture::CLAMP_TO_EDGE);
        return _crosses.store(path, cube.get());
    }

    TextureCache<FaceKey> _faces;
    TextureCache<std::string> _crosses;
};

/// Follows the property that names a pass's buffer: the unit takes its texture from the
/// buffer named last.
class BufferNameChangeListener : public KSPropertyChangeListener, public DeferredPropertyListener
{
public:
    BufferNameChangeListener(Pass* pass, int unit, std::string path) : _pass(pass), _unit(unit), _path(std::move(path))
    {
    }
    void attach(KSPropertyNode* root) override
    {
        KSPropertyNode* node = root->getNode(_path, true);
        _path.clear();
        node->addChangeListener(this, true);
    }
    void valueChanged(KSPropertyNode* node) override { _pass->setBufferUnit(_unit, node->getStringValue()); }

private:
    osg::ref_ptr<Pass> _pass;
    int _unit;
    std::string _path;
};

class GBufferBuilder : public TextureBuilder
{
public:
    osg::ref_ptr<osg::Texture> build(Effect* effect, Pass* pass, const KSPropertyNode* props,
                                     const osgDB::Options* options) override
    {
        int unit = 0;
        if (const KSPropertyNode* unitNode = props->getChild("unit"))
            unit = unitNode->getIntValue();
        else
            KS_LOG(KS_INPUT, KS_ALERT, "no texture unit");
        const KSPropertyNode* name = resolveEffectParameterChild(effect, props, "name");
        if (!name)
            return nullptr;
        if (name->nChildren() == 0)
            pass->addBufferUnit(unit, name->getStringValue());
        else
            Effect::queuePropertyListener(new BufferNameChangeListener(pass, unit, boundPropertyPath(name, options)));
        return StateAttributeFactory::instance()->getWhiteTexture();
    }
};

class WhiteTextureBuilder : public TextureBuilder
{
public:
    osg::ref_ptr<osg::Texture> build(Effect*, Pass*, const KSPropertyNode*, const osgDB::Options*) override
    {
        return StateAttributeFactory::instance()->getWhiteTexture();
    }
};

class TransparentTextureBuilder : public TextureBuilder
{
public:
    osg::ref_ptr<osg::Texture> build(Effect*, Pass*, const KSPropertyNode*, const osgDB::Options*) override
    {
        return StateAttributeFactory::instance()->getTransparentTexture();
    }
};

class NoiseBuilder : public TextureBuilder
{
public:
    osg::ref_ptr<osg::Texture> build(Effect* effect, Pass*, const KSPropertyNode* props,
                                     const osgDB::Options*) override
    {
        const KSPropertyNode* size = resolveEffectParameterChild(effect, props, "size");
        return StateAttributeFactory::instance()->noiseTexture(size ? readInt(size) : 64);
    }
};

class LightSpriteBuilder : public TextureBuilder
{
public:
    osg::ref_ptr<osg::Texture> build(Effect*, Pass*, const KSPropertyNode*, const osgDB::Options*) override
    {
        std::lock_guard<std::mutex> guard(_lock);
        if (!_texture) {
            osg::ref_ptr<osg::Texture2D> texture = new osg::Texture2D(makeLightSpriteImage(6).get());
            texture->setWrap(osg::Texture::WRAP_S, osg::Texture::CLAMP);
            texture->setWrap(osg::Texture::WRAP_T, osg::Texture::CLAMP);
            _texture = texture;
        }
        return _texture;
    }

private:
    std::mutex _lock;
    osg::ref_ptr<osg::Texture> _texture;
};

TextureBuilder::Registrar<Texture1DBuilder> register1d("1d");
TextureBuilder::Registrar<Texture2DBuilder> register2d("2d");
TextureBuilder::Registrar<Texture3DBuilder> register3d("3d");
TextureBuilder::Registrar<CubeMapBuilder> registerCubeMap("cubemap");
TextureBuilder::Registrar<GBufferBuilder> registerBuffer("buffer");
TextureBuilder::Registrar<LightSpriteBuilder> registerLightSprite("light-sprite");
TextureBuilder::Registrar<NoiseBuilder> registerNoise("noise");
TextureBuilder::Registrar<WhiteTextureBuilder> registerWhite("white");
TextureBuilder::Registrar<TransparentTextureBuilder> registerTransparent("transparent");

/// TextureBuilder::buildByType past its quick answer: the memo's full test, then the
/// registered builder of `type` (null when none is).
[[gnu::noinline]] osg::ref_ptr<osg::Texture> buildAskingTheMemo(Effect* effect, Pass* pass, const std::string& type,
                                                               const KSPropertyNode* props, const osgDB::Options* options)
{
    if (props)
        if (osg::Texture* answered = AnsweredUnits::local().findByType(type, props, options))
            return TextureWatch::adopted(answered);
    if (TextureBuilder* builder = TextureBuilder::registry().find(type))
        return builder->build(effect, pass, props, options);
    return nullptr;
}

} // namespace

osg::ref_ptr<osg::Texture> TextureBuilder::buildByType(Effect* effect, Pass* pass, const std::string& type,
                                                       const KSPropertyNode* props, const osgDB::Options* options)
{
    // A unit asked for again is answered from what it gave last on this thread, before its
    // builder is looked up; the answer comes with its reference taken.
    if (props)
        if (osg::Texture* answered = AnsweredUnits::quickByType(type, props, options))
            return TextureWatch::adopted(answered);
    return buildAskingTheMemo(effect, pass, type, props, options);
}

namespace {

TextureKey keyOfElements(const Effect* effect, const KeyElements& elements, const osgDB::Options* options,
                         const std::string& type)
{
    TextureKey key;
    key.minFilter = lookupElement(textureFilterTable(), effect, elements.filter, GL_LINEAR_MIPMAP_LINEAR);
    key.magFilter = lookupElement(textureFilterTable(), effect, elements.magFilter, GL_LINEAR);
    key.wrapS = lookupElement(textureWrapTable(), effect, elements.wrapS, 0x2900);
    key.wrapT = lookupElement(textureWrapTable(), effect, elements.wrapT, 0x2900);
    key.wrapR = lookupElement(textureWrapTable(), effect, elements.wrapR, 0x2900);
    key.type = type;
    std::string imageName;
    if (const KSPropertyNode* image = elements.image ? resolveEffectParameter(effect, elements.image) : nullptr) {
        imageName = image->getStringValue();
        key.path = findTextureFile(imageName, options);
        if (key.path.empty() && !imageName.empty())
            KS_LOG(KS_INPUT, KS_ALERT, "Texture file not found: '" << imageName << "'");
    }
    if (const KSPropertyNode* format =
            elements.internalFormat ? resolveEffectParameter(effect, elements.internalFormat) : nullptr;
        format && std::string(format->getStringValue()) == "normalized") {
        key.normalized = 1;
        KS_LOG(KS_INPUT, KS_ALERT, "internal-format normalized '" << imageName << "'");
    }
    if (const KSPropertyNode* control =
            elements.mipmapControl ? resolveEffectParameter(effect, elements.mipmapControl) : nullptr) {
        const ChannelReductions r = readMipmapFunctions(effect, control, options);
        for (int c = 0; c < 4; ++c)
            key.mipmap[c] = int(r[c]);
    }
    return key;
}

} // namespace

TextureKey makeTextureKey(const Effect* effect, const KSPropertyNode* props, const osgDB::Options* options,
                          const std::string& type)
{
    return keyOfElements(effect, KeyElements(props), options, type);
}

bool loadTextureImage(const TextureKey& key, osg::Texture* texture, const osgDB::Options* options)
{
    if (key.path.empty())
        return false;
    osg::ref_ptr<osg::Image> image = readImage(key.path, effectReadOptions(options, key.normalized).get());
    if (!image || !image->data()) {
        KS_LOG(KS_INPUT, KS_ALERT, "failed to load effect texture file " << key.path);
        return false;
    }
    osg::ref_ptr<osg::Image> chain = buildMipmapChain(image.get(), keyReductions(key));
    texture->setImage(0, chain.get());
    KSSceneFeatures* features = KSSceneFeatures::instance();
    if (std::min(chain->s(), chain->t()) >= 32)
        features->applyTextureCompression(texture);
    texture->setMaxAnisotropy(float(features->getTextureFilter()));
    applyKeySettings(key, texture);
    return true;
}

void copyImageRegion(const osg::Image* src, int sx, int sy, int width, int height, osg::Image* dst, int dx, int dy)
{
    const unsigned rowBytes =
        unsigned(width) * osg::Image::computePixelSizeInBits(dst->getPixelFormat(), dst->getDataType()) / 8;
    for (int row = 0; row < height; ++row)
        std::memcpy(dst->data(dx, dy + row), src->data(sx, sy + row), rowBytes);
}

void fillLightSprite(unsigned char* buffer, int k, int channels)
{
    const int res = 1 << k;
    for (int j = 0; j < res; ++j) {
        const int dy = std::max(0, std::abs(2 * j + 1 - res) - 1);
        const float y = float(dy * 1.5 / res);
        for (int i = 0; i < res; ++i) {
            const int dx = std::max(0, std::abs(2 * i + 1 - res) - 1);
            const float x = float(dx * 1.5 / res);
            const float r = std::sqrt(x * x + y * y);
            const float value = std::clamp((1.0f - r) * 255.0f, 0.0f, 255.0f);
            unsigned char* pixel = buffer + (size_t(j) * res + i) * channels;
            std::memset(pixel, int(value), size_t(channels));
        }
    }
}

osg::ref_ptr<osg::Image> makeLightSpriteImage(int n)
{
    size_t total = 0;
    std::vector<unsigned int> offsets;
    for (int k = n; k >= 0; --k) {
        if (k != n)
            offsets.push_back(unsigned(total));
        total += size_t(1) << (2 * k);
    }
    auto* data = new unsigned char[total];
    size_t offset = 0;
    for (int k = n; k >= 0; --k) {
        fillLightSprite(data + offset, k, 1);
        offset += size_t(1) << (2 * k);
    }
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->setImage(1 << n, 1 << n, 1, GL_ALPHA, GL_ALPHA, GL_UNSIGNED_BYTE, data, osg::Image::USE_NEW_DELETE, 1);
    image->setMipmapLevels(offsets);
    return image;
}

} // namespace keelson

extern "C" void ks_link_texture_builders() {}
