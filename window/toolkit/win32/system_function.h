// A function of a system DLL looked up at run time: for what older systems lack, and for DLLs
// loaded only when first needed.
#pragma once

#include <windows.h>

namespace vandrel::toolkit {

// `name` in `module` as the function type `Function`, or nullptr when it is not there (the
// system's error then says why).
template <typename Function>
Function systemFunction(HMODULE module, const char* name) {
    // Through void (*)(), the one function type that converts to any other without warning.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

}  // namespace vandrel::toolkit
