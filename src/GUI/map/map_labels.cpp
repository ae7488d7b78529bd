/*
 * Measures map labels and picks, frame by frame, the ones that fit without covering each other.
 * Setters only store values and raise dirty flags; the work happens when a size or box is asked
 * for. The store owns the labels, while its queue holds plain pointers to those wanted this frame.
 * Looking up or creating a label queues it, and placeLabels consumes the queue, so texts and
 * anchors must be set in between.
 */
#include "src/GUI/map/map_labels.hpp"

#include "keelson/debug/exception.hpp"

#include <algorithm>
#include <cmath>

void MapLabel::setDataText(const std::string& text)
{
    if (text != _dataText) {
        _dataText = text;
        _dirtyText = true;
    }
}

void MapLabel::setLabelText(const std::string& text)
{
    if (text != _labelText) {
        _labelText = text;
        _dirtyText = true;
    }
}

void MapLabel::setAnchorMode(int mode, int offset)
{
    if (mode != _anchorMode || offset != _offset) {
        _anchorMode = mode;
        _offset = offset;
        _dirtyOffset = true;
    }
}

void MapLabel::setAnchor(double x, double y)
{
    _anchorX = x;
    _anchorY = y;
}

// A label without data text never becomes data-visible and falls back to its label text. Set the
// data text first, since it is checked here and not later.
void MapLabel::setDataVisible(bool visible)
{
    _dataVisible = visible && !_dataText.empty();
    _dirtyText = true;
}

// Offsets depend on the size, so a new text refreshes both, while a new anchor mode needs only the
// offset. Moving the anchor needs neither, which keeps panning cheap.
void MapLabel::validate(const MapLabelMetrics& m)
{
    if (_dirtyText) {
        measure(m);
        computeOffset();
        _dirtyText = false;
    } else if (_dirtyOffset) {
        computeOffset();
    }
}

void MapLabel::measure(const MapLabelMetrics& m)
{
    if (!_dataVisible) {
        if (_labelText.empty()) {
            // A size below 1 marks a label with nothing to draw; isClipped then keeps it from
            // being placed.
            _width = _height = -1;
        } else {
            _height = m.lineHeight();
            _width = static_cast<int>(m.stringWidth(_labelText));
        }
        return;
    }
    _lines.clear();
    size_t start = 0;
    for (;;) {
        const size_t end = _dataText.find('\n', start);
        // A trailing newline yields a last empty line, which still takes up height.
        _lines.push_back(_dataText.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    _width = -1;
    _height = 0;
    for (size_t i = 0; i < _lines.size(); ++i) {
        // Lines are 3 pixels apart, and a box with content gains 6 in each direction. Two lines of
        // height 12, the wider 80, give 12 + 15 + 6 = 33 high and 86 wide.
        _height += m.lineHeight() + (i > 0 ? 3 : 0);
        _width = std::max(_width, static_cast<int>(m.stringWidth(_lines[i])));
    }
    if (_width >= 1 && _height >= 1) {
        _width += 6;
        _height += 6;
    }
}

void MapLabel::computeOffset()
{
    _dirtyOffset = false;
    if (_width < 1 || _height < 1)
        return;
    // The low four bits choose the horizontal side, the high four the vertical one. The default
    // 0x21 is right of and vertically centred: an 80 x 20 label with offset 10 spans 10 to 90
    // across and -10 to 10 upwards from its anchor.
    switch (_anchorMode & 0x0f) {
    case LABEL_CENTRED_H: _offsetX = -(_width >> 1); break;
    case LABEL_LEFT_OF: _offsetX = -(_width + _offset); break;
    default: _offsetX = _offset; break;
    }
    switch (_anchorMode & 0xf0) {
    case LABEL_CENTRED_V: _offsetY = -(_height >> 1); break;
    case LABEL_ABOVE: _offsetY = _offset; break;
    default: _offsetY = -(_height + _offset); break;
    }
}

MapLabel::Box MapLabel::box(const MapLabelMetrics& m)
{
    validate(m);
    const int x0 = static_cast<int>(std::trunc(_anchorX + _offsetX));
    const int y0 = static_cast<int>(std::trunc(_anchorY + _offsetY));
    return {x0, y0, x0 + _width, y0 + _height};
}

bool MapLabel::isClipped(const MapLabelMetrics& m, int w, int h)
{
    // Must come before the size test: box() is what brings _width and _height up to date.
    const Box b = box(m);
    if (_width < 1 || _height < 1)
        return true;
    const int vx0 = -(w >> 1), vy0 = -(h >> 1);
    const int vx1 = vx0 + w, vy1 = vy0 + h;
    // Boxes that merely touch the widget's edge count as visible; overlapsAny likewise counts
    // touching labels as overlapping.
    return !(std::max(b.x0, vx0) <= std::min(b.x1, vx1) && std::max(b.y0, vy0) <= std::min(b.y1, vy1));
}

bool MapLabel::overlapsAny(const MapLabelMetrics& m, const std::vector<MapLabel*>& others)
{
    const Box b = box(m);
    for (MapLabel* other : others) {
        const Box o = other->box(m);
        if (std::max(b.x0, o.x0) <= std::min(b.x1, o.x1) && std::max(b.y0, o.y0) <= std::min(b.y1, o.y1))
            return true;
    }
    return false;
}

MapLabel* MapLabelStore::createLabel(int64_t key)
{
    if (_labels.count(key))
        throw ks_exception("duplicate data requested for key!");
    auto& slot = _labels[key];
    // Each label is a separate heap object, so pointers in the queue stay valid when the map
    // rehashes.
    slot = std::make_unique<MapLabel>();
    _queue.push_back(slot.get());
    return slot.get();
}

MapLabel* MapLabelStore::labelForKey(int64_t key)
{
    auto it = _labels.find(key);
    if (it == _labels.end())
        return createLabel(key);
    it->second->_age = 0;
    _queue.push_back(it->second.get());
    return it->second.get();
}

MapLabel* MapLabelStore::reusedLabel(int64_t key)
{
    auto it = _labels.find(key);
    if (it == _labels.end())
        return nullptr;
    it->second->_age = 0;
    _queue.push_back(it->second.get());
    return it->second.get();
}

void MapLabelStore::moveLabel(int64_t key, double x, double y)
{
    auto it = _labels.find(key);
    if (it == _labels.end())
        throw ks_exception("no valid data for key!");
    it->second->setAnchor(x, y);
}

void MapLabelStore::clearLabels()
{
    _queue.clear();
    _removals += _labels.size();
    _labels.clear();
}

void MapLabelStore::requeue(const std::vector<MapLabel*>& labels)
{
    for (MapLabel* label : labels) {
        label->_age = 0;
        _queue.push_back(label);
    }
}

std::vector<MapLabel*> MapLabelStore::placeLabels(const MapLabelMetrics& m, int w, int h, bool drawData)
{
    std::sort(_queue.begin(), _queue.end(), MapLabel::higherPriority);
    std::vector<MapLabel*> placed;
    for (MapLabel* label : _queue) {
        if (static_cast<int>(placed.size()) >= kMaxPlaced)
            break;
        // After the data-box limit is reached, drawData is false and the remaining labels switch
        // to their one-line text here.
        if (drawData != label->_dataVisible)
            label->setDataVisible(drawData);
        if (label->isClipped(m, w, h))
            continue;
        if (label->overlapsAny(m, placed)) {
            if (!drawData)
                continue;
            // A data box that does not fit gets a second try as the smaller one-line label. The
            // dirty flag forces a new measurement; without it the old box would be tested again.
            label->_dataVisible = false;
            label->_dirtyText = true;
            if (label->overlapsAny(m, placed))
                continue;
        }
        placed.push_back(label);
        // Counts every placed label, including those that show no data.
        if (drawData && static_cast<int>(placed.size()) == kMaxDataBoxes)
            drawData = false;
    }
    std::reverse(placed.begin(), placed.end());
    // Emptied before labels are deleted, as its pointers would otherwise dangle. Placed labels
    // survive the loop: queueing set their age to 0, so they only reach 1.
    _queue.clear();
    for (auto it = _labels.begin(); it != _labels.end();) {
        // A label last queued in one frame has age 1 after it and 101 after 100 more, when it is
        // deleted.
        if (++it->second->_age > kMaxAge) {
            it = _labels.erase(it);
            ++_removals;
        } else {
            ++it;
        }
    }
    return placed;
}
