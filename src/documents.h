// The open documents, and the URI rules that give a document its path and
// folder. Texts are immutable snapshots: a reader keeps the text it took
// while later edits replace the map's entry.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/text/src/document.h"
#include "src/concurrent_map.h"

namespace tavro {

using text::Document;
using text::DocumentPtr;

// URI (compared as a whole) to the document's text.
using DocumentStore = ConcurrentMap<std::string, DocumentPtr>;

// Stores the text and returns the snapshot it stored.
DocumentPtr insert_document(DocumentStore& documents, const std::string& uri, std::string text);
void remove_document(DocumentStore& documents, const std::string& uri);
std::optional<DocumentPtr> get_document(const DocumentStore& documents, const std::string& uri);

// The local path of a "file" URI, percent-decoded; absent for any other
// scheme, for a host that is not this machine, and for an empty path.
std::optional<std::filesystem::path> uri_to_path(std::string_view uri);

// The folder that holds the document: absent when the URI gives no path or
// the path has no folder part.
std::optional<std::filesystem::path> document_dir(std::string_view uri);

}  // namespace tavro
