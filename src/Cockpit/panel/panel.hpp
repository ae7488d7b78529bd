#pragma once
// A 2-D instrument panel: a flat rectangle in panel units (x to the right, y up, origin at the
// lower left corner) with a background and an ordered list of instruments. Each instrument is
// a rectangle centred on its position; it draws itself from stacked layers moved by
// property-driven transformations, and carries clickable actions whose bindings run commands.
//
// The panel node of the viewer owns a panel, sets the model-view matrix, calls draw() once a
// frame and feeds it clicks. The texture cache and the lit panel colour are shared by every
// panel and the cockpit displays.
//
// Threads: read, updated and clicked on the main thread; drawn from the panel node's draw
// callback. The texture cache and the lit colour expect one caller at a time.

#include "keelson/props/condition.hpp"
#include "keelson/props/props.hpp"
#include "keelson/structure/binding.hpp"
#include "keelson/structure/interp_table.hpp"
#include "keelson/threads/referenced.hpp"

#include <osg/State>
#include <osg/StateSet>
#include <osg/Texture2D>
#include <osg/Vec4f>

#include <array>
#include <memory>
#include <string>
#include <vector>

/// Shared textures of the panels, by the path text a panel file names.
class AVPanelTextureCache
{
public:
    /// The cached texture for `path`, loaded (aircraft folder first) on the first request. A
    /// file that cannot be read gives a texture without an image, cached like any other.
    static osg::Texture2D* load(const std::string& path, bool staticTexture = true);
    /// Puts `texture` under `path`, replacing an earlier one: displays that render into a
    /// texture publish it so that panel layers naming the path show the live picture.
    static void store(const std::string& path, osg::Texture2D* texture);
    /// Empties the cache (at exit and between tests).
    static void clear();
};

/// The colour textured panel layers are tinted with, set at the start of every panel draw.
osg::Vec4f& avLitPanelColour();
/// The lit colour from a scene diffuse colour and the instrument-lights output (volts): lights
/// above 1 raise red to at least 0.7 and green and blue to at least 0.2.
osg::Vec4f avComputeLitPanelColour(const osg::Vec4f& sceneDiffuse, double instrumentLights);

/// Pushes (or pops) a state set on `state`, applies it and selects texture unit 0 as active and
/// client-active unit, as every panel drawing step does.
void avPanelPushState(osg::State& state, osg::StateSet* set);
void avPanelPopState(osg::State& state);
/// Within a pushed state that already textures unit 0 as the panel's does: applies a set
/// holding only unit-0 texturing (a layer's texture) attribute by attribute and returns false;
/// any other set is pushed and applied, and true says it must be popped after the drawing.
bool avPanelApplyTexturing(osg::State& state, osg::StateSet* set);

/// A value the transformations move a layer by.
class AVPanelTransformation : public KSConditional
{
public:
    enum Type { XSHIFT, YSHIFT, ROTATION };

    Type type = ROTATION;
    KSSharedPtr<KSPropertyNode> node;
    float min = -9999999.0f;
    float max = 100000000.0f;
    bool hasMod = false;
    float mod = 0;
    float factor = 1.0f;
    float offset = 0;
    KSSharedPtr<KSInterpTable> table;

    /// The node's value through modulo, clamp, table, scale and offset.
    float value() const;
};

/// A crop of a texture file named by a panel, its state set built on first use.
class AVCroppedTexture
{
public:
    AVCroppedTexture() = default;
    AVCroppedTexture(const std::string& path, float minX = 0, float minY = 0, float maxX = 1, float maxY = 1);
    virtual ~AVCroppedTexture() = default;

    virtual void setPath(const std::string& path);
    virtual const std::string& getPath() const { return _path; }
    virtual osg::StateSet* getTexture();
    virtual void setCrop(float minX, float minY, float maxX, float maxY);
    virtual float getMinX() const { return _minX; }
    virtual float getMinY() const { return _minY; }
    virtual float getMaxX() const { return _maxX; }
    virtual float getMaxY() const { return _maxY; }

private:
    std::string _path;
    osg::ref_ptr<osg::StateSet> _texture;
    float _minX = 0, _minY = 0, _maxX = 1, _maxY = 1;
};

/// One layer of an instrument, drawn with the instrument centre as origin.
class AVInstrumentLayer : public KSConditional
{
public:
    explicit AVInstrumentLayer(int w = -1, int h = -1) : _w(w), _h(h) {}
    ~AVInstrumentLayer() override = default;

    virtual void draw(osg::State& state) = 0;
    /// Multiplies the GL model-view matrix by each transformation whose condition holds.
    virtual void applyTransformations();
    virtual int getWidth() const { return _w; }
    virtual int getHeight() const { return _h; }
    virtual void setWidth(int w) { _w = w; }
    virtual void setHeight(int h) { _h = h; }
    virtual void addTransformation(AVPanelTransformation* transformation);

    const std::vector<KSSharedPtr<AVPanelTransformation>>& transformations() const { return _transformations; }

protected:
    int _w, _h;
    std::vector<KSSharedPtr<AVPanelTransformation>> _transformations;
};

/// A quad of a cropped texture, tinted with the lit colour unless emissive.
class AVTexturedLayer : public AVInstrumentLayer
{
public:
    AVTexturedLayer(int w = -1, int h = -1) : AVInstrumentLayer(w, h) {}
    AVTexturedLayer(const AVCroppedTexture& texture, int w = -1, int h = -1);

    void draw(osg::State& state) override;
    virtual void setTexture(const AVCroppedTexture& texture) { _texture = texture; }
    virtual AVCroppedTexture& getTexture() { return _texture; }
    virtual const AVCroppedTexture& getTexture() const { return _texture; }
    void setEmissive(bool emissive) { _emissive = emissive; }

private:
    AVCroppedTexture _texture;
    bool _emissive = false;
};

/// Child layers drawn one after the other; one child's transformations carry over to the next.
class AVGroupLayer : public AVInstrumentLayer
{
public:
    void draw(osg::State& state) override;
    virtual void addLayer(AVInstrumentLayer* layer);

    const std::vector<KSSharedPtr<AVInstrumentLayer>>& layers() const { return _layers; }

protected:
    std::vector<KSSharedPtr<AVInstrumentLayer>> _layers;
};

/// Draws only its first child whose condition holds.
class AVSwitchLayer : public AVGroupLayer
{
public:
    void draw(osg::State& state) override;
};

/// A clickable rectangle of an instrument (relative to its centre) with press and release
/// bindings.
class AVPanelAction : public KSConditional
{
public:
    AVPanelAction() = default;
    AVPanelAction(int button, int x, int y, int w, int h, bool repeatable);
    ~AVPanelAction() override = default;

    virtual int getButton() const { return _button; }
    virtual int getX() const { return _x; }
    virtual int getY() const { return _y; }
    virtual int getWidth() const { return _w; }
    virtual int getHeight() const { return _h; }
    /// The action owns the binding; `list` 0 fires on press, 1 on release.
    virtual void addBinding(KSBinding* binding, int list);
    virtual void setButton(int button) { _button = button; }
    virtual void setX(int x) { _x = x; }
    virtual void setY(int y) { _y = y; }
    virtual void setWidth(int w) { _w = w; }
    virtual void setHeight(int h) { _h = h; }
    virtual bool hits(int button, int x, int y);
    /// Fires the bindings of `updown` (0 press, 1 release) on a change of state, or on every
    /// press of a repeatable action. False when the condition fails.
    virtual bool perform(int updown);

    const KSBindingList& bindings(int list) const { return _bindings[list & 1]; }

private:
    int _button = 0, _x = 0, _y = 0, _w = 0, _h = 0;
    bool _repeatable = false;
    int _lastState = -1;
    KSBindingList _bindings[2];
};

class AVPanelInstrument : public KSConditional
{
public:
    AVPanelInstrument() = default;
    AVPanelInstrument(int x, int y, int w, int h) : _x(x), _y(y), _w(w), _h(h) {}
    ~AVPanelInstrument() override = default;

    virtual void draw(osg::State& state) = 0;
    virtual void drawHotspots(osg::State& state);
    virtual void setPosition(int x, int y) { _x = x, _y = y; }
    virtual void setSize(int w, int h) { _w = w, _h = h; }
    virtual int getX() const { return _x; }
    virtual int getY() const { return _y; }
    virtual int getWidth() const { return _w; }
    virtual int getHeight() const { return _h; }
    virtual void addAction(AVPanelAction* action);
    /// x, y relative to the centre; true when an action took the click.
    virtual bool handleClick(int button, int updown, int x, int y);
    /// Grows (x0, y0, x1, y1) over the instrument's rectangle and its actions'.
    void extendExtent(int& x0, int& y0, int& x1, int& y1) const;

    const std::vector<KSSharedPtr<AVPanelAction>>& actions() const { return _actions; }

protected:
    int _x = 0, _y = 0, _w = 0, _h = 0;
    std::vector<KSSharedPtr<AVPanelAction>> _actions;
};

class AVLayeredInstrument : public AVPanelInstrument
{
public:
    AVLayeredInstrument(int x, int y, int w, int h) : AVPanelInstrument(x, y, w, h) {}

    void draw(osg::State& state) override;
    /// Appends the layer (a size of -1 becomes the instrument's); the layer's index.
    virtual int addLayer(AVInstrumentLayer* layer);
    virtual int addLayer(const AVCroppedTexture& texture, int w, int h);
    /// Gives the transformation to the layer added last.
    virtual void addTransformation(AVPanelTransformation* transformation);

    const std::vector<KSSharedPtr<AVInstrumentLayer>>& layers() const { return _layers; }

private:
    std::vector<KSSharedPtr<AVInstrumentLayer>> _layers;
};

class AVPanel : public KSReferenced
{
public:
    AVPanel();
    virtual ~AVPanel();

    virtual void draw(osg::State& state);
    /// Advances a held press: the first repeat 0.5 s after it, then every 0.1 s.
    virtual void updateClickRepeat(double dt);
    /// The panel owns the instrument; drawn in list order, hit-tested in list order.
    virtual void addInstrument(AVPanelInstrument* instrument);
    virtual void setBackground(osg::Texture2D* texture);
    virtual void setMultiBackground(osg::Texture2D* texture, int index);
    virtual void setWidth(int width) { _width = width; }
    virtual int getWidth() const { return _width; }
    virtual void setHeight(int height) { _height = height; }
    virtual int getHeight() const { return _height; }
    /// Written only when 1024 - width <= offset <= 0.
    virtual void setXOffset(int offset);
    virtual int getXOffset() const;
    /// Written only when -height <= offset <= 0.
    virtual void setYOffset(int offset);
    virtual int getYOffset() const;
    /// x, y in window pixels with y from the top edge; mapped into panel units.
    virtual bool handleScreenClick(int button, int updown, int x, int y);
    /// x, y in panel units; whether an action took a press.
    virtual bool handlePanelClick(int button, int updown, int x, int y);
    /// The panel point (offsets subtracted) of window pixel (x, y); false for a window without size.
    bool screenToPanel(int x, int y, int& panelX, int& panelY) const;
    /// The first listed instrument whose half-open rectangle holds the panel point, or null.
    AVPanelInstrument* instrumentAt(int x, int y) const;
    virtual void setDepthTest(bool enable) { _depthTest = enable; }
    bool getDepthTest() const { return _depthTest; }

    /// Pixels per panel unit of the screen panel in the window of /sim/startup/xsize, ysize.
    double getAspectScale() const;
    void getExtent(int& x0, int& y0, int& x1, int& y1) const;
    bool getAutohide() const { return _autohide; }
    void setAutohide(bool autohide) { _autohide = autohide; }

    const std::vector<KSSharedPtr<AVPanelInstrument>>& instruments() const { return _instruments; }
    osg::StateSet* getBackground() const { return _bg.get(); }
    osg::StateSet* getMultiBackground(int index) const { return index >= 0 && index < 8 ? _mbg[index].get() : nullptr; }

    /// The binding children this panel put under /sim/bindings/panel; removed with the panel.
    void ownBindingNode(KSPropertyNode* node) { _bindingNodes.push_back(node); }

private:
    /// The window's aspect ratio over 4:3; false (and nothing set) for a window without size.
    bool windowAspect(float& aspect, float& w, float& h) const;

    bool _mouseDown = false;
    int _mouseButton = 0, _mouseX = 0, _mouseY = 0;
    double _mouseDelay = 0;
    AVPanelInstrument* _mouseInstrument = nullptr;
    int _width = 1024, _height = 443;
    KSSharedPtr<KSPropertyNode> _xOffset, _yOffset, _jitter, _flipX, _xsizeNode, _ysizeNode;
    osg::ref_ptr<osg::StateSet> _bg;
    std::array<osg::ref_ptr<osg::StateSet>, 8> _mbg;
    std::vector<KSSharedPtr<AVPanelInstrument>> _instruments;
    bool _depthTest = false;
    bool _autohide = true;
    mutable double _lastScale = 1.0;
    KSPropertyNode* _hotspots = nullptr;
    std::vector<KSSharedPtr<KSPropertyNode>> _bindingNodes;
};
