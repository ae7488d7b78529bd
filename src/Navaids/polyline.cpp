#include "src/Navaids/polyline.hpp"

#include "src/Navaids/navdatacache.hpp"
#include "src/Navaids/polyline_cart.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/platform/descriptor_io.hpp"
#include "keelson/platform/filesystem.hpp"

#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define AV_POLYLINE_AVX 1
// The scans of a run of points four at a time, compiled for AVX whatever the build's baseline
// and reached only when the processor has it: the same comparisons, and the same products and
// sums in the same order, as the two-lane and scalar forms, lane for lane.
#define AV_AVX __attribute__((target("avx")))
#endif

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <queue>
#include <set>
#include <string>
#include <system_error>
#include <thread>

namespace aerovane {

namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kSplitDistanceM = 40000.0;
constexpr double kSplitDistanceSqr = 1.6e9; // (40 km)^2
// A distance between an exact point and a nearly exact one is off by less than twice the
// tolerance of each coordinate; outside these bounds the split test cannot go the other way.
constexpr double kSplitSlackM = 4.0 * polyline_cart::kToleranceM;
constexpr double kSurelyBeyondSqr = (kSplitDistanceM + kSplitSlackM) * (kSplitDistanceM + kSplitSlackM);
constexpr double kSurelyWithinSqr = (kSplitDistanceM - kSplitSlackM) * (kSplitDistanceM - kSplitSlackM);
// A point whose nearly exact coordinate is farther than this inside the nearly exact extreme
// cannot hold the exact extreme.
constexpr double kBoxSlackM = 3.0 * polyline_cart::kToleranceM;
constexpr int kShapeNull = 0;
constexpr int kShapePolyLine = 3;
constexpr int kShapePolygon = 5;
// A record larger than this is taken as a hostile size, not read into memory.
constexpr int64_t kMaxRecordBytes = int64_t(1) << 28;

KSVec3<double> cart(const KSGeod& p) { return KSVec3<double>::fromGeod(p); }

#if defined(AV_POLYLINE_AVX)
// Whether the scans below go four at a time (polyline_cart.hpp).
bool wideLanes() { return polyline_cart::usesWideLanes(); }
#endif


// The exact cartesian form of point i, as the point by point conversion has it.
KSVec3<double> cart(const PolyLine::Points& points, size_t i)
{
    return cart(KSGeod::fromRadM(points.lonLat[2 * i], points.lonLat[2 * i + 1],
                                 points.elevations ? points.elevations[i] : 0.0));
}

int32_t bigEndian32(const unsigned char* b)
{
    return int32_t(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]));
}

int32_t littleEndian32(const unsigned char* b)
{
    return int32_t(uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | uint32_t(b[0]));
}

double littleEndianDouble(const unsigned char* b)
{
    uint64_t bits = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&bits, b, sizeof bits);
    } else {
        for (int i = 7; i >= 0; --i)
            bits = bits << 8 | b[i];
    }
    return std::bit_cast<double>(bits);
}

#if defined(AV_POLYLINE_AVX)
// The first doubles at `from` (a multiple of four) turned from degrees into radians at `to`
// (the same place, or an earlier one: the doubles of a step are loaded before any is stored); how
// many.
AV_AVX size_t toRadiansAvx(double* to, const unsigned char* from, size_t n)
{
    const __m256d scale = _mm256_set1_pd(kDegToRad);
    const double* degrees = reinterpret_cast<const double*>(from);
    size_t i = 0;
    // Eight a step while there are (both fours loaded before either is stored), then four.
    for (; i + 8 <= n; i += 8) {
        const __m256d a = _mm256_loadu_pd(degrees + i), b = _mm256_loadu_pd(degrees + i + 4);
        _mm256_storeu_pd(to + i, _mm256_mul_pd(a, scale));
        _mm256_storeu_pd(to + i + 4, _mm256_mul_pd(b, scale));
    }
    for (; i + 4 <= n; i += 4)
        _mm256_storeu_pd(to + i, _mm256_mul_pd(_mm256_loadu_pd(degrees + i), scale));
    return i;
}
#endif

// Longitude and latitude pairs as the file has them (little-endian degrees) at `from`, turned
// into radians at `to`: the same place or an earlier one, taken in order.
void toRadians(double* to, const unsigned char* from, size_t doubles)
{
    size_t k = 0;
#if defined(AV_POLYLINE_AVX)
    if constexpr (std::endian::native == std::endian::little)
        if (wideLanes())
            k = toRadiansAvx(to, from, doubles);
#endif
    for (; k < doubles; ++k)
        to[k] = littleEndianDouble(from + 8 * k) * kDegToRad;
}

// Room for the points of a file's lines, handed out a part at a time from blocks of up to
// kBlockDoubles (more for a part that needs more), never more than the rest of the file can
// fill: the lines of a part keep its block.
class PointRoom
{
public:
    static constexpr size_t kBlockDoubles = size_t(1) << 17; // 1 MiB

    PolyLine::Points take(size_t count, size_t fileDoublesLeft)
    {
        const size_t doubles = 2 * count;
        if (doubles > _left) {
            const size_t size = std::max(doubles, std::min(kBlockDoubles, fileDoublesLeft));
            _block = allocate(size);
            _next = _block.get();
            _left = size;
        }
        PolyLine::Points points;
        points.storage = _block;
        points.lonLat = _next;
        points.count = count;
        _next += doubles;
        _left -= doubles;
        return points;
    }

    /// Gives back the pages of the last block that no line reads (the file's size foretold
    /// more points than came).
    void trim()
    {
        if (_pages)
            _pages->keep(size_t(reinterpret_cast<const char*>(_next) - static_cast<const char*>(_pages->data())));
        _pages = nullptr;
        _left = 0;
    }

private:
    // A whole block is mapped with its pages in place: one call finds and clears them all,
    // where touching them one by one costs a fault each. The lines keep the mapping, which
    // gives back the pages still mapped when the last of them goes.
    std::shared_ptr<double[]> allocate(size_t size)
    {
        _pages = nullptr;
        if (size == kBlockDoubles) {
            if (std::unique_ptr<keelson::platform::MappedPages> pages = keelson::platform::MappedPages::map(size * sizeof(double))) {
                _pages = pages.get();
                double* start = static_cast<double*>(pages->data());
                return std::shared_ptr<double[]>(std::shared_ptr<keelson::platform::MappedPages>(std::move(pages)), start);
            }
        }
        return std::shared_ptr<double[]>(new double[size]);
    }

    std::shared_ptr<double[]> _block;
    keelson::platform::MappedPages* _pages = nullptr; // the last block's pages when it is mapped
    double* _next = nullptr;
    size_t _left = 0;
};

// A shapefile, plain or gzip-compressed. A plain one is read into an image of itself where it
// can be (ImagedRecords); otherwise it is read through zlib as well, which passes it through
// as it is.
class ShapeFile
{
public:
    explicit ShapeFile(const KSPath& path) : _path(path), _fd(keelson::platform::openFileDescriptor(path.utf8Str(), keelson::platform::DescriptorMode::Read))
    {
        if (_fd < 0)
            return;
        unsigned char magic[2] = {0, 0};
        _compressed = keelson::platform::readDescriptorAt(_fd, magic, sizeof magic, 0) == int64_t(sizeof magic) && magic[0] == 0x1f &&
                      magic[1] == 0x8b;
    }
    ~ShapeFile()
    {
        if (_gz)
            gzclose(_gz);
        if (_fd >= 0)
            keelson::platform::closeDescriptor(_fd);
    }
    ShapeFile(const ShapeFile&) = delete;
    ShapeFile& operator=(const ShapeFile&) = delete;

    bool isOpen() const { return _fd >= 0; }
    /// The descriptor of a plain file, for reads of its own (-1 for a compressed one).
    int plainDescriptor() const { return _compressed ? -1 : _fd; }

    /// Reads from the start through zlib from now on (a pipe, which cannot seek, has not been
    /// moved); false when it cannot.
    bool stream()
    {
        keelson::platform::seekDescriptor(_fd, 0, 0);
        _gz = gzdopen(_fd, "rb");
        if (!_gz)
            return false;
        _fd = -1; // zlib's now
        return true;
    }
    void read(unsigned char* buffer, size_t size)
    {
        size_t done = 0;
        while (done < size) {
            const unsigned chunk = unsigned(std::min<size_t>(size - done, 1u << 30));
            const int got = _gz ? gzread(_gz, buffer + done, chunk) : -1;
            if (got <= 0)
                throw ks_io_exception("gzread failed", ks_location(_path));
            done += size_t(got);
        }
    }

private:
    KSPath _path;
    int _fd = -1;
    bool _compressed = false;
    gzFile _gz = nullptr;
};

// The records of a file read as they come, through zlib: their points straight into blocks of
// room, turned into radians there.
class StreamedRecords
{
public:
    explicit StreamedRecords(ShapeFile& file) : _file(file) {}

    void read(unsigned char* buffer, size_t size) { _file.read(buffer, size); }
    void skip(size_t size)
    {
        _scratch.resize(size);
        _file.read(_scratch.data(), size);
    }
    /// The next `count` points of the file, in radians, in room of the lines'.
    PolyLine::Points points(size_t count, size_t fileDoublesLeft)
    {
        const PolyLine::Points all = _room.take(count, fileDoublesLeft);
        double* lonLat = const_cast<double*>(all.lonLat); // the room just taken, not yet shared
        _file.read(reinterpret_cast<unsigned char*>(lonLat), 16 * count);
        toRadians(lonLat, reinterpret_cast<const unsigned char*>(lonLat), 2 * count);
        return all;
    }
    void finish() { _room.trim(); }

private:
    ShapeFile& _file;
    PointRoom _room;
    std::vector<unsigned char> _scratch;
};

// The records of a plain file read into one mapping of the file's size, a stretch at a time as
// they are parsed (a read a stretch, where a read a record costs a call each), each record's
// points turned into radians where the earlier records' points end: the lines read them in
// place, over the headers and part indices already parsed, and the end that no line reads is
// given back once the file is read.
//
// Finding and clearing the pages of a large image takes about a third of its read. A helper
// thread puts them in place from the start while this one reads the file into them: the read
// takes the pages the helper has done, or clears the others itself on first touch, and the
// helper leaves those be. The helper is stopped and waited for before the end is given back
// and before the image is let go.
class ImagedRecords
{
public:
    static constexpr int64_t kMaxBytes = int64_t(1) << 28; // larger files are streamed
    static constexpr size_t kStretchBytes = size_t(1) << 17;
    static constexpr int64_t kHelpedBytes = int64_t(1) << 20; // smaller images are mapped in place
    static constexpr size_t kHelperStepBytes = size_t(1) << 21;

    /// The records of the file of `size` bytes open on `fd`; null where it is too large or
    /// cannot be mapped.
    static std::unique_ptr<ImagedRecords> open(int fd, const KSPath& path, int64_t size)
    {
        if (size <= 0 || size > kMaxBytes)
            return nullptr;
        std::unique_ptr<keelson::platform::MappedPages> pages;
        if (size >= kHelpedBytes)
            pages = keelson::platform::MappedPages::reserve(size_t(size));
        const bool helped = pages != nullptr;
        if (!pages)
            pages = keelson::platform::MappedPages::map(size_t(size));
        if (!pages)
            return nullptr;
        std::unique_ptr<ImagedRecords> records(new ImagedRecords(fd, path, size_t(size), std::move(pages)));
        if (helped)
            records->startHelper();
        return records;
    }
    ~ImagedRecords() { stopHelper(); }
    ImagedRecords(const ImagedRecords&) = delete;
    ImagedRecords& operator=(const ImagedRecords&) = delete;

    void read(unsigned char* buffer, size_t size)
    {
        if (size == 0)
            return; // a record of no parts reads its indices into no room at all
        need(size);
        std::memcpy(buffer, _bytes + _at, size);
        _at += size;
    }
    void skip(size_t size)
    {
        need(size);
        _at += size;
    }
    PolyLine::Points points(size_t count, size_t /*fileDoublesLeft*/)
    {
        need(16 * count);
        // Points end at most where the record's own points begin: each record takes up more of
        // the file than its points do.
        double* lonLat = reinterpret_cast<double*>(_bytes + _kept);
        toRadians(lonLat, _bytes + _at, 2 * count);
        _at += 16 * count;
        _kept += 16 * count;
        PolyLine::Points all;
        all.storage = _storage;
        all.lonLat = lonLat;
        all.count = count;
        return all;
    }
    void finish()
    {
        stopHelper();
        _pages->keep(_kept);
    }

private:
    ImagedRecords(int fd, const KSPath& path, size_t size, std::unique_ptr<keelson::platform::MappedPages> pages)
        : _fd(fd), _path(path), _size(size), _pages(pages.get()), _bytes(static_cast<unsigned char*>(pages->data()))
    {
        _storage = std::shared_ptr<double[]>(std::shared_ptr<keelson::platform::MappedPages>(std::move(pages)),
                                             reinterpret_cast<double*>(_bytes));
    }

    // The next `size` bytes of the file in the image, read a stretch at a time.
    void need(size_t size)
    {
        if (size > _size - _at)
            fail();
        while (_filled < _at + size) {
            const size_t want = std::min(_size - _filled, std::max(kStretchBytes, _at + size - _filled));
            const int64_t got = keelson::platform::readDescriptorAt(_fd, _bytes + _filled, int64_t(want), int64_t(_filled));
            if (got <= 0)
                fail();
            _filled += size_t(got);
        }
    }
    [[noreturn]] void fail() { throw ks_io_exception("gzread failed", ks_location(_path)); }

    void startHelper()
    {
        const keelson::platform::MappedPages* pages = _pages;
        const size_t size = pages->size();
        try {
            _helper = std::thread([this, pages, size] {
                for (size_t at = 0; at < size && !_stopHelper.load(std::memory_order_relaxed); at += kHelperStepBytes)
                    if (!pages->populate(at, kHelperStepBytes))
                        break; // the rest comes on first touch
            });
        } catch (const std::system_error&) {
            // No thread to spare: the pages come on first touch.
        }
    }
    void stopHelper()
    {
        if (!_helper.joinable())
            return;
        _stopHelper.store(true, std::memory_order_relaxed);
        _helper.join();
    }

    int _fd;
    KSPath _path;
    size_t _size;
    keelson::platform::MappedPages* _pages; // kept by _storage
    unsigned char* _bytes;
    std::shared_ptr<double[]> _storage;
    size_t _at = 0;     // the bytes parsed
    size_t _filled = 0; // the bytes read
    size_t _kept = 0;   // the bytes of points turned into radians at the start
    std::atomic<bool> _stopHelper{false};
    std::thread _helper; // putting the image's pages in place, for a large image
};

// Reads the records of the file into `lines`; throws on a failure of the file.
template <class Records>
void readRecords(Records& file, const KSPath& path, PolyLine::Type type, PolyLineList& lines, bool closed)
{
    unsigned char header[100];
    file.read(header, sizeof header);
    if (bigEndian32(header) != 9994)
        throw ks_io_exception("bad SHP header value", ks_location(path));
    const int64_t fileWords = bigEndian32(header + 24);
    if (littleEndian32(header + 28) != 1000)
        throw ks_io_exception("bad SHP file version", ks_location(path));
    const int shapeType = littleEndian32(header + 32);
    if (closed && shapeType != kShapePolygon)
        throw ks_io_exception("SHP file does not contain Polygon data", ks_location(path));
    if (!closed && shapeType != kShapePolyLine)
        throw ks_io_exception("SHP file does not contain PolyLine data", ks_location(path));

    std::vector<unsigned char> scratch; // part indices
    std::vector<int64_t> first;
    polyline_cart::Carts carts;
    int64_t position = 50;
    while (position < fileWords) {
        unsigned char recordHeader[8];
        file.read(recordHeader, sizeof recordHeader);
        const int32_t recordNumber = bigEndian32(recordHeader);
        const int64_t words = bigEndian32(recordHeader + 4);
        if (words < 2 || words * 2 > kMaxRecordBytes || position + 4 + words > fileWords)
            throw ks_io_exception("SHP record " + std::to_string(recordNumber) + " has a bad content length",
                                  ks_location(path));
        position += 4 + words;

        // The record is read a piece at a time, its points into the room of its lines; every
        // record is read to its end, whatever becomes of it.
        const int64_t size = words * 2;
        unsigned char head[44];
        const int64_t headSize = std::min<int64_t>(size, sizeof head);
        file.read(head, size_t(headSize));
        int64_t rest = size - headSize;
        auto readRest = [&] {
            file.skip(size_t(rest));
            rest = 0;
        };
        const int recordType = littleEndian32(head);
        if (recordType == kShapeNull) {
            readRest();
            continue;
        }
        if (recordType != shapeType) {
            readRest();
            throw ks_io_exception("SHP file shape-type mismatch", ks_location(path));
        }

        // A record whose counts or part indices do not fit is refused on its own.
        auto refuse = [&](const char* why) {
            readRest();
            KS_LOG(KS_NAVAID, KS_WARN, "SHP file " << path.utf8Str() << ": record " << recordNumber << " refused: " << why);
        };
        if (size < 44) {
            refuse("too short");
            continue;
        }
        const int64_t parts = littleEndian32(head + 36);
        const int64_t points = littleEndian32(head + 40);
        if (parts < 0 || points < 0 || 44 + 4 * parts + 16 * points > size) {
            refuse("part or point count beyond the record");
            continue;
        }
        scratch.resize(size_t(4 * parts));
        file.read(scratch.data(), scratch.size());
        rest -= 4 * parts;
        first.resize(static_cast<size_t>(parts));
        bool ordered = true;
        for (int64_t i = 0; i < parts; ++i) {
            first[size_t(i)] = littleEndian32(scratch.data() + 4 * i);
            if (first[size_t(i)] < 0 || first[size_t(i)] > points || (i > 0 && first[size_t(i)] < first[size_t(i - 1)]))
                ordered = false;
        }
        if (!ordered) {
            refuse("part indices negative, decreasing or beyond the point count");
            continue;
        }
        // The record's points, in degrees as the file has them, turned into radians.
        const PolyLine::Points all = file.points(size_t(points), 2 * size_t(points) + size_t(fileWords - position) / 4);
        rest -= 16 * points;
        readRest();
        for (int64_t i = 0; i < parts; ++i) {
            const int64_t end = i + 1 < parts ? first[size_t(i + 1)] : points;
            PolyLine::Points part = all;
            part.lonLat = all.lonLat + 2 * first[size_t(i)];
            part.count = size_t(end - first[size_t(i)]);
            if (closed)
                lines.push_back(PolyLine::create(type, part, carts));
            else
                PolyLine::appendSplit(type, part, carts, lines);
        }
    }
    file.finish();
}

void readShapes(const KSPath& path, PolyLine::Type type, PolyLineList& lines, bool closed)
{
    ShapeFile file(path);
    if (!file.isOpen())
        throw ks_io_exception("couldn't open file:", ks_location(path));
    const int fd = file.plainDescriptor();
    if (fd >= 0) {
        // The image holds no more than the file's header says it has: what lies beyond is
        // never read.
        int64_t size = keelson::platform::seekDescriptor(fd, 0, 2);
        unsigned char header[28];
        if (keelson::platform::readDescriptorAt(fd, header, sizeof header, 0) == int64_t(sizeof header))
            size = std::min(size, std::max<int64_t>(100, 2 * int64_t(bigEndian32(header + 24))));
        if (std::unique_ptr<ImagedRecords> image = ImagedRecords::open(fd, path, size)) {
            readRecords(*image, path, type, lines, closed);
            return;
        }
    }
    if (!file.stream())
        throw ks_io_exception("couldn't open file:", ks_location(path));
    StreamedRecords records(file);
    readRecords(records, path, type, lines, closed);
}

} // namespace

namespace {

Octree::Box emptyBox()
{
    const double big = std::numeric_limits<double>::max();
    return Octree::Box{{big, big, big}, {-big, -big, -big}};
}

void expand(Octree::Box& box, const KSVec3<double>& p)
{
    for (int axis = 0; axis < 3; ++axis) {
        box.min[axis] = std::min(box.min[axis], p[axis]);
        box.max[axis] = std::max(box.max[axis], p[axis]);
    }
}

#if defined(AV_POLYLINE_AVX)
// extremes() eight at a time, up to the last whole eight; where it stopped.
AV_AVX size_t extremesAvx(const double* v, size_t first, size_t last, double& lo, double& hi)
{
    size_t j = first;
    __m256d lo0 = _mm256_set1_pd(lo), lo1 = lo0, hi0 = _mm256_set1_pd(hi), hi1 = hi0;
    for (; j + 7 <= last; j += 8) {
        const __m256d a = _mm256_loadu_pd(v + j), b = _mm256_loadu_pd(v + j + 4);
        lo0 = _mm256_min_pd(a, lo0);
        lo1 = _mm256_min_pd(b, lo1);
        hi0 = _mm256_max_pd(a, hi0);
        hi1 = _mm256_max_pd(b, hi1);
    }
    double l[8], h[8];
    _mm256_storeu_pd(l, lo0);
    _mm256_storeu_pd(l + 4, lo1);
    _mm256_storeu_pd(h, hi0);
    _mm256_storeu_pd(h + 4, hi1);
    for (int k = 0; k < 8; ++k) {
        lo = l[k] < lo ? l[k] : lo;
        hi = h[k] > hi ? h[k] : hi;
    }
    return j;
}
#endif

// The lowest and highest of v[first..last] that are numbers, folded into lo and hi. Four
// running extremes (two on SSE2, eight on AVX), so that the loop does not wait on one. Which
// of two zeros of different sign comes out may depend on the lanes: callers look at what
// lies near the extremes, never at their sign.
void extremes(const double* v, size_t first, size_t last, double& lo, double& hi)
{
    size_t j = first;
#if defined(AV_POLYLINE_AVX)
    if (wideLanes())
        j = extremesAvx(v, first, last, lo, hi);
#endif
#if defined(__SSE2__)
    // _mm_min_pd(a, b) is a < b ? a : b, lane by lane: a coordinate that is not a number is left out.
    __m128d lo0 = _mm_set1_pd(lo), lo1 = lo0, hi0 = _mm_set1_pd(hi), hi1 = hi0;
    for (; j + 3 <= last; j += 4) {
        const __m128d a = _mm_loadu_pd(v + j), b = _mm_loadu_pd(v + j + 2);
        lo0 = _mm_min_pd(a, lo0);
        lo1 = _mm_min_pd(b, lo1);
        hi0 = _mm_max_pd(a, hi0);
        hi1 = _mm_max_pd(b, hi1);
    }
    double l[4], h[4];
    _mm_storeu_pd(l, lo0);
    _mm_storeu_pd(l + 2, lo1);
    _mm_storeu_pd(h, hi0);
    _mm_storeu_pd(h + 2, hi1);
    for (int k = 0; k < 4; ++k) {
        lo = l[k] < lo ? l[k] : lo;
        hi = h[k] > hi ? h[k] : hi;
    }
#endif
    for (; j <= last; ++j) {
        lo = v[j] < lo ? v[j] : lo;
        hi = v[j] > hi ? v[j] : hi;
    }
}

#if defined(AV_POLYLINE_AVX)
// From point j on, four at a time up to the last whole four of [j, last]: the first four holding
// a point whose nearly exact coordinates lie at or beyond one of the bounds (exactBox's own
// test), and in `near` which of them do; or where the scan stopped, `near` 0. No call in the
// loop, so that the bounds stay in registers.
// The lanes of the four points from j whose coordinates lie at or beyond one of the bounds.
AV_AVX inline __m256d beyondBounds(const double* x, const double* y, const double* z, size_t j, const __m256d (&lo)[3],
                                   const __m256d (&hi)[3])
{
    const __m256d px = _mm256_loadu_pd(x + j), py = _mm256_loadu_pd(y + j), pz = _mm256_loadu_pd(z + j);
    // Ordered comparisons: false for a coordinate that is not a number, as <= and >=. The bound
    // comes first (lo >= p for p <= lo, hi <= p for p >= hi), so that each point's coordinate
    // is read by the comparison itself.
    const __m256d low = _mm256_or_pd(_mm256_or_pd(_mm256_cmp_pd(lo[0], px, _CMP_GE_OQ), _mm256_cmp_pd(lo[1], py, _CMP_GE_OQ)),
                                     _mm256_cmp_pd(lo[2], pz, _CMP_GE_OQ));
    const __m256d high = _mm256_or_pd(_mm256_or_pd(_mm256_cmp_pd(hi[0], px, _CMP_LE_OQ), _mm256_cmp_pd(hi[1], py, _CMP_LE_OQ)),
                                      _mm256_cmp_pd(hi[2], pz, _CMP_LE_OQ));
    return _mm256_or_pd(low, high);
}

AV_AVX size_t nearEdgesAvx(const double* x, const double* y, const double* z, size_t j, size_t last,
                           const double (&lo)[3], const double (&hi)[3], unsigned& near)
{
    const __m256d l[3] = {_mm256_set1_pd(lo[0]), _mm256_set1_pd(lo[1]), _mm256_set1_pd(lo[2])};
    const __m256d h[3] = {_mm256_set1_pd(hi[0]), _mm256_set1_pd(hi[1]), _mm256_set1_pd(hi[2])};
    // Eight a step while none is near an edge, then four.
    for (; j + 7 <= last; j += 8) {
        const __m256d first = beyondBounds(x, y, z, j, l, h), second = beyondBounds(x, y, z, j + 4, l, h);
        if (_mm256_movemask_pd(_mm256_or_pd(first, second)) == 0)
            continue;
        if ((near = unsigned(_mm256_movemask_pd(first))) != 0)
            return j;
        near = unsigned(_mm256_movemask_pd(second));
        return j + 4;
    }
    for (; j + 3 <= last; j += 4)
        if ((near = unsigned(_mm256_movemask_pd(beyondBounds(x, y, z, j, l, h)))) != 0)
            return j;
    near = 0;
    return j;
}
#endif

// The exact cartesian forms of a piece's end points when the caller has them already (the split
// scan converts each point that ends a piece, and the next piece starts there): null otherwise.
struct KnownEnds {
    const KSVec3<double>* first = nullptr;
    const KSVec3<double>* last = nullptr;
};

// The box of points [first, last], exactly as growing it by each point's exact cartesian form
// in order gives it, from `near`, the box of their nearly exact forms (the lowest and highest
// coordinates that are numbers). A point whose nearly exact coordinates all lie more than
// kBoxSlackM inside that box is exactly inside the exact one and changes nothing; the others are
// converted exactly (or taken from `known`) and taken in their order, so that ties (signed
// zeros) resolve as they would. Points are looked at four at a time: four with none near an edge
// are passed over on one test.
Octree::Box exactBox(const PolyLine::Points& points, const polyline_cart::Carts& c, size_t first, size_t last,
                     const Octree::Box& near, KnownEnds known = {})
{
    auto exact = [&](size_t k) {
        if (k == first && known.first)
            return *known.first;
        if (k == last && known.last)
            return *known.last;
        return cart(points, k);
    };
    const double loX = near.min[0] + kBoxSlackM, loY = near.min[1] + kBoxSlackM, loZ = near.min[2] + kBoxSlackM;
    const double hiX = near.max[0] - kBoxSlackM, hiY = near.max[1] - kBoxSlackM, hiZ = near.max[2] - kBoxSlackM;
    const double* x = c.x.data();
    const double* y = c.y.data();
    const double* z = c.z.data();
    Octree::Box box = emptyBox();
    size_t j = first;
#if defined(AV_POLYLINE_AVX)
    if (wideLanes()) {
        const double lo[3] = {loX, loY, loZ}, hi[3] = {hiX, hiY, hiZ};
        for (unsigned edges = 0;; j += 4) {
            j = nearEdgesAvx(x, y, z, j, last, lo, hi, edges);
            if (!edges)
                break;
            for (; edges; edges &= edges - 1)
                expand(box, exact(j + size_t(std::countr_zero(edges))));
        }
    }
#endif
#if defined(__SSE2__)
    // _mm_cmple_pd and _mm_cmpge_pd are false for a coordinate that is not a number, as <= and >=.
    const __m128d lx = _mm_set1_pd(loX), ly = _mm_set1_pd(loY), lz = _mm_set1_pd(loZ);
    const __m128d hx = _mm_set1_pd(hiX), hy = _mm_set1_pd(hiY), hz = _mm_set1_pd(hiZ);
    auto nearEdges = [&](size_t k) {
        const __m128d px = _mm_loadu_pd(x + k), py = _mm_loadu_pd(y + k), pz = _mm_loadu_pd(z + k);
        const __m128d low = _mm_or_pd(_mm_or_pd(_mm_cmple_pd(px, lx), _mm_cmple_pd(py, ly)), _mm_cmple_pd(pz, lz));
        const __m128d high = _mm_or_pd(_mm_or_pd(_mm_cmpge_pd(px, hx), _mm_cmpge_pd(py, hy)), _mm_cmpge_pd(pz, hz));
        return unsigned(_mm_movemask_pd(_mm_or_pd(low, high)));
    };
    for (; j + 3 <= last; j += 4) {
        unsigned edges = nearEdges(j) | nearEdges(j + 2) << 2;
        for (; edges; edges &= edges - 1)
            expand(box, exact(j + size_t(std::countr_zero(edges))));
    }
#endif
    for (; j <= last; ++j)
        if (x[j] <= loX || y[j] <= loY || z[j] <= loZ || x[j] >= hiX || y[j] >= hiY || z[j] >= hiZ)
            expand(box, exact(j));
    return box;
}

// The same, the nearly exact box found here.
Octree::Box exactBox(const PolyLine::Points& points, const polyline_cart::Carts& c, size_t first, size_t last,
                     KnownEnds known = {})
{
    Octree::Box near = emptyBox();
    extremes(c.x.data(), first, last, near.min[0], near.max[0]);
    extremes(c.y.data(), first, last, near.min[1], near.max[1]);
    extremes(c.z.data(), first, last, near.min[2], near.max[2]);
    return exactBox(points, c, first, last, near, known);
}

} // namespace

PolyLine::PolyLine(Type type, const Points& points, size_t first, size_t count, const Octree::Box& box)
    : _type(type), _storage(points.storage), _lonLat(points.lonLat + 2 * first), _count(unsigned(count)), _box(box)
{
    if (!points.elevations)
        return;
    bool elevated = false;
    for (size_t i = first; i < first + count; ++i)
        elevated |= std::bit_cast<uint64_t>(points.elevations[i]) != 0;
    if (elevated)
        _elevations.assign(points.elevations + first, points.elevations + first + count);
}

namespace {

// Points of the caller's own, put into room of the lines' (elevations into `elevations`).
PolyLine::Points ownPoints(const std::vector<KSGeod>& points, std::vector<double>& elevations)
{
    std::shared_ptr<double[]> room(new double[std::max<size_t>(1, 2 * points.size())]);
    elevations.resize(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        room[2 * i] = points[i].getLongitudeRad();
        room[2 * i + 1] = points[i].getLatitudeRad();
        elevations[i] = points[i].getElevationM();
    }
    PolyLine::Points own;
    own.lonLat = room.get();
    own.storage = std::move(room);
    own.elevations = elevations.data();
    own.count = points.size();
    return own;
}

} // namespace

PolyLineRef PolyLine::create(Type type, const std::vector<KSGeod>& points)
{
    std::vector<double> elevations;
    polyline_cart::Carts scratch;
    return create(type, ownPoints(points, elevations), scratch);
}

PolyLineRef PolyLine::create(Type type, const Points& points, polyline_cart::Carts& scratch)
{
    if (points.count == 0)
        return new PolyLine(type, points, 0, 0, emptyBox());
    polyline_cart::approximate(points.lonLat, points.elevations, points.count, scratch);
    return new PolyLine(type, points, 0, points.count, exactBox(points, scratch, 0, points.count - 1));
}

PolyLineList PolyLine::createSplit(Type type, const std::vector<KSGeod>& points)
{
    PolyLineList result;
    std::vector<double> elevations;
    polyline_cart::Carts scratch;
    appendSplit(type, ownPoints(points, elevations), scratch, result);
    return result;
}

namespace {

#if defined(AV_POLYLINE_AVX)
// The lanes of the four points at px, py, pz whose squared distance from the start is not less
// than `limit` (unordered: a distance that is not a number is looked at).
AV_AVX inline int notWithin(__m256d px, __m256d py, __m256d pz, const __m256d (&start)[3], __m256d limit)
{
    const __m256d dx = _mm256_sub_pd(px, start[0]);
    const __m256d dy = _mm256_sub_pd(py, start[1]);
    const __m256d dz = _mm256_sub_pd(pz, start[2]);
    const __m256d d2 = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(dx, dx), _mm256_mul_pd(dy, dy)), _mm256_mul_pd(dz, dz));
    return _mm256_movemask_pd(_mm256_cmp_pd(d2, limit, _CMP_NLT_UQ));
}

// The lowest and highest nearly exact coordinates of a piece that are numbers, gathered as the
// split scan passes over its points (extremes()' own comparisons, point by point or lane by
// lane: which of two zeros of different sign comes out may differ, as there).
struct RunningBox {
    double lo[3], hi[3];

    void reset()
    {
        const Octree::Box empty = emptyBox();
        for (int axis = 0; axis < 3; ++axis) {
            lo[axis] = empty.min[axis];
            hi[axis] = empty.max[axis];
        }
    }
    void take(const double* x, const double* y, const double* z, size_t i)
    {
        const double p[3] = {x[i], y[i], z[i]};
        for (int axis = 0; axis < 3; ++axis) {
            lo[axis] = p[axis] < lo[axis] ? p[axis] : lo[axis];
            hi[axis] = p[axis] > hi[axis] ? p[axis] : hi[axis];
        }
    }
    Octree::Box box() const { return Octree::Box{{lo[0], lo[1], lo[2]}, {hi[0], hi[1], hi[2]}}; }
};

// The four points at px, py, pz taken into the running extremes: points the split scan passed
// over, within 40 km of the start and so numbers. The extreme comes first (a < b ? a : b keeps
// it on a tie, which only zeros of different sign can tell), so that each point's coordinate is
// read by the comparison itself.
AV_AVX inline void takeFour(__m256d px, __m256d py, __m256d pz, __m256d (&lo)[3], __m256d (&hi)[3])
{
    lo[0] = _mm256_min_pd(lo[0], px);
    lo[1] = _mm256_min_pd(lo[1], py);
    lo[2] = _mm256_min_pd(lo[2], pz);
    hi[0] = _mm256_max_pd(hi[0], px);
    hi[1] = _mm256_max_pd(hi[1], py);
    hi[2] = _mm256_max_pd(hi[2], pz);
}

// The split scan from point i on, eight points a step while none is found, then four: true with
// `i` at the first point whose squared distance from `start` is not less than `within`, false
// with `i` where the scan stopped (fewer than four points before `count` left). Every point
// passed over before that one is taken into `box` on the way.
AV_AVX bool notSurelyWithinAvx(const double* x, const double* y, const double* z, size_t count,
                               const KSVec3<double>& start, double within, size_t& at, RunningBox& box)
{
    const __m256d s[3] = {_mm256_set1_pd(start.x()), _mm256_set1_pd(start.y()), _mm256_set1_pd(start.z())};
    const __m256d limit = _mm256_set1_pd(within);
    size_t i = at; // in a register through the loops
    __m256d lo[3], hi[3];
    for (int axis = 0; axis < 3; ++axis) {
        lo[axis] = _mm256_set1_pd(box.lo[axis]);
        hi[axis] = _mm256_set1_pd(box.hi[axis]);
    }
    size_t found = count;
    for (; i + 7 < count; i += 8) {
        const __m256d ax = _mm256_loadu_pd(x + i), ay = _mm256_loadu_pd(y + i), az = _mm256_loadu_pd(z + i);
        const __m256d bx = _mm256_loadu_pd(x + i + 4), by = _mm256_loadu_pd(y + i + 4), bz = _mm256_loadu_pd(z + i + 4);
        const int first = notWithin(ax, ay, az, s, limit), second = notWithin(bx, by, bz, s, limit);
        if (first | second) {
            found = i + (first ? size_t(std::countr_zero(unsigned(first))) : 4 + size_t(std::countr_zero(unsigned(second))));
            break;
        }
        takeFour(ax, ay, az, lo, hi);
        takeFour(bx, by, bz, lo, hi);
    }
    if (found == count)
        for (; i + 3 < count; i += 4) {
            const __m256d ax = _mm256_loadu_pd(x + i), ay = _mm256_loadu_pd(y + i), az = _mm256_loadu_pd(z + i);
            if (const int beyond = notWithin(ax, ay, az, s, limit)) {
                found = i + size_t(std::countr_zero(unsigned(beyond)));
                break;
            }
            takeFour(ax, ay, az, lo, hi);
        }
    double l[3][4], h[3][4];
    for (int axis = 0; axis < 3; ++axis) {
        _mm256_storeu_pd(l[axis], lo[axis]);
        _mm256_storeu_pd(h[axis], hi[axis]);
        for (int k = 0; k < 4; ++k) {
            box.lo[axis] = l[axis][k] < box.lo[axis] ? l[axis][k] : box.lo[axis];
            box.hi[axis] = h[axis][k] > box.hi[axis] ? h[axis][k] : box.hi[axis];
        }
    }
    if (found == count) {
        at = i;
        return false;
    }
    // The points of the last step before the one found.
    for (; i < found; ++i)
        box.take(x, y, z, i);
    at = i;
    return true;
}
#endif

} // namespace

void PolyLine::appendSplit(Type type, const Points& points, polyline_cart::Carts& scratch, PolyLineList& out)
{
    const size_t count = points.count;
    if (count < 2)
        return;
    polyline_cart::approximate(points.lonLat, points.elevations, count, scratch);
    const double* x = scratch.x.data();
    const double* y = scratch.y.data();
    const double* z = scratch.z.data();
#if defined(AV_POLYLINE_AVX)
    // On AVX the split scan gathers each piece's nearly exact box as it goes (every point of the
    // piece once: the scan's points, the ones it stops at and the two a piece starts with), where
    // the narrower forms find it after the piece is known.
    const bool wide = wideLanes();
    RunningBox running;
    auto startPiece = [&](size_t first) {
        running.reset();
        running.take(x, y, z, first);
        if (first + 1 < count)
            running.take(x, y, z, first + 1);
    };
    if (wide)
        startPiece(0);
#endif
    // The piece's start is always exact; a point's distance from it is judged on its nearly exact
    // form unless that lies too close to 40 km to tell (or is not a number).
    KSVec3<double> start = cart(points, 0);
    auto piece = [&](size_t first, size_t last, const KSVec3<double>* lastExact) {
        const KnownEnds known{&start, lastExact};
#if defined(AV_POLYLINE_AVX)
        if (wide)
            return PolyLineRef(new PolyLine(type, points, first, last + 1 - first,
                                            exactBox(points, scratch, first, last, running.box(), known)));
#endif
        return PolyLineRef(new PolyLine(type, points, first, last + 1 - first, exactBox(points, scratch, first, last, known)));
    };
    // The first point from i on whose nearly exact form is not surely within 40 km of the start
    // (count when there is none): four at a time on AVX, two on SSE2.
    auto candidate = [&](size_t i) {
#if defined(AV_POLYLINE_AVX)
        if (wide) {
            if (notSurelyWithinAvx(x, y, z, count, start, kSurelyWithinSqr, i, running))
                return i;
            for (; i < count; ++i) {
                const double dx = x[i] - start.x(), dy = y[i] - start.y(), dz = z[i] - start.z();
                if (!(dx * dx + dy * dy + dz * dz < kSurelyWithinSqr))
                    return i;
                running.take(x, y, z, i);
            }
            return count;
        }
#endif
#if defined(__SSE2__)
        const __m128d sx = _mm_set1_pd(start.x()), sy = _mm_set1_pd(start.y()), sz = _mm_set1_pd(start.z());
        const __m128d within = _mm_set1_pd(kSurelyWithinSqr);
        for (; i + 1 < count; i += 2) {
            const __m128d dx = _mm_sub_pd(_mm_loadu_pd(x + i), sx);
            const __m128d dy = _mm_sub_pd(_mm_loadu_pd(y + i), sy);
            const __m128d dz = _mm_sub_pd(_mm_loadu_pd(z + i), sz);
            const __m128d d2 = _mm_add_pd(_mm_add_pd(_mm_mul_pd(dx, dx), _mm_mul_pd(dy, dy)), _mm_mul_pd(dz, dz));
            // Not less than: a distance that is not a number is looked at.
            const int beyond = _mm_movemask_pd(_mm_cmpnlt_pd(d2, within));
            if (beyond)
                return i + size_t(std::countr_zero(unsigned(beyond)));
        }
#endif
        for (; i < count; ++i) {
            const double dx = x[i] - start.x(), dy = y[i] - start.y(), dz = z[i] - start.z();
            if (!(dx * dx + dy * dy + dz * dz < kSurelyWithinSqr))
                return i;
        }
        return count;
    };
    size_t first = 0;
    for (size_t i = candidate(2); i < count; i = candidate(i + 1)) {
#if defined(AV_POLYLINE_AVX)
        if (wide)
            running.take(x, y, z, i); // the piece holds it, as its last point or one on the way
#endif
        const double dx = x[i] - start.x(), dy = y[i] - start.y(), dz = z[i] - start.z();
        const double d2 = dx * dx + dy * dy + dz * dz;
        const KSVec3<double> p = cart(points, i);
        if (!(d2 > kSurelyBeyondSqr) && !((p - start).length2() > kSplitDistanceSqr))
            continue;
        out.push_back(piece(first, i, &p));
        start = p;
        first = i;
#if defined(AV_POLYLINE_AVX)
        if (wide)
            startPiece(first);
#endif
        ++i; // the next piece's third point is the first that can end it
    }
    if (count - first >= 2)
        out.push_back(piece(first, count - 1, nullptr));
}

void PolyLine::addToOctree()
{
    Octree::Branch* root = Octree::rootBranch();
    if (!root)
        return;
    root->smallestNodeContaining(boundingBox())->attachLine(PolyLineRef(this));
}

namespace {

// Whether the box lies inside the cube with room to spare on every side (not on a face; a box
// that is not a number or empty never does).
bool inInterior(const Octree::Box& cube, const Octree::Box& box)
{
    for (int axis = 0; axis < 3; ++axis)
        if (!(cube.min[axis] < box.min[axis] && box.min[axis] <= box.max[axis] && box.max[axis] < cube.max[axis]))
            return false;
    return true;
}

// Lines in file order, each hung where a walk from the root hangs it. Neighbouring pieces of a
// line mostly fall inside the node the last piece went to, or the one before: the walk from
// the root to a box in a node's interior goes through that node (the cubes beside it, which
// the walk would try first, meet it on its faces only), so the walk starts there.
void attachAll(const PolyLineList& lines)
{
    Octree::Branch* root = Octree::rootBranch();
    if (!root)
        return;
    Octree::Node* recent[2] = {nullptr, nullptr};
    for (const PolyLineRef& line : lines) {
        const Octree::Box& box = line->boundingBox();
        Octree::Node* from = root;
        for (Octree::Node* node : recent)
            if (node && inInterior(node->box(), box)) {
                from = node;
                break;
            }
        Octree::Node* node = from->smallestNodeContaining(box);
        node->attachLine(line);
        if (node != recent[0]) {
            recent[1] = recent[0];
            recent[0] = node;
        }
    }
}

} // namespace

void PolyLine::addAllToOctree(const PolyLineList& lines)
{
    NavDataCache* cache = NavDataCache::instance();
    if (!cache) {
        attachAll(lines);
        return;
    }
    NavDataCache::Transaction t(cache);
    attachAll(lines);
    t.commit();
}

PolyLineList PolyLine::linesNear(const KSGeod& pos, double rangeNm, const TypeFilter& filter)
{
    PolyLineList result;
    Octree::Branch* root = Octree::rootBranch();
    if (!root)
        return result;
    const KSVec3<double> p = cart(pos);
    const double rangeM = rangeNm * 1852.0;
    std::queue<Octree::Node*> queue;
    queue.push(root);
    std::set<const PolyLine*> seen;
    PolyLineList found;
    while (!queue.empty()) {
        Octree::Node* node = queue.front();
        queue.pop();
        found.clear();
        node->collectLines(p, rangeM, found, queue);
        for (const PolyLineRef& line : found)
            if (filter.pass(line->type()) && seen.insert(line.get()).second)
                result.push_back(line);
    }
    return result;
}

PolyLineList PolyLine::linesNear(const KSGeod& pos, double rangeNm, Type type)
{
    return linesNear(pos, rangeNm, SingleTypeFilter(type));
}

void SHPParser::parsePolyLines(const KSPath& path, PolyLine::Type type, PolyLineList& out, bool closed)
{
    // Read into a list of its own: a failed file adds nothing and takes nothing away.
    PolyLineList lines;
    try {
        readShapes(path, type, lines, closed);
    } catch (const ks_io_exception& e) {
        if (std::strcmp(e.getMessage(), "couldn't open file:") == 0)
            throw;
        throw ks_exception(std::string(e.getMessage()), path.utf8Str());
    }
    out.insert(out.end(), lines.begin(), lines.end());
}

} // namespace aerovane
