// Windows: resources are the program file's own RCDATA (and other) resources, compiled in with
// windres (cmake/EmbedResource.cmake). A module is loaded as a data file, its integer-named
// resources are found with FindResource and copied out, and the module is let go again, so a
// ModuleFile is the same self-contained table on both platforms.
#include "velkor/image/resource_stream.hpp"

#include <windows.h>

#include <cstring>
#include <utility>

#include "velkor/base/wide_text.hpp"

namespace velkor {
namespace {

using IdList = std::vector<std::pair<std::uint16_t, std::uint16_t>>;  // type, id

BOOL CALLBACK CollectName(HMODULE, LPCWSTR type, LPWSTR name, LONG_PTR param) {
    if (IS_INTRESOURCE(name))
        reinterpret_cast<IdList*>(param)->emplace_back(
            static_cast<std::uint16_t>(reinterpret_cast<ULONG_PTR>(type)),
            static_cast<std::uint16_t>(reinterpret_cast<ULONG_PTR>(name)));
    return TRUE;
}

BOOL CALLBACK CollectType(HMODULE module, LPWSTR type, LONG_PTR param) {
    if (IS_INTRESOURCE(type))
        EnumResourceNamesW(module, type, CollectName, param);
    return TRUE;
}

}  // namespace

std::unique_ptr<ModuleFile> ModuleFile::Load(const std::string& path) {
    if (path.empty())
        return nullptr;
    HMODULE handle = LoadLibraryExW(Utf8ToWide(path).c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (handle == nullptr)
        return nullptr;
    IdList ids;
    EnumResourceTypesW(handle, CollectType, reinterpret_cast<LONG_PTR>(&ids));

    auto module = std::make_unique<ModuleFile>();
    for (const auto& [type, id] : ids) {
        HRSRC found = FindResourceW(handle, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(type));
        if (found == nullptr)
            continue;
        const DWORD size = SizeofResource(handle, found);
        HGLOBAL loaded = LoadResource(handle, found);
        const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
        if (bytes == nullptr && size != 0)
            continue;
        ResourceEntry e;
        e.type = type;
        e.id = id;
        e.offset = (module->section_.size() + 7) & ~std::size_t{7};
        e.size = size;
        module->section_.resize(e.offset + size);
        if (size != 0)
            std::memcpy(module->section_.data() + e.offset, bytes, size);
        module->entries_.push_back(e);
    }
    FreeLibrary(handle);
    return module;
}

std::string CurrentModuleFileName() {
    std::wstring path(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0 || n >= path.size())
        return {};
    path.resize(n);
    return WideToUtf8(path);
}

}  // namespace velkor
