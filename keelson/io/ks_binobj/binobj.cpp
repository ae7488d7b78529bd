/*
 * Reads an RVX file, gzipped or plain, into the lists of a KSBinObject. The file is inflated whole
 * into a buffer borrowed from a shared stock, then a Reader walks the bytes object by object:
 * value objects append to the vertex, normal, colour, texture coordinate and attribute lists, and
 * group objects append index lists. Counts and sizes are checked against the bytes left before
 * they are used. Only when all objects are in are the indices checked against the value lists.
 * Failures to open, parse or validate are thrown as ks_io_exception, so a read that returns has
 * passed these checks.
 */
#include "keelson/io/ks_binobj/binobj.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/misc/path.hpp"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <limits>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

namespace {

static_assert(std::endian::native == std::endian::little, "the file's values are read as stored");

/// A read position in the inflated file. A short read sets the error flag, yields zeros and
/// leaves nothing to read, so every later read fails too; the callers test the flag at the
/// points where a message can name what was cut.
class ByteReader
{
public:
    ByteReader(const uint8_t* data, size_t size) : _p(data), _left(size) {}

    bool error() const { return _error; }
    size_t left() const { return _left; }

    template <typename T>
    T read()
    {
        T value{};
        if (_left < sizeof(T)) {
            fail();
            return value;
        }
        // Copied instead of cast, because values follow each other without padding and _p may be
        // unaligned for T.
        std::memcpy(&value, _p, sizeof(T));
        _p += sizeof(T);
        _left -= sizeof(T);
        return value;
    }

    /// n bytes in place, or null (and the error flag) when fewer are left: a count is
    /// checked against the data before anything is sized by it.
    const uint8_t* take(size_t n)
    {
        // Comparing with what is left, not adding n to the pointer, keeps a huge n from the file
        // from overflowing. A length of zero succeeds even at the end of the data.
        if (_left < n) {
            fail();
            return nullptr;
        }
        const uint8_t* at = _p;
        _p += n;
        _left -= n;
        return at;
    }

private:
    void fail()
    {
        _error = true;
        _left = 0;
    }

    const uint8_t* _p;
    size_t _left;
    bool _error = false;
};

/// A count of the object header or of an object: its width and sign follow the version. A
/// negative count stands for no entries.
uint32_t readCount(ByteReader& in, uint16_t version)
{
    // The bytes FF FF show the difference: below version 7 they are -1 and count as 0, from 7 to 9
    // they are 65535. From version 10 on the count takes four bytes, so a wrong version would
    // shift everything read after it.
    if (version >= 10) {
        const int32_t n = in.read<int32_t>();
        return n < 0 ? 0 : uint32_t(n);
    }
    if (version >= 7)
        return in.read<uint16_t>();
    const int16_t n = in.read<int16_t>();
    return n < 0 ? 0 : uint32_t(n);
}

// Does no bounds check: the caller must know that sizeof(T) bytes are there. The copy allows p to
// be unaligned.
template <typename T>
T loadAt(const uint8_t* p)
{
    T value;
    std::memcpy(&value, p, sizeof(T));
    return value;
}

/// The group lists of one kind of group object.
struct GroupLists {
    // References to the lists of the object being filled, so a push here lands there directly.
    // Each group adds one entry to all six, which keeps them parallel: entry g of each belongs to
    // the same group.
    group_list& vertices;
    group_list& normals;
    group_list& colors;
    group_tci_list& texcoords;
    group_vai_list& attribs;
    string_list& materials;
};

/// Where a group came from, for the messages of the index check.
struct GroupOrigin {
    // Both are positions in the file, counted from 0. Elements that gave no group are counted too,
    // so they can differ from the group's place in the lists.
    uint32_t object;
    uint32_t element;
};

/// Room for an inflated file, grown without clearing (and, for large sizes, without
/// copying: the allocator moves the pages). Reads borrow one from a shared stock and hand
/// it back, so that tile after tile, on whichever thread, fills memory already mapped;
/// a very large one is given back to the system after use.
class ByteBuffer
{
public:
    static constexpr size_t kKeep = size_t(64) << 20;

    ByteBuffer() = default;
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;
    ~ByteBuffer() { std::free(_data); }

    uint8_t* data() { return _data; }
    size_t capacity() const { return _capacity; }
    void grow(size_t capacity)
    {
        // With no block yet, realloc allocates one. When it fails the old block stays valid and
        // owned by _data, so the destructor still frees it after the throw. The added bytes are
        // uninitialised.
        void* more = std::realloc(_data, capacity);
        if (!more)
            throw std::bad_alloc();
        _data = static_cast<uint8_t*>(more);
        _capacity = capacity;
    }
    void trim()
    {
        // A buffer of exactly 64 MiB is kept, a larger one is freed. Capacity 0 afterwards tells
        // BufferStock::give that nothing is worth keeping.
        if (_capacity > kKeep) {
            std::free(_data);
            _data = nullptr;
            _capacity = 0;
        }
    }

private:
    uint8_t* _data = nullptr;
    size_t _capacity = 0;
};

/// The buffers of reads now finished, for the next reads: a few, and none very large.
class BufferStock
{
public:
    static constexpr size_t kMaxKept = 8;

    // The lock covers only the list; a new buffer is made after it is released. A reused buffer
    // keeps its capacity and its old bytes, so a reader must go by the size it filled, not by the
    // capacity.
    std::unique_ptr<ByteBuffer> take()
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            if (!_kept.empty()) {
                std::unique_ptr<ByteBuffer> buffer = std::move(_kept.back());
                _kept.pop_back();
                return buffer;
            }
        }
        return std::make_unique<ByteBuffer>();
    }
    void give(std::unique_ptr<ByteBuffer> buffer)
    {
        buffer->trim();
        if (buffer->capacity() == 0)
            return;
        std::lock_guard<std::mutex> lock(_mutex);
        // With eight buffers already kept, this one is freed when the parameter goes out of scope.
        if (_kept.size() < kMaxKept)
            _kept.push_back(std::move(buffer));
    }

private:
    std::mutex _mutex;
    std::vector<std::unique_ptr<ByteBuffer>> _kept;
};

// The static is initialised once even when several threads make the first call together.
BufferStock& bufferStock()
{
    static BufferStock* stock = new BufferStock; // never destroyed: reads may run at exit
    return *stock;
}

/// A buffer borrowed from the stock for one read.
class BorrowedBuffer
{
public:
    BorrowedBuffer() : _buffer(bufferStock().take()) {}
    // Runs on an exception too, so a read that fails in the middle of parsing still hands its
    // buffer back.
    ~BorrowedBuffer() { bufferStock().give(std::move(_buffer)); }
    BorrowedBuffer(const BorrowedBuffer&) = delete;
    BorrowedBuffer& operator=(const BorrowedBuffer&) = delete;
    ByteBuffer& operator*() { return *_buffer; }

private:
    std::unique_ptr<ByteBuffer> _buffer;
};

/// The inflated bytes of a gzip (or plain) file. A read error of the stream ends the data
/// where it stopped; what was read is parsed and fails where it is cut.
struct FileBytes {
    ByteBuffer& buffer;
    // The number of valid bytes at the start of buffer; what lies beyond may be left over from an
    // earlier read.
    size_t size = 0;
    std::string gzipError;
    int gzipErrorCode = 0;
};

// Lets unique_ptr close the stream on each way out of inflateFile, including the throw at the size
// limit.
struct GzCloser {
    void operator()(gzFile_s* f) const { gzclose(f); }
};

// False means only that the file could not be opened. A failure while reading still returns true,
// with the bytes obtained so far and the stream's message in out. Files that are not gzip come
// through gzopen unchanged.
bool inflateFile(const std::string& name, FileBytes& out)
{
    std::unique_ptr<gzFile_s, GzCloser> file(gzopen(name.c_str(), "rb"));
    if (!file)
        return false;
    // zlib takes a new buffer size only before the first read.
    gzbuffer(file.get(), 128 * 1024);
    ByteBuffer& buffer = out.buffer;
    if (buffer.capacity() < 256 * 1024)
        buffer.grow(256 * 1024);
    size_t used = 0;
    for (;;) {
        if (used == buffer.capacity()) {
            // The limit is on inflated bytes, so a small file that expands enormously is stopped
            // here. Below it the capacity doubles, 256 KiB to 512 KiB and so on, with the last
            // step cut to the limit.
            if (buffer.capacity() >= KSBinObject::kMaxFileBytes)
                throw ks_io_exception("RVX file inflates to more than " +
                                          std::to_string(KSBinObject::kMaxFileBytes) + " bytes",
                                      ks_location(name));
            buffer.grow(std::min(buffer.capacity() * 2, KSBinObject::kMaxFileBytes));
        }
        // gzread takes an unsigned length but returns an int, so one request is held to 1 GiB,
        // which fits both.
        const size_t room = std::min<size_t>(buffer.capacity() - used, 1u << 30);
        const int got = gzread(file.get(), buffer.data() + used, unsigned(room));
        if (got <= 0) {
            if (got < 0) {
                int code = 0;
                const char* text = gzerror(file.get(), &code);
                // The text belongs to the stream and is copied before the stream is closed.
                out.gzipError = text ? text : "";
                out.gzipErrorCode = code;
            }
            break;
        }
        used += size_t(got);
    }
    out.size = used;
    return true;
}

// Parses one file into one KSBinObject and is used for a single run. The lists of the object must
// be empty at the start, because checkKind pairs group g of the lists with origins[g].
class Reader
{
public:
    Reader(KSBinObject& obj, const uint8_t* data, size_t size, const std::string& name)
        : _obj(obj), _in(data, size), _name(name)
    {
    }

    // The text and code come from zlib when inflating stopped with an error; for data read from
    // memory they are empty and 0.
    void headerError(const std::string& gzipText, int gzipCode)
    {
        throw ks_io_exception("Unable to read RVX header: " + gzipText + ", code =" + std::to_string(gzipCode),
                              ks_location(_name), "");
    }

    void run(const std::string& gzipText, int gzipCode)
    {
        const uint32_t header = _in.read<uint32_t>();
        if (_in.error())
            headerError(gzipText, gzipCode);
        // Stored little-endian, so a file of version 10 begins with the bytes 0A 00 53 4B, which
        // read as 0x4B53000A. The low half is the version.
        if ((header >> 24) != 0x4B || ((header >> 16) & 0xFF) != 0x53)
            throw ks_io_exception("Bad RVX magic/version", ks_location(_name));
        _obj.version = uint16_t(header & 0xFFFF);
        _in.read<uint32_t>(); // creation time
        // The version has to be set first, since it decides how many bytes the count takes.
        const uint32_t count = readCount(_in, _obj.version);
        KS_LOG(KS_IO, KS_DEBUG, "KSBinObject::read_bin Total objects to read = " << count);
        // One test covers the creation time and the count, because the error flag stays set once a
        // read has failed.
        if (_in.error())
            throw ks_io_exception("Error reading RVX file header", ks_location(_name));

        for (uint32_t i = 0; i < count; ++i) {
            readObject(i);
            if (_in.error())
                throw ks_io_exception("Error while reading object", ks_location(_name, int(i)));
        }
        // Waits for the last object because a group may stand in the file before the values it
        // refers to.
        checkIndices();
    }

private:
    // Reads the object's type and two counts, then hands its body to the code for that type. Each
    // case has to consume all properties and elements, or the next object would be read from the
    // wrong place. A cut in the data may just return; run tests the flag afterwards.
    void readObject(uint32_t index)
    {
        const uint8_t type = _in.read<uint8_t>();
        const uint32_t props = readCount(_in, _obj.version);
        const uint32_t elements = readCount(_in, _obj.version);
        KS_LOG(KS_IO, KS_DEBUG,
               "KSBinObject::read_bin object " << index << " = " << int(type) << " props = " << props
                                               << " elements = " << elements);
        if (_in.error())
            return;
        switch (type) {
        case KS_BOUNDING_SPHERE:
            skipProperties(props);
            // A later sphere replaces an earlier one, unlike the value lists below, which grow
            // with each object.
            forEachElement(elements, [&](const uint8_t* p, uint32_t n) { readSphere(p, n, index); });
            break;
        case KS_VERTEX_LIST:
            skipProperties(props);
            forEachElement(elements, [&](const uint8_t* p, uint32_t n) {
                // Three floats of 4 bytes make an entry. Whole entries only: an element of 30
                // bytes gives two and its last 6 bytes are ignored. The same division serves the
                // other value lists.
                appendEntries(_obj.nodes, p, n / 12, 12, [](const uint8_t* q) {
                    return KSVec3<double>(loadAt<float>(q), loadAt<float>(q + 4), loadAt<float>(q + 8));
                });
            });
            break;
        case KS_NORMAL_LIST:
            skipProperties(props);
            forEachElement(elements, [&](const uint8_t* p, uint32_t n) {
                appendEntries(_obj.normals, p, n / 3, 3,
                              [](const uint8_t* q) { return ksDecodeNormal(q[0], q[1], q[2]); });
            });
            break;
        case KS_TEXCOORD_LIST:
            skipProperties(props);
            forEachElement(elements, [&](const uint8_t* p, uint32_t n) {
                appendEntries(_obj.texcoords, p, n / 8, 8, [](const uint8_t* q) {
                    return KSVec2<float>(loadAt<float>(q), loadAt<float>(q + 4));
                });
            });
            break;
        case KS_COLOR_LIST:
            skipProperties(props);
            forEachElement(elements, [&](const uint8_t* p, uint32_t n) {
                appendEntries(_obj.colors, p, n / 16, 16, [](const uint8_t* q) {
                    return KSVec4<float>(loadAt<float>(q), loadAt<float>(q + 4), loadAt<float>(q + 8),
                                         loadAt<float>(q + 12));
                });
            });
            break;
        case KS_VA_FLOAT_LIST:
            skipProperties(props);
            forEachElement(elements, [&](const uint8_t* p, uint32_t n) {
                appendEntries(_obj.va_floats, p, n / 4, 4, [](const uint8_t* q) { return loadAt<float>(q); });
            });
            break;
        case KS_VA_INTEGER_LIST:
            skipProperties(props);
            forEachElement(elements, [&](const uint8_t* p, uint32_t n) {
                appendEntries(_obj.va_ints, p, n / 4, 4, [](const uint8_t* q) { return loadAt<int32_t>(q); });
            });
            break;
        case KS_POINTS:
            // The last argument is the index mask used when the object has no index type property
            // of its own.
            readGroupObject(index, props, elements, pointLists(), _ptOrigins, KS_IDX_VERTICES);
            break;
        case KS_TRIANGLE_FACES:
            readGroupObject(index, props, elements, triLists(), _triOrigins, KS_IDX_VERTICES | KS_IDX_TEXCOORDS_0);
            break;
        case KS_TRIANGLE_STRIPS:
            readGroupObject(index, props, elements, stripLists(), _stripOrigins,
                            KS_IDX_VERTICES | KS_IDX_TEXCOORDS_0);
            break;
        case KS_TRIANGLE_FANS:
            readGroupObject(index, props, elements, fanLists(), _fanOrigins, KS_IDX_VERTICES | KS_IDX_TEXCOORDS_0);
            break;
        default:
            skipProperties(props);
            // An unknown type is walked with an empty handler, so that reading goes on at the next
            // object.
            forEachElement(elements, [](const uint8_t*, uint32_t) {});
            break;
        }
    }

    GroupLists pointLists()
    {
        return {_obj.pt_vertices, _obj.pt_normals, _obj.pt_colors,
                _obj.pt_texcoords, _obj.pt_attribs, _obj.pt_materials};
    }
    GroupLists triLists()
    {
        return {_obj.tri_vertices, _obj.tri_normals, _obj.tri_colors,
                _obj.tri_texcoords, _obj.tri_attribs, _obj.tri_materials};
    }
    GroupLists stripLists()
    {
        return {_obj.strip_vertices, _obj.strip_normals, _obj.strip_colors,
                _obj.strip_texcoords, _obj.strip_attribs, _obj.strip_materials};
    }
    GroupLists fanLists()
    {
        return {_obj.fan_vertices, _obj.fan_normals, _obj.fan_colors,
                _obj.fan_texcoords, _obj.fan_attribs, _obj.fan_materials};
    }

    void skipProperties(uint32_t count)
    {
        for (uint32_t i = 0; i < count && !_in.error(); ++i) {
            _in.read<uint8_t>();
            // If the length itself is cut, read gives 0 and take(0) does nothing more; the error
            // flag is already set and ends the loop.
            _in.take(_in.read<uint32_t>());
        }
    }

    /// Each element's byte count and bytes, until the data runs short.
    template <typename F>
    void forEachElement(uint32_t count, F&& handle)
    {
        // The test of the flag also bounds a false count: a million elements claimed over a few
        // bytes stop at the first short read.
        for (uint32_t i = 0; i < count && !_in.error(); ++i) {
            const uint32_t n = _in.read<uint32_t>();
            const uint8_t* bytes = _in.take(n);
            if (bytes)
                handle(bytes, n);
        }
    }

    template <typename T, typename F>
    void appendEntries(std::vector<T>& list, const uint8_t* p, size_t count, size_t stride, F&& decode)
    {
        // The count comes from bytes already in hand, so the room asked for is bounded by the
        // data, not by a number the file claims.
        list.reserve(list.size() + count);
        for (size_t k = 0; k < count; ++k, p += stride)
            list.push_back(decode(p));
    }

    void readSphere(const uint8_t* p, uint32_t n, uint32_t index)
    {
        // A shorter element would leave the centre to whatever came before it.
        if (n < 28)
            throw ks_io_exception("Bounding sphere element of " + std::to_string(n) + " bytes, expected 28",
                                  ks_location(_name, int(index)));
        _obj.gbs_center = KSVec3<double>(loadAt<double>(p), loadAt<double>(p + 8), loadAt<double>(p + 16));
        // Three doubles fill bytes 0 to 23 and the float radius bytes 24 to 27, hence the 28.
        // Bytes after that are ignored.
        _obj.gbs_radius = loadAt<float>(p + 24);
    }

    // Reads all properties first, since they set the masks and the material for the elements after
    // them. Each element that yields a group is appended to the six lists and to origins together.
    // A property given twice takes its last valid value.
    void readGroupObject(uint32_t index, uint32_t props, uint32_t elements, GroupLists lists,
                         std::vector<GroupOrigin>& origins, uint8_t defaultMask)
    {
        uint8_t indexMask = defaultMask;
        uint32_t attributeMask = 0;
        std::string material;
        for (uint32_t i = 0; i < props && !_in.error(); ++i) {
            const uint8_t code = _in.read<uint8_t>();
            const uint32_t n = _in.read<uint32_t>();
            const uint8_t* value = _in.take(n);
            if (!value)
                break;
            if (code == KS_MATERIAL) {
                const size_t len = std::min<size_t>(n, 255);
                // The name ends at the first zero byte, or after 255 bytes or the end of the value
                // when there is none. An empty value gives an empty name.
                const auto* end = static_cast<const uint8_t*>(std::memchr(value, 0, len));
                material.assign(reinterpret_cast<const char*>(value), end ? size_t(end - value) : len);
            } else if (code == KS_INDEX_TYPES) {
                // A value of another size is passed over and leaves the mask as it was; the
                // attribute mask below works the same way.
                if (n == 1)
                    indexMask = value[0];
            } else if (code == KS_VERTEX_ATTRIBUTE_TYPES) {
                if (n == 4)
                    attributeMask = loadAt<uint32_t>(value);
            } else {
                KS_LOG(KS_IO, KS_ALERT,
                       "Found UNKNOWN property type with nbytes == " << n << " mask is " << int(indexMask));
            }
        }
        const ks_location where(_name, int(index));
        if (_in.error())
            throw ks_io_exception("Error reading object properties", where);
        // Besides rejecting a useless object, this keeps the tuple size in readElementIndices
        // above zero, where it is a divisor.
        if (indexMask == 0)
            throw ks_io_exception("object index mask has no bits set", where);

        const size_t width = _obj.version >= 10 ? 4 : 2;
        for (uint32_t e = 0; e < elements; ++e) {
            const uint32_t n = _in.read<uint32_t>();
            if (_in.error())
                throw ks_io_exception("Error reading element size", where);
            const uint8_t* bytes = _in.take(n);
            if (!bytes)
                throw ks_io_exception("Error reading element bytes", where);
            if (readElementIndices(bytes, n, width, indexMask, attributeMask)) {
                // Moving empties these working lists, which is harmless because readElementIndices
                // starts each element with fresh ones.
                lists.vertices.push_back(std::move(_vertices));
                lists.normals.push_back(std::move(_normals));
                lists.colors.push_back(std::move(_colors));
                lists.texcoords.push_back(std::move(_texcoords));
                lists.attribs.push_back(std::move(_attribs));
                lists.materials.push_back(material);
                origins.push_back({index, e});
            }
        }
    }

    /// Splits one element into fresh index lists; false when it gives no group (no vertex
    /// index, or a triangle with a repeated corner).
    bool readElementIndices(const uint8_t* p, uint32_t n, size_t width, uint8_t indexMask, uint32_t attributeMask)
    {
        _vertices = {};
        _normals = {};
        _colors = {};
        _texcoords = {};
        _attribs = {};
        // The tuple size counts every set bit of both masks; a tuple holds indices for the
        // named bits only.
        const size_t bits = size_t(std::popcount(indexMask)) + size_t(std::popcount(attributeMask));
        // Example: version 10 with vertex and texture coordinate bits set has width 4 and 2 bits,
        // so an element of 24 bytes holds 3 tuples. Leftover bytes that do not fill a tuple are
        // dropped.
        const size_t tuples = n / (width * bits);
        // At most 3 basic lists, 4 texture coordinate sets and 8 attribute sets, 15 in all. The
        // order in which they are entered below is the order of the indices within a tuple, so it
        // must not change.
        int_list* targets[15];
        size_t ntargets = 0;
        if (indexMask & KS_IDX_VERTICES)
            targets[ntargets++] = &_vertices;
        if (indexMask & KS_IDX_NORMALS)
            targets[ntargets++] = &_normals;
        if (indexMask & KS_IDX_COLORS)
            targets[ntargets++] = &_colors;
        for (int s = 0; s < 4; ++s)
            if (indexMask & (KS_IDX_TEXCOORDS_0 << s))
                targets[ntargets++] = &_texcoords[size_t(s)];
        // Attribute slots 0 to 3 use bits 0 to 3, slots 4 to 7 use bits 8 to 11: for a = 5 the bit
        // is 0x100 << 1, or 0x200.
        for (int a = 0; a < 8; ++a)
            if (attributeMask & (a < 4 ? (1u << a) : (0x100u << (a - 4))))
                targets[ntargets++] = &_attribs[size_t(a)];
        for (size_t t = 0; t < ntargets; ++t)
            targets[t]->resize(tuples);
        // Two-byte indices are unsigned and reach 65535. Four-byte ones are signed, so a negative
        // value can get in here; checkList refuses it later.
        if (width == 2) {
            for (size_t k = 0; k < tuples; ++k)
                for (size_t t = 0; t < ntargets; ++t, p += 2)
                    (*targets[t])[k] = loadAt<uint16_t>(p);
        } else {
            for (size_t k = 0; k < tuples; ++k)
                for (size_t t = 0; t < ntargets; ++t, p += 4)
                    (*targets[t])[k] = loadAt<int32_t>(p);
        }
        // Goes by the tuple count alone: an element with vertices 4, 7, 4 is dropped, while 4, 7,
        // 4, 9 is kept with its repeat. Clearing the vertices makes the return value false.
        if (tuples == 3 && (indexMask & KS_IDX_VERTICES)) {
            const int_list& v = _vertices;
            if (v[0] == v[1] || v[1] == v[2] || v[0] == v[2])
                _vertices.clear();
        }
        return !_vertices.empty();
    }

    // ---- The index check after the read -----------------------------------------------

    void checkList(const int_list& list, size_t size, const char* what, const GroupOrigin& origin)
    {
        // An empty list passes, which is how a group without normals or colours gets through. The
        // sign is tested before the cast, which would turn -1 into a huge size.
        for (int32_t i : list)
            if (i < 0 || size_t(i) >= size)
                throw ks_io_exception("Index out of range in object " + std::to_string(origin.object) +
                                          " element " + std::to_string(origin.element) + ": " + what +
                                          " index " + std::to_string(i) + " of " + std::to_string(size),
                                      ks_location(_name, int(origin.object)));
    }

    void checkKind(const GroupLists& lists, const std::vector<GroupOrigin>& origins)
    {
        // Nothing tells which value list an attribute index refers to; an index that fits
        // neither is surely bad.
        const size_t attribSize = std::max(_obj.va_floats.size(), _obj.va_ints.size());
        // origins has one entry per group, in step with the lists, so g is valid in all of them.
        for (size_t g = 0; g < origins.size(); ++g) {
            checkList(lists.vertices[g], _obj.nodes.size(), "vertex", origins[g]);
            checkList(lists.normals[g], _obj.normals.size(), "normal", origins[g]);
            checkList(lists.colors[g], _obj.colors.size(), "colour", origins[g]);
            for (const int_list& set : lists.texcoords[g])
                checkList(set, _obj.texcoords.size(), "texture coordinate", origins[g]);
            for (const int_list& set : lists.attribs[g])
                checkList(set, attribSize, "attribute", origins[g]);
        }
    }

    void checkIndices()
    {
        checkKind(pointLists(), _ptOrigins);
        checkKind(triLists(), _triOrigins);
        checkKind(stripLists(), _stripOrigins);
        checkKind(fanLists(), _fanOrigins);
    }

    KSBinObject& _obj;
    ByteReader _in;
    // A reference: the string must live as long as the Reader. Both read_bin functions create the
    // Reader and run it in one expression, so even a temporary name lasts long enough.
    const std::string& _name;
    std::vector<GroupOrigin> _ptOrigins, _triOrigins, _stripOrigins, _fanOrigins;
    // The lists of the element being split.
    int_list _vertices, _normals, _colors;
    tci_list _texcoords;
    vai_list _attribs;
};

} // namespace

// Maps -1..1 to 0..255 by truncation: -1 gives 0, 0 gives 127 and 1 gives 255. The argument must
// stay in that range, because the mask wraps what lies outside: 1.1 would give 11.
uint8_t ksEncodeNormalComponent(float c)
{
    return uint8_t(int((c + 1.0f) * 127.5f) & 0xFF);
}

// The bytes only approximate the direction, so the length is restored to 1. No byte decodes to
// exactly 0 (127 gives about -0.004, 128 about 0.004), so the vector to normalise is never zero.
KSVec3<float> ksDecodeNormal(uint8_t x, uint8_t y, uint8_t z)
{
    const KSVec3<float> v(x / 127.5f - 1.0f, y / 127.5f - 1.0f, z / 127.5f - 1.0f);
    return normalize(v);
}

void KSBinObject::clear()
{
    *this = KSBinObject();
}

// Takes bytes that are already inflated and reads them in place, so they must stay valid until it
// returns. The result is true or an exception, never false.
bool KSBinObject::read_bin(const uint8_t* data, size_t size, const std::string& name)
{
    // Old contents go first, so that group numbers start at 0 as the index check expects. After an
    // exception the object holds what was read up to that point.
    clear();
    Reader(*this, data, size, name).run("", 0);
    return true;
}

bool KSBinObject::read_bin(const KSPath& path)
{
    clear();
    // Declared before the Reader is made, so the bytes it points into outlast the parsing.
    BorrowedBuffer borrowed;
    ByteBuffer& buffer = *borrowed;
    FileBytes bytes{buffer, 0, {}, 0};
    std::string name = path.utf8Str();
    // The .gz name is tried only when the plain name cannot be opened, not when reading it fails.
    if (!inflateFile(name, bytes)) {
        name += ".gz";
        if (!inflateFile(name, bytes)) {
            KS_LOG(KS_EVENT, KS_ALERT, "ERROR: opening " << path << " or " << KSPath(name) << " for reading!");
            throw ks_io_exception("Error opening for reading (and .gz)", ks_location(path));
        }
    }
    // Messages from parsing carry the path as the caller gave it, even when the .gz file was the
    // one read.
    Reader(*this, buffer.data(), bytes.size, path.utf8Str()).run(bytes.gzipError, bytes.gzipErrorCode);
    return true;
}
