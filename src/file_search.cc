// No engine is linked yet, so there is no index to create or search.
#include "src/file_search.h"

namespace tavro {

std::shared_ptr<FileSearchHandle> picker_for_dir(PickerMap&, const std::filesystem::path&) { return nullptr; }

std::vector<FileSearchResult> search_files(const FileSearchHandle&, std::string_view, size_t) { return {}; }

}  // namespace tavro
