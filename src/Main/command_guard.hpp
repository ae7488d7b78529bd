#pragma once
// Wraps a command function so that it never throws to its caller: a malformed property path
// in the arguments (the tree throws its text) or a library error is logged and the command
// fails. A missing argument node is replaced by a fresh empty one (some commands write
// their results into the argument node).
//
// Threads: main thread only.

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/props/props.hpp"

#include <exception>
#include <string>

template <bool (*Handler)(const KSPropertyNode*, KSPropertyNode*)>
bool avGuardedCommand(const KSPropertyNode* arg, KSPropertyNode* root)
{
    const KSPropertyNode_ptr noArguments(arg ? nullptr : new KSPropertyNode());
    try {
        return Handler(arg ? arg : noArguments.get(), root);
    } catch (const std::string& pathError) {
        KS_LOG(KS_GENERAL, KS_ALERT, "command failed: " << pathError);
    } catch (const ks_exception& e) {
        KS_LOG(KS_GENERAL, KS_ALERT, "command failed: " << e.getFormattedMessage());
    } catch (const std::exception& e) {
        KS_LOG(KS_GENERAL, KS_ALERT, "command failed: " << e.what());
    }
    return false;
}
