#pragma once
// The moving-map navigation display: once per interval (0.1 s by default, at once after a
// write to range, x-center or y-center) it gathers the objects around the display position
// (the active route's waypoints and legs, the tuned nav stations, AI and multiplayer
// traffic, entries scripts publish under its "symbols" node and the navigation data in
// range), gives each the symbols its rules match (symbol_rules.hpp), and rebuilds one quad
// geometry, one line geometry and a text label per labelled symbol, drawn by a
// render-to-texture gauge into a square texture that the panel texture cache publishes under
// "radar-texture-path".
//
// Projection: texture pixels, x right and y up, the display position at
// (W * x-center, W * y-center), the view heading up, range (nm) mapped to "range-pixels"
// (by default W * max(|cy|, |1 - cy|)). Points outside the texture are not placed.
//
// Hot path: a rebuild re-sorts and re-evaluates the cached navigation-data query; the
// query itself (nearest max-symbols objects within range that some enabled rule shows)
// repeats only after a range write, a move of 1 nm or more, a change of rule enables, or a
// query cut short by its time budget.
//
// Bad values: a range of 0 or less (or not a number) is refused and the last good range kept;
// a negative "max-symbols" counts as 0; cache and geodesy failures place nothing.
//
// Threads: main thread (construction, init, update, the property listeners). The renderer
// draws the gauge camera; the arrays rewritten by a rebuild are dynamic.

#include "src/Cockpit/nd/symbol_rules.hpp"
#include "src/Cockpit/od_gauge.hpp"
#include "src/Navaids/navlist.hpp"
#include "src/Navaids/positioned.hpp"

#include "keelson/math/geod.hpp"
#include "keelson/math/vec3.hpp"
#include "keelson/props/props.hpp"
#include "keelson/props/props_listener.hpp"
#include "keelson/structure/subsystem.hpp"

#include <osg/Array>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Matrixf>
#include <osg/Texture2D>
#include <osgText/Font>

#include <memory>
#include <set>
#include <string>
#include <vector>

class AVRouteMgr;

/// One symbol of one object in one rebuild.
struct PlacedSymbol {
    osg::Vec2f pos;
    osg::Vec2f endPos{0, 0};
    double headingDeg = 0;
    SymbolDefinition* definition = nullptr;
    KSPropertyNode_ptr props;

    std::string labelText() const { return definition->label.expand(props.get()); }
};

class NavDisplay : public KSSubsystem
{
public:
    explicit NavDisplay(KSPropertyNode* config);
    ~NavDisplay() override;

    void init() override;
    void update(double dt) override;

    // ---- Projection and placement ------------------------------------------------------------
    osg::Vec2f projectRangeBearing(double bearingDeg, double rangeNm) const;
    /// (-1, -1), outside every texture, when the position cannot be solved.
    osg::Vec2f projectPosition(const KSGeod& pos) const;
    /// The new symbol, or null when the point is outside the texture or the definition's
    /// limit is reached. The pointer lives until the list changes.
    PlacedSymbol* placeSymbol(const osg::Vec2f& pos, double headingDeg, SymbolDefinition* def, KSPropertyNode* node);
    void addLineSegment(const osg::Vec2f& a, const osg::Vec2f& b, const osg::Vec4f& colour);
    bool isOutsideTexture(const osg::Vec2f& p) const;

    // ---- Rules ------------------------------------------------------------------------------
    void appendRule(std::unique_ptr<SymbolMatchRule> rule) { _rules.push_back(std::move(rule)); }
    void collectRules(const std::string& type, const NDStateSet& states, std::vector<SymbolMatchRule*>& out) const;
    bool hasEnabledRuleForType(const std::string& type) const;
    void rulesForPositioned(AVPositioned* pos, std::vector<SymbolMatchRule*>& out) const;
    bool positionedHasRules(AVPositioned* pos) const;
    NDStateSet positionedStates(AVPositioned* pos) const;

    // ---- Data gathering ---------------------------------------------------------------------
    void scanRoute();
    void scanTunedStations();
    void scanTraffic();
    void scanCustomSymbols();
    void scanNavData();
    void placePositioned(AVPositioned* pos);
    double fillPositionedProperties(AVPositioned* pos, KSPropertyNode* node) const;
    double fillWaypointProperties(const KSGeod& pos, KSPropertyNode* node) const;
    AVNavRecordRef tunedStation(KSPropertyNode* radio) const;
    void placeTestSymbols();
    void placeTestSymbol(const std::string& type, const std::string& states, const KSGeod& pos, double headingDeg,
                         KSPropertyNode* node);
    void applySymbolLimit();
    void emitAllSymbols();

    /// The navigation-data filter: long numbered fix idents and airports without a hard
    /// runway of the minimum length are dropped, everything else passes when a rule shows it.
    class Filter : public AVPositioned::Filter
    {
    public:
        Filter(const NavDisplay* display, double minRunwayLengthFt) : _display(display), _minRunwayFt(minRunwayLengthFt) {}
        bool pass(AVPositioned* pos) const override;
        AVPositioned::Type minType() const override { return AVPositioned::AIRPORT; }
        AVPositioned::Type maxType() const override { return AVPositioned::OBSTACLE; }

    private:
        const NavDisplay* _display;
        double _minRunwayFt;
    };

    // ---- What tests, the probe and benchmarks read --------------------------------------------
    KSPropertyNode* instrumentNode() const { return _Instrument.get(); }
    AVODGauge* gauge() const { return _odg.get(); }
    int symbolTextureSize() const { return _textureSize; }
    const std::vector<std::unique_ptr<SymbolDefinition>>& definitions() const { return _definitions; }
    const std::vector<std::unique_ptr<SymbolMatchRule>>& rules() const { return _rules; }
    const std::vector<PlacedSymbol>& placedSymbols() const { return _placed; }
    const osg::Vec2Array* vertices() const { return _vertices.get(); }
    const osg::Vec2Array* texCoords() const { return _texCoords.get(); }
    const osg::Vec4Array* quadColours() const { return _quadColors.get(); }
    const osg::Vec2Array* lineVertices() const { return _lineVertices.get(); }
    const osg::Vec4Array* lineColours() const { return _lineColors.get(); }
    osg::Geode* textGeode() const { return _textGeode.get(); }
    osg::Texture2D* symbolTexture() const { return _symbolTexture.get(); }
    osgText::Font* font() const { return _font.get(); }
    const AVPositionedList& itemsInRange() const { return _itemsInRange; }
    const KSGeod& displayPosition() const { return _pos; }
    float scale() const { return _scale; }
    float viewHeading() const { return _view_heading; }
    double range() const { return _rangeNm; }
    int rebuildCount() const { return _rebuilds; }
    int queryCount() const { return _queries; }
    /// Whether the last navigation-data query ran out of its time slice: the list holds the
    /// nearest found so far, and the next rebuilds go on with the query.
    bool queryPartial() const { return _queryPartial; }
    int textureWidth() const;
    /// For benchmarks and tests that drive the steps themselves: the display position of the
    /// scans.
    void setDisplayPosition(const KSGeod& pos) { _pos = pos; }

private:
    class CacheListener;
    class ForceUpdateListener;
    friend class CacheListener;
    friend class ForceUpdateListener;

    void loadFont();
    void loadSymbolTexture();
    void buildScene();
    void clearPicture();
    void updateRules();
    void emitSymbol(const PlacedSymbol& s);
    void addQuad(const osg::Vec2f corners[4], const osg::Vec2f tex[4], const osg::Vec4f& colour);
    void placeTypedSymbols(const std::string& type, const NDStateSet& states, KSPropertyNode* model,
                           const char* headingPath, const char* lonPath, const char* latPath, const char* altPath, bool writeFlightLevel);

    std::string _name;
    int _num = 0;
    double _time = 0;
    double _updateInterval = 0.1;
    bool _forceUpdate = true;

    KSPropertyNode_ptr _serviceable_node, _Instrument, _testModeNode, _userLatNode, _userLonNode, _userPositionEnable;
    std::unique_ptr<AVODGauge> _odg;
    std::string _texture_path;
    int _textureSize = 0;
    float _scale = 0;
    float _view_heading = 0;
    KSPropertyNode_ptr _font_node, _navRadio1Node, _navRadio2Node, _xCenterNode, _yCenterNode, _viewHeadingNode;
    KSPropertyNode_ptr _sceneryLoadedNode, _maxSymbolsNode, _excessDataNode, _customSymbols, _rangeNode;

    osg::ref_ptr<osg::Texture2D> _symbolTexture;
    osg::ref_ptr<osg::Geode> _symbolGeode, _textGeode;
    osg::ref_ptr<osg::Geometry> _geom, _lineGeometry;
    osg::ref_ptr<osg::DrawArrays> _symbolPrimSet, _linePrimSet;
    osg::ref_ptr<osg::Vec2Array> _vertices, _texCoords, _lineVertices;
    osg::ref_ptr<osg::Vec4Array> _quadColors, _lineColors;
    osg::Matrixf _centerTrans, _projectMat;
    osg::ref_ptr<osgText::Font> _font;
    float _font_size = 8, _font_spacing = 2;
    // Labels are kept between rebuilds and given new values only where they changed: making
    // a text drawable lays its glyphs out, the bulk of a rebuild's cost otherwise.
    struct Label {
        osg::ref_ptr<osgText::Text> text;
        std::string value;
    };
    std::vector<Label> _labels;
    size_t _labelsUsed = 0;

    KSSharedPtr<AVRouteMgr> _route;
    KSGeod _pos;
    double _rangeNm = 40;
    bool _badRangeLogged = false;

    std::vector<std::unique_ptr<SymbolDefinition>> _definitions;
    std::vector<std::unique_ptr<SymbolMatchRule>> _rules;
    AVNavRecordRef _nav1Station, _nav2Station;
    std::vector<PlacedSymbol> _placed;
    std::set<const AVPositioned*> _routeSources;
    bool _cachedItemsValid = false;
    bool _queryPartial = false;
    KSVec3<double> _cachedPos;
    AVPositionedList _itemsInRange;
    int _maxSymbols = 100;
    std::unique_ptr<CacheListener> _cacheListener;
    std::unique_ptr<ForceUpdateListener> _forceUpdateListener;
    int _rebuilds = 0;
    int _queries = 0;
};
