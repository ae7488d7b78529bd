/*
 * Stores the configuration tree's elements, with their names, attributes, data lines and children,
 * and reads numbers from them with unit conversion and optional random dispersion. AVElementBlocks
 * makes elements in batches: Make places one in a slot of a block, and the attributes and data
 * lines gathered for it are lent from that block's memory. Such an element points into its block
 * and keeps it alive through the block's slot count. A numeric read by name goes from FindChild
 * through GetDataNumber, with a unit check and conversion where units are given, to
 * ApplyDispersion. Searches and walks over children share element_index, so a nested search on the
 * same element disturbs an outer one.
 */
#include "src/FDM/Tessim/xml/element.hpp"

#include "keelson/platform/environment.hpp"
#include "src/FDM/Tessim/tes_base.hpp"

#include <algorithm>
#include <bit>
#include <deque>
#include <stdexcept>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <sstream>

namespace Tessim {

namespace {

using UnitTable = std::map<std::string, std::map<std::string, double>>;

// The factors are multiplicative (no offsets, so no temperatures). Later rows use earlier
// ones; a reverse pair stores the reciprocal of the factor as stored.
UnitTable makeUnitTable()
{
    // Order matters below: operator[] creates a missing cell as 0, so a row moved above one it
    // uses would silently store 0, and its reciprocal would be infinite.
    UnitTable t;
    auto both = [&t](const char* a, const char* b, double f) {
        t[a][b] = f;
        t[b][a] = 1.0 / t[a][b];
    };
    // Stores one direction only, for factors whose reverse has a row of its own or is not offered.
    auto one = [&t](const char* a, const char* b, double f) { t[a][b] = f; };

    both("M", "FT", 3.2808399);
    both("CM", "FT", 0.032808399);
    both("KM", "FT", 3280.8399);
    both("FT", "IN", 12.0);
    // Goes by way of feet: 1 IN is 1/12 FT, times 0.3048 M per FT gives 0.0254.
    one("IN", "M", t["FT"]["M"] * t["IN"]["FT"]);
    one("M", "IN", t["M"]["FT"] * t["FT"]["IN"]);
    both("M2", "FT2", t["M"]["FT"] * t["M"]["FT"]);
    both("CM2", "FT2", t["CM"]["FT"] * t["CM"]["FT"]);
    both("M2", "IN2", t["M"]["IN"] * t["M"]["IN"]);
    both("FT2", "IN2", 144.0);
    both("IN3", "CC", 16.387064);
    both("FT3", "IN3", 1728.0);
    both("M3", "FT3", 35.3146667);
    both("LTR", "IN3", 61.0237441);
    both("GAL", "FT3", 0.133681);
    one("IN3", "GAL", t["FT3"]["GAL"] * t["IN3"]["FT3"]);
    one("LTR", "GAL", t["LTR"]["IN3"] * t["IN3"]["GAL"]);
    // 1000 litres make a cubic metre, so this is about 0.26417 * 1000 = 264.17 gallons.
    one("M3", "GAL", t["LTR"]["GAL"] * 1000.0);
    one("CC", "GAL", t["CC"]["IN3"] * t["IN3"]["GAL"]);
    both("LBS", "KG", 0.45359237);
    both("SLUG", "KG", 14.5939);
    both("SLUG*FT2", "KG*M2", 1.35594);
    both("RAD", "DEG", 180.0 / M_PI);
    both("RAD/SEC", "DEG/SEC", t["RAD"]["DEG"]);
    both("LBS/FT", "N/M", 14.5939);
    both("LBS/FT/SEC", "N/M/SEC", 14.5939);
    both("LBS/FT2/SEC2", "N/M2/SEC2", 47.880259);
    both("WATTS", "HP", 0.001341022);
    both("N", "LBS", 0.22482);
    both("KTS", "FT/SEC", 1.68781);
    one("M/S", "FT/S", 3.2808399);
    one("M/S", "KTS", t["M/S"]["FT/S"] / t["KTS"]["FT/SEC"]);
    one("M/SEC", "FT/SEC", 3.2808399);
    one("FT/S", "M/S", 1.0 / t["M/S"]["FT/S"]);
    both("M/SEC", "FT/SEC", 3.2808399);
    both("KM/SEC", "FT/SEC", 3280.8399);
    both("FT*LBS", "N*M", 1.35581795);
    // The fourth power of feet per metre; dividing by slugs per kilogram accounts for the mass
    // unit standing in the denominator.
    const double m4 = t["M"]["FT"] * t["M"]["FT"] * t["M"]["FT"] * t["M"]["FT"];
    both("M4*SEC/KG", "FT4*SEC/SLUG", m4 / t["KG"]["SLUG"]);
    both("INHG", "PSF", 70.7180803);
    both("ATM", "INHG", 29.9246899);
    both("PSI", "INHG", 2.03625437);
    both("INHG", "PA", 3386.0);
    both("LBS/FT2", "N/M2", 14.5939 / t["FT"]["M"]);
    both("LBS/FT2", "PA", t["LBS/FT2"]["N/M2"]);
    one("KG/MIN", "LBS/MIN", t["KG"]["LBS"]);
    both("N/SEC", "LBS/SEC", 0.224808943);
    both("LBS/HP*HR", "KG/KW*HR", 0.6083);
    both("KG/L", "LBS/GAL", 8.3454045);

    // A unit converts to itself by 1. Without these cells CheckUnits would refuse a value supplied
    // in the very unit asked for.
    for (const char* unit :
         {"M", "KM", "FT", "IN", "M2", "FT2", "IN3", "CC", "M3", "FT3", "LTR", "GAL", "KG", "LBS", "KG*M2",
          "SLUG*FT2", "DEG", "RAD", "DEG/SEC", "RAD/SEC", "LBS/FT", "N/M", "LBS/FT/SEC", "N/M/SEC",
          "LBS/FT2/SEC2", "N/M2/SEC2", "HP", "WATTS", "N", "FT/SEC", "KTS", "M/S", "M/SEC", "KM/SEC", "FT*LBS",
          "N*M", "M4*SEC/KG", "FT4*SEC/SLUG", "PSI", "PSF", "INHG", "ATM", "PA", "N/M2", "LBS/FT2", "LBS/SEC",
          "KG/MIN", "LBS/MIN", "N/SEC", "LBS/HP*HR", "KG/KW*HR", "KG/L", "LBS/GAL"})
        t[unit][unit] = 1.0;
    return t;
}

const UnitTable& unitTable()
{
    // Built once, on first use; initialisation of a local static is thread-safe. The table is
    // const afterwards, so pointers to its cells stay valid.
    static const UnitTable table = makeUnitTable();
    return table;
}

std::string numberText(double v)
{
    // A stream's default format gives six significant digits, so 1234567 prints as 1.23457e+06,
    // where std::to_string would print fixed decimals.
    std::ostringstream os;
    os << v;
    return os.str();
}

// Only warns; the value is used as it is. The limits themselves are accepted, so 360 DEG passes
// quietly and 361 DEG does not.
void rangeWarning(const Element* child, const std::string& unit, double v)
{
    if (unit == "RAD" && std::fabs(v) > 2.0 * M_PI)
        std::cerr << child->SourceLocation() << child->GetName() << " value " << numberText(v)
                  << " RAD is outside the range [ -2*M_PI RAD ; +2*M_PI RAD ]" << std::endl;
    else if (unit == "DEG" && std::fabs(v) > 360.0)
        std::cerr << child->SourceLocation() << child->GetName() << " value " << numberText(v)
                  << " DEG is outside the range [ -360 DEG ; +360 DEG ]" << std::endl;
}

// Attribute entries' lengths: seven bits a byte, low bits first, a high bit on every byte but
// the last.
void putLength(std::string& out, size_t n)
{
    // 300 becomes two bytes: its low seven bits 0x2C with the high bit set, 0xAC, then 300 >> 7 =
    // 2 as 0x02. Lengths below 128 take one byte, and 0 is the single byte 0x00.
    while (n >= 0x80) {
        out.push_back(static_cast<char>((n & 0x7f) | 0x80));
        n >>= 7;
    }
    out.push_back(static_cast<char>(n));
}

// A name or a value of an attribute entry: its length, then its bytes.
void putText(std::string& out, std::string_view text)
{
    putLength(out, text.size());
    out.append(text);
}

// Reverses putLength and moves `at` past the bytes read: 0xAC 0x02 gives 0x2C + (2 << 7) = 300. It
// relies on `at` standing at the start of a length that putLength wrote.
size_t getLength(std::string_view text, size_t& at)
{
    size_t n = 0;
    for (unsigned shift = 0;; shift += 7) {
        const auto byte = static_cast<unsigned char>(text[at++]);
        n |= static_cast<size_t>(byte & 0x7f) << shift;
        if (!(byte & 0x80))
            return n;
    }
}

} // namespace

AVElementError::AVElementError(const std::string& message, const ks_location& location) noexcept
    : ks_exception(message, "Tessim", location), _location(location)
{
}

std::string AVElementError::getFormattedMessage() const
{
    return SourceLocationText(_location.getPath(), _location.getLine()) + getMessage();
}

// Meant to stand directly before a message: the closing newline puts the message on a line of its
// own.
std::string SourceLocationText(const std::string& file, int line)
{
    return "\nIn file " + file + ": line " + std::to_string(line) + "\n";
}

namespace {

// The texts a block lends its elements: handed out from chunks that double from 2 KiB up to
// 64 KiB, a long text in a chunk of its own; all go with the block.
class LentTexts
{
public:
    LentTexts() = default;
    ~LentTexts()
    {
        // The link is read before its chunk is freed. Nothing lent may be used after this, which
        // holds because an element's slot keeps the block, and so these texts, alive.
        while (_chunks) {
            Chunk* const next = _chunks->next;
            ::operator delete(_chunks);
            _chunks = next;
        }
    }
    // A copy would free the same chunks a second time.
    LentTexts(const LentTexts&) = delete;
    LentTexts& operator=(const LentTexts&) = delete;

    /// Room for `bytes` bytes, eight-byte aligned.
    void* Take(size_t bytes)
    {
        // Rounds up to a multiple of eight, 13 to 16 for example, so that _free stays aligned for
        // the next caller, who may store uint32_t line starts there.
        bytes = (bytes + 7) & ~size_t(7);
        if (bytes > _left)
            return Grow(bytes);
        char* const at = _free;
        _free += bytes;
        _left -= bytes;
        return at;
    }

private:
    // The alignment makes sizeof(Chunk) a multiple of eight, so the room right behind the link is
    // eight-byte aligned too.
    struct alignas(8) Chunk {
        Chunk* next;
    };
    static constexpr size_t kFirstChunk = 2048, kMostChunk = 65536, kOwnChunk = 8192;

    void* Grow(size_t bytes)
    {
        // A first request of 3000 bytes exceeds the 2048 planned, so the chunk is made 3000 long
        // and is full at once; the next one is then planned at 4096.
        const size_t size = bytes > kOwnChunk ? bytes : std::max(_nextChunk, bytes);
        auto* const chunk = static_cast<Chunk*>(::operator new(sizeof(Chunk) + size));
        char* const room = reinterpret_cast<char*>(chunk + 1);
        // Linked in second place, leaving _free and _left as they are. A 10000-byte text therefore
        // does not waste what remains of the chunk in use. With no chunk yet, it becomes the first
        // one and is simply full.
        if (bytes > kOwnChunk && _chunks) {
            // The chunk in use goes on serving the shorter texts.
            chunk->next = _chunks->next;
            _chunks->next = chunk;
            return room;
        }
        chunk->next = _chunks;
        _chunks = chunk;
        _free = room + bytes;
        _left = size - bytes;
        _nextChunk = std::min(_nextChunk * 2, kMostChunk);
        return room;
    }

    Chunk* _chunks = nullptr;  // the chunk in use first
    char* _free = nullptr;
    size_t _left = 0;
    size_t _nextChunk = kFirstChunk;
};

} // namespace

// Each element is preceded by a header naming its block, null for one made on its own.
// A block counts its slots not yet given back: all of them while its maker fills it (the
// maker's own share counted too), so making an element touches no shared count, and the
// maker gives back the slots it did not use when it moves on. Only the maker adds names and
// lends texts, also of a block it has moved on from (the element it lends to keeps it).
struct AVElementBlocks::Block {
    std::atomic<size_t> unreleased;
    size_t slots;
    std::vector<std::shared_ptr<const std::string>> files;  // the names its elements' files have
    std::deque<std::string> names;                           // its elements' names
    LentTexts texts;
};

namespace {

// Lies directly in front of the element, so the block is found by stepping back from the element's
// address.
struct ElementHeader {
    AVElementBlocks::Block* block;
};

constexpr size_t kSlotSize = (sizeof(ElementHeader) + sizeof(Element) + 7) / 8 * 8;
// Blocks and their slots start on cache lines: an element's first bytes share the line of its
// header, and a slot of 128 bytes takes two lines.
constexpr size_t kLine = 64;
constexpr size_t kBlockHeaderSize = (sizeof(AVElementBlocks::Block) + kLine - 1) / kLine * kLine;
constexpr size_t kMostSlots = 256;
// The names a new element's is looked for among: the last of its block's.
constexpr size_t kNamesSearched = 16;

// Gives back `count` slots at once. fetch_sub returns the count before the subtraction, so
// equality means none is left and this caller destroys the block. The acquire-release order makes
// what other threads did with their elements visible before that. The block was placed in raw
// memory, hence the explicit destructor and the delete with matching alignment.
void releaseSlots(AVElementBlocks::Block* block, size_t count)
{
    if (block->unreleased.fetch_sub(count, std::memory_order_acq_rel) == count) {
        block->~Block();
        ::operator delete(block, std::align_val_t{kLine});
    }
}

// Valid only for elements made with Element's operator new or by Make. One on the stack or inside
// another object has no header in front of it.
AVElementBlocks::Block* blockOf(const Element* e)
{
    return (static_cast<const ElementHeader*>(static_cast<const void*>(e)) - 1)->block;
}

} // namespace

// Writes a header with a null block, so that operator delete and blockOf can treat elements made
// singly and elements from a block alike.
void* Element::operator new(size_t size)
{
    void* raw = ::operator new(sizeof(ElementHeader) + size, std::align_val_t{16});
    auto* header = ::new (raw) ElementHeader{nullptr};
    return header + 1;
}

// Runs after ~Element, so names and texts lent by the block are still there while the destructor
// works. A block's slot is never freed by itself; it is only counted, and the last one takes the
// whole block along.
void Element::operator delete(void* p)
{
    if (!p)
        return;
    auto* header = static_cast<ElementHeader*>(p) - 1;
    if (AVElementBlocks::Block* block = header->block)
        releaseSlots(block, 1);
    else
        ::operator delete(header, std::align_val_t{16});
}

AVElementBlocks::~AVElementBlocks() { Leave(); }

void AVElementBlocks::Leave()
{
    // Gives back the unused slots plus the maker's own share. With 16 slots and 10 used the count
    // started at 17; taking off 16 - 10 + 1 = 7 leaves one for each of the 10 elements, less those
    // already deleted.
    if (_block)
        releaseSlots(_block, _block->slots - _used + 1);
    _block = nullptr;
}

namespace {

bool sameText(const std::string* kept, std::string_view name)
{
    return kept->size() == name.size() && std::memcmp(kept->data(), name.data(), name.size()) == 0;
}

} // namespace

// Returns a string kept in the current block, which must exist. The pointer remains good as long
// as the block does, because a deque does not move its strings when one is added at the end.
const std::string* AVElementBlocks::Name(std::string_view name)
{
    // Most elements' names are among a few: the last block's name of each hash is tried
    // first, then the block's last names, and only a name not found there is kept anew.
    const size_t size = name.size();
    // Mixes the length with the first, middle and last bytes: "x" gives 0x78787801 before the
    // multiplication. Different names may collide, which costs only a search, since sameText
    // decides.
    uint32_t hash = static_cast<uint32_t>(size);
    if (size > 0) {
        const auto byte = [&name](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(name[i])); };
        hash |= (byte(0) << 8) | (byte(size / 2) << 16) | (byte(size - 1) << 24);
    }
    hash *= 0x9E3779B1u;
    // The top bits of the product choose the cache place, being the ones the multiplication mixes
    // best. It is a reference, so the assignments below refill the place.
    const std::string*& cached = _nameCache[hash >> (32 - kNameCacheBits)];
    if (cached && sameText(cached, name)) [[likely]]
        return cached;
    const std::deque<std::string>& names = _block->names;
    // Bounding the search keeps the cost of a new name constant. A name further back is stored a
    // second time, so equal names within a block may have different addresses and must be compared
    // by text.
    const size_t searched = std::min(names.size(), kNamesSearched);
    for (auto it = names.end() - static_cast<ptrdiff_t>(searched); it != names.end(); ++it)
        if (sameText(&*it, name))
            return cached = &*it;
    return cached = &_block->names.emplace_back(name);
}

// Places a new element in the next free slot, opening a new block when there is none or the
// current one is full. The caller owns the element and must delete it through Element's operator
// delete, which gives the slot back.
Element* AVElementBlocks::Make(std::string_view name, const std::shared_ptr<const std::string>& file)
{
    if (!_block || _used == _block->slots) {
        // Leave comes first and clears _block, so if the allocation below throws, the maker holds
        // no block and the next call tries afresh.
        Leave();
        void* raw = ::operator new(kBlockHeaderSize + _nextSlots * kSlotSize, std::align_val_t{kLine});
        // The extra one is the maker's share: the block cannot go while it is being filled, even
        // if all elements made so far are deleted.
        _block = ::new (raw) Block{{_nextSlots + 1}, _nextSlots, {}, {}, {}};
        _used = 0;
        _nextSlots = std::min(_nextSlots * 2, kMostSlots);
        // The cache points into the previous block's names, which may be gone by now or go before
        // this block does.
        _nameCache.fill(nullptr);
    }
    _attributes.clear();  // a make that failed between its attributes leaves none behind
    // Compared by pointer with the last file listed, so a run of elements from one file adds a
    // single entry. That entry keeps alive the string the elements point to.
    const std::shared_ptr<const std::string>& named = file ? file : Element::NoFile();
    std::byte* const slot = reinterpret_cast<std::byte*>(_block) + kBlockHeaderSize + _used * kSlotSize;
    // The block's names and files grow before the slot is taken: a failure leaves it unused.
    if (_block->files.empty() || _block->files.back() != named)
        _block->files.push_back(named);
    const std::string* const kept = Name(name);
    ++_used;
    auto* header = ::new (slot) ElementHeader{_block};
    try {
        return ::new (static_cast<void*>(header + 1)) Element(kept, named.get(), Element::InBlock{});
    } catch (...) {
        // The slot is already counted as used, so Leave will not give it back; without this the
        // block would never be freed. The maker's share keeps the block from being destroyed here.
        releaseSlots(_block, 1);
        throw;
    }
}

// Gathers attributes until GiveAttributes hands them over. Make empties the gathering, so they
// belong between the Make of an element and the next one. Of a repeated name the first value
// stays.
void AVElementBlocks::AddAttribute(const char* n, const char* v) { Element::AddAttributeTo(_attributes, n, v); }

// Hands over the gathered attributes in one copy, which works because they are already in an
// element's own sorted form. The text is lent from the element's own block, not the maker's
// current one, since the element keeps only its own block alive.
void AVElementBlocks::GiveAttributes(Element* e)
{
    if (_attributes.empty())
        return;
    Block* const block = blockOf(e);
    if (block && e->attribute_text.empty() && _attributes.size() <= UINT32_MAX) {
        char* const text = static_cast<char*>(block->texts.Take(_attributes.size()));
        std::memcpy(text, _attributes.data(), _attributes.size());
        e->attribute_text.Lend(text, _attributes.size());
    } else {
        // The element has attributes already, or has no block to borrow from: merge them one at a
        // time, leaving values it already has.
        const std::string_view given = _attributes;
        for (size_t at = 0; at < given.size();) {
            const Element::AttributeEntry entry = Element::AttributeAt(given, at);
            const Element::AttributeFind mine = e->FindAttribute(entry.name);
            if (!mine.found)
                e->InsertAttribute(mine.entry.begin, entry.name, entry.value);
            at = entry.end;
        }
    }
    _attributes.clear();
}

void AVElementBlocks::AppendDataLines(Element* e, const char* text, size_t size, const uint32_t* starts, size_t count)
{
    if (count == 0)
        return;
    // Lending is only for an element with no data yet, as a run refers to one piece of memory.
    // Otherwise the element copies the lines into memory of its own.
    Block* const block = blockOf(e);
    if (!block || !e->data_text.empty() || size > UINT32_MAX) {
        e->AppendDataLines(text, size, starts, count);
        return;
    }
    // The first line of an element has no start of its own; the others start where the
    // reader's text has them, the element's text beginning with the first.
    char* const lent = static_cast<char*>(block->texts.Take(size));
    std::memcpy(lent, text, size);
    if (count > 1) {
        // Both pieces are taken before anything is lent, so a failed allocation leaves the element
        // without data instead of half filled.
        auto* const lentStarts = static_cast<uint32_t*>(block->texts.Take((count - 1) * sizeof(uint32_t)));
        std::copy(starts + 1, starts + count, lentStarts);
        e->data_starts.Lend(lentStarts, count - 1);
    }
    e->data_text.Lend(lent, size);
}

// Makes room for `more` further items and returns where they go; the caller must fill them, as
// they already count in the size. Earlier pointers into the run may become invalid.
template <typename T>
T* Element::Run<T>::Extend(size_t more)
{
    const size_t size = size_t(_size) + more;
    if (size > UINT32_MAX)
        throw std::length_error("Tessim element text longer than 4 GiB");
    if (size > _capacity) {
        // At least doubles, so that repeated appending stays cheap: a run of 16 full items needing
        // 4 more grows to max(20, 32, 16) = 32. The result is held to what the 32-bit capacity can
        // store.
        const size_t room = std::min<size_t>(std::max<size_t>({size, size_t(_capacity) * 2, 16}), UINT32_MAX);
        T* const grown = std::allocator<T>().allocate(room);
        std::copy(_data, _data + _size, grown);
        // A capacity of 0 means the run owns no memory: it is empty or its items are lent. Lent
        // items are copied out and left for the block to free.
        if (_capacity != 0)
            std::allocator<T>().deallocate(_data, _capacity);
        _data = grown;
        _capacity = static_cast<uint32_t>(room);
    }
    T* const at = _data + _size;
    _size = static_cast<uint32_t>(size);
    return at;
}

template class Element::Run<char>;
template class Element::Run<uint32_t>;

// Like the other constructors, calls unitTable so that the table is built with the first element
// and not during a later read.
Element::Element(std::string_view n) : file(NoFile().get())
{
    name = &Owned().name;
    own->name = n;
    unitTable();
}

Element::Element(std::string_view n, const std::shared_ptr<const std::string>& f)
{
    Own& mine = Owned();
    mine.name = n;
    mine.file = f ? f : NoFile();
    name = &mine.name;
    file = mine.file.get();
    unitTable();
}

// Takes pointers without copying; the block must hold both strings for as long as the element
// lives. No Own is made until a name or file is set.
Element::Element(const std::string* n, const std::string* f, InBlock) : name(n), file(f) { unitTable(); }

// Creates on demand the storage for a name and file of the element's own, so elements from a block
// normally do without it.
Element::Own& Element::Owned()
{
    if (!own)
        own = std::make_unique<Own>();
    return *own;
}

void Element::SetName(const std::string& n)
{
    Own& mine = Owned();
    mine.name = n;
    name = &mine.name;
}

void Element::SetFileName(const std::shared_ptr<const std::string>& f)
{
    Own& mine = Owned();
    mine.file = f ? f : NoFile();
    file = mine.file.get();
}

// Takes over the child and appends it. The child's parent pointer is left as it is. Pointers to
// the array of children may become invalid, though the children themselves do not move.
void Element::AddChild(Element* child)
{
    const uint32_t n = child_count;
    if (n < kInlineChildren) {
        ::new (static_cast<void*>(&child_slots.inline_[n])) Element_ptr(child);
        child_count = n + 1;
        return;
    }
    if (n == kMostChildren)
        throw std::length_error("Tessim element with too many children");
    // Holds the child while the allocation may throw, so that it is released in that case.
    Element_ptr taken(child);
    // The array is full at three in the element and at every power of two from four on.
    if (n == kInlineChildren || std::has_single_bit(n)) {
        // Goes from 3 to 4, then at 4 to 8 and at 8 to 16; a count of 5, 6 or 7 needs no growth.
        // No capacity is stored: it follows from the count, and the destructor relies on the same
        // rule.
        const size_t room = n == kInlineChildren ? 4 : size_t(n) * 2;
        Element_ptr* const grown = std::allocator<Element_ptr>().allocate(room);
        Element_ptr* const from = Children().first;
        for (uint32_t i = 0; i < n; ++i) {
            ::new (static_cast<void*>(&grown[i])) Element_ptr(std::move(from[i]));
            from[i].~Element_ptr();
        }
        if (n > kInlineChildren)
            std::allocator<Element_ptr>().deallocate(from, n);
        // Set only after the old children are moved out, because the pointer shares its storage
        // with the inline slots.
        child_slots.heap = grown;
    }
    ::new (static_cast<void*>(&child_slots.heap[n])) Element_ptr(std::move(taken));
    child_count = n + 1;
}

const std::shared_ptr<const std::string>& Element::NoFile()
{
    static const std::shared_ptr<const std::string> none = std::make_shared<const std::string>();
    return none;
}

// A child may outlive this element if others hold it, so its parent pointer is cleared, but only
// where it still names this element.
Element::~Element()
{
    const ChildView kids = Children();
    for (Element_ptr& child : kids) {
        if (child->parent == this)
            child->parent = nullptr;
        child.~Element_ptr();
    }
    // Recovers the allocated size from the count: 5 children lie in an array of 8, 4 in one of 4.
    if (child_count > kInlineChildren)
        std::allocator<Element_ptr>().deallocate(kids.first, std::bit_ceil(static_cast<uint32_t>(child_count)));
    // Lent runs are skipped, since their memory belongs to the block.
    if (owned_runs & kOwnAttributes)
        attribute_text.Free();
    if (owned_runs & kOwnData) {
        data_text.Free();
        data_starts.Free();
    }
}

// Null means either that `from` is unknown or that it has no factor to `to`. Names must match
// exactly, capitals included.
const double* Element::ConversionFactor(const std::string& from, const std::string& to)
{
    const UnitTable& t = unitTable();
    auto row = t.find(from);
    if (row == t.end())
        return nullptr;
    auto cell = row->second.find(to);
    return cell == row->second.end() ? nullptr : &cell->second;
}

Element::AttributeEntry Element::AttributeAt(std::string_view text, size_t at)
{
    AttributeEntry e;
    e.begin = at;
    const size_t name_length = getLength(text, at);
    e.name = text.substr(at, name_length);
    // Points at the value's length, not its first character, so that SetAttributeValue replaces
    // length and text together.
    e.value_begin = at + name_length;
    at = e.value_begin;
    const size_t value_length = getLength(text, at);
    e.value = text.substr(at, value_length);
    e.end = at + value_length;
    return e;
}

// Relies on entries being sorted by name: the first name not less than `n` settles the search.
// When nothing is found, entry.begin is where `n` has to be inserted, at the end if all names are
// smaller.
Element::AttributeFind Element::FindIn(std::string_view text, std::string_view n)
{
    AttributeFind f;
    for (size_t at = 0; at < text.size();) {
        f.entry = AttributeAt(text, at);
        const int order = f.entry.name.compare(n);
        if (order >= 0) {
            f.found = order == 0;
            return f;
        }
        at = f.entry.end;
    }
    f.entry = AttributeEntry{};
    f.entry.begin = text.size();
    return f;
}

Element::AttributeFind Element::FindAttribute(std::string_view n) const { return FindIn(Attributes(), n); }

void Element::AddAttributeTo(std::string& text, std::string_view n, std::string_view v)
{
    const AttributeFind f = FindIn(text, n);
    if (f.found)
        return;
    // Names that arrive in order are appended directly, without a temporary entry or moving what
    // is there.
    if (f.entry.begin == text.size()) {
        putText(text, n);
        putText(text, v);
        return;
    }
    std::string entry;
    putText(entry, n);
    putText(entry, v);
    text.insert(f.entry.begin, entry);
}

// `at` must come from a search for `n` that found nothing, or the order FindIn depends on is lost.
// The entry is built first, before the element's text changes.
void Element::InsertAttribute(size_t at, std::string_view n, std::string_view v)
{
    owned_runs |= kOwnAttributes;
    std::string entry;
    putText(entry, n);
    putText(entry, v);
    if (at == attribute_text.size()) {
        attribute_text.Append(entry.data(), entry.size());
        return;
    }
    std::string text(Attributes());
    text.insert(at, entry);
    attribute_text.Assign(text);
}

void Element::SetAttributeValue(const AttributeEntry& e, std::string_view v)
{
    owned_runs |= kOwnAttributes;
    std::string value;
    putText(value, v);
    std::string text(Attributes());
    // Length and value go together: "5", stored as 0x01 '5', becomes 0x02 '1' '2' for "12". The
    // name stays, so the order does too.
    text.replace(e.value_begin, e.end - e.value_begin, value);
    attribute_text.Assign(text);
}

std::map<std::string, std::string> Element::GetAttributes() const
{
    std::map<std::string, std::string> all;
    ForEachAttribute([&all](std::string_view n, std::string_view v) { all.emplace(n, v); });
    return all;
}

// Sets the attribute whether or not it exists, unlike AddNewAttribute, which leaves an existing
// value, and ReplaceAttribute, which refuses to create one.
void Element::PutAttribute(const std::string& n, const std::string& v)
{
    const AttributeFind f = FindAttribute(n);
    if (f.found)
        SetAttributeValue(f.entry, v);
    else
        InsertAttribute(f.entry.begin, n, v);
}

void Element::AddNewAttribute(const char* n, const char* v)
{
    const AttributeFind f = FindAttribute(n);
    if (!f.found)
        InsertAttribute(f.entry.begin, n, v);
}

bool Element::ReplaceAttribute(const std::string& n, const std::string& v)
{
    const AttributeFind f = FindAttribute(n);
    if (!f.found)
        return false;
    SetAttributeValue(f.entry, v);
    return true;
}

void Element::AppendDataLine(const std::string& line)
{
    // Strips leading blanks and tabs. A line of nothing else is kept whole and still counts as a
    // line.
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos)
        AppendTrimmedDataLine(line.data(), line.size());
    else
        AppendTrimmedDataLine(line.data() + first, line.size() - first);
}

void Element::AppendTrimmedDataLine(const char* text, size_t length)
{
    owned_runs |= kOwnData;
    // Text that is not empty means a first line exists, since even an empty line adds its newline.
    // Lines "ab" and "c" give the text "ab\nc\n" with the single start 3.
    if (!data_text.empty()) {
        const uint32_t start = static_cast<uint32_t>(data_text.size());
        data_starts.Append(&start, 1);
    }
    char* const out = data_text.Extend(length + 1);
    std::memcpy(out, text, length);
    out[length] = '\n';
}

void Element::AppendDataLines(const char* text, size_t size, const uint32_t* starts, size_t count)
{
    if (count == 0)
        return;
    owned_runs |= kOwnData;
    // Taken before the text grows, as the given starts count from the beginning of `text`. After 3
    // bytes already present, starts 0 and 2 are stored as 3 and 5.
    const size_t at = data_text.size();
    // The first line of an element has no start of its own.
    const size_t first = data_text.empty() ? 1 : 0;
    std::memcpy(data_text.Extend(size), text, size);
    if (count > first) {
        uint32_t* out = data_starts.Extend(count - first);
        for (size_t i = first; i < count; ++i)
            *out++ = static_cast<uint32_t>(at + starts[i]);
    }
}

// A missing attribute and an empty one both give an empty string; use HasAttribute where the
// difference matters.
std::string Element::GetAttribute(const std::string& n) const
{
    const AttributeFind f = FindAttribute(n);
    return f.found ? std::string(f.entry.value) : std::string();
}

double Element::GetAttributeNumber(const std::string& n) const
{
    std::string value = GetAttribute(n);
    if (value.empty())
        throw Error("Expecting numeric attribute value, but got no data");
    AVTesBase::Trim(value);
    if (!AVTesBase::IsNumber(value))
        throw Error("Expecting numeric attribute value, but got: " + value);
    const double v = AVTesBase::ToNumber(value);
    // Infinities and NaN are refused here, so that unit conversion and dispersion start from a
    // finite number.
    if (!std::isfinite(v))
        throw Error("The attribute " + n + " of <" + *name + "> is not a finite number: " + value);
    return v;
}

std::string Element::GetDataLine(unsigned i) const
{
    return i < DataLines() ? std::string(Line(i)) : std::string();
}

// Needs exactly one data line; none or several throw, the latter quoting the lines. Trimming works
// on a copy, so the stored line keeps its blanks.
double Element::GetDataNumber()
{
    if (DataLines() == 1) {
        std::string line(Line(0));
        AVTesBase::Trim(line);
        if (!AVTesBase::IsNumber(line))
            throw Error("Expected numeric value, but got: " + line);
        const double v = AVTesBase::ToNumber(line);
        if (!std::isfinite(v))
            throw Error("The value of <" + *name + "> is not a finite number: " + line);
        return v;
    }
    if (DataLines() > 1) {
        std::string message = "Attempting to get single data value in element <" + *name + "> from multiple lines:\n";
        message += data_text.View();
        throw Error(message);
    }
    throw Error("Expected numeric value, but got no data");
}

// Starts a search by name, an empty name matching any child. element_index is left one past the
// child found, where FindNextChild resumes.
Element* Element::FindChild(const std::string& n)
{
    if (n.empty() && !Children().empty()) {
        element_index = 1;
        return Children()[0].get();
    }
    for (unsigned i = 0; i < Children().size(); ++i)
        if (*Children()[i]->name == n) {
            element_index = i + 1;
            return Children()[i].get();
        }
    element_index = 0;
    return nullptr;
}

Element* Element::FindNextChild(const std::string& n)
{
    if (n.empty()) {
        if (element_index < Children().size())
            return Children()[element_index++].get();
        element_index = 0;
        return nullptr;
    }
    for (unsigned i = element_index; i < Children().size(); ++i)
        if (*Children()[i]->name == n) {
            element_index = i + 1;
            return Children()[i].get();
        }
    // Starting over from 0 means that another call after the null would find the first match
    // again, so loops must stop at null.
    element_index = 0;
    return nullptr;
}

Element* Element::GetChild(unsigned i)
{
    if (i < Children().size()) {
        // Here element_index is the child returned, not the one after it as in FindChild. Mixing
        // the pairs goes wrong: after FindChild finds child 0, GetNextChild returns child 2.
        element_index = i;
        return Children()[i].get();
    }
    element_index = 0;
    return nullptr;
}

Element* Element::GetNextChild()
{
    const unsigned i = element_index + 1;
    if (i < Children().size()) {
        element_index = i;
        return Children()[i].get();
    }
    element_index = 0;
    return nullptr;
}

// Uses the shared search position and resets it, so calling this inside a FindNextChild loop on
// the same element would restart that loop.
unsigned Element::CountChildren(const std::string& n)
{
    unsigned count = 0;
    for (Element* e = FindChild(n); e; e = FindNextChild(n))
        ++count;
    element_index = 0;
    return count;
}

std::string Element::FindElementText(const std::string& n)
{
    Element* child = FindChild(n);
    return child ? child->GetDataLine(0) : std::string();
}

double Element::FindElementNumber(const std::string& n)
{
    Element* child = FindChild(n);
    if (!child)
        throw Error("Attempting to get non-existent element " + n);
    // No units are involved; the empty names make ApplyDispersion take the spread as written.
    const double v = child->GetDataNumber();
    return ApplyDispersion(child, v, "", "");
}

bool Element::FindElementBoolean(const std::string& n)
{
    Element* child = FindChild(n);
    if (!child) {
        std::cerr << SourceLocation() << "Attempting to get non-existent element " << n << " ;returning false"
                  << std::endl;
        return false;
    }
    return child->GetDataNumber() != 0.0;
}

// An empty `supplied` passes and means the value is already in the target unit. `at` is the
// element blamed in the error, which may be a child of this one.
void Element::CheckUnits(const std::string& supplied, const std::string& target, const Element* at) const
{
    if (supplied.empty())
        return;
    const UnitTable& t = unitTable();
    auto row = t.find(supplied);
    if (row == t.end())
        throw at->Error("Supplied unit: \"" + supplied + "\" does not exist (typo?).");
    if (!row->second.count(target))
        throw at->Error("Supplied unit: \"" + supplied + "\" cannot be converted to " + target);
}

// CheckUnits must have accepted the pair first, because the factor pointer is dereferenced without
// a test. 2 FT to IN gives 2 * 12 = 24.
double Element::Convert(double value, const std::string& supplied, const std::string& target)
{
    return supplied.empty() ? value : value * *ConversionFactor(supplied, target);
}

double Element::FindElementValueInUnit(const std::string& n, const std::string& target)
{
    Element* child = FindChild(n);
    if (!child)
        throw Error("Attempting to get non-existent element " + n);
    const std::string supplied = child->GetAttribute("unit");
    CheckUnits(supplied, target, child);
    double v = child->GetDataNumber();
    // Checked before and after conversion, as either unit may be an angle: 400 DEG read as RAD
    // warns once for 400 and once for 6.98132.
    rangeWarning(child, supplied, v);
    v = Convert(v, supplied, target);
    rangeWarning(child, target, v);
    return ApplyDispersion(child, v, supplied, target);
}

double Element::FindElementNumberFromTo(const std::string& n, const std::string& from, const std::string& to)
{
    Element* child = FindChild(n);
    if (!child)
        throw AVElementError("Attempting to get non-existent element " + n, {*file, line_number});
    // The units are the caller's; a "unit" attribute on the child is not consulted.
    CheckUnits(from, to, child);
    const double v = Convert(child->GetDataNumber(), from, to);
    return ApplyDispersion(child, v, from, to);
}

AVColumnVector3 Element::FindElementVectorInUnit(const std::string& target)
{
    // The unit stands on this element and applies to all components; the children's own are not
    // read.
    const std::string supplied = GetAttribute("unit");
    CheckUnits(supplied, target, this);
    AVColumnVector3 v;
    static const char* const primary[3] = {"x", "y", "z"};
    static const char* const secondary[3] = {"roll", "pitch", "yaw"};
    for (unsigned i = 0; i < 3; ++i) {
        // The position name is tried first and the angle name only if it is missing. A component
        // with neither keeps the value v was constructed with.
        Element* child = FindChild(primary[i]);
        if (!child)
            child = FindChild(secondary[i]);
        if (child)
            v(i + 1) = ApplyDispersion(child, Convert(child->GetDataNumber(), supplied, target), supplied, target);
    }
    return v;
}

// Returns the value unchanged unless TESSIM_DISPERSE reads as 1 and the item has a "dispersion"
// attribute. The variable is looked up at each call, so a change takes effect with the next read.
double Element::ApplyDispersion(Element* item, double value, const std::string& supplied, const std::string& target)
{
    const auto setting = keelson::platform::getEnv("TESSIM_DISPERSE");
    if (!setting || std::atoi(setting->c_str()) != 1)
        return value;
    if (!item->HasAttribute("dispersion"))
        return value;
    // The spread is written in the same unit as the value, so it takes the same conversion.
    const double spread = Convert(item->GetAttributeNumber("dispersion"), supplied, target);
    const std::string kind = item->GetAttribute("type");
    double r;
    bool sign = false;
    if (kind == "gaussian" || kind == "gaussiansigned") {
        r = AVTesBase::GaussianRandom();
        sign = kind == "gaussiansigned";
    } else if (kind == "uniform" || kind == "uniformsigned") {
        r = AVTesBase::Random().Uniform();
        sign = kind == "uniformsigned";
    } else {
        throw Error("Unknown dispersion type" + kind);
    }
    // With value 10, spread 2 and a draw of -0.5 the result is 9, or -9 for a signed kind; a draw
    // of 0.5 gives 11 for both.
    const double result = value + r * spread;
    // A draw of exactly 0 counts as positive, so a signed read never gives a NaN.
    return sign && r < 0.0 ? -result : result;
}

void Element::InheritAttributes(const Element* other)
{
    // Inserting into this element leaves the other's text as it was; an element inheriting
    // from itself finds every name and inserts nothing.
    const std::string_view given = other->Attributes();
    for (size_t at = 0; at < given.size();) {
        const AttributeEntry theirs = AttributeAt(given, at);
        const std::string_view n = theirs.name, v = theirs.value;
        at = theirs.end;
        // Searched afresh for each name, because an insertion shifts the entries behind it and may
        // move the whole text. Values this element already has win over the inherited ones.
        const AttributeFind mine = FindAttribute(n);
        if (!mine.found) {
            InsertAttribute(mine.entry.begin, n, v);
        } else if (AVTesBase::DebugLevel > 0 && mine.entry.value != v) {
            std::cout << other->SourceLocation() << " Attribute '" << n << "' is overridden in file " << *file
                      << ": line " << line_number << std::endl
                      << " The value '" << mine.entry.value << "' will be used instead of '" << v << "'." << std::endl;
        }
    }
}

std::string Element::DumpText(unsigned indent) const
{
    const std::string blanks(indent + 3, ' ');
    std::string text = blanks + "Element Name: " + *name;
    ForEachAttribute([&text](std::string_view n, std::string_view v) {
        text += "  ";
        text += n;
        text += " = ";
        text += v;
    });
    text += "\n";
    for (size_t i = 0; i < DataLines(); ++i)
        text += blanks + std::string(Line(i)) + "\n";
    // Children follow their parent depth first, two blanks deeper: with indent 0 the element
    // starts after 3 blanks and its children after 5.
    for (const Element_ptr& child : Children())
        text += child->DumpText(indent + 2);
    return text;
}

void Element::Dump(unsigned indent) const { std::cout << DumpText(indent); }

} // namespace Tessim
