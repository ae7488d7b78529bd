#pragma once
// The program as users start it, on a private X server, with its dialogs opened from the
// menu bar: the property client, frames passed by asking, and xdotool clicks at window
// coordinates. Every wait is on the program's state, asked once a frame, with a bound.

#include "src/Viewer/tests/window_fixture.hpp"

#include "keelson/props/props_io.hpp"

namespace avtest {

class DialogProcessTest : public ProgramWindowTest
{
protected:
    void connect()
    {
        ASSERT_TRUE(readUntil("Splash screen faded out")) << output;
        ASSERT_GT(port, 0) << output;
        client = std::make_unique<PropertyClient>(port);
        ASSERT_TRUE(client->connected());
        ASSERT_TRUE(waitUntil([&] { return client->get("/sim/menubar/layout/menu/y") == "0"; })) << output;
        origin = windowGeometry("Aerovane");
        ASSERT_GE(origin.x, 0);
    }
    void passFrames(int frames)
    {
        for (int i = 0; i < frames; ++i)
            client->get("/sim/menubar/visibility");
    }
    std::pair<int, int> middleOf(const std::string& layoutPath)
    {
        const int x = std::stoi(client->get(layoutPath + "/x")), y = std::stoi(client->get(layoutPath + "/y"));
        const int w = std::stoi(client->get(layoutPath + "/width")), h = std::stoi(client->get(layoutPath + "/height"));
        return {x + w / 2, y + h / 2};
    }
    void xdotool(std::vector<std::string> args)
    {
        args.insert(args.begin(), "xdotool");
        std::string said;
        ASSERT_EQ(runTool(args, &said), 0) << args[1] << " " << said;
    }
    /// The pointer to window coordinates (x, y).
    void moveTo(int x, int y) { xdotool({"mousemove", std::to_string(origin.x + x), std::to_string(origin.y + y)}); }
    /// A left click at window coordinates, with a modifier held if one is named.
    void click(int x, int y, const std::string& modifier = "")
    {
        moveTo(x, y);
        if (modifier.empty()) {
            xdotool({"click", "1"});
        } else {
            xdotool({"keydown", modifier, "click", "1"});
            xdotool({"keyup", modifier});
        }
        passFrames(2);
    }
    /// Opens the dialog through the bar's entry that shows it.
    void openFromMenu(const std::string& dialog)
    {
        KSPropertyNode_ptr bar = new KSPropertyNode;
        readProperties(KSPath(VANESIM_SOURCE_DATA_DIR) / "gui/menubar.xml", bar.get());
        const PropertyList menus = bar->getChildren("menu");
        for (size_t i = 0; i < menus.size(); ++i) {
            const PropertyList items = menus[i]->getChildren("item");
            for (size_t j = 0; j < items.size(); ++j)
                for (const KSPropertyNode_ptr& binding : items[j]->getChildren("binding"))
                    if (binding->getStringValue("dialog-name") == dialog) {
                        const std::string menu = "/sim/menubar/layout/menu[" + std::to_string(i) + "]";
                        const auto m = middleOf(menu);
                        click(m.first, m.second);
                        const auto e = middleOf(menu + "/item[" + std::to_string(j) + "]");
                        click(e.first, e.second);
                        return;
                    }
        }
        FAIL() << "no menu entry shows " << dialog;
    }

    std::unique_ptr<PropertyClient> client;
    WindowGeometry origin;
};

} // namespace avtest
