/*
 * Draws a 2D instrument panel with immediate-mode GL inside OpenSceneGraph's state, and leads
 * mouse clicks to its instruments. AVPanel::draw() pushes the panel's state, works out the lit
 * colour, paints the background and then clips and draws the instruments, whose layers turn
 * property values into matrix moves and textured quads. A click goes from window pixels to panel
 * units, to the instrument under it and on to that instrument's actions, which fire bindings; a
 * held press is remembered so that updateClickRepeat() can repeat it. State pushes, matrix pushes
 * and raw GL changes must balance, since later drawing relies on them.
 */
#include "src/Cockpit/panel/panel.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/scene/util/texture.hpp"

#include <osg/AlphaFunc>
#include <osg/BlendFunc>
#include <osg/CullFace>
#include <osg/Depth>
#include <osg/GL>
#include <osg/Image>
#include <osg/Material>
#include <osg/PolygonOffset>
#include <osg/TexEnv>

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>

namespace {

std::map<std::string, osg::ref_ptr<osg::Texture2D>>& textureCache()
{
    // Never destroyed: textures must not outlive OpenSceneGraph's own statics at exit.
    static auto* cache = new std::map<std::string, osg::ref_ptr<osg::Texture2D>>;
    return *cache;
}

/// The one texture environment of the panel's state and of every textured set: being the same
/// object, it is set once a frame rather than again for each layer.
osg::TexEnv* modulate()
{
    static osg::ref_ptr<osg::TexEnv> env = new osg::TexEnv(osg::TexEnv::MODULATE);
    return env.get();
}

// Touches unit 0 only, which lets avPanelApplyTexturing() take its short path. Any other mode or
// attribute added here would send the textured layers through a full push and pop.
osg::ref_ptr<osg::StateSet> texturedState(osg::Texture2D* texture)
{
    osg::ref_ptr<osg::StateSet> state = new osg::StateSet;
    state->setTextureAttribute(0, texture);
    state->setTextureMode(0, GL_TEXTURE_2D, osg::StateAttribute::ON);
    state->setTextureAttribute(0, modulate());
    return state;
}

/// Whether a set holds nothing but texture attributes and modes on unit 0, as texturedState()
/// makes them.
bool onlyUnitZeroTexturing(const osg::StateSet& set)
{
    // The texture lists are indexed by unit, so a size of at most 1 means that nothing is set
    // beyond unit 0.
    return set.getModeList().empty() && set.getAttributeList().empty() && set.getUniformList().empty() &&
           set.getDefineList().empty() && set.getTextureModeList().size() <= 1 &&
           set.getTextureAttributeList().size() <= 1;
}

// Applying a set may leave another unit active, and the raw GL calls that follow expect unit 0.
void selectUnitZero(osg::State& state)
{
    state.setActiveTextureUnit(0);
    state.setClientActiveTextureUnit(0);
}

void pushState(osg::State& state, osg::StateSet* set) { avPanelPushState(state, set); }
void popState(osg::State& state) { avPanelPopState(state); }

// The corners run counter-clockwise when x0 < x1 and y0 < y1; swapped ones would be removed by the
// panel state's back-face culling.
void drawTexturedQuad(float x0, float y0, float x1, float y1)
{
    glBegin(GL_POLYGON);
    glTexCoord2f(0, 0);
    glVertex2f(x0, y0);
    glTexCoord2f(1, 0);
    glVertex2f(x1, y0);
    glTexCoord2f(1, 1);
    glVertex2f(x1, y1);
    glTexCoord2f(0, 1);
    glVertex2f(x0, y1);
    glEnd();
}

osg::StateSet* panelState()
{
    // Built on first use and then shared by every panel, so a setting that differs between panels
    // has to be written before each push, as AVPanel::draw() does with the depth test.
    static osg::ref_ptr<osg::StateSet> state = [] {
        osg::ref_ptr<osg::StateSet> s = new osg::StateSet;
        // The negative offset pulls the panel towards the viewer in depth, so it wins over a
        // surface it lies on.
        s->setAttributeAndModes(new osg::PolygonOffset(-1, -8));
        s->setTextureAttribute(0, modulate());
        s->setTextureMode(0, GL_TEXTURE_2D, osg::StateAttribute::ON);
        s->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
        s->setMode(GL_BLEND, osg::StateAttribute::ON);
        s->setAttributeAndModes(new osg::BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA));
        s->setMode(GL_ALPHA_TEST, osg::StateAttribute::ON);
        osg::ref_ptr<osg::Material> material = new osg::Material;
        material->setColorMode(osg::Material::AMBIENT_AND_DIFFUSE);
        material->setDiffuse(osg::Material::FRONT_AND_BACK, osg::Vec4(1, 1, 1, 1));
        material->setAmbient(osg::Material::FRONT_AND_BACK, osg::Vec4(1, 1, 1, 1));
        material->setSpecular(osg::Material::FRONT_AND_BACK, osg::Vec4(0, 0, 0, 1));
        material->setEmission(osg::Material::FRONT_AND_BACK, osg::Vec4(0, 0, 0, 1));
        s->setAttribute(material.get());
        s->setAttributeAndModes(new osg::CullFace(osg::CullFace::BACK));
        // Background and layers lie in one plane, so a later quad must also pass at equal depth;
        // with a strict comparison it could vanish behind the one before.
        s->setAttributeAndModes(new osg::Depth(osg::Depth::LEQUAL, 0, 1, true));
        return s;
    }();
    return state.get();
}

osg::StateSet* hotspotState()
{
    static osg::ref_ptr<osg::StateSet> state = [] {
        osg::ref_ptr<osg::StateSet> s = new osg::StateSet;
        // Without texture and lighting the outlines show in the plain colour given by glColor.
        s->setTextureMode(0, GL_TEXTURE_2D, osg::StateAttribute::OFF);
        s->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
        return s;
    }();
    return state.get();
}

// Widens the extent x0..y1 to take in a rectangle whose corners may come in either order, as they
// do for a negative width or height.
void mergeRect(int& x0, int& y0, int& x1, int& y1, int ax, int ay, int bx, int by)
{
    if (ax > bx)
        std::swap(ax, bx);
    if (ay > by)
        std::swap(ay, by);
    x0 = std::min(x0, ax);
    y0 = std::min(y0, ay);
    x1 = std::max(x1, bx);
    y1 = std::max(y1, by);
}

} // namespace

void avPanelPushState(osg::State& state, osg::StateSet* set)
{
    // pushStateSet() only records the set; GL is changed by apply(), which must therefore come
    // before any raw drawing.
    state.pushStateSet(set);
    state.apply();
    selectUnitZero(state);
}

void avPanelPopState(osg::State& state)
{
    // The apply after the pop puts GL back to what the remaining sets ask for, so raw drawing can
    // go on at once.
    state.popStateSet();
    state.apply();
    selectUnitZero(state);
}

// Returns true when it pushed the set, and the caller must then pop it. After false, for a null
// set or a directly applied texture, a pop would take someone else's set off the stack.
bool avPanelApplyTexturing(osg::State& state, osg::StateSet* set)
{
    if (!set)
        return false;
    if (!onlyUnitZeroTexturing(*set)) {
        avPanelPushState(state, set);
        return true;
    }
    // Each attribute and mode goes to GL only when it differs from what was applied last, and
    // the state then knows it changed, so the next apply of the stack puts back what the sets
    // pushed ask for.
    if (!set->getTextureModeList().empty())
        for (const auto& [mode, value] : set->getTextureModeList()[0])
            state.applyTextureMode(0, mode, (value & osg::StateAttribute::ON) != 0);
    if (!set->getTextureAttributeList().empty())
        for (const auto& [type, attribute] : set->getTextureAttributeList()[0])
            state.applyTextureAttribute(0, attribute.first.get());
    selectUnitZero(state);
    return false;
}

// ---- Texture cache and lit colour -------------------------------------------------------------

osg::Texture2D* AVPanelTextureCache::load(const std::string& path, bool staticTexture)
{
    auto& cache = textureCache();
    auto found = cache.find(path);
    // A hit returns what the first load made, so staticTexture has no effect for a path already
    // cached.
    if (found != cache.end())
        return found->second.get();
    osg::ref_ptr<osg::Texture2D> texture;
    // Without globals the path stays null, and the clear texel below is used.
    const KSPath file = theGlobalState ? theGlobalState->resolveInAircraftDir(path) : KSPath();
    if (!file.isNull() && file.exists())
        texture = KSLoadTexture2D(staticTexture, file.utf8Str(), nullptr, true, true);
    if (!texture) {
        // A file that cannot be read draws nothing: one clear texel in its place.
        osg::ref_ptr<osg::Image> clear = new osg::Image;
        clear->allocateImage(1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE);
        std::fill_n(clear->data(), 4, 0);
        texture = new osg::Texture2D(clear.get());
    }
    // The clear texel is cached as well, so a file that could not be read is not tried again until
    // the cache is cleared.
    cache[path] = texture;
    KS_LOG(KS_COCKPIT, KS_DEBUG, "Created texture " << path);
    return texture.get();
}

void AVPanelTextureCache::store(const std::string& path, osg::Texture2D* texture)
{
    // Replaces the entry for later loads; an AVCroppedTexture that has already built its state set
    // keeps the texture it has.
    textureCache()[path] = texture;
}

void AVPanelTextureCache::clear() { textureCache().clear(); }

// Shared by all panels: AVPanel::draw() writes it before its instruments are drawn, and the layers
// that do not glow read it.
osg::Vec4f& avLitPanelColour()
{
    static osg::Vec4f colour(1, 1, 1, 1);
    return colour;
}

osg::Vec4f avComputeLitPanelColour(const osg::Vec4f& sceneDiffuse, double instrumentLights)
{
    osg::Vec4f colour = sceneDiffuse;
    // Lights above 1.0 put a reddish floor under the scene's colour: (0.1, 0.1, 0.1) becomes (0.7,
    // 0.2, 0.2), while daylight at (1, 1, 1) is unchanged. Exactly 1.0 does not count as lit.
    if (instrumentLights > 1.0) {
        colour.r() = std::max(colour.r(), 0.7f);
        colour.g() = std::max(colour.g(), 0.2f);
        colour.b() = std::max(colour.b(), 0.2f);
    }
    return colour;
}

// ---- Transformations and textures -------------------------------------------------------------

float AVPanelTransformation::value() const
{
    float v = node ? node->getFloatValue() : 0.0f;
    // NaN would pass through the limits below, since both comparisons are false for it.
    if (std::isnan(v))
        v = 0.0f;
    // The order matters: wrap, limit, table, then scale and shift. With mod 360, limits 0 to 100,
    // factor 2 and offset 5, a value of 370 becomes 10 and then 25. fmod keeps the sign, so -10
    // stays -10 until the lower limit acts.
    if (hasMod && mod != 0)
        v = std::fmod(v, mod);
    if (v < min)
        v = min;
    else if (v > max)
        v = max;
    if (table)
        return float(table->interpolate(v)) * factor + offset;
    return v * factor + offset;
}

AVCroppedTexture::AVCroppedTexture(const std::string& path, float minX, float minY, float maxX, float maxY)
    : _path(path), _minX(minX), _minY(minY), _maxX(maxX), _maxY(maxY)
{
}

void AVCroppedTexture::setPath(const std::string& path)
{
    _path = path;
    // Drops the state set of the old path, so the next getTexture() loads the new one.
    _texture = nullptr;
}

osg::StateSet* AVCroppedTexture::getTexture()
{
    // The file is loaded on first use, not at construction. The state set belongs to this object,
    // while the texture in it is shared through the cache.
    if (!_texture)
        _texture = texturedState(AVPanelTextureCache::load(_path, true));
    return _texture.get();
}

void AVCroppedTexture::setCrop(float minX, float minY, float maxX, float maxY)
{
    _minX = minX, _minY = minY, _maxX = maxX, _maxY = maxY;
}

// ---- Layers ------------------------------------------------------------------------------------

void AVInstrumentLayer::applyTransformations()
{
    // Applied in the order they were added, which matters: a shift after a rotation moves along
    // the turned axes. They change the current matrix and do not restore it, so the caller has to
    // push and pop around them.
    for (const auto& t : _transformations) {
        if (!t->test())
            continue;
        const float v = t->value();
        switch (t->type) {
        case AVPanelTransformation::XSHIFT:
            glTranslatef(v, 0, 0);
            break;
        case AVPanelTransformation::YSHIFT:
            glTranslatef(0, v, 0);
            break;
        case AVPanelTransformation::ROTATION:
            // GL turns counter-clockwise for positive angles; the minus makes a growing value turn
            // clockwise, as a needle does.
            glRotatef(-v, 0, 0, 1);
            break;
        }
    }
}

void AVInstrumentLayer::addTransformation(AVPanelTransformation* transformation)
{
    _transformations.emplace_back(transformation);
}

AVTexturedLayer::AVTexturedLayer(const AVCroppedTexture& texture, int w, int h)
    : AVInstrumentLayer(w, h), _texture(texture)
{
}

void AVTexturedLayer::draw(osg::State& state)
{
    if (!test())
        return;
    // Integer halves, so an odd size loses a unit: a width of 5 is drawn from -2 to 2.
    const int w2 = _w / 2, h2 = _h / 2;
    applyTransformations();
    // The layers are drawn inside the panel's state, which differs from a layer's set in its
    // texture only: binding that is all a layer needs. A push and apply of the set and another
    // at its pop walked every mode and attribute the state tracks twice for each quad, and
    // unbound the texture between layers.
    const bool pushed = avPanelApplyTexturing(state, _texture.getTexture());
    // An emissive layer ignores the scene's light and is drawn in full white. The colour is set
    // for every quad because the layer before may have used another.
    const osg::Vec4f colour = _emissive ? osg::Vec4f(1, 1, 1, 1) : avLitPanelColour();
    glColor4fv(colour.ptr());
    glBegin(GL_POLYGON);
    glTexCoord2f(_texture.getMinX(), _texture.getMinY());
    glVertex2f(float(-w2), float(-h2));
    glTexCoord2f(_texture.getMaxX(), _texture.getMinY());
    glVertex2f(float(w2), float(-h2));
    glTexCoord2f(_texture.getMaxX(), _texture.getMaxY());
    glVertex2f(float(w2), float(h2));
    glTexCoord2f(_texture.getMinX(), _texture.getMaxY());
    glVertex2f(float(-w2), float(h2));
    glEnd();
    // Balances the push that avPanelApplyTexturing() made for a set with more than a texture; on
    // the short path there is nothing to pop.
    if (pushed)
        popState(state);
}

void AVGroupLayer::draw(osg::State& state)
{
    if (!test())
        return;
    // The group's moves apply to all its children. No matrix is pushed between them, so the moves
    // of a textured child also carry over to those drawn after it.
    applyTransformations();
    for (const auto& layer : _layers)
        layer->draw(state);
}

void AVGroupLayer::addLayer(AVInstrumentLayer* layer) { _layers.emplace_back(layer); }

void AVSwitchLayer::draw(osg::State& state)
{
    if (!test())
        return;
    applyTransformations();
    // The first child whose condition holds is drawn and ends the search, so the order of adding
    // is the priority; when none holds, nothing is drawn.
    for (const auto& layer : _layers)
        if (layer->test()) {
            layer->draw(state);
            return;
        }
}

// ---- Actions and instruments ------------------------------------------------------------------

AVPanelAction::AVPanelAction(int button, int x, int y, int w, int h, bool repeatable)
    : _button(button), _x(x), _y(y), _w(w), _h(h), _repeatable(repeatable)
{
}

// List 0 holds the bindings for a press and list 1 those for a release; the mask keeps any other
// number within the two.
void AVPanelAction::addBinding(KSBinding* binding, int list) { _bindings[list & 1].emplace_back(binding); }

bool AVPanelAction::hits(int button, int x, int y)
{
    // The far edges are excluded, so actions side by side do not both claim a point: x 0 with
    // width 10 takes 0 to 9. Coordinates are relative to the instrument's centre.
    return button == _button && x >= _x && x < _x + _w && y >= _y && y < _y + _h;
}

bool AVPanelAction::perform(int updown)
{
    if (!test())
        return false;
    const int list = updown == 1 ? 1 : 0;
    // Bindings fire when the button's state changes; a further press without a release fires only
    // for a repeatable action. A press that fires nothing still returns true, so the click is used
    // up here.
    if (updown != _lastState || (updown == 0 && _repeatable))
        for (const auto& binding : _bindings[list])
            binding->fire();
    _lastState = updown;
    return true;
}

void AVPanelInstrument::drawHotspots(osg::State&)
{
    // The action's condition is not asked, so areas that are disabled at the moment are outlined
    // as well.
    for (const auto& a : _actions) {
        const int x1 = getX() + a->getX(), x2 = x1 + a->getWidth();
        const int y1 = getY() + a->getY(), y2 = y1 + a->getHeight();
        glBegin(GL_LINE_LOOP);
        glVertex2i(x1, y1);
        glVertex2i(x1, y2);
        glVertex2i(x2, y2);
        glVertex2i(x2, y1);
        glEnd();
    }
}

void AVPanelInstrument::addAction(AVPanelAction* action) { _actions.emplace_back(action); }

bool AVPanelInstrument::handleClick(int button, int updown, int x, int y)
{
    if (!test())
        return false;
    // An action that is hit but whose condition fails lets the click through to the next one, so
    // overlapping actions can take turns by condition.
    for (const auto& action : _actions)
        if (action->hits(button, x, y) && action->perform(updown))
            return true;
    return false;
}

void AVPanelInstrument::extendExtent(int& x0, int& y0, int& x1, int& y1) const
{
    const int w2 = getWidth() / 2, h2 = getHeight() / 2;
    mergeRect(x0, y0, x1, y1, getX() - w2, getY() - h2, getX() + w2, getY() + h2);
    // Actions may reach beyond the instrument's own rectangle, so their areas are merged too.
    for (const auto& a : _actions) {
        const int ax = getX() + a->getX(), ay = getY() + a->getY();
        mergeRect(x0, y0, x1, y1, ax, ay, ax + a->getWidth(), ay + a->getHeight());
    }
}

void AVLayeredInstrument::draw(osg::State& state)
{
    if (!test())
        return;
    // Each layer gets its own matrix, so its transformations do not move the next one.
    for (const auto& layer : _layers) {
        glPushMatrix();
        layer->draw(state);
        glPopMatrix();
    }
}

int AVLayeredInstrument::addLayer(AVInstrumentLayer* layer)
{
    const int index = int(_layers.size());
    // A size of -1 stands for the instrument's own and is replaced here, before the layer is
    // drawn.
    if (layer->getWidth() == -1)
        layer->setWidth(getWidth());
    if (layer->getHeight() == -1)
        layer->setHeight(getHeight());
    _layers.emplace_back(layer);
    return index;
}

int AVLayeredInstrument::addLayer(const AVCroppedTexture& texture, int w, int h)
{
    return addLayer(new AVTexturedLayer(texture, w, h));
}

void AVLayeredInstrument::addTransformation(AVPanelTransformation* transformation)
{
    if (_layers.empty()) {
        // With no layer to take it, the transformation is held by a shared pointer for a moment,
        // which frees it if nobody else refers to it.
        KSSharedPtr<AVPanelTransformation> drop(transformation);
        return;
    }
    // Goes to the layer added last, so a layer's transformations must be added before the next
    // layer is.
    _layers.back()->addTransformation(transformation);
}

// ---- The panel ---------------------------------------------------------------------------------

AVPanel::AVPanel()
    : _xOffset(avGetNode("/sim/panel/x-offset", true)), _yOffset(avGetNode("/sim/panel/y-offset", true)),
      _jitter(avGetNode("/sim/panel/jitter", true)), _flipX(avGetNode("/sim/panel/flip-x", true)),
      _xsizeNode(avGetNode("/sim/startup/xsize", true)), _ysizeNode(avGetNode("/sim/startup/ysize", true))
{
}

AVPanel::~AVPanel()
{
    // The bindings this panel copied under /sim/bindings/panel go with it.
    for (const auto& node : _bindingNodes)
        if (KSPropertyNode* parent = node->getParent())
            parent->removeChild(node.get());
}

void AVPanel::draw(osg::State& state)
{
    osg::StateSet* panelSet = panelState();
    // The state set is shared between panels, so this panel's choice is written before each push.
    panelSet->setMode(GL_DEPTH_TEST, _depthTest ? osg::StateAttribute::ON : osg::StateAttribute::OFF);
    pushState(state, panelSet);

    const osg::Vec4f diffuse(float(avGetDouble("/rendering/scene/diffuse/red", 1.0)),
                             float(avGetDouble("/rendering/scene/diffuse/green", 1.0)),
                             float(avGetDouble("/rendering/scene/diffuse/blue", 1.0)), 1.0f);
    // Has to be set before the instruments are drawn, since their layers read it.
    avLitPanelColour() =
        avComputeLitPanelColour(diffuse, avGetDouble("/systems/electrical/outputs/instrument-lights", 0.0));
    glColor4fv(avLitPanelColour().ptr());

    // A single background takes precedence over the eight tiles.
    if (_bg) {
        pushState(state, _bg.get());
        drawTexturedQuad(0, 0, float(_width), float(_height));
        popState(state);
    } else {
        // Four columns of two tiles: even indices are the upper halves, odd ones the lower. On a
        // panel 1024 wide, index 5 (i 2, half 1) covers x 512 to 768 in the lower half.
        for (int i = 0; i < 4; ++i) {
            const float x0 = float(i * (_width / 4)), x1 = float((i + 1) * (_width / 4));
            const float mid = float(_height / 2);
            for (int half = 0; half < 2; ++half) {
                osg::StateSet* tile = _mbg[size_t(2 * i + half)].get();
                if (tile)
                    pushState(state, tile);
                if (half == 0)
                    drawTexturedQuad(x0, mid, x1, float(_height));
                else
                    drawTexturedQuad(x0, 0, x1, mid);
                if (tile)
                    popState(state);
            }
        }
    }

    for (const auto& instrument : _instruments) {
        glPushMatrix();
        glTranslated(instrument->getX(), instrument->getY(), 0);
        glPushMatrix();
        const int w = instrument->getWidth(), h = instrument->getHeight();
        // A clip plane is fixed by the matrix in force when it is given. From the lower left
        // corner the planes keep x >= 0 and y >= 0; after the move by w and h the other two keep
        // what lies left of and below the upper right corner.
        glTranslated(-(w / 2), -(h / 2), 0);
        const GLdouble left[] = {1, 0, 0, 0}, bottom[] = {0, 1, 0, 0};
        glClipPlane(GL_CLIP_PLANE0, left);
        glClipPlane(GL_CLIP_PLANE1, bottom);
        glEnable(GL_CLIP_PLANE0);
        glEnable(GL_CLIP_PLANE1);
        glTranslated(w, h, 0);
        const GLdouble right[] = {-1, 0, 0, 0}, top[] = {0, -1, 0, 0};
        glClipPlane(GL_CLIP_PLANE2, right);
        glClipPlane(GL_CLIP_PLANE3, top);
        glEnable(GL_CLIP_PLANE2);
        glEnable(GL_CLIP_PLANE3);
        // Back to the instrument's centre, the origin its layers draw around; the planes stay
        // where they were placed.
        glPopMatrix();
        instrument->draw(state);
        glPopMatrix();
    }
    // The planes were enabled by raw GL calls, so popping the state set would not turn them off,
    // and they would cut whatever is drawn next.
    glDisable(GL_CLIP_PLANE0);
    glDisable(GL_CLIP_PLANE1);
    glDisable(GL_CLIP_PLANE2);
    glDisable(GL_CLIP_PLANE3);
    popState(state);

    if (!_hotspots)
        _hotspots = avGetNode("/sim/panel-hotspots", true);
    if (_hotspots->getBoolValue()) {
        pushState(state, hotspotState());
        // Colour material is switched off behind the back of the state tracking, so the attribute
        // stack must restore it before the pop below.
        glPushAttrib(GL_ENABLE_BIT);
        glDisable(GL_COLOR_MATERIAL);
        glColor3f(1, 1, 0);
        for (const auto& instrument : _instruments)
            instrument->drawHotspots(state);
        glPopAttrib();
        popState(state);
    }
}

void AVPanel::updateClickRepeat(double dt)
{
    if (!_mouseDown || !_mouseInstrument)
        return;
    // An infinite step would keep the loop below running forever, and NaN would stay in the delay
    // and stop the repeats.
    if (!std::isfinite(dt))
        return;
    _mouseDelay -= dt;
    // A long frame makes up for the repeats it missed: with 0.5 left and a step of 0.75 the delay
    // is -0.25, and three clicks bring it to 0.05.
    while (_mouseDelay < 0) {
        _mouseDelay += 0.1;
        _mouseInstrument->handleClick(_mouseButton, 0, _mouseX, _mouseY);
    }
}

void AVPanel::addInstrument(AVPanelInstrument* instrument) { _instruments.emplace_back(instrument); }

void AVPanel::setBackground(osg::Texture2D* texture) { _bg = texturedState(texture); }

void AVPanel::setMultiBackground(osg::Texture2D* texture, int index)
{
    if (index < 0 || index >= 8)
        return;
    // The single background must go, or draw() would keep preferring it to the tiles.
    _bg = nullptr;
    _mbg[size_t(index)] = texturedState(texture);
}

void AVPanel::setXOffset(int offset)
{
    // An offset out of range is ignored, not limited. A width of 2048 allows -1024 to 0; a panel
    // narrower than 1024 has no valid offset, so the property keeps its value.
    if (offset <= 0 && offset >= 1024 - _width)
        _xOffset->setIntValue(offset);
}

int AVPanel::getXOffset() const { return _xOffset->getIntValue(); }

void AVPanel::setYOffset(int offset)
{
    if (offset <= 0 && offset >= -_height)
        _yOffset->setIntValue(offset);
}

int AVPanel::getYOffset() const { return _yOffset->getIntValue(); }

bool AVPanel::windowAspect(float& aspect, float& w, float& h) const
{
    w = float(_xsizeNode->getIntValue());
    h = float(_ysizeNode->getIntValue());
    // Keeps the divisions by width and height here and in the callers from meeting zero; aspect is
    // then left unwritten.
    if (!(w > 0) || !(h > 0))
        return false;
    // The aspect is relative to 4:3, so 1024 x 768 gives about 1 and a wider window gives more.
    aspect = (w / h) / 1.3333334f;
    return true;
}

bool AVPanel::screenToPanel(int x, int y, int& panelX, int& panelY) const
{
    float a = 1, w = 0, h = 0;
    if (!windowAspect(a, w, h))
        return false;  // a window without size maps no click
    // Scales to the 1024 x 768 panel and turns y over, as window rows count from the top. The axis
    // with room to spare is then corrected: in a 1600 x 900 window the aspect is about 1.333, so
    // the middle row gives 384 and then 288.
    float px = float(x) / w * 1024.0f;
    float py = 768.0f - float(y) / h * 768.0f;
    if (a < 1)
        px = px * a;
    else
        py = py / a;
    // The offsets shift the panel on the screen, so they are taken off again: with an x offset of
    // -100, screen position 200 is panel position 300.
    panelX = int(px) - getXOffset();
    panelY = int(py) - getYOffset();
    return true;
}

bool AVPanel::handleScreenClick(int button, int updown, int x, int y)
{
    int px = 0, py = 0;
    if (!screenToPanel(x, y, px, py))
        return false;
    return handlePanelClick(button, updown, px, py);
}

AVPanelInstrument* AVPanel::instrumentAt(int x, int y) const
{
    // The first instrument added wins where two overlap. The far edges are excluded: a width of
    // 100 at x 200 covers 150 to 249.
    for (const auto& instrument : _instruments) {
        const int w2 = instrument->getWidth() / 2, h2 = instrument->getHeight() / 2;
        const int ix = instrument->getX(), iy = instrument->getY();
        if (x >= ix - w2 && x < ix + w2 && y >= iy - h2 && y < iy + h2)
            return instrument.get();
    }
    return nullptr;
}

bool AVPanel::handlePanelClick(int button, int updown, int x, int y)
{
    if (updown == 1) {
        // The release goes to the instrument that took the press, with the press's button and
        // position, wherever the mouse is now; an action thus gets its release even after the
        // mouse has been dragged away.
        if (_mouseInstrument)
            _mouseInstrument->handleClick(_mouseButton, 1, _mouseX, _mouseY);
        _mouseDown = false;
        _mouseInstrument = nullptr;
        // A release is reported as not handled, even when an instrument received it.
        return false;
    }
    AVPanelInstrument* instrument = instrumentAt(x, y);
    if (!instrument)
        return false;
    // Remembered before the click is passed on and whatever it returns, so the release and the
    // repeats reach this instrument even if no action took the press.
    _mouseDown = true;
    _mouseButton = button;
    // Relative to the instrument's centre, as AVPanelAction::hits() expects.
    _mouseX = x - instrument->getX();
    _mouseY = y - instrument->getY();
    // The first repeat comes after half a second, the following ones every tenth, by
    // updateClickRepeat().
    _mouseDelay = 0.5;
    _mouseInstrument = instrument;
    return instrument->handleClick(button, 0, _mouseX, _mouseY);
}

double AVPanel::getAspectScale() const
{
    float a = 1, w = 0, h = 0;
    if (!windowAspect(a, w, h))
        return _lastScale;  // keeps the last scale while the window has no size
    // Scales by the axis that screenToPanel() leaves uncorrected: 1600 x 900 gives 1600 / 1024 =
    // 1.5625, and a narrow 600 x 900 gives 900 / 768, about 1.17.
    _lastScale = a < 1 ? h / 768.0 : w / 1024.0;
    return _lastScale;
}

void AVPanel::getExtent(int& x0, int& y0, int& x1, int& y1) const
{
    // Starts inside out, so the first rectangle merged sets all four bounds. For a panel without
    // instruments the values stay that way, with x0 greater than x1.
    x0 = y0 = INT_MAX;
    x1 = y1 = INT_MIN;
    for (const auto& instrument : _instruments)
        instrument->extendExtent(x0, y0, x1, y1);
}
