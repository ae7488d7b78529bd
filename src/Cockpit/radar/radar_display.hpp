#pragma once
// The cockpit radar display: once per interval it rebuilds a picture of textured symbols and
// text labels and renders it through a 512 x 512 render-to-texture gauge into a texture that
// the panel texture cache publishes under "radar-texture-path", so panel layers naming that
// path show the live picture.
//
// The picture holds the traffic of "/ai/models" (target symbols, heading lines, TCAS threat
// symbols with altitude labels, data labels), the TACAN station and the own-ship heading
// marker, in one of four geometries: "arc" (heading up, own ship 56 texels above the bottom
// edge), "map" (north up over a fixed map the own ship travels on), "plan" (own ship in the
// centre, north up or heading up) and "bscan" (heading-up plan). The display has no
// weather-echo source: its weather pass only copies "mode" into "status".
//
// Display units are texels with the origin at the texture's centre, x right and y up. All
// symbols are quads of one geometry sharing the symbol sheet (8 x 8 cells of 0.125 texture
// units, each named by its lower-left corner), so a picture is one draw.
//
// Hot path: update() once per frame (a timer compare); the rebuild once per interval walks the
// object tree once. Bad values (a range of 0 or less, unknown object kinds, NaN positions) are
// logged or skipped and the last picture stays.
//
// Threads: main thread (construction, init, update, shutdown and the font listener). The
// renderer draws the gauge camera's geodes in its own traversal; the symbol geometry uses no
// display lists and its primitive set is marked dirty after each rebuild.

#include "src/Cockpit/od_gauge.hpp"

#include "keelson/props/props.hpp"
#include "keelson/props/props_listener.hpp"
#include "keelson/structure/subsystem.hpp"

#include <osg/Array>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Matrixf>
#include <osg/Texture2D>
#include <osgText/Font>

#include <array>
#include <memory>
#include <string>

class wxRadarBg : public KSSubsystem, public KSPropertyChangeListener
{
public:
    enum DisplayMode { ARC, MAP, PLAN, BSCAN };

    explicit wxRadarBg(KSPropertyNode* config, const std::string& defaultName = "radar");
    ~wxRadarBg() override;

    void init() override;
    void shutdown() override;
    void update(double dt) override;
    /// A change below the font node: new font set-up, and a redraw at the next update.
    void valueChanged(KSPropertyNode* node) override;

    // What tests and the probe read back.
    KSPropertyNode* instrumentNode() const { return _Instrument.get(); }
    AVODGauge* gauge() const { return _odg.get(); }
    const osg::Vec2Array* vertices() const { return _vertices.get(); }
    const osg::Vec2Array* texCoords() const { return _texCoords.get(); }
    osg::Geode* textGeode() const { return _textGeode.get(); }
    osg::Geometry* symbolGeometry() const { return _geom.get(); }
    float scale() const { return _scale; }
    DisplayMode displayMode() const { return _display_mode; }
    int redrawCount() const { return _redraws; }
    osgText::Font* font() const { return _font.get(); }

    /// The TCAS label of traffic at `objectFt` seen from `ownFt`: relative hundreds of feet
    /// rounded to the nearest (halves away from zero), "+05" or "-12", or with `absolute`
    /// the object's flight level ("350"); each ends with a line break. `below` tells whether
    /// the label goes under the symbol.
    static std::string tcasLabelText(double ownFt, double objectFt, bool absolute, bool& below);
    /// The three lines of a data label: identity, heading and altitude, speed.
    static std::string targetLabelText(const std::string& identity, double headingRad, double altitudeFt,
                                       double speedKt);
    /// Radio horizon (nm) of an object at `objectFt` seen by an antenna at `antennaFt`.
    static double radioHorizonNm(double objectFt, double antennaFt);

protected:
    /// Appends one symbol: the 1.4-unit square corners through `m`, the sheet cell at (s, t).
    void addQuad(const osg::Matrixf& m, const osg::Vec2f& cell);

    std::string _name;
    int _num = 0;
    double _time = 0;
    double _interval = 1;
    KSPropertyNode_ptr _serviceable_node;
    KSPropertyNode_ptr _sceneryLoadedNode;
    KSPropertyNode_ptr _Instrument;
    KSPropertyNode_ptr _radar_mode_control_node;
    KSPropertyNode_ptr _user_lat_node, _user_lon_node, _user_alt_node;
    std::unique_ptr<AVODGauge> _odg;

private:
    void updateFont();
    void updateWeather();
    void updateTargets();
    void updateTacan();
    void updateHeadingMarker();
    void centerMap();
    void panMap();
    bool withinRadarHorizon(double userAltFt, double objectAltFt, double rangeNm);
    bool drawTcasSymbol(KSPropertyNode* model, double userAltFt, double altFt, float bearing, float radius,
                        bool absoluteAltitude);
    void addTargetLabel(KSPropertyNode* model, double altFt, float heading, float radius, float bearing,
                        bool highlight);
    void handleTarget(KSPropertyNode* model, bool selected, bool tcas, bool absAlt, bool pos, bool symbol,
                      bool data, float limit);
    osg::Vec3f labelAnchor(float bearing, float radius) const;
    osgText::Text* makeLabel(const osg::Vec4& colour) const;

    std::string _texture_path;
    DisplayMode _display_mode = ARC;
    float _range_nm = 0;
    float _scale = 0;
    float _angle_offset = 0;
    float _view_heading = 0;
    float _x_shift = 0, _y_shift = 0;
    double _radar_ref_rng = 0;
    double _lat = 0, _lon = 0;
    double _antenna_ht = 0;
    int _redraws = 0;
    float _bad_range = 1;  // the last refused range (logged once); positive: none yet

    KSPropertyNode_ptr _Tacan;
    KSPropertyNode_ptr _speed_east_node, _speed_north_node;
    KSPropertyNode_ptr _tacan_serviceable_node, _tacan_distance_node, _tacan_name_node, _tacan_bearing_node,
        _tacan_in_range_node;
    KSPropertyNode_ptr _radar_weather_node, _radar_position_node, _radar_data_node, _radar_symbol_node,
        _radar_centre_node;
    KSPropertyNode_ptr _radar_coverage_node, _radar_ref_rng_node, _radar_hdg_marker_node;
    KSPropertyNode_ptr _radar_rotate_node, _radar_tcas_node, _radar_absalt_node;
    KSPropertyNode_ptr _font_node;
    KSPropertyNode_ptr _ai_enabled_node;

    osg::ref_ptr<osg::Texture2D> _resultTexture;
    osg::ref_ptr<osg::Texture2D> _wxEcho;
    osg::ref_ptr<osg::Geode> _radarGeode;
    osg::ref_ptr<osg::Geode> _textGeode;
    osg::ref_ptr<osg::Geometry> _geom;
    osg::ref_ptr<osg::Vec2Array> _vertices;
    osg::ref_ptr<osg::Vec2Array> _texCoords;
    osg::Matrixf _centerTrans;
    osg::ref_ptr<osgText::Font> _font;
    osg::Vec4 _font_color;
    std::array<osg::Vec4, 4> _tcas_colors;
    float _font_size = 0;
    float _font_spacing = 0;
};
