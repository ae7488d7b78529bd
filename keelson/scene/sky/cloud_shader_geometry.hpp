#pragma once
// The drawable of one 3D cloud: a list of sprites (flat rectangles showing one cell of a
// cloud texture) drawn as one quad geometry. The cloud shader turns each quad towards the
// camera: the vertex holds the corner offset, the colour the sprite centre and the z-scale.
// The draw keeps the quads roughly back to front with a bubble pass that runs less often
// while the order holds (every 1, 2, 4 ... up to about 500 frames per graphics context), and
// hands the cloud's seven shading values to the shader as generic vertex attributes 10, 11.
//
// Threads: placeSprite and rebuildGeometry on the thread that builds the cloud, before the
// drawable joins the scene; drawImplementation in the draw traversal. Each graphics context
// has its own sort schedule; the reordered arrays are shared, so contexts drawing at once
// would only see a different (still complete) order.

#include "keelson/math/vec3.hpp"

#include <osg/Drawable>
#include <osg/ref_ptr>

#include <cstdint>
#include <vector>

namespace osgDB {
class Input;
class Output;
}

namespace keelson {

class CloudShaderGeometry : public osg::Drawable
{
public:
    struct CloudSprite {
        KSVec3<float> position;
        int32_t texture_index_x = 0;
        int32_t texture_index_y = 0;
        float width = 0.0f;
        float height = 0.0f;
    };

    struct SortData {
        int32_t frameSorted = 0;
        int32_t skip_limit = 1;
    };

    CloudShaderGeometry();
    CloudShaderGeometry(int vx, int vy, float width, float height, float ts, float ms, float bs, float shade,
                        float ch, float zsc, float af);
    CloudShaderGeometry(const CloudShaderGeometry& other, const osg::CopyOp& copyop = osg::CopyOp::SHALLOW_COPY);

    osg::Object* cloneType() const override { return new CloudShaderGeometry; }
    // A copy of the drawable settings with an empty sprite list and no drawn geometry.
    osg::Object* clone(const osg::CopyOp&) const override;
    bool isSameKindAs(const osg::Object* obj) const override
    {
        return dynamic_cast<const CloudShaderGeometry*>(obj) != nullptr;
    }
    const char* libraryName() const override { return "aerovane"; }
    const char* className() const override { return "CloudShaderGeometry"; }

    osg::BoundingBox computeBoundingBox() const override { return _bbox; }
    void drawImplementation(osg::RenderInfo& renderInfo) const override;

    /// Appends the sprite unless its squared distance to a listed sprite other than the
    /// first is below `minSquaredDistance`.
    void placeSprite(const KSVec3<float>& p, int tx, int ty, float w, float h, float minSquaredDistance);
    /// Builds the drawn quads (four vertices per sprite, in sprite order).
    void rebuildGeometry();

    const std::vector<CloudSprite>& sprites() const { return _cloudsprites; }
    std::vector<CloudSprite>& sprites() { return _cloudsprites; }
    osg::Drawable* getGeometry() const { return _geometry.get(); }
    void setGeometry(osg::Drawable* geometry) { _geometry = geometry; }
    const SortData& sortData(unsigned contextId) const { return _sortData.at(contextId); }
    size_t sortDataCount() const { return _sortData.size(); }

    int varietiesX() const { return _varieties_x; }
    int varietiesY() const { return _varieties_y; }

private:
    std::vector<CloudSprite> _cloudsprites;
    osg::ref_ptr<osg::Drawable> _geometry;
    int32_t _varieties_x = 1;
    int32_t _varieties_y = 1;
    float _top_factor = 1.0f;
    float _middle_factor = 1.0f;
    float _bottom_factor = 1.0f;
    float _shade_factor = 0.5f;
    float _cloud_height = 0.01f;
    float _zscale = 1.0f;
    float _alpha_factor = 1.0f;
    osg::BoundingBox _bbox;
    mutable std::vector<SortData> _sortData;
};

// The .osg text form: "geometry" with the drawn geometry, then "instances N { ... }" with
// one line "x y z column row width height" per sprite.
bool readCloudShaderGeometry(osg::Object& obj, osgDB::Input& fr);
bool writeCloudShaderGeometry(const osg::Object& obj, osgDB::Output& fw);

} // namespace keelson
