// The plugin's entry: registers the one global method, "SelectFolder as FolderItem".
#include "host_interface.h"
#include "select_folder.h"

#if defined(_WIN32)
#define SEDRA_EXPORT __declspec(dllexport)
#else
#define SEDRA_EXPORT __attribute__((visibility("default")))
#endif

namespace {

// Writable, as the host may write into the records it is given.
sedra::MethodRecord select_folder_method = {reinterpret_cast<const void*>(&sedra::SelectFolder), 0,
                                            "SelectFolder as FolderItem"};

}  // namespace

extern "C" SEDRA_EXPORT void SEDRA_CDECL REALPluginMain(sedra::Resolver resolver) {
  sedra::HoldResolver(resolver);
  sedra::RegisterPluginVersion(5);
  sedra::PluginRegisterMethod(&select_folder_method);
}
