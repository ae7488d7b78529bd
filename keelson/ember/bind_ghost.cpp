#include "keelson/ember/bind_ghost.hpp"

namespace ember {

namespace internal {

namespace {

emRef methodAdapter(emContext* c, emRef me, int argc, emRef* args, void* data) {
    if (!data) emRuntimeError(c, "invalid method holder!");
    // The function being called holds the holder (see MethodHolder): nothing to count.
    MethodHolder* holder = static_cast<MethodHolder*>(data);
    if (holder->retired()) emRuntimeError(c, "Fatal error in method call: %s", "holder has expired");
    std::string failure;
    try {
        return holder->call(c, me, argc, args);
    } catch (const emScriptError&) {
        throw;
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        emRuntimeError(c, "Unknown exception in method call.");
    }
    emRuntimeError(c, "Fatal error in method call: %s", failure.c_str());
}

// The function's reference to its holder, given back outside the collection that took the
// function: a holder's method may hold host objects, which are never released inside it.
void releaseHolder(void* p) {
    emDeferDelete([](void* q) { dropReference(static_cast<MethodHolder*>(q)); }, p);
}

}  // namespace

MethodHolder::~MethodHolder() {
    if (_key >= 0) emGCRelease(_key);
}

void MethodHolder::retire() {
    std::lock_guard<std::mutex> lk(_lock);
    _retired.store(true, std::memory_order_release);
    if (_key >= 0) emGCRelease(_key);
    _key = -1;
}

emRef MethodHolder::function(emContext* c) {
    // Every read of a method after the first takes the cached function without the lock.
    if (_made.load(std::memory_order_acquire)) return _function;
    std::lock_guard<std::mutex> lk(_lock);
    if (!emIsNil(_function)) return _function;
    KSSharedPtr<MethodHolder> ref(this);  // the function's reference, handed to its code
    emRef code = emNewCCodeWithData(c, methodAdapter, ref.release(), releaseHolder);
    _function = emNewFunc(c, code);
    _key = emGCSave(_function);
    _made.store(true, std::memory_order_release);
    return _function;
}

const char* keepText(const std::string& text) {
    thread_local std::string kept;
    kept = text;
    return kept.c_str();
}

void logUnregistered() {
    KS_LOG(KS_EMBER, KS_INFO, "Ghost::getTypeFor: can not get type for unregistered ghost");
}

void logMemberWithoutAccess(const std::string& name) {
    KS_LOG(KS_EMBER, KS_WARN, "Member '" << name << "' requires a getter or setter");
}

}  // namespace internal

}  // namespace ember
