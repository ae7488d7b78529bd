/*
 * Drives AddOnsController from stored settings to launch arguments, with the folder chooser and
 * the question box replaced by hooks that answer from the fixture's fields. A test fills the
 * settings, builds a controller on a LaunchConfig and compares what one round of collect() leaves
 * in that config. The add methods run against folders made on disk, and the lists are then read
 * back from the settings to see what was stored. Hooks and release version are static, so the
 * fixture installs them before a test and clears them after it.
 */
#include "addons_test_support.hpp"

#include "src/Launcher/addons/addons_controller.hpp"
#include "src/Launcher/addons/addons_model.hpp"
#include "src/Launcher/addons/path_list_model.hpp"
#include "src/Launcher/launch_config.hpp"

#include <QSettings>
#include <QSignalSpy>

namespace {

using addonstest::AddonsTest;
using addonstest::writeAddon;
using addonstest::writeFile;

class AddOnsControllerTest : public AddonsTest
{
protected:
    void SetUp() override
    {
        AddonsTest::SetUp();
        AddonsModel::setReleaseVersion(QStringLiteral("2020.3.4"));
        // Both hooks read the fixture's fields when they are called, so a test changes `chosen` or
        // `answer` between calls without installing them again.
        AddOnsController::setFolderChooser([this](const QString& caption) {
            captions.append(caption);
            return chosen;
        });
        AddOnsController::setQuestion([this](const QString& text, const QString&) {
            questions.append(text);
            return answer;
        });
    }
    void TearDown() override
    {
        // The hooks captured this fixture, which is destroyed after the test; left in place they
        // would point at a dead object.
        AddOnsController::setFolderChooser({});
        AddOnsController::setQuestion({});
        AddonsModel::setReleaseVersion({});
        AddonsTest::TearDown();
    }
    // Runs one collection round by hand. Clearing first keeps an earlier round's arguments out,
    // and the arguments can be read straight after the emit because the connected objects answer
    // within it. Order is kept, so a comparison checks it too.
    static QStringList collected(LaunchConfig& config)
    {
        config.clearArgs();
        Q_EMIT config.collect();
        QStringList args;
        for (const auto& arg : config.args())
            args.append(arg.name + "=" + arg.value);
        return args;
    }
    // Writes the module list as a settings array whose index is the row. The flag's key here is
    // "enable", while the scenery and aircraft lists use "enabled".
    static void storeModules(const QList<QPair<QString, bool>>& modules)
    {
        QSettings settings;
        settings.beginWriteArray("addon-modules");
        for (int i = 0; i < modules.size(); ++i) {
            settings.setArrayIndex(i);
            settings.setValue("path", modules[i].first);
            settings.setValue("enable", modules[i].second);
        }
        settings.endArray();
    }
    // Reads the array back and marks disabled entries, so one list comparison covers order and
    // flag: a module that is off reads as its path plus " (off)".
    static QStringList storedModules()
    {
        QSettings settings;
        QStringList list;
        const int count = settings.beginReadArray("addon-modules");
        for (int i = 0; i < count; ++i) {
            settings.setArrayIndex(i);
            list.append(settings.value("path").toString() + (settings.value("enable").toBool() ? "" : " (off)"));
        }
        settings.endArray();
        return list;
    }

    // What the chooser hook returns; with an empty text the add method returns empty and asks
    // nothing.
    QString chosen;
    bool answer = true;
    QStringList captions;
    QStringList questions;
};

TEST_F(AddOnsControllerTest, EnabledFoldersBecomeLaunchArgumentsInOrder)
{
    const QString sceneryA = folder("sceneryA"), sceneryB = folder("sceneryB"), aircraft = folder("hangar");
    const QString moduleOn = writeAddon(folder("on"), "org.example.on");
    const QString moduleOff = writeAddon(folder("off"), "org.example.off");
    const QString gone = QDir(homeFolder()).filePath("gone");
    // One enabled, one missing and one disabled folder: only sceneryA may become an argument.
    QSettings().setValue("scenery-paths-v2", QVariantList{QVariantMap{{"path", sceneryA}, {"enabled", true}},
                                                          QVariantMap{{"path", gone}, {"enabled", true}},
                                                          QVariantMap{{"path", sceneryB}, {"enabled", false}}});
    QSettings().setValue("aircraft-paths-v2", QVariantList{QVariantMap{{"path", aircraft}, {"enabled", true}}});
    storeModules({{moduleOn, true}, {moduleOff, false}, {gone, true}});

    // The config outlives the controller in the inner scope. That controller has to be gone before
    // the second one is built on the same config, or both would answer collect().
    LaunchConfig config;
    {
        AddOnsController controller(nullptr, &config);
        EXPECT_EQ(controller.modulePaths(), (QStringList{moduleOn, moduleOff})) << "a folder that is gone is left out";
        EXPECT_EQ(collected(config), (QStringList{"av-scenery=" + sceneryA, "av-aircraft=" + aircraft, "addon=" + moduleOn}));

        // Unticking and reordering persist at once.
        controller.sceneryPaths()->swapIndices(0, 2);
        // The swap made the rows B (off), gone, A. With row 0 ticked all three are enabled, and
        // the arguments are B then A, since the missing folder still yields none.
        controller.sceneryPaths()->setData(controller.sceneryPaths()->index(0), true, PathListModel::EnabledRole);
        controller.modules()->enable(0, false);
        controller.modules()->enable(1, true);
        EXPECT_EQ(collected(config), (QStringList{"av-scenery=" + sceneryB, "av-scenery=" + sceneryA,
                                                  "av-aircraft=" + aircraft, "addon=" + moduleOff}));
        QSignalSpy paths(&controller, &AddOnsController::modulePathsChanged);
        // Only the order is passed; each flag follows its path, so moduleOff stays on and moduleOn
        // stays off.
        controller.setModulePaths({moduleOff, moduleOn});
        controller.setModulePaths({moduleOff, moduleOn});
        EXPECT_EQ(paths.count(), 1) << "the same list again changes nothing";
    }
    // The stored array had three entries; the missing module was dropped on loading and is not in
    // the list written since.
    EXPECT_EQ(storedModules(), (QStringList{moduleOff, moduleOn + " (off)"}));
    AddOnsController again(nullptr, &config);
    // Unlike the module list, the scenery list keeps a missing folder and its flag. It is left out
    // only when arguments are collected.
    EXPECT_EQ(again.sceneryPaths()->enabledPaths(), (QStringList{sceneryB, gone, sceneryA}));
    EXPECT_EQ(again.modulePaths(), (QStringList{moduleOff, moduleOn}));
    EXPECT_EQ(collected(config), (QStringList{"av-scenery=" + sceneryB, "av-scenery=" + sceneryA,
                                              "av-aircraft=" + aircraft, "addon=" + moduleOff}));
}

TEST_F(AddOnsControllerTest, NoSettingsNoArguments)
{
    LaunchConfig config;
    AddOnsController controller(nullptr, &config);
    EXPECT_EQ(controller.sceneryPaths()->count(), 0);
    EXPECT_TRUE(collected(config).isEmpty());
    EXPECT_FALSE(QSettings().contains("scenery-paths-v2")) << "nothing is written back";
    EXPECT_TRUE(controller.showNoOfficialHangar());
    QSignalSpy hangar(&controller, &AddOnsController::showNoOfficialHangarChanged);
    controller.officialCatalogAction("other");
    EXPECT_TRUE(controller.showNoOfficialHangar());
    controller.officialCatalogAction("hide");
    EXPECT_FALSE(controller.showNoOfficialHangar());
    // Read after both actions: two notices in all, although the flag changed once.
    EXPECT_EQ(hangar.count(), 2);
}

TEST_F(AddOnsControllerTest, AddingFoldersChecksWhatTheyHold)
{
    LaunchConfig config;
    AddOnsController controller(nullptr, &config);
    const QString scenery = folder("tiles");
    // An empty "Terrain" subfolder is enough for the folder to pass as scenery without a question.
    QDir().mkpath(scenery + "/Terrain");
    const QString plain = folder("plain");
    const QString module = writeAddon(folder("module"), "org.example.module");
    const QString halfModule = folder("half");
    // A main script without metadata does not pass as a module, so adding this folder asks first.
    writeFile(halfModule + "/addon-main.emb", "");
    const QString hangar = folder("hangar");
    // The aircraft lies one level down, in "Aircraft". Choosing the hangar adds that subfolder,
    // and the call returns hangar + "/Aircraft".
    writeFile(hangar + "/Aircraft/c172/c172-set.xml", "<PropertyList/>\n");

    // Each row gives the method to call, the folder chosen, the answer to a question, the expected
    // return value and the expected question (empty: none asked). The rows share one controller
    // and run in order, so the second `module` row depends on the first.
    const struct {
        QString (AddOnsController::*add)() const;
        QString folder;
        bool answer;
        QString result;
        QString question;
    } cases[] = {
        {&AddOnsController::addSceneryPath, scenery, false, scenery, {}},
        {&AddOnsController::addSceneryPath, plain, false, {}, "The folder '" + plain + "' doesn't appear to contain scenery - add anyway?"},
        {&AddOnsController::addSceneryPath, plain, true, plain, "The folder '" + plain + "' doesn't appear to contain scenery - add anyway?"},
        {&AddOnsController::addSceneryPath, {}, true, {}, {}},
        {&AddOnsController::addAircraftPath, hangar, false, hangar + "/Aircraft", {}},
        {&AddOnsController::addAircraftPath, plain, false, {}, "No aircraft found in the folder '" + plain + "' - add anyway?"},
        {&AddOnsController::addAddOnModulePath, module, false, module, {}},
        {&AddOnsController::addAddOnModulePath, module, false, {}, {}}, // already listed
        {&AddOnsController::addAddOnModulePath, halfModule, false, {}, "The folder '" + halfModule + "' doesn't appear to contain an addon module - add anyway?"},
        {&AddOnsController::addAddOnModulePath, halfModule, true, halfModule, "The folder '" + halfModule + "' doesn't appear to contain an addon module - add anyway?"},
    };
    for (const auto& c : cases) {
        chosen = c.folder;
        answer = c.answer;
        // Cleared per row so that a question from an earlier row cannot satisfy this one;
        // `captions` keeps growing and is checked once after the loop.
        questions.clear();
        EXPECT_EQ((controller.*c.add)(), c.result) << c.folder.toStdString();
        EXPECT_EQ(questions, c.question.isEmpty() ? QStringList{} : QStringList{c.question}) << c.folder.toStdString();
    }
    // `plain` is there once: the refused attempt added nothing, the confirmed one did.
    EXPECT_EQ(controller.sceneryPaths()->enabledPaths(), (QStringList{scenery, plain}));
    EXPECT_EQ(controller.aircraftPaths()->enabledPaths(), QStringList{hangar + "/Aircraft"});
    // The static reader goes to the settings, so this shows the additions were stored without a
    // separate save.
    EXPECT_EQ(PathListModel::readEnabledPaths("scenery-paths-v2"), (QStringList{scenery, plain}));
    EXPECT_TRUE(captions.contains("Choose addon module folder"));
    // The module list itself changes when the page writes it.
    controller.setModulePaths({module});
    // halfModule was accepted above but is not stored, as the list written here names only
    // `module`. The missing " (off)" shows that the module is stored enabled.
    EXPECT_EQ(storedModules(), QStringList{module});
}

} // namespace
