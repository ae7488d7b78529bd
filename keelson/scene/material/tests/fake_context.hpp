#pragma once
// A graphics context with no window and no GL behind it: its operations are queued and run
// when the test says so, which is all technique validation needs of a context.

#include <osg/GraphicsContext>
#include <osg/RenderInfo>
#include <osg/State>

namespace keelson::test {

class FakeContext : public osg::GraphicsContext
{
public:
    explicit FakeContext(unsigned int contextId = 0)
    {
        setState(new osg::State);
        getState()->setGraphicsContext(this);
        getState()->setContextID(contextId);
    }
    // No GL objects were made for this context: nothing to discard when it goes.
    ~FakeContext() override { setState(nullptr); }
    bool valid() const override { return true; }
    bool realizeImplementation() override { return true; }
    bool isRealizedImplementation() const override { return true; }
    void closeImplementation() override {}
    bool makeCurrentImplementation() override { return true; }
    bool makeContextCurrentImplementation(osg::GraphicsContext*) override { return true; }
    bool releaseContextImplementation() override { return true; }
    void bindPBufferToTextureImplementation(GLenum) override {}
    void swapBuffersImplementation() override {}

    size_t queued() const { return _operations.size(); }
    osg::RenderInfo renderInfo() { return osg::RenderInfo(getState(), nullptr); }
};

} // namespace keelson::test
