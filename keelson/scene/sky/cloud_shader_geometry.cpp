/*
 * Keeps a cloud's sprites as a plain list, turns that list into arrays of quads, and draws the
 * quads after a partial depth sort. Sprites arrive through placeSprite or the text reader, and
 * nothing is drawn until rebuildGeometry has made quads of them; a later change to the list needs
 * another rebuild to show. The draw reorders only the quad arrays, so the list keeps its insertion
 * order. Static objects near the end register the drawable with the text and serializer formats
 * when the program loads.
 */
#include "keelson/scene/sky/cloud_shader_geometry.hpp"

#include "keelson/math/random.hpp"

#include <osg/DisplaySettings>
#include <osg/GLExtensions>
#include <osg/Geometry>
#include <osg/State>
#include <osgDB/DotOsgWrapper>
#include <osgDB/Input>
#include <osgDB/ObjectWrapper>
#include <osgDB/Output>
#include <osgDB/Registry>
#include <osgDB/Serializer>

#include <utility>

namespace keelson {

namespace {
unsigned contextCount()
{
    return std::max(1u, osg::DisplaySettings::instance()->getMaxNumberOfGraphicsContexts());
}
} // namespace

CloudShaderGeometry::CloudShaderGeometry()
{
    // The depth sort runs on the CPU inside drawImplementation; a display list would replay the
    // first recorded order and skip the sort.
    setUseDisplayList(false);
    _sortData.resize(contextCount());
}

CloudShaderGeometry::CloudShaderGeometry(int vx, int vy, float width, float height, float ts, float ms, float bs,
                                         float shade, float ch, float zsc, float af)
    : _varieties_x(vx), _varieties_y(vy), _top_factor(ts), _middle_factor(ms), _bottom_factor(bs),
      _shade_factor(shade), _cloud_height(ch), _zscale(zsc), _alpha_factor(af)
{
    setUseDisplayList(false);
    float x = width / 2.0f;
    float z = height / 2.0f;
    // The box is centred on the drawable's origin and does not follow the sprites: width 1000 and
    // height 400 give -500 to 500 in x and y, and -200 to 200 in z.
    _bbox.expandBy(-x, -x, -z);
    _bbox.expandBy(x, x, z);
    _sortData.resize(contextCount());
}

// The sprite list is copied, but the drawn geometry is shared by pointer whatever copyop says.
// Only the number of sort slots is taken over, so the copy starts with a fresh schedule.
CloudShaderGeometry::CloudShaderGeometry(const CloudShaderGeometry& other, const osg::CopyOp& copyop)
    : osg::Drawable(other, copyop), _cloudsprites(other._cloudsprites), _geometry(other._geometry),
      _varieties_x(other._varieties_x), _varieties_y(other._varieties_y), _top_factor(other._top_factor),
      _middle_factor(other._middle_factor), _bottom_factor(other._bottom_factor),
      _shade_factor(other._shade_factor), _cloud_height(other._cloud_height), _zscale(other._zscale),
      _alpha_factor(other._alpha_factor), _bbox(other._bbox), _sortData(other._sortData.size())
{
}

// Goes through the copy constructor, then drops the copy's sprites and its reference to the shared
// geometry. The source keeps both, and the copy draws nothing until it is filled and rebuilt.
osg::Object* CloudShaderGeometry::clone(const osg::CopyOp& copyop) const
{
    auto* copy = new CloudShaderGeometry(*this, copyop);
    copy->_cloudsprites.clear();
    copy->_geometry = nullptr;
    return copy;
}

void CloudShaderGeometry::placeSprite(const KSVec3<float>& p, int tx, int ty, float w, float h,
                                      float minSquaredDistance)
{
    // Starts at 1 because the first sprite is exempt from the spacing rule: a large central sprite
    // would otherwise keep out its neighbours. A sprite exactly at the minimum distance is
    // accepted; a closer one is dropped without notice.
    for (size_t i = 1; i < _cloudsprites.size(); ++i) {
        const KSVec3<float>& q = _cloudsprites[i].position;
        float dx = q.x() - p.x(), dy = q.y() - p.y(), dz = q.z() - p.z();
        if (minSquaredDistance > dx * dx + dy * dy + dz * dz)
            return;
    }
    _cloudsprites.push_back({p, tx, ty, w, h});
}

// Makes a new geometry instead of editing the old one, so a copy that shares the old one is
// unaffected. Both variety counts must be non-zero, since they divide the texture cell indices.
void CloudShaderGeometry::rebuildGeometry()
{
    osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
    osg::ref_ptr<osg::Vec3Array> n = new osg::Vec3Array;
    osg::ref_ptr<osg::Vec4Array> c = new osg::Vec4Array;
    osg::ref_ptr<osg::Vec2Array> t = new osg::Vec2Array;
    const size_t count = _cloudsprites.size() * 4;
    v->reserve(count);
    n->reserve(count);
    c->reserve(count);
    t->reserve(count);
    const float nx = float(_varieties_x), ny = float(_varieties_y);
    for (const CloudSprite& s : _cloudsprites) {
        const float w = s.width / 2.0f, h = s.height / 2.0f;
        // Each sprite shows one cell of the texture grid: column 1 of 4 covers 0.25 to 0.5.
        const float c0 = float(s.texture_index_x) / nx, c1 = float(s.texture_index_x + 1) / nx;
        const float r0 = float(s.texture_index_y) / ny, r1 = float(s.texture_index_y + 1) / ny;
        // All four vertices carry the same centre, which lets the sort read a quad's depth from
        // its first colour alone.
        const osg::Vec4 centre(s.position.x(), s.position.y(), s.position.z(), _zscale);
        v->push_back({0.0f, -w, -h});
        // The signs in y and z name the corner. They run in the same sequence for each sprite, so
        // the sort can leave the normals where they are.
        n->push_back({1.0f, -1.0f, -1.0f});
        t->push_back({c0, r0});
        v->push_back({0.0f, w, -h});
        n->push_back({1.0f, 1.0f, -1.0f});
        t->push_back({c1, r0});
        v->push_back({0.0f, w, h});
        n->push_back({1.0f, 1.0f, 1.0f});
        t->push_back({c1, r1});
        v->push_back({0.0f, -w, h});
        n->push_back({1.0f, -1.0f, 1.0f});
        t->push_back({c0, r1});
        for (int k = 0; k < 4; ++k)
            c->push_back(centre);
    }
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    geometry->setUseDisplayList(false);
    geometry->setVertexArray(v.get());
    geometry->setTexCoordArray(0, t.get(), osg::Array::BIND_PER_VERTEX);
    geometry->setNormalArray(n.get(), osg::Array::BIND_PER_VERTEX);
    geometry->setColorArray(c.get(), osg::Array::BIND_PER_VERTEX);
    geometry->addPrimitiveSet(new osg::DrawArrays(GL_QUADS, 0, GLsizei(count)));
    _geometry = geometry;
}

namespace {

// Depth of a sprite centre after the model-view-projection matrix.
float spriteDepth(const osg::Matrixd& m, const osg::Vec4& colour)
{
    // preMult treats the point as a row vector, which matches the model-view times projection
    // order used by the caller. A larger result is farther away.
    osg::Vec4d p = m.preMult(osg::Vec4d(colour.x(), colour.y(), colour.z(), 1.0));
    return float(p.z()) / float(p.w());
}

} // namespace

void CloudShaderGeometry::drawImplementation(osg::RenderInfo& renderInfo) const
{
    if (_cloudsprites.empty() || !_geometry)
        return;
    osg::State& state = *renderInfo.getState();
    const unsigned contextId = state.getContextID();
    // Without a frame stamp the frame stays 0, and as skip_limit is at least 1 the sort is then
    // never due.
    const int32_t frame = state.getFrameStamp() ? int32_t(state.getFrameStamp()->getFrameNumber()) : 0;
    if (_sortData.size() <= contextId)
        _sortData.resize(contextId + 1);
    // Taken after the resize, which may move the slots in memory.
    SortData& sd = _sortData[contextId];

    auto* geometry = dynamic_cast<osg::Geometry*>(_geometry.get());
    auto* v = geometry ? dynamic_cast<osg::Vec3Array*>(geometry->getVertexArray()) : nullptr;
    auto* c = geometry ? dynamic_cast<osg::Vec4Array*>(geometry->getColorArray()) : nullptr;
    auto* t = geometry ? dynamic_cast<osg::Vec2Array*>(geometry->getTexCoordArray(0)) : nullptr;
    // Sorting needs the layout rebuildGeometry makes; a drawable read from text in another
    // shape is drawn unsorted.
    const bool sortable = v && c && t && c->size() == v->size() && t->size() == v->size();
    if (sortable && v->size() > 4 && frame - sd.skip_limit >= sd.frameSorted) {
        const osg::Matrixd m = state.getModelViewMatrix() * state.getProjectionMatrix();
        bool swapped = false;
        // One pass over neighbouring quads, not a full sort. Depths 0.2, 0.5, 0.9 become 0.5, 0.9,
        // 0.2: the nearest goes straight to the end, while far ones move up one place per pass.
        // The next pass gives 0.9, 0.5, 0.2.
        for (size_t i = 4; i < v->size(); i += 4) {
            const float earlier = spriteDepth(m, (*c)[i - 4]);
            const float later = spriteDepth(m, (*c)[i]);
            // The small margin keeps quads of nearly equal depth from swapping back and forth,
            // which would hold the schedule at its shortest interval.
            if (double(later) - 0.0001 > double(earlier)) {
                for (size_t j = 0; j < 4; ++j) {
                    // Offsets move too because sprites differ in size, and texture coordinates
                    // because they differ in cell.
                    std::swap((*v)[i - 4 + j], (*v)[i + j]);
                    std::swap((*c)[i - 4 + j], (*c)[i + j]);
                    std::swap((*t)[i - 4 + j], (*t)[i + j]);
                }
                swapped = true;
            }
        }
        if (swapped) {
            // The order may still be unfinished, so the next frame sorts again.
            sd.skip_limit = 1;
            // Buffer objects are uploaded again only when their arrays are marked as changed.
            v->dirty();
            c->dirty();
            t->dirty();
        } else {
            // A pass without swaps doubles the wait: 1, 2, 4, 8, 16, then 32 plus a random part.
            // The random part spreads out clouds whose schedules would otherwise stay in step.
            sd.skip_limit *= 2;
            if (sd.skip_limit > 30)
                sd.skip_limit += int32_t(10.0 * ksRandom());
            if (sd.skip_limit > 500)
                sd.skip_limit = 500 + int32_t(10.0 * ksRandom());
        }
        sd.frameSorted = frame;
    }

    const osg::GLExtensions* ext = osg::GLExtensions::Get(contextId, true);
    if (ext && ext->glVertexAttrib3f) {
        // These are constant attributes held in context state, so they are set before each draw or
        // the values of the cloud drawn before would remain. The z-scale is not among them; it
        // travels as the fourth colour component.
        ext->glVertexAttrib3f(10, _alpha_factor, _shade_factor, _cloud_height);
        ext->glVertexAttrib3f(11, _bottom_factor, _middle_factor, _top_factor);
    }
    _geometry->draw(renderInfo);
}

bool readCloudShaderGeometry(osg::Object& obj, osgDB::Input& fr)
{
    auto& geom = static_cast<CloudShaderGeometry&>(obj);
    bool iteratorAdvanced = false;
    if (fr[0].matchWord("geometry")) {
        ++fr;
        if (osg::Drawable* drawable = fr.readDrawable())
            geom.setGeometry(drawable);
        iteratorAdvanced = true;
    }
    if (fr.matchSequence("instances %i")) {
        // Tokens inside the braces are nested deeper than this level, which is how the loop below
        // finds the end of the block.
        const int entry = fr[0].getNoNestedBrackets();
        int capacity = 0;
        fr[1].getInt(capacity);
        // The count only reserves room; a negative or absurd one reserves nothing.
        if (capacity > 0 && capacity < 1000000)
            geom.sprites().reserve(size_t(capacity));
        fr += 3;
        while (!fr.eof() && fr[0].getNoNestedBrackets() > entry) {
            float x = 0, y = 0, z = 0, w = 0, h = 0;
            int tx = 0, ty = 0;
            if (fr[0].getFloat(x) && fr[1].getFloat(y) && fr[2].getFloat(z) && fr[3].getInt(tx) && fr[4].getInt(ty)
                && fr[5].getFloat(w) && fr[6].getFloat(h)) {
                geom.sprites().push_back({KSVec3<float>(x, y, z), tx, ty, w, h});
                fr += 7;
            } else {
                // A token that does not begin a complete row of seven values is skipped alone, so
                // damaged input cannot stall the loop.
                ++fr;
            }
        }
        // The quads made from the list replace any geometry read before it.
        geom.rebuildGeometry();
        return true;
    }
    return iteratorAdvanced;
}

// The geometry goes first, since the reader rebuilds on reaching the instances and the sprite list
// then has the last word.
bool writeCloudShaderGeometry(const osg::Object& obj, osgDB::Output& fw)
{
    const auto& geom = static_cast<const CloudShaderGeometry&>(obj);
    // A drawable without drawn geometry writes no "geometry" field, so it reads back the same.
    if (geom.getGeometry()) {
        fw.indent() << "geometry" << std::endl;
        fw.writeObject(*geom.getGeometry());
    }
    fw.indent() << "instances " << geom.sprites().size() << std::endl;
    fw.indent() << "{" << std::endl;
    fw.moveIn();
    for (const auto& s : geom.sprites()) {
        fw.indent() << s.position.x() << " " << s.position.y() << " " << s.position.z() << " " << s.texture_index_x
                    << " " << s.texture_index_y << " " << s.width << " " << s.height << " " << std::endl;
    }
    fw.moveOut();
    fw.indent() << "}" << std::endl;
    return true;
}

namespace {
// The second string lists the wrappers that apply in turn, so base fields are handled by the
// Object and Drawable ones and the two functions here deal only with this class's own.
osgDB::RegisterDotOsgWrapperProxy cloudShaderGeometryProxy(new CloudShaderGeometry, "CloudShaderGeometry",
                                                           "Object Drawable CloudShaderGeometry",
                                                           &readCloudShaderGeometry, &writeCloudShaderGeometry,
                                                           osgDB::DotOsgWrapper::READ_AND_WRITE);
} // namespace

} // namespace keelson

// The serializer-format wrapper writes the drawable's base fields, so scene graphs holding
// clouds can be written as .osgt.
REGISTER_OBJECT_WRAPPER2(aerovane_CloudShaderGeometry, new keelson::CloudShaderGeometry,
                         keelson::CloudShaderGeometry, "aerovane::CloudShaderGeometry", "osg::Object osg::Node osg::Drawable aerovane::CloudShaderGeometry")
{
}

// Does nothing when called. A reference to it makes the linker take this object file from a static
// library, and the registrations above come with it.
extern "C" void ks_link_cloud_shader_geometry_wrapper() {}
