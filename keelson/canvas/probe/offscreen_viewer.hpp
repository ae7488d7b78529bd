#pragma once
// A viewer that draws without a window: a pbuffer context on the current X display, a
// scene root that canvas cameras hang below (through ProbeAdapter), the vector layer's
// context, and a read-back of any texture after a frame. Used by canvas-probe and the canvas pixel tests.
//
// Threads: one thread creates, draws and destroys it (single-threaded viewer).

#include "keelson/canvas/od_gauge.hpp"
#include "keelson/canvas/vg_init.hpp"
#include "keelson/scene/util/pbuffer_context.hpp"

#include <osg/GLExtensions>
#include <osg/Group>
#include <osg/Texture2D>
#include <osgViewer/Viewer>

#include <memory>

namespace keelson::canvas {

class OffscreenViewer
{
public:
    /// Null when the display gives no pbuffer context.
    static std::unique_ptr<OffscreenViewer> create()
    {
        osg::ref_ptr<osg::GraphicsContext> gc = ksCreatePbufferContext(16, 16);
        if (!gc)
            return nullptr;
        return std::unique_ptr<OffscreenViewer>(new OffscreenViewer(gc.get()));
    }

    ~OffscreenViewer() { viewer.setSceneData(nullptr); }

    /// One frame: canvas cameras below the root draw as they are switched.
    void frame() { viewer.frame(); }

    /// The texture's level 0 as RGBA bytes (rows bottom up), read after the next frame.
    osg::ref_ptr<osg::Image> readBack(osg::Texture2D* texture)
    {
        osg::ref_ptr<ReadBack> reader = new ReadBack(texture);
        viewer.getCamera()->setFinalDrawCallback(reader.get());
        viewer.frame();
        viewer.getCamera()->setFinalDrawCallback(nullptr);
        return reader->image;
    }

    osgViewer::Viewer viewer;
    osg::ref_ptr<osg::Group> root{new osg::Group};

private:
    struct ReadBack : osg::Camera::DrawCallback {
        explicit ReadBack(osg::Texture2D* t) : texture(t) {}
        void operator()(osg::RenderInfo& info) const override
        {
            if (!texture)
                return;
            info.getState()->applyTextureAttribute(0, texture.get());
            osg::ref_ptr<osg::Image> read = new osg::Image;
            read->readImageFromCurrentTexture(info.getContextID(), false, GL_UNSIGNED_BYTE);
            const_cast<ReadBack*>(this)->image = read;
        }
        osg::ref_ptr<osg::Texture2D> texture;
        osg::ref_ptr<osg::Image> image;
    };

    // Learns the context's largest texture once it is current.
    struct MaxTextureSize : osg::Camera::DrawCallback {
        void operator()(osg::RenderInfo& info) const override
        {
            if (const osg::GLExtensions* ext = osg::GLExtensions::Get(info.getContextID(), true))
                ODGauge::setMaxTextureSize(ext->maxTextureSize);
        }
    };

    explicit OffscreenViewer(osg::GraphicsContext* gc)
    {
        viewer.setThreadingModel(osgViewer::Viewer::SingleThreaded);
        osg::Camera* camera = viewer.getCamera();
        camera->setGraphicsContext(gc);
        // The vector layer's context, made in the first frame (paths draw from the second).
        gc->add(new VGInitOperation);
        camera->setViewport(0, 0, 16, 16);
        camera->setProjectionMatrixAsOrtho2D(0, 16, 0, 16);
        camera->setViewMatrix(osg::Matrix::identity());
        camera->setComputeNearFarMode(osg::CullSettings::DO_NOT_COMPUTE_NEAR_FAR);
        viewer.setCameraManipulator(nullptr);
        viewer.setSceneData(root.get());
        viewer.realize();
        camera->setFinalDrawCallback(new MaxTextureSize);
        viewer.frame();
        camera->setFinalDrawCallback(nullptr);
    }
};

} // namespace keelson::canvas
