/*
 * Reads texts from property children into null-terminated arrays and hands them to PUI's list
 * widgets. In the value widgets the list base comes first, so its array is filled before the PUI
 * base is constructed from it and is freed only after that base has gone. Updating rereads the
 * properties and replaces the array. The log list instead borrows message pointers from its buffer
 * and copies them again once the buffer's stamp has moved.
 */
#include "src/GUI/dialogs/value_lists.hpp"

#include "src/Main/av_props.hpp"

#include "keelson/debug/logcallback.hpp"

#include <cstring>
#include <string>

// ---- value lists --------------------------------------------------------------------------

avValueList::avValueList(KSPropertyNode* node) : _node(node) { makeList(); }

avValueList::~avValueList() { freeList(); }

char** makeTextArray(const std::vector<std::string>& texts)
{
    // One slot more than there are texts: two texts give three pointers, the last null, and no
    // texts give an array holding just the null.
    char** array = new char*[texts.size() + 1];
    for (size_t i = 0; i < texts.size(); ++i) {
        array[i] = new char[texts[i].size() + 1];
        std::memcpy(array[i], texts[i].c_str(), texts[i].size() + 1);
    }
    array[texts.size()] = nullptr;
    return array;
}

void freeTextArray(char**& texts)
{
    if (!texts)
        return;
    for (char** text = texts; *text; ++text)
        delete[] *text;
    delete[] texts;
    texts = nullptr;
}

// Overwrites _list without freeing it, so the caller must have freed or set aside the old array. A
// missing properties node is created, which yields an empty list and not a null one.
void avValueList::makeList()
{
    KSPropertyNode* values = _node.get();
    if (const KSPropertyNode* path = _node->getChild("properties"))
        values = avGetNode(path->getStringValue(), true);
    const std::string name = _node->getStringValue("property-name", "value");
    std::vector<std::string> texts;
    for (const KSPropertyNode_ptr& child : values->getChildren(name))
        texts.emplace_back(child->getStringValue());
    _list = makeTextArray(texts);
}

void avValueList::freeList() { freeTextArray(_list); }

void avValueList::update()
{
    freeList();
    makeList();
}

// ---- avList -----------------------------------------------------------------------------

avList::avList(int x, int y, int w, int h, KSPropertyNode* node, int sliderWidth)
    : avValueList(node), puaList(x, y, w, h, _list, sliderWidth), GUI_ID(1)
{
}

void avList::update()
{
    // PUI keeps pointers to the texts: hand it the new ones before the old ones go.
    char** old = _list;
    _list = nullptr;
    makeList();
    const int top = getTopItem();
    newList(_list);
    setTopItem(top);
    // freeList works on the member, so the old array is swapped in for it; _list is null
    // afterwards until the last line puts the new array back.
    std::swap(old, _list);
    freeList();
    _list = old;
}

// ---- avComboBox ---------------------------------------------------------------------------

avComboBox::avComboBox(int minx, int miny, int maxx, int maxy, KSPropertyNode* node, bool editable)
    : avValueList(node), puaComboBox(minx, miny, maxx, maxy, _list, editable)
{
}

void avComboBox::update()
{
    // A callback fired from checkHit may lead back here, and the items must not be replaced while
    // PUI is still handling the click.
    if (_inHit)
        return;
    const char* shown = getStringValue();
    const std::string remembered = shown ? shown : "";
    avValueList::update();
    // PUI frees its copies of the old items with the wrong delete: free them here first.
    for (int i = 0; i < num_items; ++i)
        delete[] list[i];
    delete[] list;
    list = nullptr;
    num_items = 0;
    newList(_list);
    const int current = getCurrentItem();
    // With B shown and new texts A, C, B, found becomes 2 and item 2 is made current unless it
    // already is. The first of several equal texts counts.
    int found = -1;
    for (int i = 0; _list[i]; ++i)
        if (remembered == _list[i]) {
            found = i;
            break;
        }
    if (found >= 0) {
        if (found != current && found < getNumItems())
            setCurrentItem(found); // PUI shows the text and fires the callback
    } else if (current != 0 && getNumItems() > 0) {
        setCurrentItem(0);
    }
}

void avComboBox::setSize(int w, int h)
{
    puaComboBox::setSize(w, h);
    recalc_bbox();
}

void avComboBox::recalc_bbox()
{
    // Parts reaching to 180 by 24 in a box starting at (10, 5) put its upper corner at (190, 29);
    // without parts the box stays as it was.
    puBox contents;
    contents.empty();
    for (puObject* part = getFirstChild(); part; part = part->getNextObject()) {
        if (part->getType() & PUCLASS_POPUPMENU)
            continue; // the drop-down list is no part of the box
        contents.extend(part->getBBox());
    }
    if (!contents.isEmpty()) {
        abox.max[0] = abox.min[0] + contents.max[0];
        abox.max[1] = abox.min[1] + contents.max[1];
    }
    puaComboBox::recalc_bbox();
}

int avComboBox::checkHit(int button, int updown, int x, int y)
{
    _inHit = true;
    const int result = puaComboBox::checkHit(button, updown, x, y);
    _inHit = false;
    return result;
}

// ---- avSelectBox --------------------------------------------------------------------------

avSelectBox::avSelectBox(int minx, int miny, int maxx, int maxy, KSPropertyNode* node)
    : avValueList(node), puaSelectBox(minx, miny, maxx, maxy, _list)
{
}

// ---- LogList ------------------------------------------------------------------------------

LogList::LogList(int x, int y, int w, int h, int sliderWidth) : puaList(x, y, w, h, sliderWidth), GUI_ID(16) {}

void LogList::setBuffer(keelson::BufferedLogCallback* buffer)
{
    _buffer = buffer;
    // One behind the buffer, so the update below copies at once; a stamp of 0 wraps round and
    // still differs.
    _stamp = buffer ? buffer->stamp() - 1 : 0;
    update();
}

void LogList::update()
{
    if (!_buffer || _buffer->stamp() == _stamp)
        return;
    _stamp = _buffer->threadsafeCopy(_lines);
    // Counted before the closing null is added: five messages give 5, while the array has six
    // entries.
    const int count = int(_lines.size());
    _lines.push_back(nullptr);
    ++_copies;
    newList(const_cast<char**>(_lines.data()));
    setTopItem(count);
}
