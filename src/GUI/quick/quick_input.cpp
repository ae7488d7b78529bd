/*
 * Translates scene-graph input into Qt's terms: keys go through one sorted vector, while buttons,
 * modifiers and sizes are computed from their arguments alone. The first key lookup builds the
 * vector from three ranges and a named list and sorts it; later lookups only search it. Codes with
 * no counterpart come back as empty Qt values, not as errors.
 */
#include "src/GUI/quick/quick_input.hpp"

#include <QDebug>

#include <algorithm>

namespace quick_input {

namespace {

std::vector<KeyEntry> buildKeyTable()
{
    std::vector<KeyEntry> table;
    for (int i = 0; i < 10; ++i)
        table.push_back({0x30 + i, 0x30 + i, QString(QChar(0x30 + i))});
    // Both letter cases share one Qt key and differ in the text: 0x62 and 0x42 both give Key_B,
    // with "b" and "B".
    for (int i = 0; i < 26; ++i)
        table.push_back({0x61 + i, Qt::Key_A + i, QString(QChar(0x61 + i))});
    for (int i = 0; i < 26; ++i)
        table.push_back({0x41 + i, Qt::Key_A + i, QString(QChar(0x41 + i))});
    const KeyEntry named[] = {
        {0x20, Qt::Key_Space, " "},
        {0xFF1B, Qt::Key_Escape, QString(QChar(0x1B))},
        {0xFF0D, Qt::Key_Return, QString(QChar(0x0D))},
        {0xFF09, Qt::Key_Tab, QString(QChar(0x09))},
        {0xFF08, Qt::Key_Backspace, QString(QChar(0x08))},
        {0xFFFF, Qt::Key_Delete, QString(QChar(0x7F))},
        {0x2E, Qt::Key_Period, "."},
        {0x2C, Qt::Key_Comma, ","},
        {0x3A, Qt::Key_Colon, ":"},
        // The apostrophe is Qt's apostrophe, not the backquote (Key_QuoteLeft).
        {0x27, Qt::Key_Apostrophe, "'"},
        {0x22, Qt::Key_QuoteDbl, "\""},
        {0x5F, Qt::Key_Underscore, "_"},
        {0x2B, Qt::Key_Plus, "+"},
        {0x2D, Qt::Key_Minus, "-"},
        {0x2A, Qt::Key_Asterisk, "*"},
        {0x3D, Qt::Key_Equal, "="},
        {0x2F, Qt::Key_Slash, "/"},
        {0xFF51, Qt::Key_Left, {}},
        {0xFF53, Qt::Key_Right, {}},
        {0xFF52, Qt::Key_Up, {}},
        {0xFF54, Qt::Key_Down, {}},
        {0xFFE1, Qt::Key_Shift, {}},
        {0xFFE2, Qt::Key_Shift, {}},
        {0xFFE3, Qt::Key_Control, {}},
        {0xFFE4, Qt::Key_Control, {}},
        {0xFFE7, Qt::Key_Meta, {}},
        {0xFFE8, Qt::Key_Meta, {}},
    };
    table.insert(table.end(), std::begin(named), std::end(named));
    // The named keys above are not in code order, and lookupKey() bisects on osgKey, so an
    // unsorted table would lose entries.
    std::sort(table.begin(), table.end(), [](const KeyEntry& a, const KeyEntry& b) { return a.osgKey < b.osgKey; });
    return table;
}

} // namespace

const std::vector<KeyEntry>& keyTable()
{
    static const std::vector<KeyEntry> table = buildKeyTable();
    return table;
}

KeyEntry lookupKey(int osgKey)
{
    const std::vector<KeyEntry>& table = keyTable();
    const auto found = std::lower_bound(table.begin(), table.end(), osgKey,
                                        [](const KeyEntry& entry, int key) { return entry.osgKey < key; });
    // lower_bound stops at the first entry not below the key, which may be a neighbour: 0x3B lands
    // on the entry for 0x3D, so equality has to be checked.
    if (found != table.end() && found->osgKey == osgKey)
        return *found;
    qWarning() << "no mapping defined for OSG key:" << osgKey;
    return {osgKey, 0, {}};
}

Qt::MouseButton qtButton(int osgButton)
{
    switch (osgButton) {
    case 1: return Qt::LeftButton;
    case 2: return Qt::MiddleButton;
    case 4: return Qt::RightButton;
    default: return Qt::NoButton;
    }
}

Qt::MouseButtons qtButtons(unsigned osgMask)
{
    Qt::MouseButtons buttons;
    // Mask 5 holds bits 1 and 4 and gives left and right; higher bits are ignored.
    for (int bit : {1, 2, 4})
        if (osgMask & unsigned(bit))
            buttons |= qtButton(bit);
    return buttons;
}

Qt::KeyboardModifiers qtModifiers(unsigned osgMask)
{
    Qt::KeyboardModifiers modifiers;
    if (osgMask & 0x03u)
        modifiers |= Qt::ShiftModifier;
    if (osgMask & 0x0Cu)
        modifiers |= Qt::ControlModifier;
    if (osgMask & 0x30u)
        modifiers |= Qt::AltModifier;
    if (osgMask & 0xC0u)
        modifiers |= Qt::MetaModifier;
    return modifiers;
}

QSize logicalSize(int width, int height, double devicePixelRatio)
{
    // The fraction is cut off, not rounded: 1366 / 1.25 is 1092.8 and gives 1092.
    const float ratio = float(devicePixelRatio);
    return {int(float(width) / ratio), int(float(height) / ratio)};
}

} // namespace quick_input
