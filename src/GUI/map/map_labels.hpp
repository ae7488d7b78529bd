#pragma once
// Labels of the moving map. Every drawn object may carry a one-line label text and a
// multi-line data text (boxed, shown when the user asks for data). Labels live per object
// across frames, keyed by a 64-bit key; their texts are measured only when they change. Each
// frame the drawing steps queue the labels of what they drew and move their anchors; at the
// end of the frame the store sorts the queue by priority, drops what lies outside the widget
// or overlaps a more important label, places at most 50 (25 of them with data boxes), and
// ages every label: one unused for 100 frames is deleted.
//
// Keys: `MapLabelKeys` forms them so that route waypoints (2 x index), the measuring line,
// traffic and navigation objects never share one. Objects are keyed by their navigation
// cache id, so a new object never inherits the texts of an older one.
//
// Misuse (creating a label twice, moving a missing one) throws ks_exception.
// Threads: main thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

struct MapPoint;

/// How wide a text is and how tall a line, in pixels, in the label font.
class MapLabelMetrics
{
public:
    virtual ~MapLabelMetrics() = default;
    virtual float stringWidth(const std::string& text) const = 0;
    virtual int lineHeight() const = 0;
    virtual int descender() const = 0;
};

namespace MapLabelKeys {
inline int64_t route(int index) { return 2 * static_cast<int64_t>(index); }
inline int64_t object(int64_t guid) { return 2 * guid + 1; }
inline int64_t traffic(int64_t aiId) { return -2 - 2 * aiId; }
constexpr int64_t kMeasureLine = -1;
} // namespace MapLabelKeys

class MapLabel
{
public:
    static constexpr int LABEL_RIGHT_OF = 0x01;
    static constexpr int LABEL_CENTRED_H = 0x02;
    static constexpr int LABEL_LEFT_OF = 0x03;
    static constexpr int LABEL_BELOW = 0x10;
    static constexpr int LABEL_CENTRED_V = 0x20;
    static constexpr int LABEL_ABOVE = 0x30;

    struct Box {
        int x0, y0, x1, y1;
    };

    void setDataText(const std::string& text);
    void setLabelText(const std::string& text);
    void setPriority(int priority) { _priority = priority; }
    void setAnchorMode(int mode, int offset);
    void setAnchor(double x, double y);
    void setDataVisible(bool visible);

    const std::string& dataText() const { return _dataText; }
    const std::string& labelText() const { return _labelText; }
    int priority() const { return _priority; }
    bool dataVisible() const { return _dataVisible; }
    int age() const { return _age; }
    /// Measured size; -1 each when there is nothing to draw.
    int width(const MapLabelMetrics& m) { validate(m); return _width; }
    int height(const MapLabelMetrics& m) { validate(m); return _height; }
    const std::vector<std::string>& lines() const { return _lines; }
    Box box(const MapLabelMetrics& m);

    /// Outside the widget of size w x h centred on (0, 0), or nothing to draw.
    bool isClipped(const MapLabelMetrics& m, int w, int h);
    bool overlapsAny(const MapLabelMetrics& m, const std::vector<MapLabel*>& others);
    static bool higherPriority(const MapLabel* a, const MapLabel* b) { return a->_priority > b->_priority; }

private:
    friend class MapLabelStore;
    void validate(const MapLabelMetrics& m);
    void measure(const MapLabelMetrics& m);
    void computeOffset();

    bool _dirtyText = true;
    bool _dirtyOffset = false;
    int _age = 0;
    std::string _dataText;
    std::string _labelText;
    std::vector<std::string> _lines;
    int _priority = 0;
    int _width = 0;
    int _height = 0;
    double _anchorX = 0.0, _anchorY = 0.0;
    int _anchorMode = 0x21;
    int _offset = 10;
    double _offsetX = 0.0, _offsetY = 0.0;
    bool _dataVisible = false;
};

class MapLabelStore
{
public:
    static constexpr int kMaxPlaced = 50;
    static constexpr int kMaxDataBoxes = 25;
    static constexpr int kMaxAge = 100;

    MapLabel* createLabel(int64_t key);
    MapLabel* labelForKey(int64_t key);
    bool reuseLabel(int64_t key) { return reusedLabel(key) != nullptr; }
    /// The label of the key, queued for this frame; null when there is none.
    MapLabel* reusedLabel(int64_t key);
    void moveLabel(int64_t key, double x, double y);
    void clearLabels();
    /// Queues again, unchanged, labels a walk queued in an earlier frame, where the same walk
    /// would find and move them all to where they are: a still map skips its thousands of
    /// look-ups. Valid only while removals() has not changed since they were queued.
    void requeue(const std::vector<MapLabel*>& labels);
    /// Counts the deletions so far (aged or cleared): a held label pointer stays valid while
    /// this number does.
    uint64_t removals() const { return _removals; }

    /// Sorts and places the frame's queue for a widget of w x h, empties the queue and ages
    /// the labels. Answers the placed labels in the order they are to be drawn (the most
    /// important last).
    std::vector<MapLabel*> placeLabels(const MapLabelMetrics& m, int w, int h, bool drawData);

    size_t size() const { return _labels.size(); }
    bool has(int64_t key) const { return _labels.count(key) != 0; }
    const std::vector<MapLabel*>& queue() const { return _queue; }

private:
    std::unordered_map<int64_t, std::unique_ptr<MapLabel>> _labels; // aged in any order
    std::vector<MapLabel*> _queue;
    uint64_t _removals = 0;
};
