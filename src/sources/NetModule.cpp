/*
 * Finds the network module's shared library, loads it and checks the record it exports before
 * anyone may use it. Each failure is logged and gives null, which callers must expect.
 */
#include "sources/NetModule.h"

#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/Unicode.h"

#include <dlfcn.h>
#include <sys/stat.h>

namespace tolvo::net {

namespace {

std::string ModulePath()
{
    const std::string program = ProgramFolder();
    const std::string beside = program + "/" + ModuleFile;
    struct stat info {};
    if (::stat(beside.c_str(), &info) == 0 || program.empty())
        return beside;
    return program + "/" TOLVO_INSTALLED_NET "/" + ModuleFile;
}

const Module* Load()
{
    const std::string path = ModulePath();
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle == nullptr) {
        const char* reason = dlerror();
        Log(u"streams: the network module cannot be loaded: %s", FromUtf8(reason != nullptr ? reason : path));
        return nullptr;
    }
    using Export = const Module* (*)();
    const auto get = reinterpret_cast<Export>(dlsym(handle, ModuleSymbol));
    const Module* module = get != nullptr ? get() : nullptr;
    // Version and size are compared before the function pointers are read, because a record of
    // another layout may not have them there.
    if (module == nullptr || module->version != ModuleVersion || module->size != sizeof(Module)
        || module->createSession == nullptr || module->fetch == nullptr) {
        Log(u"streams: not this program's network module: %s", FromUtf8(path));
        return nullptr;
    }
    return module;
}

} // namespace

const Module* LoadModule()
{
    // The static is initialised once, even with several threads calling; a failed load is
    // remembered as null and not tried again.
    static const Module* const module = Load();
    return module;
}

} // namespace tolvo::net
