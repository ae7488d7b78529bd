#pragma once
// Clustered shading: sorts the point and spot lights a scene pass sees into clusters of its
// view frustum (screen tiles of a fixed size in pixels times depth slices spaced
// exponentially between the near and far planes), so that a shader reads only the lights of
// its own cluster. Each frame gives a light grid (per cluster: the start of its run in the
// light-index list and its numbers of point and spot lights), one shared list of 16-bit
// light indices (each cluster's point lights, then its spot lights, one contiguous run) and
// two uniform blocks with the lights' data. A shader finds the slice of view depth z as
// floor(log2(z) * av_ClusteredSliceScale + av_ClusteredSliceBias).
//
// The camera's state set has the shader define "AV_LOCAL_LIGHTS" in frames where some
// cluster holds a light; shaders read the grid only then.
//
// Limits: 256 point and 256 spot lights per frame, 524288 index entries. Lights beyond them
// are left out of that frame with one logged error; the frame goes on.
//
// Threads: updateLightGrid runs in the camera's cull traversal and is the only writer. With
// several depth slices and threads it hands each worker its own slices and waits until all
// are done before it returns; the workers share the index list through one atomic count.
// The workers are started at the first such update and kept (starting threads costs more
// than the whole update on a busy machine); the destructor ends and joins them.

#include "keelson/props/props.hpp"

#include <osg/Array>
#include <osg/BufferIndexBinding>
#include <osg/Camera>
#include <osg/Image>
#include <osg/Referenced>
#include <osg/Uniform>
#include <osg/Vec4f>
#include <osg/observer_ptr>
#include <osg/ref_ptr>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class KSLight;

namespace keelson::compositor {

class ClusteredShading : public osg::Referenced
{
public:
    static constexpr int kMaxPointLights = 256;
    static constexpr int kMaxSpotLights = 256;
    static constexpr uint32_t kMaxLightIndices = 524288;
    /// Floats per light record in the two uniform blocks (the std140 array strides).
    static constexpr int kPointLightFloats = 20;
    static constexpr int kSpotLightFloats = 28;
    static constexpr const char* kLocalLightsDefine = "AV_LOCAL_LIGHTS";

    /// Four view-space planes (inside where a x + b y + c z + d w > 0): left, right,
    /// bottom, top; then room for the slice's near and far.
    struct TileFrustum {
        osg::Vec4f plane[6];
    };
    struct PointLightEntry {
        const KSLight* light;
        osg::Vec4f position;
        float range;
    };
    struct SpotLightEntry {
        const KSLight* light;
        osg::Vec4f position;
        osg::Vec4f direction;
        float cosCutoff;
        osg::Vec4f boundingCentre;
        float boundingRadius;
    };

    /// Reads the configuration (tile-size, depth-slices, num-threads, the two texture units
    /// and the two block indices) and adds the grid, index list, blocks and uniforms to the
    /// camera's state set.
    ClusteredShading(osg::Camera* camera, const KSPropertyNode* config);

    /// The per-frame work, with the lights the pass's cull visitor collected.
    void updateLightGrid(const std::vector<osg::ref_ptr<KSLight>>& lights);
    /// Steps of the update: one depth slice of every tile; the slices of one thread.
    void fillDepthSlice(int slice);
    void workerRun(int thread);
    void writePointLightBlock();
    void writeSpotLightBlock();

    /// The slices thread t fills, in order.
    std::vector<int> slicesOfThread(int thread) const;

    int getTileSize() const { return _tileSize; }
    int getDepthSlices() const { return _depthSlices; }
    int getNumThreads() const { return _numThreads; }
    int getTilesX() const { return _tilesX; }
    int getTilesY() const { return _tilesY; }
    float getTileWidth() const { return _tileWidth; }
    float getTileHeight() const { return _tileHeight; }
    float getNear() const { return _zNear; }
    float getFar() const { return _zFar; }
    const std::vector<PointLightEntry>& getPointLights() const { return _pointLights; }
    const std::vector<SpotLightEntry>& getSpotLights() const { return _spotLights; }
    const std::vector<TileFrustum>& getTileFrusta() const { return _tileFrusta; }
    /// Entries of the index list used this frame.
    uint32_t getLightIndexCount() const { return _lightIndexCount.load(); }
    /// (offset, point count, spot count) of tile (x, y) in slice k.
    const uint32_t* getCluster(int x, int y, int k) const;
    const uint16_t* getLightIndices() const;
    osg::Image* getLightGridImage() const { return _lightGrid.get(); }
    osg::Image* getLightIndexImage() const { return _lightIndices.get(); }
    osg::FloatArray* getPointLightData() const { return _pointData.get(); }
    osg::FloatArray* getSpotLightData() const { return _spotData.get(); }
    osg::Uniform* getSliceScale() const { return _sliceScale.get(); }
    osg::Uniform* getSliceBias() const { return _sliceBias.get(); }

protected:
    ~ClusteredShading() override;

private:
    void resizeTiles(int width, int height);
    void addLights(const std::vector<osg::ref_ptr<KSLight>>& lights, const osg::Matrixd& viewMatrix);
    /// Reserves `count` entries of the index list; answers the first and how many fit.
    uint32_t reserveIndices(uint32_t count, uint32_t& granted);
    /// Runs workerRun on every worker thread and waits for all of them.
    void runWorkers();
    void workerLoop(int thread);

    osg::observer_ptr<osg::Camera> _camera;
    int _tileSize = 128;
    int _depthSlices = 1;
    int _numThreads = 1;
    int _slicesPerThread = 1;
    int _sliceRemainder = 0;
    float _zNear = 0.0f;
    float _zFar = 0.0f;
    int _tilesX = 0;
    int _tilesY = 0;
    float _tileWidth = 0.0f;
    float _tileHeight = 0.0f;
    int _oldWidth = 0;
    int _oldHeight = 0;

    osg::ref_ptr<osg::Uniform> _sliceScale;
    osg::ref_ptr<osg::Uniform> _sliceBias;
    osg::ref_ptr<osg::Image> _lightGrid;
    osg::ref_ptr<osg::Image> _lightIndices;
    osg::ref_ptr<osg::FloatArray> _pointData;
    osg::ref_ptr<osg::FloatArray> _spotData;
    osg::ref_ptr<osg::UniformBufferBinding> _pointBinding;
    osg::ref_ptr<osg::UniformBufferBinding> _spotBinding;

    std::vector<TileFrustum> _tileFrusta;
    osg::NodePath _path;
    std::vector<PointLightEntry> _pointLights;
    std::vector<SpotLightEntry> _spotLights;
    std::atomic<uint32_t> _lightIndexCount{0};
    /// Set by the first slice that finds the index list full this frame.
    std::atomic<bool> _indicesOverflowed{false};
    /// Entries and lights of the last frame that sent the grid, the index list and the
    /// blocks to GL; a frame that, like it, has none sends nothing (the 1 MB list and the
    /// all-empty grid stay as they were). A resized grid is sent once.
    uint32_t _sentIndexCount = 1;
    size_t _sentLightCount = 1;
    bool _localLightsDefined = false;

    std::vector<std::thread> _workers;
    std::mutex _workMutex;
    std::condition_variable _workStart;
    std::condition_variable _workDone;
    uint64_t _workFrame = 0;
    int _workPending = 0;
    bool _workStop = false;
};

} // namespace keelson::compositor
