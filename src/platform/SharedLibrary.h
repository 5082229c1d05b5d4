#pragma once
// A system library loaded at run time (dlopen), for the backends that load
// theirs only when first used, and the lookup of its functions.

#include <dlfcn.h>

#include <string>

namespace tolvo {

// Loads `file` for the rest of the process (RTLD_NODELETE: code it handed
// out, such as callbacks on its threads, stays mapped). nullptr with `error`
// set when it cannot be loaded.
inline void* OpenSharedLibrary(const char* file, std::string& error)
{
    void* handle = dlopen(file, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle == nullptr) {
        const char* reason = dlerror();
        error = reason != nullptr ? reason : std::string(file) + " cannot be loaded";
    }
    return handle;
}

// Points `slot` at the library's function `name`; false with `error` set
// when the library has none.
template <typename Function>
bool FindFunction(void* handle, const char* file, const char* name, Function& slot, std::string& error)
{
    slot = reinterpret_cast<Function>(dlsym(handle, name));
    if (slot == nullptr)
        error = std::string(file) + " has no " + name;
    return slot != nullptr;
}

} // namespace tolvo
