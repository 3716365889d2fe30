/*
 * Shared libraries through the dynamic loader (see osmodule.h).
 */
#include "platform/osmodule.h"

#include <dlfcn.h>

#include <memory>

#include "platform/standin/handles.h"

namespace {

// Ties the loaded library to the lifetime of its shared owners: the last one to go closes it.
// handle stays null after a failed load, and then there is nothing to close.
struct Module {
  void* handle = nullptr;
  ~Module() {
    if (handle) dlclose(handle);
  }
};

}  // namespace

STATUS OSLoadLibrary(const char* libraryName, DWORD flags, DHANDLE* rethModule, void** retEntryPoint) {
  if (rethModule) *rethModule = NULLHANDLE;
  if (retEntryPoint) *retEntryPoint = nullptr;
  if (libraryName == nullptr || *libraryName == '\0' || rethModule == nullptr) return ERR_BAD_ARGUMENT;
  auto module = std::make_shared<Module>();
  // RTLD_NOW resolves the symbols here, so a library with an unresolved one fails to load instead
  // of failing at a later call.
  module->handle = dlopen(libraryName, RTLD_NOW | RTLD_LOCAL);
  if (module->handle == nullptr) return ERR_NOEXIST;
  if (retEntryPoint) *retEntryPoint = dlsym(module->handle, "MainEntryPoint");
  *rethModule = qxp::registerHandle(qxp::HandleKind::Module, module);
  return NOERROR;
}

STATUS OSFreeLibrary(DHANDLE hModule) { return qxp::releaseHandle(hModule, qxp::HandleKind::Module); }
