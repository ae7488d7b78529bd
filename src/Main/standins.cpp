#include "src/Main/standins.hpp"

#include "src/Main/globals.hpp"
#include "src/Main/message_box.hpp"

#include "keelson/debug/logstream.hpp"

std::vector<std::string>& avStandInCalls()
{
    static std::vector<std::string> calls;
    return calls;
}

namespace {
void record(const char* what) { avStandInCalls().emplace_back(what); }
bool headless = false;
} // namespace

void AVDatabasePager::cancel() { record("pager:cancel"); }
void AVDatabasePager::clear() { record("pager:clear"); }
void AVViewer::stopThreading() { record("viewer:stop-threading"); }

AVRenderer::AVRenderer() : _viewer(new AVViewer) {}
AVRenderer::~AVRenderer() { record("renderer:deleted"); }

void AVScenery::update(double)
{
    KSPropertyNode* root = theGlobalState ? theGlobalState->getPropRoot() : nullptr;
    if (!root)
        return;
    if (!_loaded || _loaded->getRootNode() != root) {
        _loaded = root->getNode("/sim/sceneryloaded", true);
        _finalized = root->getNode("/sim/position-finalized", true);
    }
    if (!_loaded->getBoolValue() && _finalized->getBoolValue())
        _loaded->setBoolValue(true);
}

void avClearObjectCache() { record("registry:clear-object-cache"); }

KSMaterialLib::KSMaterialLib() = default;
KSMaterialLib::~KSMaterialLib() { record("material-lib:deleted"); }

void KSModelLib::resetPropertyRoot() { record("model-lib:reset-property-root"); }

ParticlesGlobalManager* ParticlesGlobalManager::instance()
{
    static ParticlesGlobalManager manager;
    return &manager;
}

void AVFontCache::shutdown() { record("font-cache:shutdown"); }
void releasePendingScreenshot() { record("screenshot:release"); }

void setHeadlessMode(bool on) { headless = on; }
bool isHeadlessMode() { return headless; }

std::string& avLastGuiErrorMessage()
{
    static std::string last;
    return last;
}

void guiErrorMessage(const std::string& text, const ks_exception& error)
{
    std::string message = text + "\n" + error.getMessage();
    const std::string origin = error.getOrigin();
    if (!origin.empty())
        message += "\n (reported by " + origin + ")";
    avLastGuiErrorMessage() = message;
    KS_LOG(KS_GENERAL, KS_ALERT, message);
}

void fatalMessageBoxThenThrow(const std::string& caption, const std::string& message,
                              const std::string& moreText)
{
    fatalMessageBox(caption, message, moreText);
    throw AVFatalError(message, caption);
}

KSPath addons::ResourceProvider::resolve(const std::string&, const KSPath&) const { return KSPath(); }
