/*
 * Builds the scene graph of the whole earth on demand from names ending in ".spt". A name stands
 * for a longitude/latitude box, which buildSubtree divides until it meets single tiles, read as
 * ".stg" files, or a page level, where makePagedBox leaves a PagedLOD whose near child is another
 * ".spt" name. The pager reads that name through readNode and the division goes on from there, so
 * the names carry everything from one read to the next and TileBox::text and TileBox::parse must
 * agree. Far views show a ready-made model or a textured shell, whose state set comes from
 * readObject.
 */
#include "keelson/scene/landdb/reader_writer_spt.hpp"

#include "keelson/bucket/bucket.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/scene/model/model_registry.hpp"

#include <osg/CullFace>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/MatrixTransform>
#include <osg/PagedLOD>
#include <osg/Texture2D>
#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>
#include <osgDB/ReadFile>
#include <osgDB/Registry>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>

namespace keelson {

namespace {

// Entry l is how many cells of level l + 1 fit in one cell of level l. The longitude factors
// multiply to 2880 and the latitude factors to 1440, the globe in eighths of a degree, so changing
// one factor means balancing it with others. Both axes have cells of 12 degrees at level 3, 2
// degrees at level 5 and half a degree at level 7. The closing 0 marks the level that is not
// divided further.
constexpr unsigned kLonFactors[TileBox::kLevels] = {2, 5, 3, 3, 2, 2, 2, 2, 2, 0};
constexpr unsigned kLatFactors[TileBox::kLevels] = {3, 5, 1, 3, 2, 2, 2, 2, 2, 0};

const char* const kWorldImage = "world.topo.bathy.200407.3x4096x2048.png";

// The size in eighths of a degree of a cell at `level` along one axis: the product of that
// axis' factors below it.
uint32_t cellSize(const unsigned (&factors)[TileBox::kLevels], unsigned level)
{
    // For longitude at level 5 this is 2 * 2 * 2 * 2 = 16 units, or 2 degrees. The finest level
    // multiplies nothing and gives 1. The loop stops before the closing 0, which would turn every
    // size into 0.
    uint32_t size = 1;
    for (unsigned l = level; l < TileBox::kLevels - 1; ++l)
        size *= factors[l];
    return size;
}

// The finest level whose one cell along an axis holds offsets `first` to `last`.
unsigned levelHolding(const unsigned (&factors)[TileBox::kLevels], uint32_t first, uint32_t last)
{
    // Climbs from the finest level, turning both offsets into cell numbers of the next coarser one
    // until they agree. Longitude offsets 0 and 7 become 0 and 3, then 0 and 1, then 0 and 0 at
    // level 6, whose cells are 1 degree wide.
    unsigned level = TileBox::kLevels - 1;
    while (first != last && level > 0) {
        --level;
        first /= factors[level];
        last /= factors[level];
    }
    return level;
}

// Offsets count eighths of a degree eastwards from 180 west, so 0 is -180 and 1440 is the zero
// meridian. Latitudes count the same way northwards from the south pole.
double lonDeg(uint32_t offset) { return offset / 8.0 - 180.0; }
double latDeg(uint32_t offset) { return offset / 8.0 - 90.0; }

osg::Vec3f cartAt(double lonDegrees, double latDegrees, double elevation)
{
    const KSVec3<double> c = KSGeodesy::geodToCart(KSGeod::fromDegM(lonDegrees, latDegrees, elevation));
    return osg::Vec3f(float(c.x()), float(c.y()), float(c.z()));
}

/// Offsets from 0 to `size` in steps of `step`, the last step shortened to end at `size`.
std::vector<uint32_t> steps(uint32_t size, uint32_t step)
{
    // A size of 200 with step 80 gives 0, 80, 160, 200. The step must not be 0, or the loop would
    // never end. A size of 0 gives the single entry 0, so loops over pairs of neighbours do
    // nothing.
    std::vector<uint32_t> out;
    for (uint32_t o = 0; o < size; o += step)
        out.push_back(o);
    out.push_back(size);
    return out;
}

/// One axis of an intersection: [start, start + size) with [otherStart, otherStart + otherSize).
void intersect(uint32_t& start, uint32_t& size, uint32_t otherStart, uint32_t otherSize)
{
    const uint32_t s = std::max(start, otherStart);
    const uint32_t e = std::min(start + size, otherStart + otherSize);
    start = s;
    // Ranges that do not meet get size 0 instead of an unsigned difference that wraps round.
    // Callers test for that 0 and skip the piece.
    size = e > s ? e - s : 0;
}

/// A number at the front of `text` (optional sign, digits, optional fraction); leading white
/// space skipped. Exponents and hexadecimal forms are not read: no name this reader writes
/// holds one.
bool readNumber(std::string_view& text, double& value)
{
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    const size_t begin = i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        // The sign is read by hand because from_chars accepts no leading plus.
        negative = text[i] == '-';
        ++i;
    }
    const size_t digits = i;
    while (i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.'))
        ++i;
    if (i == digits)
        return false;
    double v = 0;
    const auto [end, ec] = std::from_chars(text.data() + digits, text.data() + i, v, std::chars_format::fixed);
    // The whole run of digits and points has to be one number, so "1.2.3" is refused. On failure
    // neither the text nor the value is changed, since both are written only below this test.
    if (ec != std::errc() || end != text.data() + i || !std::isfinite(v))
        return false;
    (void)begin;
    value = negative ? -v : v;
    text.remove_prefix(i);
    return true;
}

/// The letter at the front (after white space): its index in `letters`, or -1.
int readLetter(std::string_view& text, std::string_view letters)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    if (text.empty())
        return -1;
    const size_t at = letters.find(text.front());
    if (at == std::string_view::npos)
        return -1;
    text.remove_prefix(1);
    return int(at);
}

// Pads with zeros on the left up to the field width, which counts the point and the decimals:
// 5.125 with precision 3 and width 7 gives "005.125". Width 0 means no padding.
std::string fixed(double value, int precision, int fieldWidth)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%0*.*f", fieldWidth, precision, value);
    return buffer;
}

// An image named in the options wins over the one under the data root.
std::string shellImagePath(const osgDB::Options* options)
{
    const std::string named = options ? options->getPluginStringData("Keelson::AV_WORLD_TEXTURE") : std::string();
    if (!named.empty())
        return named;
    const std::string root = options ? options->getPluginStringData("Keelson::AV_ROOT") : std::string();
    return osgDB::concatPaths(osgDB::concatPaths(osgDB::concatPaths(root, "Textures"), "Globe"), kWorldImage);
}

// Reads the name "state.spt", which comes back to ReaderWriterSPT::readObject. With caching
// switched on, the shells share one state set and one texture instead of loading the image for
// each box. The hint is set on a copy, so the caller's options keep their own. Gives null when the
// read yields no state set.
osg::ref_ptr<osg::StateSet> loadShellStateSet(const osgDB::Options* options)
{
    osg::ref_ptr<osgDB::Options> cached =
        options ? static_cast<osgDB::Options*>(options->clone(osg::CopyOp::SHALLOW_COPY)) : new osgDB::Options;
    cached->setObjectCacheHint(osgDB::Options::CACHE_ALL);
    osg::ref_ptr<osg::Object> object = osgDB::readRefObjectFile("state.spt", cached.get());
    return dynamic_cast<osg::StateSet*>(object.get());
}

/// The two triangles of one shell cell, leaving out the one that would collapse at a pole.
void cellTriangles(uint32_t west, uint32_t south, uint32_t east, uint32_t north, const osg::Vec3f& centre,
                   osg::Vec3Array& vertices, osg::Vec3Array& normals, osg::Vec2Array& texCoords)
{
    // Positions are stored relative to the shell's centre. The normal follows from the geodetic
    // latitude and longitude, so it stands upright on the ellipsoid. Texture coordinates run from
    // 0 to 1 over the whole globe, whatever the box.
    auto emit = [&](uint32_t lon, uint32_t lat) {
        const double lo = lonDeg(lon), la = latDeg(lat);
        vertices.push_back(cartAt(lo, la, 0.0) - centre);
        const double lonRad = lo * M_PI / 180.0, latRad = la * M_PI / 180.0;
        normals.push_back(osg::Vec3f(float(std::cos(latRad) * std::cos(lonRad)),
                                     float(std::cos(latRad) * std::sin(lonRad)), float(std::sin(latRad))));
        texCoords.push_back(osg::Vec2f(float(lon) / float(TileBox::kLonUnits), float(lat) / float(TileBox::kLatUnits)));
    };
    // At the south pole the two southern corners fall on one point, which would flatten this
    // triangle to a line; the other one still covers the cell. Both triangles run
    // counter-clockwise seen from outside, as the back-face culling of the shell's state set
    // needs.
    if (south != 0) {
        emit(west, south);
        emit(east, south);
        emit(west, north);
    }
    // The mirror case: at the north pole the two northern corners coincide, and the first triangle
    // alone is enough.
    if (north != TileBox::kLatUnits) {
        emit(east, north);
        emit(west, north);
        emit(east, south);
    }
}

osg::ref_ptr<osg::Node> buildSubtree(const TileBox& box, const SptOptions& options, bool top);

// Gives a box two views that change over at one distance: a coarse one already loaded for beyond
// it and an ".spt" name for the pager to load within it.
osg::ref_ptr<osg::PagedLOD> makePagedBox(const TileBox& box, const SptOptions& options)
{
    osg::ref_ptr<osg::PagedLOD> paged = new osg::PagedLOD;
    const osg::BoundingSphere sphere = box.boundingSphere();
    // Centre and radius come from the box itself, so distance and culling are right before any
    // child is loaded and do not shift when children come and go.
    paged->setCenterMode(osg::LOD::USER_DEFINED_CENTER);
    paged->setCenter(sphere.center());
    paged->setRadius(sphere.radius());
    paged->setCullCallback(new ReaderWriterSPT::CullCallback);

    // The pager loads the near child with a copy of the options, so that switching particle
    // systems off there leaves the caller's options alone.
    osg::ref_ptr<osgDB::Options> database =
        options.options() ? static_cast<osgDB::Options*>(options.options()->clone(osg::CopyOp::SHALLOW_COPY))
                          : new osgDB::Options;
    database->setPluginStringData("Keelson::PARTICLESYSTEM", "OFF");
    paged->setDatabaseOptions(database.get());

    // With the default multiplier of 2, a box of 50 km radius changes to its detailed child when
    // the eye comes within 100 km of its centre.
    const float range = options.rangeMultiplier() * sphere.radius();
    const std::string lodPath = options.lodPathOf(box);
    bool haveFar = false;
    // The first file that both exists and loads becomes the far view; one that is found but gives
    // no node lets the next extension have its turn.
    for (const char* extension : {".rvx.gz", ".flt"}) {
        const std::string found =
            osgDB::findDataFile(lodPath + extension, options.options(), osgDB::CASE_SENSITIVE);
        if (found.empty())
            continue;
        osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(found, options.options());
        if (node) {
            paged->addChild(node.get(), range, std::numeric_limits<float>::max());
            haveFar = true;
            break;
        }
    }
    if (!haveFar)
        if (osg::ref_ptr<osg::Node> shell = makeSeaLevelShell(box, options))
            paged->addChild(shell.get(), range, std::numeric_limits<float>::max());

    // The near child takes the next free slot, which is 1 after a far view and 0 when there is
    // none. A fixed index would leave a gap in the second case.
    const unsigned near = paged->getNumChildren();
    paged->setFileName(near, box.text() + ".spt");
    paged->setRange(near, 0.0f, range);
    return paged;
}

// Builds the nodes of a box down to the next page level, or down to its tiles. Null means that
// nothing was found, and callers leave such a part out.
osg::ref_ptr<osg::Node> buildSubtree(const TileBox& box, const SptOptions& options, bool top)
{
    if (box.isBucketSize())
        return osgDB::readRefNodeFile(box.bucket().indexString() + ".stg", options.options());
    // A box being read by its own name is not paged again: it would otherwise yield a PagedLOD
    // naming the same file, and the pager would never get any deeper.
    if (!top) {
        const unsigned level = box.startLevel();
        const auto& levels = options.pageLevels();
        if (std::find(levels.begin(), levels.end(), level) != levels.end())
            return makePagedBox(box, options);
    }
    const std::vector<TileBox> boxes = box.subdivide();
    if (boxes.empty())
        return nullptr;
    // A single piece needs no group around it. This is common where a box is cut along one axis
    // only, as with 36 by 12 degrees, whose one row is then cut into three columns by subdivide.
    if (boxes.size() == 1)
        return buildSubtree(boxes.front(), options, false);
    osg::ref_ptr<osg::Group> group = new osg::Group;
    for (const TileBox& sub : boxes)
        if (osg::ref_ptr<osg::Node> node = buildSubtree(sub, options, false))
            group->addChild(node.get());
    if (group->getNumChildren() == 0)
        return nullptr;
    return group;
}

} // namespace

// --- TileBox -----------------------------------------------------------------------------

unsigned TileBox::lonFactor(unsigned level) { return level < kLevels ? kLonFactors[level] : 0; }
// Level 2 has a latitude factor of 1, so levels 2 and 3 have equally high cells and latLevel never
// answers 2: it has stopped at 3 or has to go on to 1.
unsigned TileBox::latFactor(unsigned level) { return level < kLevels ? kLatFactors[level] : 0; }

uint32_t TileBox::cellWidth(unsigned level) { return cellSize(kLonFactors, level); }
uint32_t TileBox::cellHeight(unsigned level) { return cellSize(kLatFactors, level); }

// The span is asked for half-way up a row one eighth of a degree high, away from the edge where it
// may change. Adding 0.5 rounds to whole units: a span of 0.25 degrees gives 2.5, cut to 2.
uint32_t TileBox::bucketWidthAt(double rowSouthLatDeg)
{
    return uint32_t(bucketSpanDegrees(rowSouthLatDeg + 0.0625) * 8.0 + 0.5);
}

// The last offset is inclusive, hence the - 1. The box must not be empty: with width 0 the last
// offset would lie before the first.
unsigned TileBox::lonLevel() const { return levelHolding(kLonFactors, lonOffset, lonOffset + width - 1); }
unsigned TileBox::latLevel() const { return levelHolding(kLatFactors, latOffset, latOffset + height - 1); }

// Tile widths depend on latitude, so a box crossing a change of width passes if it fits at its
// lowest or its highest row. subdivide asks again for every row it cuts.
bool TileBox::withinBucketWidth() const
{
    return width <= bucketWidthAt(latDeg(latOffset)) || width <= bucketWidthAt(latDeg(latOffset + height - 1));
}

// A box no wider than a tile is only cut by rows from here on, so its height alone decides.
// Otherwise the coarser axis does, which keeps the two axes in step.
unsigned TileBox::startLevel() const
{
    return withinBucketWidth() ? latLevel() : std::min(lonLevel(), latLevel());
}

bool TileBox::isBucketSize() const { return height == 1 && withinBucketWidth(); }

// Snaps the longitude down to the start of the tile that contains it. With a span of 16 units,
// offset 1445 becomes 1440, the zero meridian.
KSBucket TileBox::bucket() const
{
    const uint32_t span = bucketWidthAt(latDeg(latOffset));
    return KSBucket(lonDeg(lonOffset - lonOffset % span), latDeg(latOffset));
}

TileBox TileBox::parentAt(unsigned level) const
{
    const uint32_t w = cellWidth(level), h = cellHeight(level);
    return {(lonOffset - lonOffset % w) % kLonUnits, latOffset - latOffset % h, w, h};
}

// Cuts a box into the cells of the next level, south to north and west to east within a row. Cells
// lie on the global grid and are clipped to the box, so a box off the grid gets smaller pieces at
// its edges. The box must not cross the antimeridian, because cells are placed by wrapped offsets;
// splitAtAntimeridian sees to that first.
std::vector<TileBox> TileBox::subdivide() const
{
    std::vector<TileBox> out;
    if (width == 0 || height == 0)
        return out;
    const unsigned lonL = lonLevel(), latL = latLevel();
    // If the height is already at a finer level than the width, rows follow the width's level. A
    // box of 96 by 32 units then has three candidate rows of 32, of which clipping leaves one, and
    // only the columns are really cut.
    const unsigned level = withinBucketWidth() ? latL : std::min(lonL, latL);
    const unsigned rows = kLatFactors[level];
    if (rows == 0)
        return out;
    const uint32_t r = cellHeight(level + 1);
    const uint32_t firstRow = latOffset - latOffset % (rows * r);
    for (unsigned j = 0; j < rows; ++j) {
        TileBox row{lonOffset, firstRow + j * r, width, r};
        intersect(row.latOffset, row.height, latOffset, height);
        if (row.height == 0)
            continue;
        row.lonOffset %= kLonUnits;
        // A row as narrow as a tile stays whole; columns would split a tile between several boxes,
        // each of which would then load it.
        if (row.withinBucketWidth()) {
            out.push_back(row);
            continue;
        }
        const unsigned columns = kLonFactors[lonL];
        if (columns == 0)
            continue;
        const uint32_t c = cellWidth(lonL + 1);
        const uint32_t base = row.lonOffset - row.lonOffset % (columns * c);
        for (unsigned k = 0; k < columns; ++k) {
            TileBox column{(k * c + base) % kLonUnits, row.latOffset, c, row.height};
            intersect(column.lonOffset, column.width, row.lonOffset, row.width);
            if (column.width == 0)
                continue;
            column.lonOffset %= kLonUnits;
            out.push_back(column);
        }
    }
    return out;
}

// Samples the box every 10 degrees, its far edges included, at 1000 m below and 10000 m above the
// ellipsoid. The radius is the distance of the furthest sample from the middle of their
// axis-aligned bounds.
osg::BoundingSphere TileBox::boundingSphere() const
{
    osg::BoundingBox bounds;
    std::vector<osg::Vec3f> points;
    for (uint32_t lon : steps(width, 80))
        for (uint32_t lat : steps(height, 80))
            for (double elevation : {-1000.0, 10000.0}) {
                points.push_back(cartAt(lonDeg(lonOffset + lon), latDeg(latOffset + lat), elevation));
                bounds.expandBy(points.back());
            }
    const osg::Vec3f centre = bounds.center();
    float radius = 0;
    for (const osg::Vec3f& p : points)
        radius = std::max(radius, (p - centre).length());
    return osg::BoundingSphere(centre, radius);
}

// A box at offset 2800 with width 160 becomes one of 80 units at 2800 and one of 80 at 0. An empty
// box gives no parts.
std::vector<TileBox> TileBox::splitAtAntimeridian() const
{
    if (width == 0 || height == 0)
        return {};
    const uint32_t h = lonOffset % kLonUnits;
    if (h + width <= kLonUnits)
        return {{h, latOffset, width, height}};
    return {{h, latOffset, kLonUnits - h, height}, {0, latOffset, width + h - kLonUnits, height}};
}

// Writes as many decimals as the smaller side calls for. The box at offsets 1445 and 1000 with
// sides of one unit is "e000.625n35.000-0.125x0.125", and a cell of 12 degrees is "e000n42-12x12".
// The same text names pages and LOD directories, so a change of format breaks both.
std::string TileBox::text() const
{
    const double w = width / 8.0, h = height / 8.0, smaller = std::min(w, h);
    int precision = 0, lonField = 3, latField = 2;
    if (smaller <= 0.125)
        precision = 3, lonField = 7, latField = 6;
    else if (smaller <= 0.25)
        precision = 2, lonField = 6, latField = 5;
    else if (smaller <= 0.5)
        precision = 1, lonField = 5, latField = 4;
    const double lon = lonDeg(lonOffset);
    const double lat = std::clamp(latDeg(latOffset), -90.0, 90.0);
    std::string out;
    out += lon < 0 ? 'w' : 'e';
    out += fixed(std::fabs(lon), precision, lonField);
    out += lat < 0 ? 's' : 'n';
    out += fixed(std::fabs(lat), precision, latField);
    out += '-';
    out += fixed(w, precision, 0);
    out += 'x';
    out += fixed(h, precision, 0);
    return out;
}

std::optional<TileBox> TileBox::parse(std::string_view text)
{
    // Longitudes far beyond the antimeridian are not names of a box on the earth.
    constexpr double kFar = 1.0e6;
    TileBox box;
    double number = 0;
    const int lonSign = readLetter(text, "ew");
    if (lonSign < 0 || !readNumber(text, number) || std::fabs(number) > kFar)
        return std::nullopt;
    // Wraps any longitude into the range from 0 to 2879: "e190" is (190 + 180) * 8 = 2960 units,
    // which becomes 80, or 170 west. The remainder is taken twice because it is negative for a
    // negative count.
    const int64_t lonUnits = int64_t(((lonSign == 0 ? number : -number) + 180.0) * 8.0 + 0.5);
    box.lonOffset = uint32_t(((lonUnits % kLonUnits) + kLonUnits) % kLonUnits);

    const int latSign = readLetter(text, "ns");
    if (latSign < 0 || !readNumber(text, number))
        return std::nullopt;
    const double lat = latSign == 0 ? number : -number;
    // The limits are applied before the conversion, since a negative or too large double has no
    // defined unsigned value.
    box.latOffset = lat < -90.0 ? 0 : uint32_t(std::min((lat + 90.0) * 8.0 + 0.5, double(kLatUnits)));

    if (readLetter(text, "-") < 0 || !readNumber(text, number))
        return std::nullopt;
    const double w = std::min(number, 360.0);
    box.width = w <= 0 ? 0 : uint32_t(w * 8.0 + 0.5);

    if (readLetter(text, "x") < 0 || !readNumber(text, number))
        return std::nullopt;
    // The height is cut at the north pole: a box from 80 north with height 12 keeps 10 degrees.
    // Sides of zero or less become 0 and make an empty box, for which readNode finds nothing.
    const double h = std::min(number, 180.0 - box.latOffset / 8.0);
    box.height = h <= 0 ? 0 : uint32_t(h * 8.0 + 0.5);
    return box;
}

// --- SptOptions --------------------------------------------------------------------------

SptOptions::SptOptions(const osgDB::Options* options) : _options(options)
{
    const std::string levels = options ? options->getPluginStringData("Keelson::SPT_PAGE_LEVELS") : std::string();
    std::istringstream in(levels);
    unsigned level = 0;
    // Reading stops at the first word that is not a number, and levels outside the grid are
    // dropped.
    while (in >> level)
        if (level < TileBox::kLevels)
            _pageLevels.push_back(level);
    // A list that names no usable level would expand every box down to its tiles at once.
    if (_pageLevels.empty())
        _pageLevels = {3, 5, 7};
}

// A missing, unreadable, infinite, zero or negative setting falls back to 2, because a range of 0
// would keep the near child from ever being shown.
float SptOptions::rangeMultiplier() const
{
    const std::string text = _options ? _options->getPluginStringData("Keelson::SPT_RANGE_MULTIPLIER") : std::string();
    std::istringstream in(text);
    float multiplier = 0;
    if (!(in >> multiplier) || !std::isfinite(multiplier) || multiplier <= 0)
        return 2.0f;
    return multiplier;
}

// Each page level coarser than the box adds a directory named after the cell around it. With the
// default levels, the 2 degree box at 10 east, 46 north is "LOD/e000n42-12x12/e010n46-2x2". The
// loop ends at the first level that is not coarser, so it counts on levels listed in ascending
// order.
std::string SptOptions::lodPathOf(const TileBox& box) const
{
    std::string path = "LOD/";
    const unsigned start = box.startLevel();
    for (unsigned level : _pageLevels) {
        if (level >= start)
            break;
        path += box.parentAt(level).text() + "/";
    }
    return path + box.text();
}

// --- the shell ---------------------------------------------------------------------------

osg::ref_ptr<osg::Node> makeSeaLevelShell(const TileBox& box, const SptOptions& options)
{
    // The shell is drawn only when the options switch it on; without it a box that has no LOD
    // model shows nothing from afar.
    if (!options.options() || options.options()->getPluginStringData("Keelson::AV_EARTH") != "ON")
        return nullptr;
    if (box.width == 0 || box.height == 0)
        return nullptr;
    const osg::Vec3f centre = box.boundingSphere().center();
    // Cells are two levels finer than the box but never coarser than 2 degrees or finer than an
    // eighth. A 12 degree box at level 3 takes level 5, giving 6 by 6 cells. The final minimum
    // keeps a narrow box from getting a step wider than itself.
    const uint32_t lonStep = std::min(TileBox::cellWidth(std::clamp(box.lonLevel() + 2, 5u, 9u)), box.width);
    const uint32_t latStep = std::min(TileBox::cellHeight(std::clamp(box.latLevel() + 2, 5u, 9u)), box.height);

    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    osg::ref_ptr<osg::Vec3Array> normals = new osg::Vec3Array;
    osg::ref_ptr<osg::Vec2Array> texCoords = new osg::Vec2Array;
    const std::vector<uint32_t> columns = steps(box.width, lonStep), rows = steps(box.height, latStep);
    for (size_t i = 0; i + 1 < columns.size(); ++i)
        for (size_t j = 0; j + 1 < rows.size(); ++j)
            cellTriangles(box.lonOffset + columns[i], box.latOffset + rows[j], box.lonOffset + columns[i + 1],
                          box.latOffset + rows[j + 1], centre, *vertices, *normals, *texCoords);

    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    geometry->setDataVariance(osg::Object::STATIC);
    geometry->setUseDisplayList(false);
    geometry->setUseVertexBufferObjects(true);
    geometry->setVertexArray(vertices.get());
    geometry->setNormalArray(normals.get(), osg::Array::BIND_PER_VERTEX);
    osg::ref_ptr<osg::Vec4Array> colours = new osg::Vec4Array;
    colours->push_back(osg::Vec4(1, 1, 1, 1));
    geometry->setColorArray(colours.get(), osg::Array::BIND_OVERALL);
    geometry->setTexCoordArray(0, texCoords.get());
    // The count is taken here, after the cells are filled in, because the number of triangles
    // varies at the poles.
    geometry->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLES, 0, GLsizei(vertices->size())));

    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->setDataVariance(osg::Object::STATIC);
    geode->addDrawable(geometry.get());
    geode->setStateSet(loadShellStateSet(options.options()).get());

    // Puts the shell back in its place on the earth, undoing the subtraction of the centre from
    // each vertex.
    osg::ref_ptr<osg::MatrixTransform> transform = new osg::MatrixTransform(osg::Matrix::translate(centre));
    transform->setDataVariance(osg::Object::STATIC);
    transform->addChild(geode.get());
    return transform;
}

// --- the plug-in -------------------------------------------------------------------------

ReaderWriterSPT::ReaderWriterSPT() { supportsExtension("spt", "Keelson paged terrain meta database."); }

osgDB::ReaderWriter::ReadResult ReaderWriterSPT::readObject(const std::string& fileName,
                                                            const osgDB::Options* options) const
{
    if (osgDB::getLowerCaseFileExtension(fileName) != "spt")
        return ReadResult::FILE_NOT_HANDLED;
    // This is the one object the reader offers; boxes are nodes and go through readNode.
    if (fileName != "state.spt")
        return ReadResult::FILE_NOT_FOUND;
    osg::ref_ptr<osg::StateSet> state = new osg::StateSet;
    state->setAttributeAndModes(new osg::CullFace(osg::CullFace::BACK), osg::StateAttribute::ON);
    // Without the image the state set is still returned, and the shell is drawn untextured.
    if (osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(shellImagePath(options), options)) {
        osg::ref_ptr<osg::Texture2D> texture = new osg::Texture2D(image.get());
        // Longitude closes on itself, so the texture repeats that way. Latitude does not, and
        // clamping keeps one pole's colours from bleeding into the other.
        texture->setWrap(osg::Texture::WRAP_S, osg::Texture::REPEAT);
        texture->setWrap(osg::Texture::WRAP_T, osg::Texture::CLAMP);
        state->setTextureAttributeAndModes(0, texture.get(), osg::StateAttribute::ON);
    }
    return state.release();
}

osgDB::ReaderWriter::ReadResult ReaderWriterSPT::readNode(const std::string& fileName,
                                                          const osgDB::Options* options) const
{
    if (osgDB::getLowerCaseFileExtension(fileName) != "spt")
        return ReadResult::FILE_NOT_HANDLED;
    const SptOptions sptOptions(options);
    const std::string name = osgDB::getStrippedName(fileName);
    osg::ref_ptr<osg::Node> node;
    if (name == "earth") {
        node = buildSubtree(TileBox::earth(), sptOptions, true);
    } else {
        const std::optional<TileBox> box = TileBox::parse(name);
        if (!box)
            return ReadResult::FILE_NOT_FOUND;
        // A name may describe a box across the antimeridian, which subdivide cannot cut, so each
        // side is built on its own and joined under a group.
        const std::vector<TileBox> boxes = box->splitAtAntimeridian();
        if (boxes.size() == 1) {
            node = buildSubtree(boxes.front(), sptOptions, true);
        } else if (boxes.size() == 2) {
            osg::ref_ptr<osg::Group> group = new osg::Group;
            for (const TileBox& part : boxes)
                if (osg::ref_ptr<osg::Node> built = buildSubtree(part, sptOptions, true))
                    group->addChild(built.get());
            if (group->getNumChildren() != 0)
                node = group;
        }
    }
    // A read that built nothing is a failure: callers trust a "loaded" result to hold a node.
    if (!node)
        return ReadResult::FILE_NOT_FOUND;
    return node.release();
}

// --- the cull callback -------------------------------------------------------------------

bool ReaderWriterSPT::CullCallback::isVisible(const osg::Vec3f& eye, const osg::BoundingSphere& bound)
{
    const float scaledZ = float(1.0033641 * double(eye.z()));
    // The z axis is stretched a little so that a plain sphere can stand in for the flattened
    // globe.
    const float e2 = eye.x() * eye.x() + eye.y() * eye.y() + scaledZ * scaledZ;
    // An eye on or inside the sphere has no horizon to measure, and the square root below would
    // get a negative argument.
    if (e2 <= kHorizonRadius2)
        return false;
    // The first root is the length of the tangent from the eye to the sphere: 4 for an eye 5 away
    // from the centre of a sphere of radius 3. Whatever lies further off than this, the extra
    // reach and its own radius together counts as hidden.
    const float d = std::sqrt(e2 - kHorizonRadius2) + std::sqrt(kReach2);
    const float reach = d + float(bound.radius());
    return reach * reach >= (osg::Vec3f(bound.center()) - eye).length2();
}

void ReaderWriterSPT::CullCallback::operator()(osg::Node* node, osg::NodeVisitor* nv)
{
    const osg::BoundingSphere& bound = node->getBound();
    if (!bound.valid())
        return;
    // Without the call to traverse nothing below the node is drawn, and a paged box also asks for
    // no further pages. The eye point is in the node's own coordinates, so the test needs the
    // boxes to stay in earth-centred ones.
    if (isVisible(osg::Vec3f(nv->getEyePoint()), bound))
        traverse(node, nv);
}

namespace {

// Its one static object puts the reader into the registry while the program starts, before the
// first read from main.
struct SptRegistration {
    SptRegistration()
    {
        if (osgDB::Registry* registry = osgDB::Registry::instance())
            registry->addReaderWriter(new ReaderWriterSPT);
    }
} theSptRegistration;

// Pages are read again each time the pager wants them: kept in the object cache they would
// stay in memory after the pager dropped them, and the optimiser would flatten the paged
// boxes the reader lays out.
ModelRegistryCallbackProxy<LoadOnlyCallback> theSptCallback("spt");

} // namespace

// The answer is constant; what counts is the call. A linker taking this code from a static library
// keeps it, with the registrations above, only if something refers to it.
bool sptReaderRegistered() { return true; }

} // namespace keelson
