// One table of the protocol's client-to-server methods.
#include "platform/lsp/src/methods.h"

#include <array>

namespace lsp {

namespace {
// Short aliases so each table row fits on one line.
constexpr auto R = MethodKind::Request;
constexpr auto N = MethodKind::Notification;

// The element type is deduced from the initialisers, so every row must be a KnownMethod; the order
// here is the order known_methods() yields and the order find_known_method() searches.
constexpr std::array kMethods = {
    // lifecycle and cancellation
    KnownMethod{"initialize", R},
    KnownMethod{"shutdown", R},
    KnownMethod{"initialized", N},
    KnownMethod{"exit", N},
    KnownMethod{"$/cancelRequest", N},
    // document synchronisation
    KnownMethod{"textDocument/didOpen", N},
    KnownMethod{"textDocument/didChange", N},
    KnownMethod{"textDocument/didClose", N},
    KnownMethod{"textDocument/willSave", N},
    KnownMethod{"textDocument/didSave", N},
    KnownMethod{"textDocument/willSaveWaitUntil", R},
    KnownMethod{"notebookDocument/didOpen", N},
    KnownMethod{"notebookDocument/didChange", N},
    KnownMethod{"notebookDocument/didSave", N},
    KnownMethod{"notebookDocument/didClose", N},
    // workspace
    KnownMethod{"workspace/didChangeWorkspaceFolders", N},
    KnownMethod{"workspace/didChangeConfiguration", N},
    KnownMethod{"workspace/didChangeWatchedFiles", N},
    KnownMethod{"workspace/didCreateFiles", N},
    KnownMethod{"workspace/didRenameFiles", N},
    KnownMethod{"workspace/didDeleteFiles", N},
    KnownMethod{"workspace/willCreateFiles", R},
    KnownMethod{"workspace/willRenameFiles", R},
    KnownMethod{"workspace/willDeleteFiles", R},
    KnownMethod{"workspace/symbol", R},
    KnownMethod{"workspaceSymbol/resolve", R},
    KnownMethod{"workspace/executeCommand", R},
    KnownMethod{"workspace/diagnostic", R},
    // language features
    KnownMethod{"textDocument/completion", R},
    KnownMethod{"completionItem/resolve", R},
    KnownMethod{"textDocument/hover", R},
    KnownMethod{"textDocument/signatureHelp", R},
    KnownMethod{"textDocument/declaration", R},
    KnownMethod{"textDocument/definition", R},
    KnownMethod{"textDocument/typeDefinition", R},
    KnownMethod{"textDocument/implementation", R},
    KnownMethod{"textDocument/references", R},
    KnownMethod{"textDocument/documentHighlight", R},
    KnownMethod{"textDocument/documentSymbol", R},
    KnownMethod{"textDocument/codeAction", R},
    KnownMethod{"codeAction/resolve", R},
    KnownMethod{"textDocument/codeLens", R},
    KnownMethod{"codeLens/resolve", R},
    KnownMethod{"textDocument/documentLink", R},
    KnownMethod{"documentLink/resolve", R},
    KnownMethod{"textDocument/documentColor", R},
    KnownMethod{"textDocument/colorPresentation", R},
    KnownMethod{"textDocument/formatting", R},
    KnownMethod{"textDocument/rangeFormatting", R},
    KnownMethod{"textDocument/onTypeFormatting", R},
    KnownMethod{"textDocument/rename", R},
    KnownMethod{"textDocument/prepareRename", R},
    KnownMethod{"textDocument/foldingRange", R},
    KnownMethod{"textDocument/selectionRange", R},
    KnownMethod{"textDocument/prepareCallHierarchy", R},
    KnownMethod{"callHierarchy/incomingCalls", R},
    KnownMethod{"callHierarchy/outgoingCalls", R},
    KnownMethod{"textDocument/prepareTypeHierarchy", R},
    KnownMethod{"typeHierarchy/supertypes", R},
    KnownMethod{"typeHierarchy/subtypes", R},
    KnownMethod{"textDocument/semanticTokens/full", R},
    KnownMethod{"textDocument/semanticTokens/full/delta", R},
    KnownMethod{"textDocument/semanticTokens/range", R},
    KnownMethod{"textDocument/linkedEditingRange", R},
    KnownMethod{"textDocument/moniker", R},
    KnownMethod{"textDocument/inlineValue", R},
    KnownMethod{"textDocument/inlayHint", R},
    KnownMethod{"inlayHint/resolve", R},
    KnownMethod{"textDocument/diagnostic", R},
};
}  // namespace

// A view over the static table, valid for the whole run, so callers can list every method and its
// kind without copying.
std::span<const KnownMethod> known_methods() { return kMethods; }

// A linear scan comparing names exactly, case included. It returns a pointer into the static
// table, which is never freed, or null for a name not listed; were a name listed twice, the first
// row would win.
const KnownMethod* find_known_method(std::string_view name) {
  for (const auto& m : kMethods) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

}  // namespace lsp
