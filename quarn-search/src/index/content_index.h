// The picker's content index: installing a built index with its overlay,
// and recording files that change or vanish after the build.
#pragma once

#include <cstddef>
#include <filesystem>

#include "quarn-search/src/bigram/bigram_filter.h"
#include "quarn-search/src/bigram/bigram_overlay.h"
#include "quarn-search/src/index/file_picker.h"

namespace quarn {

// Gives a freshly committed table an empty overlay for its indexable run
// before its index is built, so that changes seen during the build are not
// lost. Needs the picker's write lock.
void start_bigram_overlay(FileSync& sync);

// Stores the index; keeps the table's overlay when it was made for the same
// files, else starts a fresh one. Needs the picker's write lock.
void install_bigram_index(FilePicker& picker, BigramFilter filter);

// For a base item whose file changed, when the index covers it: marks it
// changed at once and records the pairs of its new content (as much as the
// build reads of a file) once a background read has it. Only a regular
// file is read; an unreadable one leaves the overlay as it was. Needs the
// picker's write lock, and returns without touching the disk.
void overlay_record_modified(const FileSync& sync, std::size_t index, const std::filesystem::path& path);

// True while a changed file's content has not reached the overlay.
bool overlay_reads_pending(const FileSync& sync);

// For a base item marked removed. Needs the picker's write lock.
void overlay_record_removed(const FileSync& sync, std::size_t index);

}  // namespace quarn
