// The client-to-server methods of LSP 3.17 that the framework knows, so
// that it can tell "not implemented" from "no such method".
#pragma once

#include <span>
#include <string_view>

namespace lsp {

enum class MethodKind { Request, Notification };

struct KnownMethod {
  std::string_view name;
  MethodKind kind;
};

// Every client-to-server method of the protocol, the lifecycle, document
// and cancel methods included.
std::span<const KnownMethod> known_methods();

// The kind of a protocol method, or null when the protocol has none of
// that name.
const KnownMethod* find_known_method(std::string_view name);

}  // namespace lsp
