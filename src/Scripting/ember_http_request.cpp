#include "src/Scripting/ember_http_request.hpp"

#include "src/Main/http_service.hpp"
#include "src/Main/whitelist.hpp"
#include "src/Scripting/ember_bindings.hpp"
#include "src/Scripting/ember_sys.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/ember/bind_ghost.hpp"
#include "keelson/ember/bind_hash.hpp"
#include "keelson/io/http_client.hpp"
#include "keelson/io/http_request.hpp"
#include "keelson/platform/canonical_path.hpp"
#include "keelson/platform/descriptor_io.hpp"
#include "keelson/platform/filesystem.hpp"

#include <algorithm>
#include <cctype>
#include <memory>
#include <stdexcept>

namespace {

using ember::CallContext;
using RequestGhost = ember::Ghost<HTTP::Request>;
using RequestPtr = KSSharedPtr<HTTP::Request>;

constexpr int kWriteError = 23;  // libcurl's code for a body that could not be stored

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char ch) { return char(std::tolower(ch)); });
    return text;
}

// ---- The file download ----

// A file download that stores its body only at the path the whitelist allowed: the part
// file is made new (no link followed, nothing replaced), and the target is resolved again
// when the part file is made and before it is renamed over the target, so a folder swapped
// for a link in between does not carry the file elsewhere.
class ScriptFileRequest : public HTTP::FileRequest
{
public:
    ScriptFileRequest(const std::string& url, const std::string& canonicalPath)
        : HTTP::FileRequest(url, canonicalPath), _target(canonicalPath), _part(canonicalPath + ".part")
    {
    }
    ~ScriptFileRequest() override { closeFile(); }

protected:
    void responseHeadersComplete() override
    {
        HTTP::Request::responseHeadersComplete();
        const int code = responseCode();
        if (code >= 300 && code < 400)
            return;  // a redirect the client follows: the next block decides
        if (code != 200) {
            setFailure(code, responseReason());
            return;
        }
        KSPath(_target).createDir(0755);
        if (!stillAllowed()) {
            setFailure(kWriteError, "Access denied: can not write to " + _target);
            return;
        }
        // A part file left by an earlier run is ours to replace; removing it removes a link
        // itself, never what it points to.
        keelson::platform::removeFile(_part);
        _fd = keelson::platform::createNewFileDescriptor(_part);
        if (_fd < 0) {
            KS_LOG(KS_EMBER, KS_WARN, "http.save: can not create '" << _part << "'");
            setFailure(kWriteError, "can not create file " + _part);
            return;
        }
        if (!stillAllowed()) {
            closeFile();
            keelson::platform::removeFile(_part);
            setFailure(kWriteError, "Access denied: can not write to " + _target);
        }
    }

    void gotBodyData(const char* data, size_t length) override
    {
        if (_fd < 0 || _writeFailed)
            return;
        while (length > 0) {
            const int64_t n = keelson::platform::writeDescriptor(_fd, data, int64_t(length));
            if (n <= 0) {
                _writeFailed = true;
                KS_LOG(KS_EMBER, KS_WARN, "http.save: writing '" << _part << "' failed");
                return;
            }
            data += n;
            length -= size_t(n);
        }
    }

    void onAlways() override
    {
        if (_fd < 0)
            return;
        const bool closed = closeFile();
        if (readyState() == COMPLETE && closed && !_writeFailed && stillAllowed()) {
            if (keelson::platform::renamePath(_part, _target) == 0)
                return;
            KS_LOG(KS_EMBER, KS_WARN, "http.save: can not rename '" << _part << "' to '" << _target << "'");
        }
        keelson::platform::removeFile(_part);
    }

private:
    // The folder still resolves to where it did when the script asked, and the whitelist
    // still allows the file.
    bool stillAllowed() const
    {
        const auto resolved = keelson::platform::resolvePath(_target);
        return resolved && *resolved == _target && !avValidateCanonicalPath(*resolved, true).isNull()
               && avScriptDownloadRefusal(*resolved).empty();
    }

    bool closeFile()
    {
        if (_fd < 0)
            return true;
        const bool ok = keelson::platform::closeDescriptor(_fd) == 0;
        _fd = -1;
        return ok;
    }

    std::string _target;
    std::string _part;
    int _fd = -1;
    bool _writeFailed = false;
};

// ---- Callbacks ----

// Set while done, fail or always run a callback at once: a script error there fails the
// script's call instead of being logged.
thread_local int g_immediateCalls = 0;

struct ImmediateScope {
    ImmediateScope() { ++g_immediateCalls; }
    ~ImmediateScope() { --g_immediateCalls; }
};

// A script function as a request callback: keeps the function from the collector for as
// long as the request keeps the callback, and calls it only while the script system it was
// made for is running.
class ScriptCallback
{
public:
    ScriptCallback(AVEmberSys* sys, emRef function) : _sys(sys->weakSelf()), _function(function), _key(sys->gcSave(function)) {}
    ~ScriptCallback()
    {
        if (AVEmberSys* sys = live())
            sys->gcRelease(_key);
    }
    ScriptCallback(const ScriptCallback&) = delete;
    ScriptCallback& operator=(const ScriptCallback&) = delete;

    void operator()(HTTP::Request* request) const
    {
        AVEmberSys* sys = live();
        if (!sys)
            return;
        const RequestPtr handle(request);
        if (g_immediateCalls > 0) {
            // Inside the script's own call: the error becomes that call's error.
            ember::Context ctx;
            const emRef arg = RequestGhost::create(ctx.c_ctx(), handle);
            ctx.callMethod(emNil(), _function, {arg});
            return;
        }
        emContext* c = sys->takeCallContext();
        emRef arg = RequestGhost::create(c, handle);
        bool failed = false;
        sys->callMethodWithContext(c, _function, emNil(), 1, &arg, emNil(), failed);
        sys->giveCallContext(c);
        if (failed)
            KS_LOG(KS_EMBER, KS_WARN, "http: a callback of " << request->url() << " failed; the other callbacks go on");
    }

private:
    AVEmberSys* live() const
    {
        std::shared_ptr<AVEmberSys> s = _sys.lock();
        return s && s->isInitialized() ? s.get() : nullptr;
    }

    std::weak_ptr<AVEmberSys> _sys;
    emRef _function;
    int _key;
};

using Registration = HTTP::Request* (HTTP::Request::*)(const HTTP::Request::Callback&);

RequestGhost::Method callbackMethod(Registration registration)
{
    return [registration](HTTP::Request& request, const CallContext& cc) {
        if (cc.argc < 1)
            emRuntimeError(cc.c_ctx(), "Missing required arg #%d", 0);
        const emRef function = cc.args[0];
        const RequestPtr handle(&request);
        if (!emIsNil(function)) {  // nil: nothing to register
            if (!emIsFunc(function) && !emIsCode(function))
                throw ember::bad_ember_cast("not a function");
            AVEmberSys* sys = AVEmberSys::instance();
            if (!sys)
                throw std::runtime_error("http: not available");
            auto callback = std::make_shared<ScriptCallback>(sys, function);
            ImmediateScope immediate;
            (request.*registration)([callback](HTTP::Request* r) { (*callback)(r); });
        }
        return RequestGhost::create(cc.c_ctx(), handle);
    };
}

// ---- The client ----

HTTP::Client* clientFor(emContext* c)
{
    AVHTTPService* service = avHTTPService();
    if (!service)
        emRuntimeError(c, "Failed to get HTTP subsystem");
    HTTP::Client* client = service->client();
    if (!client)
        emRuntimeError(c, "http: not available");
    return client;
}

// Hands the request over; a URL of a scheme the client does not fetch fails here, with its
// own reason, as a URL the client refuses does.
void start(HTTP::Client* client, const RequestPtr& request)
{
    const std::string scheme = HTTP::Request::schemeOf(request->url());
    if (!scheme.empty() && !HTTP::Client::isAllowedScheme(scheme)) {
        request->setFailure(1, "Unsupported URL scheme");
        return;
    }
    client->makeRequest(request);
}

std::string textArg(const CallContext& cc, size_t at)
{
    if (at >= cc.argc)
        emRuntimeError(cc.c_ctx(), "Missing required arg #%d", int(at));
    return ember::fromEmberString(cc.c_ctx(), cc.args[at]);
}

emRef httpLoad(const CallContext& cc)
{
    const std::string url = textArg(cc, 0);
    HTTP::Client* client = clientFor(cc.c_ctx());
    KSSharedPtr<HTTP::MemoryRequest> request(new HTTP::MemoryRequest(url));
    start(client, request);
    return RequestGhost::create(cc.c_ctx(), request);
}

emRef httpSave(const CallContext& cc)
{
    const std::string url = textArg(cc, 0);
    const std::string path = textArg(cc, 1);
    const KSPath allowed = avValidatePath(KSPath(path), true);
    if (allowed.isNull() || !avScriptDownloadRefusal(allowed.utf8Str()).empty())
        emRuntimeError(cc.c_ctx(), "Access denied: can not write to %s", path.c_str());
    HTTP::Client* client = clientFor(cc.c_ctx());
    KSSharedPtr<HTTP::FileRequest> request(new ScriptFileRequest(url, allowed.utf8Str()));
    start(client, request);
    return RequestGhost::create(cc.c_ctx(), request);
}

emRef abortRequest(HTTP::Request& request, const CallContext& cc)
{
    HTTP::Client* client = clientFor(cc.c_ctx());
    client->cancelRequest(RequestPtr(&request), "");
    return emNil();
}

template <typename R>
RequestGhost::Getter textOf(R (HTTP::Request::*query)() const)
{
    return [query](HTTP::Request& r, emContext* c) { return ember::toEmber(c, (r.*query)()); };
}

void registerClasses()
{
    RequestGhost::init("http.Request")
        .member("url", textOf(&HTTP::Request::url))
        .member("method", textOf(&HTTP::Request::method))
        .member("scheme", textOf(&HTTP::Request::scheme))
        .member("path", textOf(&HTTP::Request::path))
        .member("host", textOf(&HTTP::Request::host))
        .member("port", textOf(&HTTP::Request::port))
        .member("query", textOf(&HTTP::Request::query))
        .member("status", textOf(&HTTP::Request::responseCode))
        .member("reason", textOf(&HTTP::Request::responseReason))
        .member("readyState", [](HTTP::Request& r, emContext*) { return emNum(double(r.readyState())); })
        .method("abort", RequestGhost::Method(abortRequest))
        .method("done", callbackMethod(&HTTP::Request::done))
        .method("fail", callbackMethod(&HTTP::Request::fail))
        .method("always", callbackMethod(&HTTP::Request::always));
    ember::Ghost<HTTP::FileRequest>::init("http.FileRequest").addBase<HTTP::Request>();
    ember::Ghost<HTTP::MemoryRequest>::init("http.MemoryRequest")
        .addBase<HTTP::Request>()
        .member("response", [](HTTP::MemoryRequest& r, emContext* c) { return ember::toEmberString(c, r.responseBody()); });
}

struct HookFiller {
    HookFiller() { avEmberBindingHooks().http = [](emRef globals, emContext* c) { initEmberHTTP(globals, c); }; }
} hookFiller;

} // namespace

std::string avScriptDownloadRefusal(const std::string& canonicalPath)
{
    const KSPath path(canonicalPath);
    const std::string extension = path.lowerExtension();
    if (extension == "emb" || extension == "emt")
        return "a script file";
    for (const std::string& component : path.pathComponents()) {
        const std::string name = lower(component);
        if (name == "ember" || name == "scenarios")
            return "a folder the simulator runs files from";
    }
    return {};
}

emRef initEmberHTTP(emRef globals, emContext* c)
{
    registerClasses();
    ember::Hash module = ember::Hash(globals, c).createHash("http");
    module.set("save", ember::NativeCallable(httpSave));
    module.set("load", ember::NativeCallable(httpLoad));
    return emNil();
}

extern "C" void av_link_ember_http_request() {}
