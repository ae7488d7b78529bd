#pragma once
// The KLN89 panel GPS unit on the GPS unit core: its 158 x 40 pixel screen in a panel's raster
// area, the eleven pages the outer knob selects plus the ALT, DIR and NRST pages, the twelve
// kln89_* commands of its buttons and knobs, the message display and its annunciator, the page
// position bar, its settings and six built-in flight plans.
//
// The 2-D panel reader makes it (once per process, as the subsystem "kln89" of the general
// group) when a panel names the special instrument "KLN89 GPS", and hands it the area of every
// place it reads, so a reloaded panel's screen is the one drawn. The commands are registered
// once per process and always reach the unit that is live then, so a unit made again after a
// reset takes them over; without a unit they do nothing.
//
// Every update queues the whole frame anew and hands it to the panel's draw (the area keeps
// the finished frame under its own lock). The text queued this frame is kept by cell as well
// (`frameText`), for the probe and for checks of what the pages show.
//
// Threads: main thread only (update, commands); the panel's draw only renders finished frames.

#include "src/Instrumentation/KLN89/kln89_pages.hpp"
#include "src/Instrumentation/dclgps/dclgps.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class KLN89 : public DCLGPS
{
public:
    static constexpr int kColumns = 22, kRows = 4;

    explicit KLN89(std::shared_ptr<RasterArea2D> display);
    ~KLN89() override;

    void init() override;
    void bind() override;
    void unbind() override;
    void update(double dt) override;

    void CreateDefaultFlightPlans() override;
    void DtoInitiate(const std::string& id) override;

    // ---- Buttons and knobs (the kln89_* commands) ------------------------------------------------
    void MsgPressed();
    void OBSPressed();
    void AltPressed();
    void NrstPressed();
    void DtoPressed();
    void ClrPressed();
    void EntPressed();
    void CrsrPressed();
    void Knob1Left1();
    void Knob1Right1();
    void Knob2Left1();
    void Knob2Right1();

    /// Registers the twelve commands with the process's command manager, each name once.
    static void registerCommands();

    // ---- Helpers of the pages ------------------------------------------------------------------
    static char IncChar(char c, bool gap = false, bool wrap = true);
    static char DecChar(char c, bool gap = false, bool wrap = true);
    void SetBaroUnits(int n, bool wrap = false);
    void IncrementMinDisplayBrightness();
    void DecrementMinDisplayBrightness();
    void UpdateMapHeading();
    bool GetMsgAlert() const { return !_messageStack.empty(); }

    // ---- Drawing -------------------------------------------------------------------------------
    // Cells: field 0 (the whole screen), 1 (left) or 2 (right), column, row from the bottom.
    void DrawChar(char c, int field, int px, int py, bool bold = false, bool invert = false);
    /// Invert position 99 inverts every character, -1 none. A view, so a literal is drawn
    /// without being copied into a string first.
    void DrawText(std::string_view s, int field, int px, int py, bool bold = false, int invert = -1);
    /// Codes 0 to 7; any other is reported on standard output and draws nothing.
    void DrawSpecialChar(int code, int field, int px, int py);
    void Underline(int field, int px, int py, int len);
    void DrawDTO(int field, int px, int py);
    void DrawEnt(int field = 1, int px = 0, int py = 1);
    void DrawKPH(int field, int px, int py);
    void DrawHeading(int h, int field, int px, int py);
    void DrawDist(double d, int field, int px, int py);
    void DrawSpeed(double kts, int field, int px, int py, int decimal = -1);
    void DrawFreq(double f, int field, int px, int py);
    void DrawTime(double secs, int field, int px, int py);
    void DrawLatitude(double d, int field, int px, int py);
    void DrawLongitude(double d, int field, int px, int py);
    /// Latitude and longitude in radians.
    void DrawDirDistField(double lat, double lon, int field, int px, int py, bool to = true, bool editing = false);
    // Pixels of the right field: x from its column 0, y from the bottom of the screen.
    void DrawLine(int x1, int y1, int x2, int y2);
    void DrawQuad(int x1, int y1, int x2, int y2, bool invert = false);
    void DrawMapText(const std::string& s, int x, int y, bool background = false);
    void DrawLabel(const std::string& s, int x, int y, bool right = false);
    void DrawMapUpArrow(int x, int y);
    void DrawMapWaypoint(int x, int y);
    void DrawDiamond(int x, int y);
    void DrawAircraft(int x, int y);
    // Absolute pixels and composites.
    void DrawBar(int page);
    void DrawDivider();
    void DrawLegBracket(int py);
    void DrawLongLegBracket(int py);
    void DrawMessageAlert();
    void DrawCDI();
    void DrawMap();
    /// The label quadrant opposite a course, and the one farthest from two courses
    /// (1 upper right, 2 lower right, 3 lower left, 4 upper left).
    int GetLabelQuadrant(double h) const;
    int GetLabelQuadrant(double h1, double h2) const;
    /// The CDI needle's offset from the centre in pixels, -37 to 38.
    int cdiNeedleOffset() const;

    /// Map ranges by distance units (nm, km) and scale index.
    static const int kMapScales[2][21];

    /// Empties the screen's list and the frame's text for a new frame.
    void beginFrame();
    /// The text queued in a field's row this frame, column by column (blank where none).
    std::string frameText(int field, int row) const;
    /// The display's foreground colour of this frame.
    const std::array<float, 4>& displayColour() const { return _displayColour; }
    KLN89Page* activePage() const { return _activePage; }

    // State the pages read and set.
    bool _blink = false;
    double _blinkTimer = 0;
    int _cursorActive = 0;
    int _lastCursorActive = 0;
    std::vector<std::unique_ptr<KLN89Page>> _pages;
    KLN89Page* _activePage = nullptr;
    KLN89Page* _lastActivePage = nullptr;
    int _entJump = -1;
    int _clrJump = -1;
    bool _jumpRestoreCrsr = false;
    std::unique_ptr<KLN89AltPage> _altPage;
    std::unique_ptr<KLN89DirPage> _dirPage;
    std::unique_ptr<KLN89NrstPage> _nrstPage;
    int _mapOrientation = 0;
    double _mapHeading = 0;
    double _mapHeadingUpdateTimer = 0;
    int _mapScaleIndex = 7;
    int _mapScaleUnits = 0;
    bool _drawSUA = false, _drawVOR = false, _drawApt = true;
    std::map<std::string, std::string> _airportTowns, _airportStates;
    bool _dispMsg = false;
    bool _dtoReview = false;
    int _velUnits = 0, _distUnits = 0, _baroUnits = 1, _altUnits = 0;
    bool _suaAlertEnabled = false;
    int _minDisplayBrightness = 4;
    char _defaultFirstChar = 'A';
    int _userBaroSetting = 2992;

private:
    void leavePage();
    void cleanUpExcursion();
    void selectPage(int index);
    bool navMapShown() const;
    int cellX(int field, int column) const;
    int cellY(int field, int row) const;
    void recordCell(char c, int field, int px, int py);
    void drawGlyph(const std::uint8_t* glyph, int x, int y, bool invert);
    /// One cell of the text grid at field position (px, py), whose screen corner is (x, y):
    /// recorded, then its inverse block and glyph drawn when there is a display.
    void drawCell(char c, int field, int px, int py, int x, int y, bool bold, bool invert);
    void drawRight(const std::string& s, int field, int lastColumn, int py, bool bold = false);
    void drawCoordinate(double deg, char positive, char negative, int field, int px, int py);
    int DrawSmallChar(char c, int x, int y, bool right);
    void DrawLegBracket(int py, int height);

    std::array<float, 4> _displayColour{1, 0, 0, 1};
    std::array<std::array<std::string, kRows>, 3> _frameText;
};
