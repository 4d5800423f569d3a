// Folder openers that inject read errors into the system's listings, for
// tests of code that must go on past an entry the listing fails to give.
#pragma once

#include <cerrno>
#include <memory>
#include <system_error>

#include "src/folder_listing.h"

namespace testsupport {

// Gives an error before every entry of the listing it wraps.
class ErrorBeforeEachEntry : public tavro::FolderReader {
 public:
  explicit ErrorBeforeEachEntry(std::unique_ptr<tavro::FolderReader> inner) : inner_(std::move(inner)) {}
  std::expected<std::optional<tavro::FolderEntry>, std::error_code> next() override {
    failed_ = !failed_;
    if (failed_) return std::unexpected(std::error_code(EIO, std::generic_category()));
    return inner_->next();
  }

 private:
  std::unique_ptr<tavro::FolderReader> inner_;
  bool failed_ = false;
};

inline tavro::FolderOpener error_before_each_entry() {
  return [](const std::filesystem::path& dir) -> std::unique_ptr<tavro::FolderReader> {
    auto inner = tavro::open_folder(dir);
    if (!inner) return nullptr;
    return std::make_unique<ErrorBeforeEachEntry>(std::move(inner));
  };
}

}  // namespace testsupport
