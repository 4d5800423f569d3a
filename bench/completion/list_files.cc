// list_files: scans a folder with the server's picker options and prints
// every indexed file's relative path, the list the fzf comparison reads.
#include <cstdio>
#include <string>

#include "quarn-search/src/index/file_picker.h"
#include "quarn-search/src/index/shared.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: list_files FOLDER\n");
    return 2;
  }
  quarn::SharedPicker handle;
  quarn::FilePickerOptions options = quarn::file_picker_options_default();
  options.base_path = argv[1];
  options.mode = quarn::EngineMode::Ai;
  options.watch = false;
  options.follow_links = true;
  if (auto started = quarn::init_shared_picker(handle, quarn::shared_frecency_new(), options); !started) {
    std::fprintf(stderr, "list_files: %s\n", started.error().message().c_str());
    return 1;
  }
  while (!quarn::wait_for_scan(handle, std::chrono::seconds(60))) {
  }
  quarn::PickerReadGuard guard = handle.read();
  const quarn::FileSync& sync = (*guard)->sync_data;
  std::string line;
  for (const quarn::FileItem& item : sync.files) {
    const quarn::ChunkStore* store = sync.store_for(item);
    if (store == nullptr || item.is_removed()) continue;
    line = quarn::path_text(item.path, *store);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
  std::fflush(stdout);
  // The picker's threads are done; skip their teardown.
  std::_Exit(0);
}
