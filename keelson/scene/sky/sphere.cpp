/*
 * Walks the sphere from the +z pole down to the -z pole and turns each stack into its own strip
 * geometry. One unit direction per vertex serves as the normal and, scaled by the radius, as the
 * position. The geode comes back as a raw pointer, so the caller has to take it into a ref_ptr.
 */
#include "keelson/scene/sky/sphere.hpp"

#include <osg/Geometry>

#include <cmath>

osg::Geode* ksMakeSphere(double radius, int slices, int stacks)
{
    osg::Geode* geode = new osg::Geode;
    const float drho = float(osg::PI) / float(stacks);
    const float dtheta = 2.0f * float(osg::PI) / float(slices);
    const float ds = 1.0f / float(slices);
    const float dt = 1.0f / float(stacks);
    float t = 1.0f;
    for (int i = 0; i < stacks; ++i) {
        const float rho = float(i) * drho;
        osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
        osg::ref_ptr<osg::Vec3Array> normals = new osg::Vec3Array;
        osg::ref_ptr<osg::Vec2Array> texcoords = new osg::Vec2Array;
        float s = 0.0f;
        for (int j = 0; j <= slices; ++j) {
            // The last column returns to an angle of exactly 0, so its positions equal the first
            // column's and leave no crack, while s has run on to about 1 for the texture's far
            // edge.
            const float theta = (j == slices) ? 0.0f : float(j) * dtheta;
            for (int half = 0; half < 2; ++half) {
                // Upper vertex first, then lower, with the columns advancing counterclockwise
                // about +z: this order turns the strip's front faces outward.
                const float r = half == 0 ? rho : rho + drho;
                osg::Vec3f dir(-std::sin(theta) * std::sin(r), std::cos(theta) * std::sin(r), std::cos(r));
                osg::Vec3f normal = dir;
                if (normal.length() > 0.0f)
                    normal.normalize();
                normals->push_back(normal);
                vertices->push_back(dir * float(radius));
                texcoords->push_back(osg::Vec2f(s, half == 0 ? t : t - dt));
            }
            s += ds;
        }
        t -= dt;
        osg::ref_ptr<osg::Vec4Array> colour = new osg::Vec4Array(1);
        (*colour)[0].set(1, 1, 1, 1);
        osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
        geometry->setUseDisplayList(false);
        geometry->setVertexArray(vertices.get());
        geometry->setNormalArray(normals.get(), osg::Array::BIND_PER_VERTEX);
        geometry->setTexCoordArray(0, texcoords.get(), osg::Array::BIND_PER_VERTEX);
        geometry->setColorArray(colour.get(), osg::Array::BIND_OVERALL);
        geometry->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLE_STRIP, 0, GLsizei(vertices->size())));
        geode->addDrawable(geometry.get());
    }
    return geode;
}
