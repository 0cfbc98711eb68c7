// Fuzz target of the registry file reader: any bytes as a registry file laid over a view. The
// reader may only take or pass over lines; the keys it makes keep to the names Windows allows.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "win32/registry.h"

namespace {
void Check(const win32::RegKey& key, int depth) {
    if (depth > 600) std::abort();
    for (const auto& sub : key.Subkeys()) {
        if (sub->Name().empty() || sub->Name().size() > 255 || sub->Name().find('\\') != std::string::npos)
            std::abort();
        Check(*sub, depth + 1);
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    win32::RegKey hklm;
    hklm.ChildPath({"HARDWARE", "DEVICEMAP", "SERIALCOMM"}).SetString("\\Device\\Serial0", "COM1");
    win32::ApplyRegistryFile(hklm, std::string_view(reinterpret_cast<const char*>(data), size));
    Check(hklm, 0);
    return 0;
}
