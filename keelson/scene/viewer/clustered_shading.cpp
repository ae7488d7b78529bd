/*
 * Sorts the frame's point and spot lights into clusters, which are screen tiles cut into depth
 * slices, and hands the result to the shaders as a 3D texture, an index buffer and two uniform
 * blocks. The constructor attaches these to the camera's state set; updateLightGrid then runs once
 * per frame. It gathers the lights in eye space, works out slices and tile planes, fills the
 * slices on its own thread or on lasting workers, and marks the data for upload. Lights, planes
 * and depth range must be complete before filling starts, as the fillers read them without a lock.
 */
#include "keelson/scene/viewer/clustered_shading.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/scene/util/light.hpp"

#include <osg/BufferObject>
#include <osg/Texture3D>
#include <osg/TextureBuffer>

#include <algorithm>
#include <cmath>
#include <thread>

namespace keelson::compositor {

namespace {

// The integer texture formats, as the GL headers number them.
constexpr GLenum kRGB32UI = 0x8D71;
constexpr GLenum kRGBInteger = 0x8D98;
constexpr GLenum kR16UI = 0x8234;
constexpr GLenum kRedInteger = 0x8D94;

// Takes the pointer by reference and leaves it behind the four floats, so successive calls fill a
// record from front to back.
void putVec4(float*& out, const osg::Vec4f& v)
{
    for (int i = 0; i < 4; ++i)
        *out++ = v[i];
}

} // namespace

ClusteredShading::ClusteredShading(osg::Camera* camera, const KSPropertyNode* config) : _camera(camera)
{
    _tileSize = config->getIntValue("tile-size", 128);
    _depthSlices = config->getIntValue("depth-slices", 1);
    _numThreads = config->getIntValue("num-threads", 1);
    // Sizes that cannot make a grid are set to the smallest that can.
    if (_tileSize < 1) {
        KS_LOG(KS_INPUT, KS_ALERT, "ClusteredShading: tile-size " << _tileSize << " is not positive, using 128");
        _tileSize = 128;
    }
    if (_depthSlices < 1) {
        KS_LOG(KS_INPUT, KS_ALERT, "ClusteredShading: depth-slices " << _depthSlices << " is not positive, using 1");
        _depthSlices = 1;
    }
    if (_numThreads < 1)
        _numThreads = 1;
    // The quotient is 0 exactly when there are fewer slices than threads; one thread per slice is
    // then the most that can have work.
    if (_depthSlices / _numThreads == 0) {
        KS_LOG(KS_INPUT, KS_INFO, "ClusteredShading::ClusteredShading(): More threads than depth slices");
        _numThreads = _depthSlices;
    }
    _slicesPerThread = _depthSlices / _numThreads;
    _sliceRemainder = _depthSlices % _numThreads;

    const int gridUnit = config->getIntValue("grid-bind-unit", 11);
    const int indicesUnit = config->getIntValue("indices-bind-unit", 12);
    const int pointIndex = config->getIntValue("pointlight-ubo-index", 5);
    const int spotIndex = config->getIntValue("spotlight-ubo-index", 6);

    osg::StateSet* ss = camera->getOrCreateStateSet();
    // Its define changes between frames while a draw thread may still read it.
    ss->setDataVariance(osg::Object::DYNAMIC);
    ss->addUniform(new osg::Uniform("av_ClusteredTileSize", _tileSize));
    _sliceScale = new osg::Uniform("av_ClusteredSliceScale", 0.0f);
    _sliceBias = new osg::Uniform("av_ClusteredSliceBias", 0.0f);
    ss->addUniform(_sliceScale.get());
    ss->addUniform(_sliceBias.get());

    _lightGrid = new osg::Image;
    // The grid image has no memory yet; resizeTiles allocates it once the viewport size is known.
    _lightGrid->setDataVariance(osg::Object::DYNAMIC);
    _lightGrid->setInternalTextureFormat(kRGB32UI);
    osg::ref_ptr<osg::Texture3D> grid = new osg::Texture3D;
    // A texel stands for one cluster, so the texture must keep the grid's exact size and not be
    // rescaled to a power of two.
    grid->setResizeNonPowerOfTwoHint(false);
    grid->setInternalFormat(kRGB32UI);
    grid->setSourceFormat(kRGBInteger);
    grid->setSourceType(GL_UNSIGNED_INT);
    grid->setWrap(osg::Texture::WRAP_S, osg::Texture::CLAMP_TO_BORDER);
    grid->setWrap(osg::Texture::WRAP_T, osg::Texture::CLAMP_TO_BORDER);
    grid->setWrap(osg::Texture::WRAP_R, osg::Texture::CLAMP_TO_BORDER);
    // Integer textures cannot be filtered; with a linear or mipmap filter the texture would be
    // incomplete and lookups would fail.
    grid->setFilter(osg::Texture::MIN_FILTER, osg::Texture::NEAREST);
    grid->setFilter(osg::Texture::MAG_FILTER, osg::Texture::NEAREST);
    grid->setImage(_lightGrid.get());
    ss->setTextureAttributeAndModes(gridUnit, grid.get(), osg::StateAttribute::ON);
    ss->addUniform(new osg::Uniform("av_ClusteredLightGrid", gridUnit));

    _lightIndices = new osg::Image;
    _lightIndices->setDataVariance(osg::Object::DYNAMIC);
    // Allocated once at full capacity, so the slice fillers can write into it without it ever
    // moving under them.
    _lightIndices->allocateImage(int(kMaxLightIndices), 1, 1, kRedInteger, GL_UNSIGNED_SHORT, 1);
    _lightIndices->setInternalTextureFormat(kR16UI);
    std::fill_n(reinterpret_cast<uint16_t*>(_lightIndices->data()), kMaxLightIndices, uint16_t(0));
    osg::ref_ptr<osg::TextureBuffer> indices = new osg::TextureBuffer;
    indices->setInternalFormat(kR16UI);
    indices->setImage(_lightIndices.get());
    // A buffer texture has no enable mode in OpenGL, so just the attribute is set, unlike for the
    // grid.
    ss->setTextureAttribute(indicesUnit, indices.get());
    ss->addUniform(new osg::Uniform("av_ClusteredLightIndices", indicesUnit));

    _pointData = new osg::FloatArray(kMaxPointLights * kPointLightFloats);
    _pointData->setDataVariance(osg::Object::DYNAMIC);
    // The binding below reaches its OpenGL buffer through the array's buffer object, so that
    // object has to be in place and of the uniform kind.
    _pointData->setBufferObject(new osg::UniformBufferObject);
    _pointBinding = new osg::UniformBufferBinding(pointIndex, _pointData.get(), 0,
                                                  kMaxPointLights * kPointLightFloats * sizeof(float));
    _pointBinding->setDataVariance(osg::Object::DYNAMIC);
    ss->setAttribute(_pointBinding.get(), osg::StateAttribute::ON);

    _spotData = new osg::FloatArray(kMaxSpotLights * kSpotLightFloats);
    _spotData->setDataVariance(osg::Object::DYNAMIC);
    _spotData->setBufferObject(new osg::UniformBufferObject);
    _spotBinding = new osg::UniformBufferBinding(spotIndex, _spotData.get(), 0,
                                                 kMaxSpotLights * kSpotLightFloats * sizeof(float));
    _spotBinding->setDataVariance(osg::Object::DYNAMIC);
    ss->setAttribute(_spotBinding.get(), osg::StateAttribute::ON);
}

ClusteredShading::~ClusteredShading()
{
    {
        std::lock_guard<std::mutex> lock(_workMutex);
        // Set under the mutex, so a worker that has just tested its condition and is about to
        // sleep cannot miss the change. The joins below then keep the members alive until the last
        // worker has left its loop.
        _workStop = true;
    }
    _workStart.notify_all();
    for (auto& worker : _workers)
        worker.join();
}

void ClusteredShading::runWorkers()
{
    // The threads start at the first frame that needs them and are kept, so later frames pay for a
    // wake-up and not for thread creation.
    if (_workers.empty())
        for (int t = 0; t < _numThreads; ++t)
            _workers.emplace_back(&ClusteredShading::workerLoop, this, t);
    std::unique_lock<std::mutex> lock(_workMutex);
    // Raising the frame number is what releases the workers. One that reaches its wait after the
    // notification still sees a number it has not done yet, so no frame is lost.
    ++_workFrame;
    _workPending = _numThreads;
    _workStart.notify_all();
    // Waiting gives up the mutex, which the workers need to get going. The caller fills no slice
    // itself, and returns when the last worker has counted itself out.
    _workDone.wait(lock, [this] { return _workPending == 0; });
}

void ClusteredShading::workerLoop(int thread)
{
    // The number of the last frame this worker filled; comparing it with _workFrame stops spurious
    // wake-ups and second runs of the same frame.
    uint64_t done = 0;
    std::unique_lock<std::mutex> lock(_workMutex);
    while (true) {
        _workStart.wait(lock, [&] { return _workStop || _workFrame != done; });
        if (_workStop)
            return;
        done = _workFrame;
        // The slices are filled without the mutex, or the workers would run one after another.
        lock.unlock();
        workerRun(thread);
        lock.lock();
        // Counting down under the mutex also makes this worker's grid and index writes visible to
        // the thread waiting in runWorkers.
        if (--_workPending == 0)
            _workDone.notify_one();
    }
}

// Gives each thread a block of neighbouring slices and deals the remainder out one by one from the
// end. With 10 slices and 4 threads, thread 0 gets 0, 1 and 8, thread 1 gets 2, 3 and 9, thread 2
// gets 4 and 5, and thread 3 gets 6 and 7. Every slice has exactly one owner, which the unlocked
// grid writes depend on.
std::vector<int> ClusteredShading::slicesOfThread(int thread) const
{
    std::vector<int> slices;
    for (int i = 0; i < _slicesPerThread; ++i)
        slices.push_back(thread * _slicesPerThread + i);
    if (thread < _sliceRemainder)
        slices.push_back(_numThreads * _slicesPerThread + thread);
    return slices;
}

// Points at a cluster's three numbers: its start in the index list, its point light count and its
// spot light count. Columns run fastest, then rows, then slices: in a grid of 8 x 6 tiles, x = 2,
// y = 1, k = 3 is cluster (3 * 6 + 1) * 8 + 2 = 154, at offset 462. Null outside the grid or
// before its first allocation.
const uint32_t* ClusteredShading::getCluster(int x, int y, int k) const
{
    if (!_lightGrid->data() || x < 0 || y < 0 || k < 0 || x >= _tilesX || y >= _tilesY || k >= _depthSlices)
        return nullptr;
    return reinterpret_cast<const uint32_t*>(_lightGrid->data()) + 3 * ((size_t(k) * _tilesY + y) * _tilesX + x);
}

const uint16_t* ClusteredShading::getLightIndices() const
{
    return reinterpret_cast<const uint16_t*>(_lightIndices->data());
}

// Rebuilds both light lists in eye space. A light's position in its list is the number the
// clusters store and also its record in the uniform block, so the order must not change until the
// blocks are written. Lights beyond a block's capacity are dropped in the order given, and null
// entries and other light types are passed over.
void ClusteredShading::addLights(const std::vector<osg::ref_ptr<KSLight>>& lights, const osg::Matrixd& viewMatrix)
{
    _pointLights.clear();
    _spotLights.clear();
    bool surplus = false;
    for (const auto& light : lights) {
        if (!light)
            continue;
        // The first parental path: up through each node's first parent, to the root.
        _path.clear();
        for (osg::Node* node = light.get(); node; node = node->getNumParents() ? node->getParent(0) : nullptr)
            _path.push_back(node);
        // The walk collected nodes from the light upwards, while computeLocalToWorld expects the
        // root first.
        std::reverse(_path.begin(), _path.end());
        const osg::Matrixd m = osg::computeLocalToWorld(_path, true) * viewMatrix;
        const osg::Vec4f position = osg::Vec4f(osg::Vec4d(0, 0, 0, 1) * m);
        if (light->getType() == KSLight::POINT) {
            if (_pointLights.size() >= size_t(kMaxPointLights)) {
                surplus = true;
                continue;
            }
            _pointLights.push_back({light.get(), position, light->getRange()});
        } else if (light->getType() == KSLight::SPOT) {
            if (_spotLights.size() >= size_t(kMaxSpotLights)) {
                surplus = true;
                continue;
            }
            // The beam runs along the light's local -z axis; the 0 as fourth component keeps
            // translations out of the direction.
            SpotLightEntry entry{light.get(), position, osg::Vec4f(osg::Vec4d(0, 0, -1, 0) * m), 0.0f, {}, 0.0f};
            const float angle = light->getSpotCutoff() * 0.017453292f;
            entry.cosCutoff = std::cos(angle);
            const float range = light->getRange();
            // For cutoffs up to 45 degrees the sphere goes through the cone's tip and the rim of
            // its base. With a range of 100 and a cutoff of 30 degrees the radius is 50 / 0.75 =
            // 66.7, and the rim, 100 along the axis and 57.7 off it, is also 66.7 from the centre.
            entry.boundingRadius = angle > 0.7853981633974483f ? range * std::tan(angle)
                                                               : range * 0.5f / (entry.cosCutoff * entry.cosCutoff);
            entry.boundingCentre = position + entry.direction * entry.boundingRadius;
            _spotLights.push_back(entry);
        }
    }
    if (surplus)
        KS_LOG(KS_GENERAL, KS_ALERT, "ClusteredShading: Maximum amount of visible lights surpassed ("
                                         << kMaxPointLights << " point and " << kMaxSpotLights
                                         << " spot lights); the others are left out of this frame");
}

void ClusteredShading::resizeTiles(int width, int height)
{
    _oldWidth = width;
    _oldHeight = height;
    // Rounded up, so a partly covered tile at the edge counts as well: 1000 pixels in tiles of 128
    // make 8 columns, the last reaching to 1024.
    _tilesX = (width + _tileSize - 1) / _tileSize;
    _tilesY = (height + _tileSize - 1) / _tileSize;
    // The tile size in normalized device coordinates, which span 2 across the viewport: 128 of
    // 1000 pixels is 0.256.
    _tileWidth = float(_tileSize) / float(width) * 2.0f;
    _tileHeight = float(_tileSize) / float(height) * 2.0f;
    _lightGrid->allocateImage(_tilesX, _tilesY, _depthSlices, kRGBInteger, GL_UNSIGNED_INT, 1);
    _lightGrid->setInternalTextureFormat(kRGB32UI);
    std::fill_n(reinterpret_cast<uint32_t*>(_lightGrid->data()), size_t(3) * _tilesX * _tilesY * _depthSlices, 0u);
    _tileFrusta.assign(size_t(_tilesX) * _tilesY, TileFrustum{});
    // The new grid goes to GL at this update even when it is as empty as the old one.
    _sentIndexCount = 1;
}

void ClusteredShading::updateLightGrid(const std::vector<osg::ref_ptr<KSLight>>& lights)
{
    osg::ref_ptr<osg::Camera> camera;
    // The camera is not owned here; once it is gone there is nothing to update.
    if (!_camera.lock(camera))
        return;
    addLights(lights, camera->getViewMatrix());

    const osg::Matrixd& projection = camera->getProjectionMatrix();
    double left, right, bottom, top, zNear, zFar;
    // getFrustum fails for a projection that is not a perspective one, and the logarithmic slices
    // need 0 < near < far. The negated comparisons turn away NaN too. The grid and the blocks then
    // stay as the previous update left them.
    if (!projection.getFrustum(left, right, bottom, top, zNear, zFar) || !(zNear > 0.0) || !(zFar > zNear))
        return;
    _zNear = float(zNear);
    _zFar = float(zFar);
    const float logRatio = std::log2(_zFar / _zNear);
    // With these, log2(z) * scale + bias is the slice of eye distance z. For near 2, far 2048 and
    // 10 slices the scale is 1 and the bias -1, so z = 16 gives 4 - 1 = 3, the distance at which
    // fillDepthSlice starts slice 3.
    _sliceScale->set(float(_depthSlices) / logRatio);
    _sliceBias->set(-float(_depthSlices) * std::log2(_zNear) / logRatio);

    const osg::Viewport* viewport = camera->getViewport();
    const int width = viewport ? int(viewport->width()) : 0;
    const int height = viewport ? int(viewport->height()) : 0;
    if (width <= 0 || height <= 0)
        return;
    if (width != _oldWidth || height != _oldHeight)
        resizeTiles(width, height);

    for (int y = 0; y < _tilesY; ++y) {
        for (int x = 0; x < _tilesX; ++x) {
            const float X = float(x) * _tileWidth - 1.0f;
            const float Y = float(y) * _tileHeight - 1.0f;
            // The tile's left, right, bottom and top sides as clip-space planes, positive inside:
            // the left one holds where x - X * w > 0.
            const osg::Vec4f clip[4] = {{1, 0, 0, -X}, {-1, 0, 0, X + _tileWidth}, {0, 1, 0, -Y},
                                        {0, -1, 0, Y + _tileHeight}};
            TileFrustum& tile = _tileFrusta[size_t(y) * _tilesX + x];
            for (int i = 0; i < 4; ++i) {
                // With row vectors, (v * P) . c equals v . (P * c), so multiplying by the
                // projection brings a clip-space plane into eye space without an inverse.
                osg::Vec4f plane = projection * clip[i];
                const float length = osg::Vec3f(plane.x(), plane.y(), plane.z()).length();
                // A normal of length 1 makes plane * centre a distance in eye units, which can be
                // compared with a light's radius.
                tile.plane[i] = length > 0.0f ? plane / length : plane;
            }
        }
    }

    // Both are reset before any slice is filled, since reserveIndices hands out space from the
    // counter onwards.
    _lightIndexCount = 0;
    _indicesOverflowed = false;
    if (_depthSlices == 1) {
        fillDepthSlice(0);
    } else if (_numThreads == 1) {
        for (int k = 0; k < _depthSlices; ++k)
            fillDepthSlice(k);
    } else {
        runWorkers();
    }
    if (_indicesOverflowed)
        KS_LOG(KS_GENERAL, KS_ALERT, "ClusteredShading: Clustered shading light index count is over the hardcoded limit ("
                                         << kMaxLightIndices << "); the others are left out of this frame");

    const uint32_t indexCount = _lightIndexCount.load();
    // A frame without indices is still sent if the one before had some, to clear the old clusters;
    // after that, empty frames cost no upload. The light blocks below follow the same rule.
    if (indexCount > 0 || _sentIndexCount > 0) {
        _lightGrid->dirty();
        _lightIndices->dirty();
    }
    _sentIndexCount = indexCount;
    const size_t lightCount = _pointLights.size() + _spotLights.size();
    if (lightCount > 0 || _sentLightCount > 0) {
        writePointLightBlock();
        writeSpotLightBlock();
    }
    _sentLightCount = lightCount;

    // Shaders compile their cluster lookups in only while some cluster holds a light: a
    // renderer that shades a whole block of pixels together runs them for every fragment,
    // taken branch or not.
    const bool lit = indexCount > 0;
    if (lit != _localLightsDefined) {
        _localLightsDefined = lit;
        if (lit)
            camera->getOrCreateStateSet()->setDefine(kLocalLightsDefine);
        else
            camera->getOrCreateStateSet()->removeDefine(kLocalLightsDefine);
    }
}

void ClusteredShading::workerRun(int thread)
{
    for (int slice : slicesOfThread(thread))
        fillDepthSlice(slice);
}

// Hands out a stretch of the shared index list without a lock. When another thread moves the
// counter first, the failed exchange reloads `first` and the grant is worked out anew. The counter
// never passes the capacity: with 5 entries left, a request for 8 is granted 5 and the overflow is
// flagged for updateLightGrid to report.
uint32_t ClusteredShading::reserveIndices(uint32_t count, uint32_t& granted)
{
    uint32_t first = _lightIndexCount.load();
    do {
        granted = std::min(count, kMaxLightIndices - std::min(first, kMaxLightIndices));
    } while (!_lightIndexCount.compare_exchange_weak(first, first + granted));
    if (granted < count)
        _indicesOverflowed = true;
    return first;
}

// Lists the lights of every tile in one depth slice. It runs on several threads at once for
// different slices; its working lists are local, and shared data is written only in this slice's
// part of the grid and in its reserved stretch of indices.
void ClusteredShading::fillDepthSlice(int slice)
{
    if (_tileFrusta.empty() || !_lightGrid->data())
        return;
    const float ratio = _zFar / _zNear;
    // Slice borders grow by a constant factor: near 1, far 10000 and 4 slices give 1, 10, 100,
    // 1000 and 10000.
    const float zk = _zNear * std::pow(ratio, float(slice) / float(_depthSlices));
    const float zk1 = _zNear * std::pow(ratio, float(slice + 1) / float(_depthSlices));
    // The eye looks along -z, so a point at distance d has z = -d, and the planes yield d - zk and
    // zk1 - d. In the slice from 10 to 100, a light at distance 5 with range 8 gives 5 - 10 + 8 =
    // 3 on the near plane and so still reaches in.
    const osg::Vec4f nearPlane(0, 0, -1, -zk);
    const osg::Vec4f farPlane(0, 0, 1, zk1);
    std::vector<uint16_t> points;
    std::vector<uint16_t> spots;
    // The lights this slice's depth range reaches; the tiles then test only their four sides
    // (all six planes must hold, so the order of the tests does not change the result).
    for (size_t j = 0; j < _pointLights.size(); ++j) {
        const PointLightEntry& e = _pointLights[j];
        if (nearPlane * e.position + e.range > 0.0f && farPlane * e.position + e.range > 0.0f)
            points.push_back(uint16_t(j));
    }
    for (size_t j = 0; j < _spotLights.size(); ++j) {
        const SpotLightEntry& e = _spotLights[j];
        if (nearPlane * e.boundingCentre + e.boundingRadius > 0.0f && farPlane * e.boundingCentre + e.boundingRadius > 0.0f)
            spots.push_back(uint16_t(j));
    }

    // A tile's left and right sides depend only on its column, its bottom and top only on
    // its row: which columns and rows each light reaches is found once per slice.
    const size_t nx = size_t(_tilesX), ny = size_t(_tilesY);
    const size_t lightCount = points.size() + spots.size();
    // One flag per light and column, and one per light and row; lights are numbered with the
    // points first and the spots after them. On 8 x 6 tiles that is 14 tests a light instead of
    // 48.
    std::vector<uint8_t> columns(lightCount * nx), rows(lightCount * ny);
    for (size_t i = 0; i < lightCount; ++i) {
        const bool point = i < points.size();
        const osg::Vec4f& centre =
            point ? _pointLights[points[i]].position : _spotLights[spots[i - points.size()]].boundingCentre;
        const float radius = point ? _pointLights[points[i]].range : _spotLights[spots[i - points.size()]].boundingRadius;
        for (size_t x = 0; x < nx; ++x) {
            // The first row's tile stands for its whole column, and below the first column's tile
            // for its whole row.
            const osg::Vec4f* planes = _tileFrusta[x].plane;
            columns[i * nx + x] = planes[0] * centre + radius > 0.0f && planes[1] * centre + radius > 0.0f;
        }
        for (size_t y = 0; y < ny; ++y) {
            const osg::Vec4f* planes = _tileFrusta[y * nx].plane;
            rows[i * ny + y] = planes[2] * centre + radius > 0.0f && planes[3] * centre + radius > 0.0f;
        }
    }

    // The slice's clusters are listed into a run of their own first, then copied into one
    // reserved stretch of the shared list: every cluster stays contiguous and no two threads
    // write the same entry.
    std::vector<uint16_t> run;
    std::vector<uint32_t> counts(_tileFrusta.size() * 2);
    std::vector<uint32_t> inRow;
    for (size_t y = 0; y < ny; ++y) {
        // Filled in ascending light number, so points come before spots in every cluster. The grid
        // record relies on this: it has one start and two counts, with the spots directly behind
        // the points.
        inRow.clear();
        for (size_t i = 0; i < lightCount; ++i)
            if (rows[i * ny + y])
                inRow.push_back(uint32_t(i));
        for (size_t x = 0; x < nx; ++x) {
            uint32_t pointCount = 0, spotCount = 0;
            for (uint32_t i : inRow) {
                if (!columns[i * nx + x])
                    continue;
                if (i < points.size()) {
                    run.push_back(points[i]);
                    ++pointCount;
                } else {
                    run.push_back(spots[i - points.size()]);
                    ++spotCount;
                }
            }
            counts[2 * (y * nx + x)] = pointCount;
            counts[2 * (y * nx + x) + 1] = spotCount;
        }
    }

    uint32_t granted = 0;
    // A single reservation for the whole slice keeps contention on the counter low.
    const uint32_t first = reserveIndices(uint32_t(run.size()), granted);
    std::copy_n(run.begin(), granted, reinterpret_cast<uint16_t*>(_lightIndices->data()) + first);
    // Each slice has its own range of the grid, so threads write here without a lock.
    uint32_t* grid = reinterpret_cast<uint32_t*>(_lightGrid->data()) + size_t(3) * slice * _tileFrusta.size();
    // `remaining` falls by what is kept, while `position` grows by what was asked for. With 5
    // granted and clusters wanting 2 + 1, 2 + 2 and 1 + 0 lights, the first keeps all 3, the
    // second its 2 points and no spot, and the third nothing.
    uint32_t remaining = granted;
    uint32_t position = 0;
    for (size_t t = 0; t < _tileFrusta.size(); ++t) {
        // Past the reserved stretch a cluster keeps what fits, its point lights first.
        const uint32_t pointsKept = std::min(counts[2 * t], remaining);
        remaining -= pointsKept;
        const uint32_t spotsKept = pointsKept == counts[2 * t] ? std::min(counts[2 * t + 1], remaining) : 0;
        remaining -= spotsKept;
        // Clamped, so that a cluster left empty by an overflow does not start beyond the reserved
        // stretch.
        grid[3 * t] = first + std::min(position, granted);
        grid[3 * t + 1] = pointsKept;
        grid[3 * t + 2] = spotsKept;
        position += counts[2 * t] + counts[2 * t + 1];
    }
}

// Writes the records in the order of _pointLights, so an index from a cluster selects its record
// directly. Records behind the last light keep old values, which no cluster refers to.
void ClusteredShading::writePointLightBlock()
{
    float* out = &(*_pointData)[0];
    for (const PointLightEntry& entry : _pointLights) {
        float* record = out;
        const KSLight* light = entry.light;
        putVec4(record, osg::Vec4f(entry.position.x(), entry.position.y(), entry.position.z(), 1.0f));
        putVec4(record, light->getAmbient());
        putVec4(record, light->getDiffuse());
        putVec4(record, light->getSpecular());
        *record++ = light->getConstantAttenuation();
        *record++ = light->getLinearAttenuation();
        *record++ = light->getQuadraticAttenuation();
        *record++ = light->getRange();
        // Advances by the fixed record size from the start of the record, independent of how many
        // floats were written.
        out += kPointLightFloats;
    }
    _pointData->dirty();
}

// Works like the point light block, with the eye-space direction, the cosine of the cutoff and the
// exponent added. That makes 26 floats or 104 bytes, which std140 rounds up to a stride of 112
// bytes in an array; the padding is left unwritten.
void ClusteredShading::writeSpotLightBlock()
{
    float* out = &(*_spotData)[0];
    for (const SpotLightEntry& entry : _spotLights) {
        float* record = out;
        const KSLight* light = entry.light;
        putVec4(record, osg::Vec4f(entry.position.x(), entry.position.y(), entry.position.z(), 1.0f));
        putVec4(record, osg::Vec4f(entry.direction.x(), entry.direction.y(), entry.direction.z(), 0.0f));
        putVec4(record, light->getAmbient());
        putVec4(record, light->getDiffuse());
        putVec4(record, light->getSpecular());
        *record++ = light->getConstantAttenuation();
        *record++ = light->getLinearAttenuation();
        *record++ = light->getQuadraticAttenuation();
        *record++ = light->getRange();
        *record++ = entry.cosCutoff;
        *record++ = light->getSpotExponent();
        // Records keep the std140 array stride of the shaders' block.
        out += kSpotLightFloats;
    }
    _spotData->dirty();
}

} // namespace keelson::compositor
