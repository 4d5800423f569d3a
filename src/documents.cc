// Document store operations and URI-to-path conversion.
#include "src/documents.h"

#include "platform/paths/src/native.h"
#include "platform/paths/src/uri.h"

namespace tavro {

DocumentPtr insert_document(DocumentStore& documents, const std::string& uri, std::string text) {
  // The snapshot is built before any shard lock is taken, so the lock covers only the map update;
  // a reader still holding the old pointer keeps the old text.
  DocumentPtr doc = Document::create(std::move(text));
  documents.insert(uri, doc);
  return doc;
}

void remove_document(DocumentStore& documents, const std::string& uri) { documents.erase(uri); }

std::optional<DocumentPtr> get_document(const DocumentStore& documents, const std::string& uri) {
  return documents.get(uri);
}

std::optional<std::filesystem::path> uri_to_path(std::string_view uri) {
  auto parts = paths::split_uri(uri);
  // A URI that split_uri cannot parse, or one whose scheme is not exactly "file", gives nullopt
  // before anything is decoded.
  if (!parts || parts->scheme != "file") return std::nullopt;
  // The host and the path are percent-decoded separately before they are turned into a local path.
  return paths::file_uri_to_native_path(paths::percent_decode(parts->host), paths::percent_decode(parts->path));
}

std::optional<std::filesystem::path> document_dir(std::string_view uri) {
  auto path = uri_to_path(uri);
  if (!path) return std::nullopt;
  // No folder is given when the URI has no local path.
  return paths::parent_folder(*path);
}

}  // namespace tavro
