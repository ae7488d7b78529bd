#pragma once
// The list widgets of dialogs: lists, combo and select boxes of texts read from property
// values (the `value` children of the widget node, or the children named `property-name` of
// the node at `properties`), and the log list that follows a buffered log.
//
// Threads: main thread only; the log list reads its buffer through the buffer's stamp and its
// locked pointer copy, so the log thread may add messages at any time.

#include "src/GUI/dialogs/pui_dialog.hpp"

#include <plib/pu.h>
#include <plib/puAux.h>

#include <string>
#include <vector>

namespace keelson {
class BufferedLogCallback;
}

/// A null-terminated array of copies of the texts, as PUI's lists take them.
char** makeTextArray(const std::vector<std::string>& texts);
/// Frees such an array and its texts; null afterwards (null: nothing).
void freeTextArray(char**& texts);

/// The texts of a value list, null-terminated for PUI.
class avValueList
{
public:
    explicit avValueList(KSPropertyNode* node);
    virtual ~avValueList();
    avValueList(const avValueList&) = delete;
    avValueList& operator=(const avValueList&) = delete;
    /// Reads the texts again.
    virtual void update();

protected:
    void makeList();
    void freeList();

    char** _list = nullptr;
    KSPropertyNode_ptr _node;
};

class avList : public avValueList, public puaList, public GUI_ID
{
public:
    avList(int x, int y, int w, int h, KSPropertyNode* node, int sliderWidth = 20);
    /// New texts, the top item kept.
    void update() override;
};

class avComboBox : public avValueList, public puaComboBox
{
public:
    avComboBox(int minx, int miny, int maxx, int maxy, KSPropertyNode* node, bool editable = false);
    /// New texts; the shown text kept when it is still there, else item 0 (firing the callback).
    void update() override;
    void setSize(int w, int h) override;
    void recalc_bbox() override;
    int checkHit(int button, int updown, int x, int y) override;

private:
    bool _inHit = false;
};

/// Its texts are those of the build.
class avSelectBox : public avValueList, public puaSelectBox
{
public:
    avSelectBox(int minx, int miny, int maxx, int maxy, KSPropertyNode* node);
};

class LogList : public puaList, public AVPUIDialog::ActiveWidget, public GUI_ID
{
public:
    LogList(int x, int y, int w, int h, int sliderWidth = 20);
    void setBuffer(keelson::BufferedLogCallback* buffer);
    /// Copies the message pointers when new messages arrived and shows the last one.
    void update() override;
    /// How often the pointers were copied (a frame without a new message copies nothing).
    int copies() const { return _copies; }

private:
    std::vector<const char*> _lines;
    keelson::BufferedLogCallback* _buffer = nullptr;
    unsigned _stamp = 0;
    int _copies = 0;
};
