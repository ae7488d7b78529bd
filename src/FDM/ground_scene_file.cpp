/*
 * Parses a text scene line by line into a scene graph: a root group with one transform per tile,
 * below which a holder node carries the tile's collision hierarchy. avReadGroundScene() feeds
 * numbered lines to a SceneReader, whose readLine() picks a handler by keyword, and the handlers
 * fill the open tile. A hierarchy is built only when its tile closes, at the next tile line or in
 * finish(), so finish() must come last. Materials belong to the reader and serve every later tile.
 * An error is thrown out of the whole read, and the partly built scene is released with the
 * reader.
 */
#include "src/FDM/ground_scene_file.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/math/matrix4.hpp"
#include "keelson/misc/file_streams.hpp"
#include "keelson/scene/collision/bvh_line_geometry.hpp"
#include "keelson/scene/collision/bvh_static.hpp"
#include "keelson/scene/model/scene_user_data.hpp"

#include <osg/MatrixTransform>

#include <cmath>
#include <map>
#include <sstream>
#include <vector>

using namespace keelson;

namespace {

// The open tile's parts. Lines wait beside the triangle builder until finishTile() joins both in
// one hierarchy.
struct Tile {
    osg::ref_ptr<osg::MatrixTransform> transform;
    BVHStaticGeometryBuilder triangles;
    std::vector<KSSharedPtr<BVHNode>> lines;
};

class SceneReader
{
public:
    SceneReader(const std::string& name) : _name(name), _root(new osg::Group) { _root->setName(name); }

    void readLine(const std::string& text, int line)
    {
        // Stored before anything is parsed, so that fail() can name this line from inside a
        // handler.
        _line = line;
        std::istringstream in(text);
        std::string word;
        if (!(in >> word) || word[0] == '#')
            return;
        if (word == "material")
            material(in);
        else if (word == "tile")
            tile(in);
        else if (word == "velocity")
            velocity(in);
        else if (word == "use")
            use(in);
        else if (word == "tri")
            triangles(in, 1);
        else if (word == "quad")
            triangles(in, 2);
        else if (word == "plane")
            plane(in);
        else if (word == "catapult")
            lineGeometry(in, BVHLineGeometry::CarrierCatapult);
        else if (word == "wire")
            lineGeometry(in, BVHLineGeometry::CarrierWire);
        else
            fail("unknown keyword '" + word + "'");
        std::string rest;
        // Catches surplus words: a tenth number on a tri line fails here, while a word starting
        // with '#' opens a comment and passes.
        if (in >> rest && rest[0] != '#')
            fail("unexpected '" + rest + "'");
    }

    osg::ref_ptr<osg::Group> finish()
    {
        // The last tile has no following tile line to close it.
        finishTile();
        return _root;
    }

private:
    [[noreturn]] void fail(const std::string& message) const
    {
        throw ks_io_exception(message, ks_location(_name, _line));
    }

    double number(std::istream& in, const char* what) const
    {
        double v = 0;
        // A missing word, text that is no number and a non-finite value fail alike, so no NaN
        // reaches the geometry.
        if (!(in >> v) || !std::isfinite(v))
            fail(std::string("expected a number for ") + what);
        return v;
    }

    KSVec3<float> point(std::istream& in) const
    {
        const double x = number(in, "x"), y = number(in, "y"), z = number(in, "z");
        return KSVec3<float>(float(x), float(y), float(z));
    }

    Tile& current()
    {
        // Handlers that need a tile come through here, so use and velocity also fail before the
        // first tile line.
        if (!_tile)
            fail("geometry before the first tile");
        return *_tile;
    }

    void material(std::istream& in)
    {
        std::string name;
        if (!(in >> name))
            fail("material without a name");
        KSSharedPtr<AVSceneMaterial> m(new AVSceneMaterial(name));
        std::string key;
        while (in >> key) {
            if (key[0] == '#')
                break;
            // The value is read before the key is checked, so an unknown key with no number after
            // it is reported as a missing number.
            const double v = number(in, key.c_str());
            if (key == "solid")
                m->set_solid(v != 0);
            else if (key == "friction")
                m->set_friction_factor(v);
            else if (key == "rolling")
                m->set_rolling_friction(v);
            else if (key == "bumpiness")
                m->set_bumpiness(v);
            else if (key == "load")
                m->set_load_resistance(v);
            else
                fail("unknown material field '" + key + "'");
        }
        // Defining a name again replaces the entry for later use lines only.
        _materials[name] = m;
    }

    void use(std::istream& in)
    {
        std::string name;
        if (!(in >> name))
            fail("use without a material");
        auto it = _materials.find(name);
        if (it == _materials.end())
            fail("unknown material '" + name + "'");
        // The choice lives in the open tile's builder. A new tile starts with a new builder, so it
        // needs its own use line.
        current().triangles.setCurrentMaterial(it->second.get());
    }

    void tile(std::istream& in)
    {
        const double lat = number(in, "latitude"), lon = number(in, "longitude"), elev = number(in, "elevation");
        if (std::fabs(lat) > 90 || std::fabs(lon) > 360)
            fail("tile position out of range");
        // The previous tile must be closed first, since the assignment below destroys its builder
        // and lines.
        finishTile();
        _tile = std::make_unique<Tile>();
        // The file gives latitude first, but fromDegM() takes longitude first.
        _tile->transform = new osg::MatrixTransform(avEastNorthUpFrame(KSGeod::fromDegM(lon, lat, elev)));
        _root->addChild(_tile->transform.get());
    }

    void velocity(std::istream& in)
    {
        Tile& t = current();
        KSSceneUserData::Velocity* v = KSSceneUserData::getOrCreateSceneUserData(t.transform.get())->getOrCreateVelocity();
        const double e = number(in, "east"), n = number(in, "north"), u = number(in, "up");
        // The ground cache moves the tile by this times the seconds since the reference time: 10
        // m/s east with reference time 5 puts it 30 m east at time 8.
        v->linear = {e, n, u};
        double value = 0;
        if (in >> value)
            v->referenceTime = value;
        // Yaw rate is the fifth number, so it can be given only after a reference time. It turns
        // about the tile's up axis.
        if (in >> value)
            v->angular = {0, 0, value};
    }

    void triangles(std::istream& in, int count)
    {
        Tile& t = current();
        const KSVec3<float> a = point(in), b = point(in), c = point(in);
        t.triangles.addTriangle(a, b, c);
        // Points a, b, c, d become triangles abc and acd, which share the diagonal from a to c, so
        // the corners must be listed in order around the quad.
        if (count == 2)
            t.triangles.addTriangle(a, c, point(in));
    }

    void plane(std::istream& in)
    {
        Tile& t = current();
        const float h = float(number(in, "half size"));
        double z = 0;
        // Height is optional and stays 0 when absent. The failed read is cleared so that
        // readLine() can still look at the rest of the line.
        if (!(in >> z))
            in.clear();
        const float fz = float(z);
        // Both triangles run counterclockwise seen from above, so their normals point up. A half
        // size of 5 gives a square 10 m wide.
        t.triangles.addTriangle({-h, -h, fz}, {h, -h, fz}, {h, h, fz});
        t.triangles.addTriangle({-h, -h, fz}, {h, h, fz}, {-h, h, fz});
    }

    void lineGeometry(std::istream& in, int32_t type)
    {
        Tile& t = current();
        const KSVec3<float> a = point(in), b = point(in);
        t.lines.emplace_back(new BVHLineGeometry(KSLineSegment<float>(a, b), type));
    }

    void finishTile()
    {
        if (!_tile)
            return;
        KSSharedPtr<BVHNode> bvh;
        KSSharedPtr<BVHStaticGeometry> geometry = _tile->triangles.buildTree();
        if (_tile->lines.empty()) {
            bvh = geometry;
        } else {
            KSSharedPtr<BVHGroup> group(new BVHGroup);
            group->addChild(geometry);
            for (const KSSharedPtr<BVHNode>& line : _tile->lines)
                group->addChild(line);
            bvh = group;
        }
        // A tile that yields no hierarchy keeps its transform in the scene but gets no holder.
        if (bvh) {
            // The node holding the hierarchy gets the hierarchy's sphere as its scene bound,
            // as a loaded tile's geometry would give it.
            osg::ref_ptr<osg::Group> holder = new osg::Group;
            KSSceneUserData::getOrCreateSceneUserData(holder.get())->setBVHNode(bvh.get());
            const KSSphere<double>& s = bvh->getBoundingSphere();
            // The holder has no children to take a bound from. Without this one its bound would be
            // empty, and the ground cache's sphere tests would pass over the tile.
            holder->setInitialBound(osg::BoundingSphere(osg::Vec3(s.getCenter()[0], s.getCenter()[1], s.getCenter()[2]),
                                                        float(s.getRadius())));
            _tile->transform->addChild(holder.get());
        }
        _tile.reset();
    }

    std::string _name;
    int _line = 0;
    osg::ref_ptr<osg::Group> _root;
    std::unique_ptr<Tile> _tile;
    std::map<std::string, KSSharedPtr<AVSceneMaterial>> _materials;
};

} // namespace

// The upper rows are the unit vectors east, north and up in earth-centred axes, and the last row
// is the origin. At latitude 0, longitude 0 they are (0,1,0), (0,0,1) and (1,0,0).
osg::Matrixd avEastNorthUpFrame(const KSGeod& position)
{
    const double sLat = std::sin(position.getLatitudeRad()), cLat = std::cos(position.getLatitudeRad());
    const double sLon = std::sin(position.getLongitudeRad()), cLon = std::cos(position.getLongitudeRad());
    const KSVec3<double> o = KSGeodesy::geodToCart(position);
    // Row vectors: each row is where a local axis goes.
    return osg::Matrixd(-sLon, cLon, 0, 0, -sLat * cLon, -sLat * sLon, cLat, 0, cLat * cLon, cLat * sLon, sLat, 0, o[0],
                        o[1], o[2], 1);
}

osg::ref_ptr<osg::Group> avReadGroundScene(std::istream& in, const std::string& name)
{
    SceneReader reader(name);
    std::string text;
    int line = 0;
    // Counting starts at 1 and includes blank and comment lines, so reported numbers match a text
    // editor's.
    while (std::getline(in, text))
        reader.readLine(text, ++line);
    return reader.finish();
}

osg::ref_ptr<osg::Group> avLoadGroundScene(const KSPath& path)
{
    ks_ifstream in(path);
    if (!in.is_open())
        throw ks_io_exception("cannot open the scene file", ks_location(path.utf8Str()));
    // The path doubles as the root group's name and as the file named in parse errors.
    return avReadGroundScene(in, path.utf8Str());
}
