// A stand-in language server for the editor tests: completions are answered
// from a script, so a test picks the ranges the editor gets and when they come.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "platform/lsp/src/transport.h"

namespace {

using Json = nlohmann::json;

bool write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(1, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void send(const Json& message) {
  const std::string body = message.dump();
  write_all("Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

Json response(const Json& id, const Json& result) { return {{"jsonrpc", "2.0"}, {"id", id}, {"result", result}}; }

// One entry per completion request, in order: {"items": [...], "hold": bool}.
std::deque<Json> read_script() {
  std::deque<Json> script;
  const char* path = std::getenv("TAVRO_TEST_REPLIES");
  if (path == nullptr) return script;
  std::ifstream in(path);
  Json replies = Json::parse(in, nullptr, false);
  if (replies.is_array()) script.assign(replies.begin(), replies.end());
  return script;
}

}  // namespace

int main() {
  std::deque<Json> script = read_script();
  lsp::FdInput input(0);
  lsp::FrameReader reader(input);
  // A held completion reply goes out just before the answer to the next
  // request, so the editor handles it first.
  std::optional<Json> held;
  for (;;) {
    lsp::ReadResult next = reader.next();
    if (std::holds_alternative<lsp::EndOfInput>(next)) return 0;
    const auto* frame = std::get_if<lsp::Frame>(&next);
    if (frame == nullptr) continue;
    Json message = Json::parse(frame->body, nullptr, false);
    if (!message.is_object() || !message.contains("method") || !message["method"].is_string()) continue;
    const std::string method = message["method"].get<std::string>();
    if (method == "exit") return 0;
    if (!message.contains("id")) continue;
    const Json& id = message["id"];

    if (method == "initialize") {
      send(response(id, {{"capabilities", {{"textDocumentSync", 1},
                                           {"completionProvider", {{"triggerCharacters", Json::array({"@", "/"})}}}}}}));
    } else if (method == "textDocument/completion") {
      Json step = script.empty() ? Json::object() : script.front();
      if (!script.empty()) script.pop_front();
      Json reply = response(id, {{"isIncomplete", true}, {"items", step.value("items", Json::array())}});
      if (step.value("hold", false)) {
        held = std::move(reply);
        send({{"jsonrpc", "2.0"},
              {"method", "window/logMessage"},
              {"params", {{"type", 3}, {"message", "holding a completion reply"}}}});
      } else {
        send(reply);
      }
    } else {
      if (held) send(*held);
      held.reset();
      send(response(id, nullptr));
    }
  }
}
