/*
 * Turns a request for "<index>.stg" into the scene graph of one scenery tile. readNode checks the
 * name, then has a ModelBin gather the lines of that tile's STG files from the scenery folders,
 * and only afterwards build the node, because heights above ground need the finished terrain.
 * Terrain is loaded at once; models, signs and building lists are handed to a read callback that a
 * paged node calls when the viewer comes near. What a request collects lives in a ModelBin local
 * to readNode. A static object at the end of the file registers the reader with osgDB.
 */
#include "keelson/scene/landdb/reader_writer_stg.hpp"

#include "keelson/bucket/tile_lod_ranges.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/math/random.hpp"
#include "keelson/misc/file_streams.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/scene/landdb/generated_airport.hpp"
#include "keelson/scene/landdb/ocean_tile.hpp"
#include "keelson/scene/material/matlib.hpp"
#include "keelson/scene/model/model_registry.hpp"

#include <osg/PagedLOD>
#include <osgDB/FileNameUtils>
#include <osgDB/ReadFile>
#include <osgDB/Registry>
#include <osgUtil/IntersectionVisitor>
#include <osgUtil/LineSegmentIntersector>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <optional>
#include <sstream>
#include <string_view>
#include <type_traits>

namespace keelson {

namespace {

// Null options read like a key that is not set: both give an empty string, so callers need no null
// test of their own.
std::string stringData(const osgDB::Options* options, const char* key)
{
    return options ? options->getPluginStringData(key) : std::string();
}

// Text that does not start with a number, and a missing key, both give 0 through atof, so callers
// cannot tell an absent setting from a zero one.
double numberData(const osgDB::Options* options, const char* key)
{
    return std::atof(stringData(options, key).c_str());
}

/// A name of an STG line that stays inside the scenery folder: relative, and never climbing
/// above the folder the tile's type folder lies in (three levels up at most, as shared
/// models are found).
bool nameStaysInside(const std::string& name)
{
    if (name.empty() || name[0] == '/' || name[0] == '\\' || (name.size() > 1 && name[1] == ':'))
        return false;
    // Folders entered minus folders left. "a/../b.ac" runs 1, 0, 1 and passes; "../b.ac" drops to
    // -1 at its first part and is refused.
    int depth = 0;
    std::istringstream parts(name);
    std::string part;
    while (std::getline(parts, part, '/')) {
        if (part == "..")
            --depth;
        else if (!part.empty() && part != ".")
            ++depth;
        // Tested after each part and not once at the end: "../a/b.ac" would finish at 1 although
        // it left the starting folder on the way.
        if (depth < 0)
            return false;
    }
    return true;
}

/// The words of one line, split at white space, read into fields in order as a string
/// stream over the line would read them. Plain words (names, decimal numbers) are read
/// directly; from the first word a direct read cannot take exactly as the stream would, the
/// rest of the line goes through a string stream, so every field ends as the stream would
/// leave it: a missing word leaves its field and all after it untouched.
class LineWords
{
public:
    // Keeps only a view, so the line must outlive this object and stay unchanged while words are
    // taken from it.
    explicit LineWords(std::string_view line) : _rest(line) {}

    /// The next word; empty at the end of the line.
    std::string_view word()
    {
        size_t begin = 0;
        while (begin < _rest.size() && isSpace(_rest[begin]))
            ++begin;
        size_t end = begin;
        while (end < _rest.size() && !isSpace(_rest[end]))
            ++end;
        // Taken before the prefix is removed; the view points into the caller's line and stays
        // good after _rest moves on.
        const std::string_view w = _rest.substr(begin, end - begin);
        _rest.remove_prefix(end);
        return w;
    }

    // The comma fold runs strictly from left to right, so the fields take the words in the order
    // of the arguments. Call word() for the leading words first: once a read has opened the
    // stream, _rest no longer follows the position in the line.
    template <typename... T>
    void read(T&... fields)
    {
        (readOne(fields), ...);
    }

private:
    // The characters the classic locale counts as white space.
    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

    // Digits with an optional leading minus, a fraction after digits and an exponent: the
    // numbers a stream and std::from_chars read alike.
    static bool plainNumber(std::string_view w, bool integer)
    {
        // A lone "-" keeps i at 0 and then fails for want of digits. A leading plus is not
        // accepted here, because std::from_chars refuses it while a stream reads it.
        size_t i = w.size() > 1 && w[0] == '-' ? 1 : 0;
        auto digits = [&] {
            const size_t start = i;
            while (i < w.size() && w[i] >= '0' && w[i] <= '9')
                ++i;
            return i > start;
        };
        if (!digits())
            return false;
        if (integer)
            return i == w.size();
        // Digits are required on both sides of the point, so "5." and ".5" are left to the stream.
        if (i < w.size() && w[i] == '.') {
            ++i;
            if (!digits())
                return false;
        }
        if (i < w.size() && (w[i] == 'e' || w[i] == 'E')) {
            ++i;
            if (i < w.size() && (w[i] == '+' || w[i] == '-'))
                ++i;
            if (!digits())
                return false;
        }
        // The whole word has to be used up: "12abc" is not plain, and the stream then reads 12 and
        // leaves "abc" for the next field.
        return i == w.size();
    }

    template <typename T>
    void readOne(T& field)
    {
        // Once the stream is open it serves all the remaining fields. If one extraction fails, the
        // stream stays failed and the later fields keep their values.
        if (_stream) {
            *_stream >> field;
            return;
        }
        // Saved before word() moves on, so that a stream opened below starts with this very word.
        // With "12 +3 4", 12 is read directly, "+3" opens the stream on the text from there, and 4
        // comes from the stream too.
        const std::string_view rest = _rest;
        const std::string_view w = word();
        if (w.empty())
            return; // as a stream at its end: the field keeps its value
        if constexpr (std::is_same_v<T, std::string>) {
            field.assign(w);
            return;
        } else {
            if (plainNumber(w, std::is_integral_v<T>)) {
                T value{};
                const auto [end, error] = std::from_chars(w.data(), w.data() + w.size(), value);
                // A plain number can still be too large for the type; the error code then sends it
                // to the stream, and the field has not been touched yet.
                if (error == std::errc() && end == w.data() + w.size()) {
                    field = value;
                    return;
                }
            }
            // Anything else (signs, partial numbers, out of range): the stream decides, from
            // this word on.
            _stream.emplace(std::string(rest));
            *_stream >> field;
        }
    }

    std::string_view _rest;
    std::optional<std::istringstream> _stream;
};

// Four capital letters followed by ".rvx"; what comes after is not looked at. "ABCD.rvx.gz"
// passes, a numbered tile file such as "3056410.rvx" does not. The length test keeps compare and
// the index loop within the name.
bool isAirportTerrainFile(const std::string& name)
{
    if (name.size() < 8 || name.compare(4, 4, ".rvx") != 0)
        return false;
    for (int i = 0; i < 4; ++i)
        if (name[size_t(i)] < 'A' || name[size_t(i)] > 'Z')
            return false;
    return true;
}

// One terrain line waiting to be loaded. The path already includes the STG file's folder;
// errorLocation is the STG file, kept for the message if loading fails.
struct TerrainEntry {
    std::string errorLocation, token, path;
    osg::ref_ptr<KSReaderWriterOptions> options;
};

// Options for files lying beside the STG file: the search list is replaced by that one folder.
// Model data, where present, is cloned so that the entry has its own.
osg::ref_ptr<KSReaderWriterOptions> staticModelOptions(const std::string& dir, const osgDB::Options* options)
{
    osg::ref_ptr<KSReaderWriterOptions> o = KSReaderWriterOptions::copyOrCreate(options);
    o->getDatabasePathList().assign(1, dir);
    o->setObjectCacheHint(osgDB::Options::CACHE_NONE);
    if (o->getModelData())
        o->setModelData(o->getModelData()->clone());
    return o;
}

// Options for models used by many tiles. osgDB searches the list in order: first three folders
// above the STG file's own, then the Keelson::TILEPULL_ROOT folder if one is set, and
// Keelson::AV_ROOT last. Changing the order changes which copy of a model wins.
osg::ref_ptr<KSReaderWriterOptions> sharedModelOptions(const std::string& dir, const osgDB::Options* options)
{
    osg::ref_ptr<KSReaderWriterOptions> o = KSReaderWriterOptions::copyOrCreate(options);
    osgDB::FilePathList& paths = o->getDatabasePathList();
    paths.clear();
    paths.push_back(dir + "/../../..");
    const std::string tilepull = stringData(options, "Keelson::TILEPULL_ROOT");
    if (!tilepull.empty())
        paths.push_back(tilepull);
    paths.push_back(stringData(options, "Keelson::AV_ROOT"));
    if (o->getModelData())
        o->setModelData(o->getModelData()->clone());
    return o;
}

/// The collector of one tile request.
class ModelBin
{
public:
    // These two stand until an STG file is opened, which sets them from the options. If none opens
    // there are no objects either, and the ranges are not used.
    double rangeRough = 9000;
    double rangeDetailed = 1500;
    // Set by an OBJECT_BASE line. It ends the folder search in readNode and decides in
    // buildTileNode between loading the terrain entries and generating sea.
    bool terrainBaseFound = false;
    std::vector<TerrainEntry> terrainEntries;
    std::vector<ReaderWriterSTG::ModelEntry> modelEntries;
    std::vector<ReaderWriterSTG::SignEntry> signEntries;
    std::vector<ReaderWriterSTG::BuildingListEntry> buildingListEntries;

    bool readStgFile(const KSPath& path, const osgDB::Options* options);
    osg::ref_ptr<osg::Node> buildTileNode(const KSBucket& tile, const osgDB::Options* options);

private:
    static void checkObjectInTile(const KSPath& stgPath, const KSBucket& tile, float lon, float lat);
};

// Only reports: the caller keeps the object whatever the outcome, so a misplaced one is still
// shown from the tile whose file lists it.
void ModelBin::checkObjectInTile(const KSPath& stgPath, const KSBucket& tile, float lon, float lat)
{
    const KSBucket at{double(lon), double(lat)};
    if (tile != at)
        KS_LOG(KS_TERRAIN, KS_DEV_WARN,
               stgPath << ": Object at " << lon << ", " << lat << " in incorrect bucket (" << tile
                       << ") - should be in " << at.indexString() << " (" << at << ")");
}

// Adds the lines of one STG file to the lists, which grow over several calls. False means the file
// is absent or cannot be opened, which is ordinary, since readNode tries each folder and suffix
// and ignores the answer. A bad line is logged and skipped and does not end the reading.
bool ModelBin::readStgFile(const KSPath& path, const osgDB::Options* options)
{
    if (!path.exists())
        return false;
    ks_gzifstream in(path, std::ios_base::in | std::ios_base::binary);
    if (!in.is_open())
        return false;
    // The tile manager's settings as it reads them too, the detailed range 1414 m wider.
    const KSTileLodRanges ranges = ksTileLodRanges(1414 + numberData(options, "Keelson::LOD_RANGE_DETAILED"),
                                                   numberData(options, "Keelson::LOD_RANGE_ROUGH"),
                                                   numberData(options, "Keelson::LOD_RANGE_BARE"));
    rangeDetailed = ranges.detailed;
    rangeRough = ranges.rough;
    KS_LOG(KS_TERRAIN, KS_INFO, "Loading stg file " << path);

    const std::string dir = osgDB::getFilePath(path.utf8Str());
    KSMTState random;
    // Seeded with the number in the file name, so a tile's objects get the same range factors on
    // every load instead of changing their distances when the tile is paged in again.
    mtInit(&random, uint32_t(std::strtoul(path.fileBase().c_str(), nullptr, 10)));
    const bool onlyAirports = stringData(options, "Keelson::AV_ONLY_AIRPORTS") == "ON";
    const bool onlyTerrain = stringData(options, "Keelson::AV_ONLY_TERRAIN") == "ON";
    const std::string location = path.utf8Str();
    const KSBucket fileTile = tileFromFileName(path.fileBase() + ".stg");
    // The options of plain model lines, made once per file and shared by its entries (each
    // entry gets its own copy only when there is model data to clone for it).
    osg::ref_ptr<KSReaderWriterOptions> modelOptions[2][2];
    auto optionsFor = [&](bool shared, bool effects) {
        osg::ref_ptr<KSReaderWriterOptions>& cached = modelOptions[shared][effects];
        // Without model data one options object serves all entries of its kind, so entries must
        // not change it afterwards. With model data a new one is made on each call, with its own
        // clone.
        if (cached.valid() && !cached->getModelData())
            return cached;
        cached = shared ? sharedModelOptions(dir, options) : staticModelOptions(dir, options);
        cached->setInstantiateEffects(effects);
        return cached;
    };

    std::string line;
    int lineNumber = 0;
    while (std::getline(in, line)) {
        ++lineNumber;
        // Everything from the first "#" is dropped before the words are split, so a sign's text
        // cannot contain that character.
        const size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        LineWords words(line);
        const std::string token(words.word());
        if (token.empty())
            continue;
        // A name ends at white space, so file names with blanks cannot be written; the placement
        // numbers start with the word after it.
        const std::string name(words.word());
        const bool isTerrain = token == "OBJECT_BASE" || token == "OBJECT";
        if (!isTerrain && onlyTerrain)
            continue;
        // Every name that is a file stays inside the scenery folder; a sign's text is none.
        const bool isSign = token == "OBJECT_SIGN" || token == "OBJECT_SIGN_AGL";
        // An empty name passes on purpose here, so that a terrain line without one gets its own
        // message below.
        if (!isSign && !name.empty() && !nameStaysInside(name)) {
            KS_LOG(KS_TERRAIN, KS_WARN,
                   path << ":" << lineNumber << ": " << token << " '" << name
                        << "' names a file outside the scenery folder; line skipped");
            continue;
        }
        if (isTerrain) {
            if (token == "OBJECT_BASE") {
                KS_LOG(KS_TERRAIN, KS_BULK, "    " << token << " " << name);
                terrainBaseFound = true;
            }
            if (name.empty()) {
                KS_LOG(KS_TERRAIN, KS_ALERT, path << ":" << lineNumber << ": " << token << " without a file name");
                continue;
            }
            // With only airports wanted, a base line has already set terrainBaseFound although its
            // file is left out here; the tile then gets no generated sea.
            if (!onlyAirports || isAirportTerrainFile(name))
                terrainEntries.push_back({location, token, dir + "/" + name, staticModelOptions(dir, options)});
            continue;
        }
        // One number is drawn for each line that gets this far, before the token is examined, so
        // adding or removing such a line shifts the factors of the lines after it.
        const double r = mtRandDouble(&random);
        // About 10 % of the objects are seen twice as far, 30 % one and a half times, the rest at
        // the plain range, so they do not all appear at once. With a rough range of 9000 m that
        // gives 18000, 13500 and 9000 m.
        const double rangeFactor = r < 0.1 ? 2.0 : (r < 0.4 ? 1.5 : 1.0);
        auto readPlacement = [&](ReaderWriterSTG::ModelEntry& e) {
            words.read(e.lon, e.lat, e.elev, e.heading, e.pitch, e.roll);
        };
        if (token == "OBJECT_STATIC" || token == "OBJECT_STATIC_AGL" || token == "OBJECT_SHARED" ||
            token == "OBJECT_SHARED_AGL") {
            const bool shared = token.rfind("OBJECT_SHARED", 0) == 0;
            ReaderWriterSTG::ModelEntry e;
            // Effects are switched on only for static ".ac" models; shared models and other
            // formats get the second cached options object of their kind.
            e.options = optionsFor(shared, !shared && osgDB::getLowerCaseFileExtension(name) == "ac");
            e.errorLocation = location;
            e.token = token;
            e.name = name;
            e.agl = token.size() > 4 && token.compare(token.size() - 4, 4, "_AGL") == 0;
            e.proxy = !shared;
            readPlacement(e);
            e.range = rangeRough * rangeFactor;
            checkObjectInTile(path, fileTile, float(e.lon), float(e.lat));
            modelEntries.push_back(std::move(e));
        } else if (isSign) {
            ReaderWriterSTG::SignEntry e;
            e.token = token;
            e.name = name;
            e.agl = token == "OBJECT_SIGN_AGL";
            words.read(e.lon, e.lat, e.elev, e.heading, e.size);
            signEntries.push_back(std::move(e));
        } else if (token.rfind("OBJECT_BUILDING_MESH_", 0) == 0 || token.rfind("OBJECT_ROAD_", 0) == 0 ||
                   token.rfind("OBJECT_RAILWAY_", 0) == 0) {
            // The ending picks the range class: OBJECT_ROAD_DETAILED uses the detailed range,
            // OBJECT_ROAD_ROUGH the rough one. A token with neither ending is reported as unknown.
            const bool detailed = token.size() > 9 && token.compare(token.size() - 9, 9, "_DETAILED") == 0;
            const bool rough = token.size() > 6 && token.compare(token.size() - 6, 6, "_ROUGH") == 0;
            if (!detailed && !rough) {
                KS_LOG(KS_TERRAIN, KS_ALERT, path << ":" << lineNumber << ": Unknown token '" << token << "'");
                continue;
            }
            ReaderWriterSTG::ModelEntry e;
            // Made afresh for each line and not taken from optionsFor, because the material name
            // and location set below belong to this entry alone.
            e.options = staticModelOptions(dir, options);
            e.options->setInstantiateEffects(false);
            if (osgDB::getLowerCaseFileExtension(name) == "ac") {
                e.options->setInstantiateMaterialEffects(true);
                e.options->setMaterialName(token.rfind("OBJECT_BUILDING", 0) == 0 ? "OSM_Building"
                                           : token.rfind("OBJECT_ROAD", 0) == 0   ? "OSM_Road"
                                                                                  : "OSM_Railway");
            }
            e.errorLocation = location;
            e.token = token;
            e.name = name;
            e.proxy = true;
            readPlacement(e);
            // Has to follow readPlacement, which fills in the coordinates.
            e.options->setLocation(e.lon, e.lat);
            e.range = rangeRough * rangeFactor;
            if (detailed) {
                // Detailed lines draw a second number, and its factor replaces the first: with a
                // detailed range of 1500 m the results are 3000, 2250 or 1500 m.
                const double r2 = mtRandDouble(&random);
                e.range = rangeDetailed * (r2 < 0.1 ? 2.0 : (r2 < 0.4 ? 1.5 : 1.0));
            }
            checkObjectInTile(path, fileTile, float(e.lon), float(e.lat));
            modelEntries.push_back(std::move(e));
        } else if (token == "BUILDING_LIST") {
            ReaderWriterSTG::BuildingListEntry e;
            // Stored with its folder, as this entry carries no options with a search list.
            e.path = dir + "/" + name;
            words.read(e.material, e.lon, e.lat, e.elev);
            checkObjectInTile(path, fileTile, float(e.lon), float(e.lat));
            buildingListEntries.push_back(std::move(e));
        } else {
            KS_LOG(KS_TERRAIN, KS_ALERT, path << ":" << lineNumber << ": Unknown token '" << token << "'");
        }
    }
    return true;
}

namespace {

/// An airport's ground (its field, pavement and paint) lies over the tile's terrain: drawn
/// before it, the terrain's hidden pixels under the airport fail the depth test before they
/// are shaded, instead of being shaded and then painted over. The sky's bins come earlier
/// still; what is drawn is the same, only its order changes.
void drawBeforeTheGround(osg::Node* airport)
{
    // Bin -1 is drawn before bin 0, where geometry without a bin of its own goes.
    airport->getOrCreateStateSet()->setRenderBinDetails(-1, "RenderBin");
}

} // namespace

// Builds the terrain group first, lifts the above-ground objects onto it, then wraps both in a
// paged node if there is anything to page. Call it once per ModelBin, after all files are read: it
// moves the object lists out, so a second call would find none.
osg::ref_ptr<osg::Node> ModelBin::buildTileNode(const KSBucket& tile, const osgDB::Options* options)
{
    osg::ref_ptr<KSReaderWriterOptions> o = KSReaderWriterOptions::copyOrCreate(options);
    const float expiry = float(std::atoi(stringData(options, "Keelson::PAGED_LOD_EXPIRY").c_str()));

    osg::ref_ptr<osg::Group> terrain = new osg::Group;
    terrain->setDataVariance(osg::Object::STATIC);
    terrain->setName("terrain " + tile.indexString());
    // Without a base line the collected OBJECT entries are not loaded at all; sea and generated
    // airports take their place.
    if (terrainBaseFound) {
        for (const TerrainEntry& entry : terrainEntries) {
            osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(entry.path, entry.options.get());
            if (!node) {
                // One file that fails to load costs only its own part of the ground; the rest of
                // the tile is still built.
                KS_LOG(KS_TERRAIN, KS_ALERT,
                       entry.errorLocation << ": Failed to load " << entry.token << " '" << entry.path << "'");
                continue;
            }
            if (entry.token == "OBJECT")
                drawBeforeTheGround(node.get());
            terrain->addChild(node.get());
        }
    } else {
        KS_LOG(KS_TERRAIN, KS_INFO, "  Generating ocean tile: " << tile.basePath() << "/" << tile.indexString());
        KSSharedPtr<KSMaterialLib> matlib = o->getMaterialLib();
        // The sea stays below the airports of the tile, also those below sea level.
        const std::vector<GeneratedAirport> airports = generatedAirports(tile.index());
        double seaLevel = 0;
        // Starts at 0 and can only go down, so the lowest airport decides. One at -4 m brings the
        // sea to -4 minus kGeneratedSeaBelowAirportM, while high airports leave it at 0.
        for (const GeneratedAirport& airport : airports)
            seaLevel = std::min(seaLevel, airport.elevationM - kGeneratedSeaBelowAirportM);
        osg::ref_ptr<osg::Node> ocean = makeOceanTile(tile, matlib.get(), 5, 5, seaLevel);
        if (ocean) {
            ocean->setName("KSOceanTile");
            terrain->addChild(ocean.get());
        } else {
            KS_LOG(KS_TERRAIN, KS_ALERT, "Warning: failed to generate ocean tile!");
        }
        // An airport the application knows in the tile stands on ground of its own.
        for (const GeneratedAirport& airport : airports) {
            KS_LOG(KS_TERRAIN, KS_INFO, "  Generating the ground of airport " << airport.ident);
            if (osg::ref_ptr<osg::Node> node = makeGeneratedAirport(airport, o.get())) {
                drawBeforeTheGround(node.get());
                terrain->addChild(node.get());
            }
        }
    }
    // For these lines the elevation read is a height above ground; adding the terrain height makes
    // it absolute. This needs the complete terrain and must come before the lists are moved to the
    // callback. Where no ground is found 0 is added.
    for (ReaderWriterSTG::ModelEntry& e : modelEntries)
        if (e.agl)
            e.elev += terrainElevationAt(terrain.get(), e.lon, e.lat);
    for (ReaderWriterSTG::SignEntry& e : signEntries)
        if (e.agl)
            e.elev += terrainElevationAt(terrain.get(), e.lon, e.lat);
    // Nothing to page in, so the plain terrain group is the whole tile.
    if (modelEntries.empty() && signEntries.empty() && buildingListEntries.empty())
        return terrain;

    osg::ref_ptr<osg::PagedLOD> objects = new osg::PagedLOD;
    objects->setCenterMode(osg::LOD::USE_BOUNDING_SPHERE_CENTER);
    objects->setName("pagedObjectLOD " + tile.indexString());
    // The terrain is child 0 with an unlimited range, so it stays in view at any distance while
    // child 1, the objects, comes and goes.
    objects->addChild(terrain.get(), 0, std::numeric_limits<float>::max());
    objects->setMinimumExpiryTime(0, expiry);
    osg::ref_ptr<ReaderWriterSTG::DelayLoadReadFileCallback> callback = new ReaderWriterSTG::DelayLoadReadFileCallback;
    // The callback takes over the entries and the node keeps it alive through its options, so the
    // objects can be built again after the pager has dropped them.
    callback->models = std::move(modelEntries);
    callback->signs = std::move(signEntries);
    callback->buildingLists = std::move(buildingListEntries);
    callback->options = o;
    callback->tile = tile;
    // osgDB hands a read made with these options to the callback, so the name given below as child
    // 1 is a request to it and need not be a file on disk.
    osg::ref_ptr<osgDB::Options> callbackOptions = new osgDB::Options;
    callbackOptions->setReadFileCallback(callback.get());
    objects->setDatabaseOptions(callbackOptions.get());
    objects->setFileName(1, ReaderWriterSTG::kObjectsFileName);
    // Twice the rough range matches the largest factor given to a rough object, so the group is
    // not switched off before its farthest-visible member: 18000 m for a rough range of 9000 m.
    objects->setRange(1, 0, float(2 * rangeRough));
    objects->setMinimumExpiryTime(1, expiry);
    objects->setRadius(14000);
    KS_LOG(KS_TERRAIN, KS_DEBUG,
           "Tile " << tile.indexString() << " PagedLOD Center: " << objects->getCenter().x() << ","
                   << objects->getCenter().y() << "," << objects->getCenter().z());
    KS_LOG(KS_TERRAIN, KS_DEBUG, "Tile " << tile.indexString() << " PagedLOD Range: " << 2 * rangeRough);
    KS_LOG(KS_TERRAIN, KS_DEBUG, "Tile " << tile.indexString() << " PagedLOD Radius: " << 14000);
    return objects;
}

} // namespace

// Reads the whole base name as a decimal index: "3056410.stg" gives tile 3056410, "12x.stg" a
// default KSBucket, which readNode tests with isValid. The largest index taken is 360 * 16384 - 1
// = 5898239.
KSBucket tileFromFileName(const std::string& name)
{
    const std::string base = osgDB::getNameLessExtension(name);
    char* end = nullptr;
    const long long index = std::strtoll(base.c_str(), &end, 10);
    // Indices run from 0 (180 W, 90 S) to just under 360 columns of 16384.
    if (base.empty() || !end || *end != '\0' || index < 0 || index >= 360LL * 16384)
        return KSBucket();
    return KSBucket(long(index));
}

// Drops a line from 10000 m to -1000 m at the given place and returns the height of the first
// surface it meets, which is the topmost one. Returns 0 when nothing is hit, which a caller cannot
// tell from ground at sea level.
double terrainElevationAt(osg::Node* node, double lonDeg, double latDeg)
{
    // A vertical line exactly through a mesh vertex can slip between the single-precision
    // triangles around it: then once more a centimetre away.
    for (const double nudge : {0.0, 1e-7}) {
        const KSVec3<double> top = KSVec3<double>::fromGeod(KSGeod::fromDegM(lonDeg + nudge, latDeg + nudge, 10000));
        const KSVec3<double> bottom = KSVec3<double>::fromGeod(KSGeod::fromDegM(lonDeg + nudge, latDeg + nudge, -1000));
        osg::ref_ptr<osgUtil::LineSegmentIntersector> intersector = new osgUtil::LineSegmentIntersector(
            osg::Vec3d(top.x(), top.y(), top.z()), osg::Vec3d(bottom.x(), bottom.y(), bottom.z()));
        osgUtil::IntersectionVisitor visitor(intersector.get());
        node->accept(visitor);
        if (!intersector->containsIntersections())
            continue;
        const osg::Vec3d p = intersector->getFirstIntersection().getWorldIntersectPoint();
        // The hit is in earth-centred coordinates, so the height has to come from converting it
        // back to geodetic ones; no single axis points up.
        return KSGeodesy::cartToGeod(KSVec3<double>(p.x(), p.y(), p.z())).getElevationM();
    }
    return 0;
}

ReaderWriterSTG::ReaderWriterSTG()
{
    // acceptsExtension in readNode answers from this registration.
    supportsExtension("stg", "Keelson stg database format");
}

// Refuses a foreign extension, a name with a folder, a bad index, null options and an empty suffix
// list, in that order. Past these tests it answers FILE_LOADED even if no STG file exists for the
// tile, because buildTileNode then generates sea.
osgDB::ReaderWriter::ReadResult ReaderWriterSTG::readNode(const std::string& fileName,
                                                          const osgDB::Options* options) const
{
    const std::string ext = osgDB::getLowerCaseFileExtension(fileName);
    if (!acceptsExtension(ext))
        return ReadResult(ReadResult::FILE_NOT_HANDLED);
    // A request names a tile, never a file of its own choosing: "<index>.stg" only.
    if (osgDB::getSimpleFileName(fileName) != fileName) {
        KS_LOG(KS_TERRAIN, KS_WARN, "Loading tile " << fileName << ": a tile is requested by its index alone");
        return ReadResult(ReadResult::FILE_NOT_FOUND);
    }
    const KSBucket tile = tileFromFileName(fileName);
    if (!tile.isValid()) {
        KS_LOG(KS_TERRAIN, KS_WARN, "Loading tile " << fileName << ": not a tile index");
        return ReadResult(ReadResult::FILE_NOT_FOUND);
    }
    if (!options)
        return ReadResult(ReadResult::FILE_NOT_FOUND);
    osg::ref_ptr<KSReaderWriterOptions> o = KSReaderWriterOptions::copyOrCreate(options);
    if (o->getSceneryPathSuffixes().empty()) {
        KS_LOG(KS_TERRAIN, KS_ALERT,
               "Loading tile " << fileName << ", no scenery path suffixes were configured so giving up");
        return ReadResult(ReadResult::FILE_NOT_FOUND);
    }
    KS_LOG(KS_TERRAIN, KS_INFO, "Loading tile " << fileName);
    const std::string basePath = tile.basePath();
    ModelBin bin;
    for (const std::string& folder : o->getDatabasePathList()) {
        // Tested per folder, not per suffix: the folder that holds the base is still read to its
        // last suffix, and only later folders are passed over. If the second of three folders has
        // the base, objects from the first and second are kept and the third is not read.
        if (bin.terrainBaseFound)
            break;
        const KSPath direct = KSPath(folder) / basePath / fileName;
        // Only logs a hint; a file lying directly under the folder is not read.
        if (direct.exists()) {
            KS_LOG(KS_TERRAIN, KS_ALERT,
                   "Found scenery file " << direct << " in scenery path " << folder
                                         << ".\nScenery paths without type subdirectories are no longer supported, "
                                            "please move thse files\ninto a an appropriate subdirectory, for example:"
                                         << (KSPath(folder) / "Objects" / basePath / fileName));
        }
        for (const std::string& suffix : o->getSceneryPathSuffixes())
            bin.readStgFile(KSPath(folder) / suffix / basePath / fileName, options);
    }
    // The temporary reference lasts until the end of this statement, and ReadResult holds its own
    // by then, so passing the bare pointer does not lose the node.
    return ReadResult(bin.buildTileNode(tile, options).get(), ReadResult::FILE_LOADED);
}

namespace {

// Its constructor runs during static initialisation, so the reader is known to osgDB before main
// in a program that links this code directly. The registry keeps the reader by reference, and
// nothing here deletes it.
struct StgRegistration {
    StgRegistration()
    {
        if (osgDB::Registry* registry = osgDB::Registry::instance())
            registry->addReaderWriter(new ReaderWriterSTG);
    }
} theStgRegistration;

ModelRegistryCallbackProxy<LoadOnlyCallback> theStgCallback("stg");

} // namespace

// The answer is constant; what counts is the call. A reference to this function makes the linker
// take this object file out of a static library, and the static objects above come with it.
bool stgReaderRegistered()
{
    return true;
}

} // namespace keelson

// Named by the library's link options so the registrations above are kept in every program.
extern "C" void ks_link_stg_reader() {}
