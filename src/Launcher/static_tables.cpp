#include "src/Launcher/static_tables.hpp"

#include <Qt>

namespace aerovane::launcher {

// Scene-graph key symbols are X11's keysyms; Qt keys are Qt::Key values.
const std::array<SpecialKey, 27> specialKeyTable = {{
    {0x20, Qt::Key_Space, u" "},
    {0xFF1B, Qt::Key_Escape, u"\x1b"},
    {0xFF0D, Qt::Key_Return, u"\r"},
    {0xFF09, Qt::Key_Tab, u"\t"},
    {0xFF08, Qt::Key_Backspace, u"\b"},
    {0xFFFF, Qt::Key_Delete, u"\x7f"},
    {0x2E, Qt::Key_Period, u"."},
    {0x2C, Qt::Key_Comma, u","},
    {0x3A, Qt::Key_Colon, u":"},
    // The apostrophe types Qt's apostrophe; the backquote (Key_QuoteLeft, 0x60) is another key.
    {0x27, Qt::Key_Apostrophe, u"'"},
    {0x22, Qt::Key_QuoteDbl, u"\""},
    {0x5F, Qt::Key_Underscore, u"_"},
    {0x2B, Qt::Key_Plus, u"+"},
    {0x2D, Qt::Key_Minus, u"-"},
    {0x2A, Qt::Key_Asterisk, u"*"},
    {0x3D, Qt::Key_Equal, u"="},
    {0x2F, Qt::Key_Slash, u"/"},
    {0xFF51, Qt::Key_Left, u""},
    {0xFF53, Qt::Key_Right, u""},
    {0xFF52, Qt::Key_Up, u""},
    {0xFF54, Qt::Key_Down, u""},
    {0xFFE1, Qt::Key_Shift, u""},
    {0xFFE2, Qt::Key_Shift, u""},
    {0xFFE3, Qt::Key_Control, u""},
    {0xFFE4, Qt::Key_Control, u""},
    {0xFFE7, Qt::Key_Meta, u""},
    {0xFFE8, Qt::Key_Meta, u""},
}};

} // namespace aerovane::launcher
